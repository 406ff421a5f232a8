// The built VI-1.vst3 driven through the bare VST3 interfaces, as a DAW
// drives it: what the plug-in calls back into the host, and when.
//
// Hosts such as Ardour 7 hold a lock of their own while they hand a state to
// the controller (loading a preset) and take the same lock in
// restartComponent; a plug-in that calls restartComponent from inside
// setComponentState hangs them for good.

#include "tests/support/ModuleHarness.h"

#include "tools/host/ModuleFactory.h"
#include "tools/host/Vst3HostObjects.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace Steinberg;

namespace
{
// Counts a restart that comes back on the host's own thread while that thread
// is still inside its call (what hangs a host holding a lock across the call);
// the flags of every other restart are kept. A restart from the plug-in's own
// message thread during the call is fine: such a host makes it wait for the
// lock, not the other way round.
class RecordingHandler : public vi1::vst3host::HostObject<Vst::IComponentHandler>
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (insideHostCall.load() && std::this_thread::get_id() == hostThread)
            ++restartsInsideHostCall;
        else
            restartFlags.fetch_or (flags);
        return kResultOk;
    }

    const std::thread::id hostThread = std::this_thread::get_id();
    std::atomic<bool> insideHostCall { false };
    std::atomic<int> restartsInsideHostCall { 0 };
    std::atomic<int32> restartFlags { 0 };
};

// Waits, bounded, for the plug-in's message loop (its own thread here: this
// host offers no run loop) to deliver what it deferred.
bool waitFor (const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return condition();
}
}  // namespace

TEST (HostCallbacks, StateHandedToTheControllerRestartsAfterTheCallNotInsideIt)
{
    // Open for the rest of the run: a failed check below returns with the
    // plug-in's objects alive, and their code must stay mapped.
    static OpenVst3Module module (ModuleHarness::bundle());
    ASSERT_TRUE (module.isOpen() && module.isEntered()) << module.getError();
    IPluginFactory* factory = module.getFactory();
    ASSERT_NE (factory, nullptr);

    vi1::vst3host::HostApplication host (u"vi1-module-tests");
    RecordingHandler handler;

    PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);
    Vst::IComponent* component = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)),
               kResultOk);
    ASSERT_EQ (component->initialize (&host), kResultOk);

    TUID controllerId;
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    ASSERT_EQ (
        factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)),
        kResultOk);
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    controller->setComponentHandler (&handler);

    Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
    ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    // What a host does to load a preset: the state to the component, then the
    // same state to the controller.
    vi1::vst3host::MemoryStream state;
    ASSERT_EQ (component->getState (&state), kResultOk);
    ASSERT_GT (state.bytes.size(), 0u);
    handler.insideHostCall = true;
    state.position = 0;
    EXPECT_EQ (component->setState (&state), kResultOk);
    state.position = 0;
    const auto controllerResult = controller->setComponentState (&state);  // the SDK's base answers kNotImplemented
    EXPECT_TRUE (controllerResult == kResultOk || controllerResult == kNotImplemented) << controllerResult;
    handler.insideHostCall = false;

    EXPECT_EQ (handler.restartsInsideHostCall.load(), 0);
    EXPECT_TRUE (waitFor ([&] { return (handler.restartFlags.load() & Vst::kParamValuesChanged) != 0; }))
        << "the host was never told that the parameters changed";

    vi1::vst3host::releaseAsHost (*component, *controller, *componentPoint, *controllerPoint);
    factory->release();
}
