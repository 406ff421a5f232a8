#pragma once

// The objects a VST3 host hands to a plug-in, written against the VST3
// interfaces alone (no framework), for the small hosts that load the built
// module the way a DAW does: the Windows host run under wine and the Linux
// tests that talk to the module directly.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vi1::vst3host
{
// Reference counts are real; the host keeps its own reference to each object
// for as long as it runs, so a count never reaches zero here.
template <typename Interface>
class HostObject : public Interface
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Interface::iid))
        {
            addRef();
            *object = static_cast<Interface*> (this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

private:
    std::atomic<Steinberg::uint32> references { 1 };
};

class HostApplication : public HostObject<Steinberg::Vst::IHostApplication>
{
public:
    explicit HostApplication (std::u16string hostName) : name (std::move (hostName)) {}

    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 out) override
    {
        const auto length = std::min<size_t> (name.size(), 127);
        std::memcpy (out, name.data(), length * sizeof (char16_t));
        out[length] = 0;
        return Steinberg::kResultOk;
    }
    // No message objects: the framework's component and controller, connected
    // directly, find each other without them.
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNotImplemented;
    }

private:
    std::u16string name;
};

// A growing block of bytes, read and written from `position`.
class MemoryStream : public HostObject<Steinberg::IBStream>
{
public:
    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override
    {
        const auto available = position < bytes.size() ? bytes.size() - position : 0;
        const auto count = (Steinberg::int32) std::min<size_t> ((size_t) std::max (numBytes, 0), available);
        if (count > 0)
        {
            std::memcpy (buffer, bytes.data() + position, (size_t) count);
            position += (size_t) count;
        }
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes,
                                         Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        if (numBytes > 0)
        {
            if (position + (size_t) numBytes > bytes.size())
                bytes.resize (position + (size_t) numBytes);
            std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
            position += (size_t) numBytes;
        }
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const Steinberg::int64 base = mode == kIBSeekSet   ? 0
                                      : mode == kIBSeekCur ? (Steinberg::int64) position
                                                           : (Steinberg::int64) bytes.size();
        if (pos < -base || (pos > 0 && base > std::numeric_limits<Steinberg::int64>::max() - pos))
            return Steinberg::kResultFalse;
        position = (size_t) (base + pos);
        if (result != nullptr)
            *result = (Steinberg::int64) position;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        *pos = (Steinberg::int64) position;
        return Steinberg::kResultOk;
    }

    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// Component and controller let go of as a host lets go of them: connections
// first, then the controller, then the component. The counts are what the
// final release of each returned (0 when nothing else held it).
struct ReleaseCounts
{
    Steinberg::uint32 controller = 0, component = 0;
};

inline ReleaseCounts releaseAsHost (Steinberg::Vst::IComponent& component, Steinberg::Vst::IEditController& controller,
                                    Steinberg::Vst::IConnectionPoint& componentPoint,
                                    Steinberg::Vst::IConnectionPoint& controllerPoint)
{
    componentPoint.disconnect (&controllerPoint);
    controllerPoint.disconnect (&componentPoint);
    componentPoint.release();
    controllerPoint.release();
    controller.setComponentHandler (nullptr);
    controller.terminate();
    component.terminate();
    ReleaseCounts counts;
    counts.controller = controller.release();
    counts.component = component.release();
    return counts;
}

}  // namespace vi1::vst3host
