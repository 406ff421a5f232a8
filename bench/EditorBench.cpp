// The editor's 33 ms tick and the painting it causes, in a real window (run
// under an X server without shared-memory images, so that each paint is done
// when the call returns: xvfb-run -a -s "-screen 0 1280x1024x24 -extension
// MIT-SHM"). Idle (silence, learn off): nothing the editor shows changes.
// Learning (a quiet note): the meter moves and the capture fills the LEARN
// ring.

#include "editor/RuriVoruvivAudioProcessorEditor.h"
#include "plugin/RuriVoruvivAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// After the JUCE headers: Xlib's macros collide with names in them.
#include <X11/Xlib.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}  // namespace juce

namespace vi1
{
// The editor lets this name call its tick.
struct EditorProbe
{
    static void tick (RuriVoruvivAudioProcessorEditor& e) { e.timerCallback(); }
};
}  // namespace vi1

namespace
{
// A window without a window manager draws some of the framework's property
// requests refused; they change nothing that is painted.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

void editorTick (benchmark::State& state)
{
    const bool learning = state.range (0) != 0;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs an X display (run under xvfb-run -a)");
        return;
    }

    XSetErrorHandler (ignoreXError);
    vi1::RuriVoruvivAudioProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& view = static_cast<vi1::RuriVoruvivAudioProcessorEditor&> (*editor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Until the window is mapped and painted once.
    for (int i = 0; i < 200; ++i)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (1);
    }
    auto* peer = editor->getPeer();
    peer->performAnyPendingRepaintsNow();

    // 10 ms per block: silence when idle, a quiet low A to learn from.
    juce::AudioBuffer<float> block (2, 480);
    const float level = learning ? 0.1f : 0.0f;
    double phase = 0.0;
    juce::MidiBuffer midi;
    if (learning)
    {
        processor.getParameterTree().getParameter ("isLearning")->setValueNotifyingHost (1.0f);
        processor.timerCallback();  // the learn poll asks for a capture
    }

    for (auto _ : state)
    {
        // 33 ms of audio (a capture advances), then the tick and its painting.
        state.PauseTiming();
        for (int i = 0; i < 3; ++i)
        {
            for (int n = 0; n < block.getNumSamples(); ++n, phase += 55.0 / 48000.0)
                block.setSample (0, n, level * (float) std::sin (juce::MathConstants<double>::twoPi * phase));
            block.copyFrom (1, 0, block, 0, 0, block.getNumSamples());
            processor.processBlock (block, midi);
        }
        state.ResumeTiming();
        vi1::EditorProbe::tick (view);
        peer->performAnyPendingRepaintsNow();
    }
    state.counters["captured"] = (double) processor.getAnalyser().capturedSamples();
    editor->removeFromDesktop();
}
}  // namespace

BENCHMARK (editorTick)->ArgName ("learning")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->Iterations (240);
