// The built VI-1.lv2 as an LV2 host drives it, with the input deciding what a
// hostile host or session would: the maximum block length in the options
// (its atom type and value), the length of the blocks then run, the transport
// position sent in each block (time:Position, its keys of any numeric type and
// value), and the saved state handed to the plug-in's state interface (a state
// string of any text and type, or a program index). Any crash, sanitizer
// report or runaway allocation is a finding.
//
// Input layout (missing bytes read as zero):
//   [0]      option: 0 none, 1 Int, 2 Long, 3 Float, 4 Double, 5 Bool
//   [1..8]   the option's value (little-endian; the first 4 bytes for Int and Float)
//   [9..10]  frames per block to run, below 16384
//   [11]     state: 0 state string, 1 program index, 2 state string of another type, 3 none
//   [12..15] the program index
//   [16]     position keys present, one bit each: frame, speed, bar, beat,
//            beatUnit, beatsPerBar, beatsPerMinute (none: no position event)
//   [17]     their type: 0 Int, 1 Long, 2 Float, 3 Double
//   [18..25] their value (as the option's)
//   [26..]   the state string

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        const auto id = (LV2_URID) ids.size() + 1;
        ids.emplace (uri, id);
        return id;
    }

    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridMap*> (handle)->map (uri);
    }

    LV2_URID_Map feature { this, mapCallback };

private:
    std::map<std::string, LV2_URID> ids;
};

struct World
{
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvNode *audioPort = nullptr, *controlPort = nullptr, *atomPort = nullptr, *inputPort = nullptr;
    UridMap urids;
    // One instance lives for the whole run, so that the plug-in's module stays
    // loaded (and its coverage counted) between inputs.
    LilvInstance* keepLoaded = nullptr;
};

World* world = nullptr;

uint64_t readLittleEndian (const uint8_t* data, size_t size, size_t offset, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        if (offset + i < size)
            value |= (uint64_t) data[offset + i] << (8 * i);
    return value;
}

// A sequence holding one time:Position object at frame 0 with the chosen keys,
// all of one numeric type and value.
void writePosition (LV2_Atom_Sequence* sequence, uint32_t capacity, UridMap& urids, uint8_t keys, uint8_t kind,
                    uint64_t bits)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.feature);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (sequence), capacity);
    LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    lv2_atom_forge_frame_time (&forge, 0);
    lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_TIME__Position));
    const char* const keyUris[] { LV2_TIME__frame,    LV2_TIME__speed,       LV2_TIME__bar,           LV2_TIME__beat,
                                  LV2_TIME__beatUnit, LV2_TIME__beatsPerBar, LV2_TIME__beatsPerMinute };
    const auto lowBits = (uint32_t) bits;
    float floatValue;
    double doubleValue;
    std::memcpy (&floatValue, &lowBits, sizeof (floatValue));
    std::memcpy (&doubleValue, &bits, sizeof (doubleValue));
    for (int k = 0; k < 7; ++k)
    {
        if ((keys & (1 << k)) == 0)
            continue;
        lv2_atom_forge_key (&forge, urids.map (keyUris[k]));
        switch (kind % 4)
        {
            case 0:
                lv2_atom_forge_int (&forge, (int32_t) lowBits);
                break;
            case 1:
                lv2_atom_forge_long (&forge, (int64_t) bits);
                break;
            case 2:
                lv2_atom_forge_float (&forge, floatValue);
                break;
            default:
                lv2_atom_forge_double (&forge, doubleValue);
                break;
        }
    }
    lv2_atom_forge_pop (&forge, &objectFrame);
    lv2_atom_forge_pop (&forge, &sequenceFrame);
}

struct RetrieveSource
{
    LV2_URID stateKey, programKey, stringType, intType, otherType;
    int mode;
    int32_t program;
    std::string text;
};

const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& source = *static_cast<const RetrieveSource*> (handle);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    if (key == source.programKey && source.mode == 1)
    {
        *size = sizeof (source.program);
        *type = source.intType;
        return &source.program;
    }
    if (key == source.stateKey && (source.mode == 0 || source.mode == 2))
    {
        *size = source.text.size();
        *type = source.mode == 0 ? source.stringType : source.otherType;
        return source.text.data();
    }
    return nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world = new World();
    // Only this tree's bundle (its Turtle names every port's classes): an
    // installed VI-1 elsewhere on the LV2 path must not be the one fuzzed.
    world->world = lilv_world_new();
    auto* bundleUri = lilv_new_file_uri (world->world, nullptr, VI1_LV2_BUNDLE "/");
    lilv_world_load_bundle (world->world, bundleUri);

    auto* pluginUri = lilv_new_uri (world->world, VI1_LV2_URI);
    world->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world->world), pluginUri);
    lilv_node_free (pluginUri);
    if (world->plugin == nullptr || ! lilv_node_equals (lilv_plugin_get_bundle_uri (world->plugin), bundleUri))
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", VI1_LV2_URI, VI1_LV2_BUNDLE);
        std::abort();
    }
    lilv_node_free (bundleUri);
    world->audioPort = lilv_new_uri (world->world, LV2_CORE__AudioPort);
    world->controlPort = lilv_new_uri (world->world, LV2_CORE__ControlPort);
    world->atomPort = lilv_new_uri (world->world, LV2_ATOM__AtomPort);
    world->inputPort = lilv_new_uri (world->world, LV2_CORE__InputPort);

    const LV2_Feature mapFeature { LV2_URID__map, &world->urids.feature };
    const LV2_Feature* features[] { &mapFeature, nullptr };
    world->keepLoaded = lilv_plugin_instantiate (world->plugin, 48000.0, features);
    if (world->keepLoaded == nullptr)
    {
        std::fprintf (stderr, "the plug-in does not instantiate\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& urids = world->urids;
    const auto optionKind = size > 0 ? data[0] % 6 : 0;
    const auto optionBits = readLittleEndian (data, size, 1, 8);
    const auto frames = (uint32_t) (readLittleEndian (data, size, 9, 2) % 16384);
    const auto stateMode = size > 11 ? data[11] % 4 : 3;
    const auto positionKeys = (uint8_t) (size > 16 ? data[16] & 0x7f : 0);
    const auto positionKind = (uint8_t) (size > 17 ? data[17] : 0);
    const auto positionBits = readLittleEndian (data, size, 18, 8);

    // The options, as the host announces them.
    int32_t intValue = (int32_t) (uint32_t) optionBits;
    int64_t longValue = (int64_t) optionBits;
    float floatValue;
    double doubleValue;
    const auto lowBits = (uint32_t) optionBits;
    std::memcpy (&floatValue, &lowBits, sizeof (floatValue));
    std::memcpy (&doubleValue, &optionBits, sizeof (doubleValue));
    LV2_Options_Option options[2] {};
    options[0].context = LV2_OPTIONS_INSTANCE;
    options[0].key = urids.map (LV2_BUF_SIZE__maxBlockLength);
    const auto setOption = [&] (const char* type, const void* value, uint32_t size)
    {
        options[0].size = size;
        options[0].type = urids.map (type);
        options[0].value = value;
    };
    switch (optionKind)
    {
        case 1:
            setOption (LV2_ATOM__Int, &intValue, sizeof (intValue));
            break;
        case 2:
            setOption (LV2_ATOM__Long, &longValue, sizeof (longValue));
            break;
        case 3:
            setOption (LV2_ATOM__Float, &floatValue, sizeof (floatValue));
            break;
        case 4:
            setOption (LV2_ATOM__Double, &doubleValue, sizeof (doubleValue));
            break;
        case 5:
            setOption (LV2_ATOM__Bool, &intValue, sizeof (intValue));
            break;
        default:
            break;
    }
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature* features[] { &mapFeature, optionKind != 0 ? &optionsFeature : nullptr, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (world->plugin, 48000.0, features);
    if (instance == nullptr)
        return 0;

    // Every port connected, as a host must: audio to blocks of the length run,
    // controls to their defaults, event ports to empty sequences.
    const auto ports = lilv_plugin_get_num_ports (world->plugin);
    std::vector<float> defaults (ports, 0.0f);
    lilv_plugin_get_port_ranges_float (world->plugin, nullptr, nullptr, defaults.data());
    std::vector<std::vector<float>> audio;
    std::vector<float> controls (ports, 0.0f);
    std::vector<std::vector<uint64_t>> events;  // 8-byte aligned, as atoms must be
    std::vector<bool> eventIsOutput;
    constexpr size_t eventCapacity = 8192;
    for (uint32_t i = 0; i < ports; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (world->plugin, i);
        if (lilv_port_is_a (world->plugin, port, world->audioPort))
        {
            audio.emplace_back (frames > 0 ? frames : 1, 0.25f);
            lilv_instance_connect_port (instance, i, audio.back().data());
        }
        else if (lilv_port_is_a (world->plugin, port, world->controlPort))
        {
            controls[i] = defaults[i];
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
        else if (lilv_port_is_a (world->plugin, port, world->atomPort))
        {
            events.emplace_back (eventCapacity / sizeof (uint64_t), 0);
            eventIsOutput.push_back (! lilv_port_is_a (world->plugin, port, world->inputPort));
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (events.back().data());
            sequence->atom.type = urids.map (LV2_ATOM__Sequence);
            lilv_instance_connect_port (instance, i, sequence);
        }
    }

    lilv_instance_activate (instance);

    // The saved state, as a host restores a session or applies a preset.
    RetrieveSource source { urids.map (VI1_LV2_URI ":StateString"),
                            urids.map (VI1_LV2_URI ":Program"),
                            urids.map (LV2_ATOM__String),
                            urids.map (LV2_ATOM__Int),
                            urids.map (LV2_ATOM__Chunk),
                            (int) stateMode,
                            (int32_t) (uint32_t) readLittleEndian (data, size, 12, 4),
                            size > 26 ? std::string (reinterpret_cast<const char*> (data) + 26, size - 26)
                                      : std::string() };
    if (stateMode != 3)
        if (const auto* state = static_cast<const LV2_State_Interface*> (
                lilv_instance_get_extension_data (instance, LV2_STATE__interface)))
            state->restore (lilv_instance_get_handle (instance), retrieve, &source, 0, features);

    // Two blocks: the first after a restore carries the values to the host.
    for (int block = 0; block < 2; ++block)
    {
        // Inputs empty, outputs with their whole capacity, before every block.
        for (size_t e = 0; e < events.size(); ++e)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (events[e].data());
            sequence->atom.type = urids.map (eventIsOutput[e] ? LV2_ATOM__Chunk : LV2_ATOM__Sequence);
            sequence->atom.size = eventIsOutput[e] ? (uint32_t) (eventCapacity - sizeof (LV2_Atom))
                                                   : (uint32_t) sizeof (LV2_Atom_Sequence_Body);
            if (! eventIsOutput[e] && positionKeys != 0)
                writePosition (sequence, (uint32_t) eventCapacity, urids, positionKeys, positionKind, positionBits);
        }
        lilv_instance_run (instance, frames);
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    return 0;
}
