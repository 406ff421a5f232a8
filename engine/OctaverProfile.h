#pragma once

namespace vi1
{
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

    // What learning can produce for each field; a stored value outside its
    // range cannot come from learning and is not trusted.
    struct Range
    {
        float lowest, highest;
    };
    static constexpr Range pitchRange { 25.0f, 600.0f };        // Hz, for f0_min, f0_max, f0_median
    static constexpr Range noiseFloorRange { -80.0f, -20.0f };  // dBFS
    static constexpr Range riseRange { 0.5f, 200.0f };          // ms
    static constexpr Range brightRange { 0.3f, 2.0f };
};

}  // namespace vi1
