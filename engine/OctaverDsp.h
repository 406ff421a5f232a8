#pragma once

#include "BiquadStage.h"
#include "LearnAnalyser.h"
#include "OctaveDivider.h"
#include "OctaverProfile.h"
#include "PitchTracker.h"
#include "ProfileHandOver.h"

#include "LinearSmoother.h"

#include <cstdint>

// The parameter values the engine needs for one block, already read from the
// parameter tree (0 ... 100 scale).
struct EngineBlockParameters
{
    float tone1 = 50.0f, tone2 = 50.0f, contour = 50.0f;
    float growl = 0.0f;
    float gate = 50.0f;
    float sens = 50.0f;
};

// The two shaped sub voices of one sample.
struct SubVoices
{
    float sub1 = 0.0f;  // one octave down
    float sub2 = 0.0f;  // two octaves down
};

// All per-sample engine state: input conditioning, pitch tracker, learn
// analyser, gate and octave divider, tone cascades and growl. The stages
// keep their state here and their code in the file named after them:
// PitchTracker, LearnAnalyser, SubOctaveGenerator (gate, voicing, fades),
// OctaveDivider, VoiceShaping (tone cascades, contour, growl).
struct OctaverDsp
{
    double sampleRate = 44100.0;

    // Input conditioning: one-pole 20 Hz DC blocker.
    float dcCoef = 0.0f, dcPrevOut = 0.0f, dcPrevIn = 0.0f;

    // Envelope gate of the sub voices.
    float gateEnv = 0.0f, gateAttackCoef = 0.0f, gateReleaseCoef = 0.0f;
    float gateThreshold = 0.0f;  // linear amplitude
    float gateGain = 0.0f;       // 0 ... 1
    float gateStep = 0.0f;       // per-sample change of gateGain

    BiquadStage sub1Filters[4], sub2Filters[4];
    float driveA = 1.5f, driveB = 1.0f, driveNorm = 0.0f;
    double tone1BaseHz = 230.0, tone2BaseHz = 230.0;
    double contourMul[4] = { 1.0, 0.8, 0.65, 0.5 };
    float sensGain = 1.0f;
    float growlMakeup = 1.0f;

    PitchTracker tracker;
    OctaveDivider divider;
    LearnAnalyser analyser;

    bool prevVoiced = false;
    float noteFade = 1.0f, noteFadeStep = 0.0f, prevF0 = 0.0f;
    float growlPrev1 = 0.0f, growlPrev2 = 0.0f;

    LinearSmoother tone1Smooth, tone2Smooth, contourSmooth;  // 0 ... 100 scale
    int32_t filterUpdateCounter = 0;

    // Profile waiting for the audio thread; published by the message side,
    // applied at the start of the next sample.
    ProfileHandOver pendingProfile;

    //==========================================================================
    // Sizes and resets every stage for sample rate fs. Allocates.
    void prepare (double fs);

    // Maps one block's parameter values to engine quantities.
    void setBlockParameters (const EngineBlockParameters& p) noexcept;

    // Runs the per-sample chain on the mono analysis input m and returns the
    // two shaped sub voices.
    SubVoices processSample (float m) noexcept;

    // Retunes the tracker and the gate to a learned profile (audio thread).
    void applyProfile (const OctaverProfile& profile) noexcept;

    // Gate, voicing, octave divider and fades (SubOctaveGenerator.cpp).
    void prepareSubOctave (double fs);
    void stepSubOctave (float y, float& raw1, float& raw2) noexcept;

    // Tone cascades, contour and growl (VoiceShaping.cpp).
    void designToneFilters (float t1, float t2, float c) noexcept;
    SubVoices shape (float raw1, float raw2) noexcept;
};
