#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vi1
{
// String IDs of the host-visible parameters. They are stored in projects and
// automation data: never change them.
namespace ParameterIds
{
inline constexpr const char* dry = "dry";
inline constexpr const char* sub1 = "sub1";
inline constexpr const char* sub2 = "sub2";
inline constexpr const char* sens = "sens";
inline constexpr const char* growl = "growl";
inline constexpr const char* gate = "gate";
inline constexpr const char* tone1 = "tone1";
inline constexpr const char* tone2 = "tone2";
inline constexpr const char* contour = "contour";
inline constexpr const char* isLearning = "isLearning";

// Every ID, in the order the host lists the parameters.
inline constexpr const char* all[] = { dry, sub1, sub2, sens, growl, gate, tone1, tone2, contour, isLearning };

// Version hint of every parameter (the VST3 client needs one).
inline constexpr int versionHint = 10;
}  // namespace ParameterIds

// The ten host-visible parameters, in the order the host lists them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

}  // namespace vi1
