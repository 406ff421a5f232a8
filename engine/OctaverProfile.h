#pragma once

// What learn mode measured of the player's bass. The invalid default is what
// a fresh instance holds, what an unsuccessful capture produces and what a
// restore uses for missing attributes.
struct OctaverProfile
{
    float f0_min = 0.0f;     // 5th-percentile pitch, Hz
    float f0_max = 0.0f;     // 95th-percentile pitch, Hz
    float f0_median = 0.0f;  // median pitch, Hz
    float nf_db = -60.0f;    // noise floor, dBFS (-80 ... -20)
    float rise_ms = 30.0f;   // median onset rise time, ms
    float bright = 1.0f;     // playing brightness from the crest factor (0.3 ... 2.0)
    bool valid = false;
};
