#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace vi1
{
// VI-1's controls, each described once. The parameter layout, the audio
// thread's cached pointers and fallbacks, the editor's knobs and the stress
// host's parameter list are all built from controlTable; what a control does
// to the sound is its law in ControlLaws and its stage in the engine.
//
// Adding a control: an entry in Control, a row in controlTable (same place),
// its law, and the line in the processor that hands it to its stage.

// In the order the host lists the parameters (the table's order).
enum class Control
{
    dry,
    sub1,
    sub2,
    sens,
    growl,
    gate,
    tone1,
    tone2,
    contour,
    isLearning
};

// Where a knob sits on the editor's artwork: its centre and its size (width =
// height) in editor pixels. Size 0: the control has no knob.
struct KnobPlace
{
    int centreX = 0, centreY = 0, size = 0;
};

struct ControlRow
{
    Control control;
    // The string ID, stored in projects and automation data: never change it.
    const char* id;
    const char* name;  // what hosts show
    bool isSwitch;     // an on/off parameter; the range fields below are unused
    float minimum, maximum, step;
    // The host's default, and the knob's double-click (and Alt-click) value.
    float defaultValue;
    // What the audio thread reads when the parameter is missing or holds
    // something that is not a number.
    float fallback;
    const char* knobSuffix;  // after the value in the knob's bubble
    KnobPlace knob;
};

// Every continuous control shares one linear 0 ... 100 range in steps of 0.1.
// The fallbacks are the defaults except where a row says otherwise; those
// values are what the product has always read, and stay so.
inline constexpr ControlRow controlTable[] = {
    { Control::dry, "dry", "DRY", false, 0.0f, 100.0f, 0.1f, 50.0f, 50.0f, " %", { 120, 345, 57 } },
    // Sub levels fall silent rather than surprise.
    { Control::sub1, "sub1", "SUB 1", false, 0.0f, 100.0f, 0.1f, 50.0f, 0.0f, " %", { 120, 234, 59 } },
    { Control::sub2, "sub2", "SUB 2", false, 0.0f, 100.0f, 0.1f, 50.0f, 0.0f, " %", { 120, 121, 57 } },
    { Control::sens, "sens", "SENS", false, 0.0f, 100.0f, 0.1f, 50.0f, 50.0f, " %", { 340, 353, 57 } },
    { Control::growl, "growl", "GROWL", false, 0.0f, 100.0f, 0.1f, 0.0f, 0.0f, " %", { 483, 121, 57 } },
    { Control::gate, "gate", "GATE", false, 0.0f, 100.0f, 0.1f, 50.0f, 50.0f, " %", { 483, 353, 57 } },
    // The tone filters fall back midway, as the contour does, not wide open.
    { Control::tone1, "tone1", "TONE 1", false, 0.0f, 100.0f, 0.1f, 100.0f, 50.0f, " %", { 340, 121, 57 } },
    { Control::tone2, "tone2", "TONE 2", false, 0.0f, 100.0f, 0.1f, 100.0f, 50.0f, " %", { 341, 222, 58 } },
    { Control::contour, "contour", "CONTOUR", false, 0.0f, 100.0f, 0.1f, 50.0f, 50.0f, " %", { 483, 222, 57 } },
    // The learn switch: the LEARN button, not a knob.
    { Control::isLearning, "isLearning", "LEARN", true, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "", {} },
};

inline constexpr std::size_t controlCount = std::size (controlTable);

constexpr const ControlRow& controlRow (Control control)
{
    return controlTable[(std::size_t) control];
}

namespace detail
{
constexpr bool tableFollowsEnum()
{
    for (std::size_t i = 0; i < controlCount; ++i)
        if ((std::size_t) controlTable[i].control != i)
            return false;
    return true;
}

template <std::size_t... index>
constexpr std::array<const char*, sizeof...(index)> idsOf (std::index_sequence<index...>)
{
    return { controlTable[index].id... };
}
}  // namespace detail

static_assert (detail::tableFollowsEnum(), "controlTable lists the controls in Control's order");

// The string IDs by name, for code that refers to one control.
namespace ParameterIds
{
inline constexpr const char* dry = controlRow (Control::dry).id;
inline constexpr const char* sub1 = controlRow (Control::sub1).id;
inline constexpr const char* sub2 = controlRow (Control::sub2).id;
inline constexpr const char* sens = controlRow (Control::sens).id;
inline constexpr const char* growl = controlRow (Control::growl).id;
inline constexpr const char* gate = controlRow (Control::gate).id;
inline constexpr const char* tone1 = controlRow (Control::tone1).id;
inline constexpr const char* tone2 = controlRow (Control::tone2).id;
inline constexpr const char* contour = controlRow (Control::contour).id;
inline constexpr const char* isLearning = controlRow (Control::isLearning).id;

// Every ID, in the order the host lists the parameters.
inline constexpr auto all = detail::idsOf (std::make_index_sequence<controlCount> {});

// Version hint of every parameter (the VST3 client needs one).
inline constexpr int versionHint = 10;
}  // namespace ParameterIds

}  // namespace vi1
