#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A small LV2 host on lilv that drives a stereo effect plug-in the way a DAW
// does: it gives the plug-in the host features a DAW gives (URID map and
// unmap, options with the largest block, bounded block length), wires its
// event ports to atom sequences, changes parameters with patch:Set messages
// (what a host's generic controls send), collects the patch:Set messages the
// plug-in sends back, and saves and restores the plug-in's state through
// lilv's state API into a Turtle file, as hosts save presets and sessions.
class Lv2Host
{
public:
    // Loads the bundle folder `bundle` and instantiates the plug-in `uri` in it.
    // The plug-in is told `largestBlock` as its maximum block length, unless
    // `announcedLargestBlock` (a host's nonsense, in a test) says otherwise.
    Lv2Host (const juce::File& bundle, const juce::String& uri, double sampleRate, int largestBlock,
             std::optional<int32_t> announcedLargestBlock = {});
    ~Lv2Host();

    // Empty once the plug-in is instantiated and its ports connected.
    const juce::String& error() const { return failure; }

    // Queues a change of the parameter `<uri>:<id>` to `value` (in the
    // parameter's own units), sent at the start of the next block.
    void setParameter (const juce::String& id, float value);

    // Processes `buffer` (stereo) in place in blocks of `blockSize` frames.
    void process (juce::AudioBuffer<float>& buffer, int blockSize);

    // Runs one block of silence (lets queued changes and messages through).
    void runSilence (int frames);

    // Asks the plug-in for all its values (patch:Get, what a host's generic
    // controls send when they open), at the start of the next block.
    void requestValues() { valuesRequested = true; }

    // The last value the plug-in reported for each parameter ID it reported.
    const std::map<juce::String, float>& reportedValues() const { return reported; }
    void forgetReportedValues() { reported.clear(); }

    // Sets the control port `symbol` (a parameter's ID) to `value`, as a host's
    // controls and automation do; the plug-in reads it in the next block.
    void setControl (const std::string& symbol, float value) { controls.at (symbol).value = value; }
    float control (const std::string& symbol) const { return controls.at (symbol).value; }

    // Opens the plug-in's editor (its LV2 UI, with instance access and ui:touch)
    // in an X window of the host's, as a DAW does; false, with `message`, if it
    // cannot. While it is open, each block is followed by the host's idle call
    // to the editor, and what the editor writes to a control port is applied
    // to that port, as a host applies it, and recorded.
    bool openEditor (juce::String& message);

    // A bare X server (Xvfb, no window manager) lacks the atoms a window
    // manager creates, which the editor's toolkit reads and writes from the
    // moment the plug-in is loaded: this creates them. False without a display.
    static bool prepareXServer();
    void closeEditor();

    struct EditorEvent
    {
        std::string symbol;
        enum Kind
        {
            write,
            gestureBegin,
            gestureEnd
        } kind;
        float value;  // for a write
    };
    const std::vector<EditorEvent>& editorEvents() const { return fromEditor; }

    // Saves the state to `directory`/state.ttl, or restores it from that file.
    bool saveState (const juce::File& directory, juce::String& message);
    bool restoreState (const juce::File& directory, juce::String& message);

    // The presets lilv finds for the plug-in (pset:Preset resources that apply
    // to it, as hosts list them): URI and label.
    std::vector<std::pair<juce::String, juce::String>> presets();
    // Applies the preset `uri` the way hosts do (lilv_state_new_from_world,
    // then lilv_state_restore into the running instance).
    bool applyPreset (const juce::String& uri, juce::String& message);

    // The plug-in's own state as it hands it to the host's state store: the
    // value of its one string property.
    juce::String storedStateText();

    // URID map and unmap shared by the features and the host's own atoms.
    struct Urids
    {
        LV2_URID map (const char* uri);
        const char* unmap (LV2_URID urid) const;

        std::map<std::string, LV2_URID> ids;
        std::vector<std::unique_ptr<std::string>> uris;  // index urid - 1; stable addresses for unmap
    };

private:
    void runBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    void readOutputEvents();

    juce::String failure;
    juce::String pluginUri;
    int largestBlock = 0;

    Urids urids;
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
    int32_t largestBlockOption = 0;
    int32_t sequenceSizeOption = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::array<const LV2_Feature*, 5> features {};

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    struct ControlPort
    {
        uint32_t index;
        float value;
    };
    std::map<std::string, ControlPort> controls;  // by symbol
    uint32_t audioIn[2] {}, audioOut[2] {}, eventIn = 0, eventOut = 0;

    static constexpr size_t eventCapacity = 65536;  // bytes per event buffer
    alignas (8) std::array<uint8_t, eventCapacity> eventInBuffer {};
    alignas (8) std::array<uint8_t, eventCapacity> eventOutBuffer {};
    std::vector<std::pair<juce::String, float>> pendingChanges;
    bool valuesRequested = false;
    std::map<juce::String, float> reported;
    std::vector<float> silence;

    struct Editor;
    std::unique_ptr<Editor> editor;
    std::vector<EditorEvent> fromEditor;
    void editorWrote (uint32_t port, EditorEvent::Kind kind, float value);
};
