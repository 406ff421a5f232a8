/*
 * Loads an LV2 plug-in bundle with lilv and runs it as a small stereo host, handing it URID map
 * and unmap, the maxBlockLength and sequenceSize options and the boundedBlockLength feature.
 * Construction connects the atom and control ports once and records the first two audio ports each
 * way; audio buffers are connected again on every block. setParameter only queues values: runBlock
 * forges them as patch:Set events, adds a patch:Get when values are requested, runs the plug-in
 * and gathers its patch:Set replies into reported. An optional X11 editor loaded from the UI
 * library reports port writes and touch gestures through editorWrote and is idled after each
 * block. State goes through lilv to a state.ttl in a directory, presets through the world's
 * resources, and storedStateText calls the plug-in's own state interface.
 */
#include "Lv2Host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>

// The editor as a host holds it: the UI library, its descriptor and
// instance, the host's X window it sits in and the features handed to it.
struct Lv2Host::Editor
{
    // Cleanup runs first while the window and the library still exist, since the cleanup function
    // lives in the library; dlclose comes last for the same reason.
    ~Editor()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
        if (library != nullptr)
            dlclose (library);
    }

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    // Stays null unless the descriptor's extension_data returns an idle interface; runBlock calls
    // it after each block.
    const LV2UI_Idle_Interface* idle = nullptr;
    Display* display = nullptr;
    Window window = 0;
    // Handed to the editor through touchFeature with this host as its handle, so gestures come
    // back through editorWrote.
    LV2UI_Touch touch {};
    LV2_Feature mapFeature {}, instanceFeature {}, parentFeature {}, touchFeature {}, idleFeature {};
    // Five features and the null pointer that ends the list.
    std::array<const LV2_Feature*, 6> features {};
};

// URIDs are one-based positions in uris: the first new URI gets 1, the second 2, and a repeated
// URI returns its earlier id, so 0 is never handed out.
LV2_URID Lv2Host::Urids::map (const char* uri)
{
    const auto found = ids.find (uri);
    if (found != ids.end())
        return found->second;
    // Each string sits behind its own pointer, so the text unmap returns keeps its address while
    // the vector grows.
    uris.push_back (std::make_unique<std::string> (uri));
    const auto urid = (LV2_URID) uris.size();
    ids.emplace (uri, urid);
    return urid;
}

const char* Lv2Host::Urids::unmap (LV2_URID urid) const
{
    // Inverse of map: urid 3 gives uris[2]; 0 or anything past the count gives nullptr.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

Lv2Host::Lv2Host (const juce::File& bundle, const juce::String& uri, double sampleRate, int largest,
                  std::optional<int32_t> announcedLargest)
    : pluginUri (uri), largestBlock (largest), silence ((size_t) largest, 0.0f)
{
    // Capture-less lambdas convert to the plain function pointers LV2 expects; the handle is the
    // Urids object.
    mapFeatureData = { &urids, [] (LV2_URID_Map_Handle handle, const char* text)
                       { return static_cast<Urids*> (handle)->map (text); } };
    unmapFeatureData = { &urids, [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
                         { return static_cast<Urids*> (handle)->unmap (urid); } };

    // The announced maxBlockLength may differ from the largest block runSilence and process
    // actually use.
    largestBlockOption = announcedLargest.value_or (largest);
    sequenceSizeOption = (int32_t) eventCapacity;
    const auto intType = urids.map (LV2_ATOM__Int);
    // The options point at member fields, so the values stay readable for the instance's life; the
    // all-zero entry ends the array.
    options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
                  &largestBlockOption },
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType,
                  &sequenceSizeOption },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    mapFeature = { LV2_URID__map, &mapFeatureData };
    unmapFeature = { LV2_URID__unmap, &unmapFeatureData };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    world = lilv_world_new();
    // A bundle URI names a directory and must end with a slash.
    const auto path = bundle.getFullPathName() + "/";
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
    lilv_world_load_bundle (world, bundleUri);
    lilv_node_free (bundleUri);

    LilvNode* wanted = lilv_new_uri (world, uri.toRawUTF8());
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), wanted);
    lilv_node_free (wanted);
    if (plugin == nullptr)
    {
        failure = "no plug-in " + uri + " in " + bundle.getFullPathName();
        return;
    }

    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    if (instance == nullptr)
    {
        failure = "the plug-in refused to instantiate";
        return;
    }

    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    // Ports with no default come back as NaN; the null pointers skip minimum and maximum.
    std::vector<float> defaults (lilv_plugin_get_num_ports (plugin));
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    int audioInputs = 0, audioOutputs = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& count = input ? audioInputs : audioOutputs;
            // Only the first two audio ports each way are recorded, but counting goes on so the
            // check after the loop sees extra ports.
            if (count < 2)
                (input ? audioIn : audioOut)[count] = i;
            ++count;
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            (input ? eventIn : eventOut) = i;
            // Every atom input shares eventInBuffer and every output eventOutBuffer; eventIn and
            // eventOut end up holding the last such index.
            lilv_instance_connect_port (instance, i, input ? eventInBuffer.data() : eventOutBuffer.data());
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            // The plug-in reads this value through the pointer connected below, so later writes by
            // the editor, presets or restores reach it on the next run.
            auto& control = controls[symbol];
            control = { i, std::isnan (defaults[i]) ? 0.0f : defaults[i] };
            lilv_instance_connect_port (instance, i, &control.value);
        }
    }
    for (auto* node : { inputClass, audioClass, controlClass, atomClass })
        lilv_node_free (node);

    // Checked after the loop so the message carries the full counts, e.g. "found 1 and 2"; the
    // instance is then left inactive.
    if (audioInputs != 2 || audioOutputs != 2)
    {
        failure = "expected two audio inputs and outputs, found " + juce::String (audioInputs) + " and "
                  + juce::String (audioOutputs);
        return;
    }
    // Reached only when every check passed, which is why the destructor deactivates only when
    // failure is empty.
    lilv_instance_activate (instance);
}

Lv2Host::~Lv2Host()
{
    // The editor goes first because instance access gave it the plug-in's handle.
    closeEditor();
    if (instance != nullptr)
    {
        if (failure.isEmpty())
            lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    lilv_world_free (world);
}

void Lv2Host::setParameter (const juce::String& id, float value)
{
    // Nothing reaches the plug-in until the next runBlock forges the queued values.
    pendingChanges.emplace_back (id, value);
}

void Lv2Host::runBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames)
{
    // The input sequence is rebuilt from its start on every block, so events are never carried
    // over; unit 0 means frame times, all at frame 0.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapFeatureData);
    lv2_atom_forge_set_buffer (&forge, eventInBuffer.data(), eventInBuffer.size());
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [id, value] : pendingChanges)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        // The property is the plug-in URI, a colon and the id, e.g. "<pluginUri>:gate"; a new name
        // gets a fresh URID here.
        lv2_atom_forge_urid (&forge, urids.map ((pluginUri + ":" + id).toRawUTF8()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    // A patch:Get with no property asks for the plug-in's values; its answers arrive as patch:Set
    // events and land in reported.
    if (valuesRequested)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Get));
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pendingChanges.clear();
    valuesRequested = false;

    // The output sequence's size is the room the plug-in may fill.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (eventOutBuffer.data());
    // The size the plug-in may fill is the capacity less the atom header; the Chunk type marks the
    // space as empty until the plug-in writes a Sequence.
    out->atom.size = (uint32_t) (eventCapacity - sizeof (LV2_Atom));
    out->atom.type = urids.map (LV2_ATOM__Chunk);

    // Audio is connected per block because each call brings new pointers; connect_port takes a
    // non-const pointer.
    lilv_instance_connect_port (instance, audioIn[0], const_cast<float*> (inLeft));
    lilv_instance_connect_port (instance, audioIn[1], const_cast<float*> (inRight));
    lilv_instance_connect_port (instance, audioOut[0], outLeft);
    lilv_instance_connect_port (instance, audioOut[1], outRight);
    lilv_instance_run (instance, (uint32_t) frames);
    readOutputEvents();
    // The editor is idled only as blocks run, so it updates at the block rate of the caller.
    if (editor != nullptr && editor->idle != nullptr)
        editor->idle->idle (editor->handle);
}

bool Lv2Host::prepareXServer()
{
    // Kept open for the process's life: the server forgets its atoms when its
    // last client leaves.
    static Display* const display = XOpenDisplay (nullptr);
    // The static is opened once, so a failed first open makes every later call return false.
    if (display == nullptr)
        return false;
    for (const auto* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, atom, False);
    // Waits until the server has handled every intern before returning.
    XSync (display, False);
    return true;
}

bool Lv2Host::openEditor (juce::String& message)
{
    // The editor is built locally and moved into place only after the checks, so each early return
    // frees what it opened through ~Editor.
    auto opened = std::make_unique<Editor>();
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    // Only the first UI the plug-in describes is tried.
    const LilvUI* ui = uis != nullptr && lilv_uis_size (uis) > 0 ? lilv_uis_get (uis, lilv_uis_begin (uis)) : nullptr;
    if (ui == nullptr)
    {
        lilv_uis_free (uis);
        message = "the plug-in describes no editor";
        return false;
    }
    char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    char* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
    const std::string uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
    opened->library = dlopen (binary, RTLD_NOW);
    lilv_free (binary);
    lilv_uis_free (uis);

    const auto descriptorFunction =
        opened->library != nullptr ? (LV2UI_DescriptorFunction) dlsym (opened->library, "lv2ui_descriptor") : nullptr;
    // Walks the library's descriptors by index until one's URI matches or the list ends with
    // nullptr.
    for (uint32_t i = 0; descriptorFunction != nullptr; ++i)
    {
        opened->descriptor = descriptorFunction (i);
        if (opened->descriptor == nullptr || uiUri == opened->descriptor->URI)
            break;
    }
    // Each editor opens its own connection, closed again in ~Editor.
    opened->display = XOpenDisplay (nullptr);
    if (opened->descriptor == nullptr || opened->display == nullptr)
    {
        lilv_free (bundlePath);
        message = opened->display == nullptr ? "no X display" : "no editor descriptor in the library";
        return false;
    }
    // An 800 by 600 parent window on the root window, mapped and flushed before the editor embeds
    // in it.
    opened->window =
        XCreateSimpleWindow (opened->display, DefaultRootWindow (opened->display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (opened->display, opened->window);
    XFlush (opened->display);

    // Gestures carry no value, so 0 is passed.
    opened->touch = { this, [] (LV2UI_Feature_Handle host, uint32_t port, bool grabbed)
                      {
                          static_cast<Lv2Host*> (host)->editorWrote (
                              port, grabbed ? EditorEvent::gestureBegin : EditorEvent::gestureEnd, 0.0f);
                      } };
    opened->mapFeature = { LV2_URID__map, &mapFeatureData };
    // Instance access gives the editor the plug-in's handle directly.
    opened->instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance) };
    opened->parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (opened->window) };
    opened->touchFeature = { LV2_UI__touch, &opened->touch };
    // Null data only announces idle support; the interface itself is fetched after instantiation.
    opened->idleFeature = { LV2_UI__idleInterface, nullptr };
    opened->features = { &opened->mapFeature,   &opened->instanceFeature, &opened->parentFeature,
                         &opened->touchFeature, &opened->idleFeature,     nullptr };

    editor = std::move (opened);  // the editor may write while it is created
    LV2UI_Widget widget = nullptr;
    editor->handle = editor->descriptor->instantiate (
        editor->descriptor, pluginUri.toRawUTF8(), bundlePath,
        [] (LV2UI_Controller host, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
        {
            // Only protocol 0 writes of four bytes, plain float port values, are passed on;
            // anything else is dropped.
            if (protocol == 0 && size == sizeof (float))
                static_cast<Lv2Host*> (host)->editorWrote (port, EditorEvent::write,
                                                           *static_cast<const float*> (buffer));
        },
        this, &widget, editor->features.data());
    lilv_free (bundlePath);
    if (editor->handle == nullptr)
    {
        // Resetting destroys the window, closes the display and unloads the library.
        editor.reset();
        message = "the editor refused to instantiate";
        return false;
    }
    if (editor->descriptor->extension_data != nullptr)
        editor->idle =
            static_cast<const LV2UI_Idle_Interface*> (editor->descriptor->extension_data (LV2_UI__idleInterface));
    return true;
}

void Lv2Host::closeEditor()
{
    editor.reset();
}

void Lv2Host::editorWrote (uint32_t port, EditorEvent::Kind kind, float value)
{
    // A linear search by port index; a write also updates the connected value, so the plug-in sees
    // it on its next run.
    for (auto& [symbol, control] : controls)
    {
        if (control.index != port)
            continue;
        if (kind == EditorEvent::write)
            control.value = value;
        fromEditor.push_back ({ symbol, kind, value });
        return;
    }
    // Ports that are not control ports, such as an atom port, are named by number, e.g. "port 4".
    fromEditor.push_back ({ "port " + std::to_string (port), kind, value });
}

void Lv2Host::readOutputEvents()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (eventOutBuffer.data());
    // Skipped when the plug-in left the buffer as a Chunk, that is, wrote no sequence.
    if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
        return;

    const auto prefix = pluginUri + ":";
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != urids.map (LV2_ATOM__Object))
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != urids.map (LV2_PATCH__Set))
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Collects both keys in one pass; the list ends with 0.
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value,
                             0);
        // Only patch:Set events with a URID property and a float value count.
        if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID)
            || value->type != urids.map (LV2_ATOM__Float))
            continue;

        const juce::String propertyUri (urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body));
        // The key is the id after the prefix; a later event for the same id overwrites an earlier
        // one.
        if (propertyUri.startsWith (prefix))
            reported[propertyUri.substring (prefix.length())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

void Lv2Host::process (juce::AudioBuffer<float>& buffer, int blockSize)
{
    jassert (buffer.getNumChannels() == 2 && blockSize <= largestBlock);
    // Output is written into the same buffer, so every block reads its input from this copy.
    const juce::AudioBuffer<float> input (buffer);
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The last block takes the remainder: 1000 samples at 256 run as 256, 256, 256 and 232.
        const int frames = std::min (blockSize, buffer.getNumSamples() - start);
        runBlock (input.getReadPointer (0, start), input.getReadPointer (1, start), buffer.getWritePointer (0, start),
                  buffer.getWritePointer (1, start), frames);
    }
}

void Lv2Host::runSilence (int frames)
{
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    // Runs one block only, clipped to largestBlock, since silence holds that many samples; the
    // output is discarded.
    runBlock (silence.data(), silence.data(), left.data(), right.data(), std::min (frames, largestBlock));
}

namespace
{
// Carries the port map and the Float URID through lilv's untyped user pointer.
struct PortValues
{
    std::map<std::string, float>* values;
    LV2_URID floatType;
};
}  // namespace

bool Lv2Host::saveState (const juce::File& directory, juce::String& message)
{
    // A snapshot of the control values; lilv asks for each port by symbol.
    std::map<std::string, float> inputs;
    for (const auto& [symbol, control] : controls)
        inputs[symbol] = control.value;
    PortValues values { &inputs, urids.map (LV2_ATOM__Float) };

    const auto dir = directory.getFullPathName();
    LilvState* state = lilv_state_new_from_instance (
        plugin, instance, &mapFeatureData, nullptr, nullptr, nullptr, dir.toRawUTF8(),
        [] (const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void*
        {
            auto& ports = *static_cast<PortValues*> (user);
            const auto found = ports.values->find (symbol);
            // Ports missing from the snapshot return nullptr and are left out of the state.
            if (found == ports.values->end())
                return nullptr;
            *size = sizeof (float);
            *type = ports.floatType;
            return &found->second;
        },
        &values, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    if (state == nullptr)
    {
        message = "lilv_state_new_from_instance failed";
        return false;
    }
    const int status =
        lilv_state_save (world, &mapFeatureData, &unmapFeatureData, state, nullptr, dir.toRawUTF8(), "state.ttl");
    lilv_state_free (state);
    if (status != 0)
        message = "lilv_state_save failed with " + juce::String (status);
    return status == 0;
}

bool Lv2Host::restoreState (const juce::File& directory, juce::String& message)
{
    const auto path = directory.getChildFile ("state.ttl").getFullPathName();
    LilvState* state = lilv_state_new_from_file (world, &mapFeatureData, nullptr, path.toRawUTF8());
    if (state == nullptr)
    {
        message = "lilv cannot read " + path;
        return false;
    }
    PortValues values { nullptr, urids.map (LV2_ATOM__Float) };
    // Restored float port values are gathered first and then copied into controls with the same
    // symbol; unknown symbols are ignored.
    std::map<std::string, float> restoredPorts;
    values.values = &restoredPorts;
    lilv_state_restore (
        state, instance,
        [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
        {
            auto& ports = *static_cast<PortValues*> (user);
            if (type == ports.floatType && size == sizeof (float))
                (*ports.values)[symbol] = *static_cast<const float*> (value);
        },
        &values, 0, features.data());
    lilv_state_free (state);
    for (const auto& [symbol, value] : restoredPorts)
        if (const auto control = controls.find (symbol); control != controls.end())
            control->second.value = value;
    return true;
}

std::vector<std::pair<juce::String, juce::String>> Lv2Host::presets()
{
    std::vector<std::pair<juce::String, juce::String>> found;
    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    // Each preset related to the plug-in is loaded as a resource so its rdfs:label can be read.
    LilvNodes* related = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, i, related)
    {
        const LilvNode* preset = lilv_nodes_get (related, i);
        lilv_world_load_resource (world, preset);
        LilvNodes* labels = lilv_world_find_nodes (world, preset, label, nullptr);
        const LilvNode* first = labels != nullptr ? lilv_nodes_get_first (labels) : nullptr;
        found.emplace_back (lilv_node_as_uri (preset),
                            first != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (first)) : juce::String());
        lilv_nodes_free (labels);
    }
    lilv_nodes_free (related);
    lilv_node_free (label);
    lilv_node_free (presetClass);
    return found;
}

bool Lv2Host::applyPreset (const juce::String& uri, juce::String& message)
{
    LilvNode* node = lilv_new_uri (world, uri.toRawUTF8());
    LilvState* state = lilv_state_new_from_world (world, &mapFeatureData, node);
    lilv_node_free (node);
    if (state == nullptr)
    {
        message = "lilv cannot read the preset " + uri;
        return false;
    }
    // The preset's port values go to the host's ports, as a host applies
    // them; its state goes to the plug-in.
    const auto setPortValue = [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
    {
        // Ports set this way take effect when the plug-in next runs.
        auto& host = *static_cast<Lv2Host*> (userData);
        const auto port = host.controls.find (symbol);
        if (port != host.controls.end() && size == sizeof (float) && type == host.urids.map (LV2_ATOM__Float))
            port->second.value = *static_cast<const float*> (value);
    };
    // This host is the user data, so the lambda reaches controls and urids.
    lilv_state_restore (state, instance, setPortValue, this, 0, features.data());
    lilv_state_free (state);
    return true;
}

juce::String Lv2Host::storedStateText()
{
    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    // Without a state interface the text is empty.
    if (state == nullptr)
        return {};

    struct Capture
    {
        LV2_URID stringType;
        juce::String text;
        int properties = 0;
    } capture { urids.map (LV2_ATOM__String), {}, 0 };

    state->save (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t type, uint32_t)
        {
            auto& into = *static_cast<Capture*> (handle);
            // Every stored property is counted, whatever its type.
            ++into.properties;
            if (type == into.stringType)
                into.text = juce::String::fromUTF8 (static_cast<const char*> (value),
                                                    (int) strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        },
        &capture, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    // Text comes back only when exactly one property was stored; zero or several give an empty
    // string.
    return capture.properties == 1 ? capture.text : juce::String();
}
