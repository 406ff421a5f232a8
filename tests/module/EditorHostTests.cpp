// The editor of the built VI-1.vst3 opened through the VST3 view interface by
// JUCE's VST3 hosting, in a real X window on a virtual X server. Run by
// tests/support/UnderXvfb.sh, which starts Xvfb with its framebuffer in a file
// (VI1_XVFB_FRAMEBUFFER, XWD format) so that what was painted can be read.

#include "tests/support/ModuleHarness.h"

#include "tools/host/WindowGrab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace
{
// The screen as Xvfb keeps it: an XWD file (big-endian header, then the
// colour map, then 32-bit pixels, blue first).
struct Framebuffer
{
    juce::MemoryBlock data;
    juce::uint32 width = 0, height = 0, bytesPerLine = 0, pixelOffset = 0;

    bool read()
    {
        const juce::File file (juce::SystemStats::getEnvironmentVariable ("VI1_XVFB_FRAMEBUFFER", {}));
        constexpr size_t headerWords = 25;
        if (! file.loadFileAsData (data) || data.getSize() < headerWords * 4)
            return false;
        const auto word = [this] (int index)
        { return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + 4 * index); };
        constexpr int colourMapEntryBytes = 12;
        width = word (4);
        height = word (5);
        bytesPerLine = word (12);
        pixelOffset = word (0) + word (19) * colourMapEntryBytes;  // header size + colour map entries
        return word (11) == 32 && pixelOffset + bytesPerLine * height <= data.getSize();
    }

    juce::Colour at (int x, int y) const
    {
        const auto* p =
            static_cast<const juce::uint8*> (data.getData()) + pixelOffset + (size_t) y * bytesPerLine + (size_t) x * 4;
        return juce::Colour (p[2], p[1], p[0]);
    }
};

struct OpenEditor
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    explicit OpenEditor (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        editor->setVisible (true);
    }

    ~OpenEditor()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }
};

TEST (EditorHost, OpensPaintsTheArtworkAndFollowsTheHost)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "run through tests/support/UnderXvfb.sh";
    auto plugin = ModuleHarness::load();
    ASSERT_NE (plugin, nullptr);

    WindowGrab::ignoreXErrors();
    OpenEditor open (*plugin);
    ASSERT_NE (open.editor, nullptr);
    Vst3Host::pumpMessages (1500);
    EXPECT_EQ (open.editor->getWidth(), 800);
    EXPECT_EQ (open.editor->getHeight(), 436);

    // The painted window: the plate's grey-violet metal at the left edge, a
    // silver knob body at the centre of DRY (120, 345), the dark meter slot.
    Framebuffer screen;
    ASSERT_TRUE (screen.read());
    const auto origin = open.editor->getScreenPosition();
    const auto pixel = [&] (int x, int y) { return screen.at (origin.x + x, origin.y + y); };
    std::printf ("[ figures  ] on screen: plate %s, DRY knob body %s, meter slot %s\n",
                 pixel (12, 200).toDisplayString (false).toRawUTF8(),
                 pixel (110, 335).toDisplayString (false).toRawUTF8(),
                 pixel (702, 300).toDisplayString (false).toRawUTF8());
    EXPECT_NEAR (pixel (12, 200).getBrightness(), 0.37f, 0.12f) << pixel (12, 200).toString();
    EXPECT_GT (pixel (110, 335).getBrightness(), 0.6f) << pixel (110, 335).toString();
    EXPECT_LT (pixel (702, 300).getBrightness(), 0.25f) << pixel (702, 300).toString();

    // Parameter changes from the host while the window is open.
    for (int i = 0; i <= 20; ++i)
    {
        for (const char* id : { "dry", "growl", "tone1", "gate" })
            ModuleHarness::setValue (*plugin, id, (float) (i * 5));
        Vst3Host::pumpMessages (20);
    }
    EXPECT_TRUE (open.editor->isShowing());
}

TEST (EditorHost, OpensAndClosesTwentyTimesWhileAudioRuns)
{
    auto plugin = ModuleHarness::load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    WindowGrab::ignoreXErrors();

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            float phase = 0.0f;
            constexpr float phaseStep = 0.0057f;  // about 44 Hz at 48 kHz, in radians / 2 pi
            while (running.load())
            {
                for (int n = 0; n < 256; ++n, phase += phaseStep)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, n, 0.4f * std::sin (juce::MathConstants<float>::twoPi * phase));
                plugin->processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    for (int i = 0; i < 20; ++i)
    {
        OpenEditor open (*plugin);
        ASSERT_NE (open.editor, nullptr) << "open " << i;
        Vst3Host::pumpMessages (60);
        EXPECT_EQ (open.editor->getWidth(), 800) << "open " << i;
    }

    running.store (false);
    audio.join();
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}
TEST (EditorHost, ScreenshotShowsTheStateAfterTheInputPlayed)
{
    const auto shot = juce::File::createTempFile (".png");
    const auto run =
        ModuleHarness::runTool ({ "screenshot", ModuleHarness::bundle().getFullPathName(), shot.getFullPathName(),
                                  "--set", "growl=60", "--set", "isLearning=on", "--input",
                                  juce::File (VI1_SOURCE_DIR).getChildFile ("demo/demo_bass.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::PNGImageFormat::loadFrom (shot);
    shot.deleteFile();
    ASSERT_EQ (image.getWidth(), 800);
    ASSERT_EQ (image.getHeight(), 436);

    // The phrase holds more than eight seconds of playing: a profile was
    // learned, so the top LEARN dot around (702, 91) is green (beside its
    // white highlight); the bottom meter LED shows the output level.
    int greenest = -255;
    for (int y = 89; y <= 93; ++y)
        for (int x = 700; x <= 704; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            greenest = std::max (greenest, std::min (p.getGreen() - p.getRed(), p.getGreen() - p.getBlue()));
        }
    EXPECT_GT (greenest, 80);
    const auto led = image.getPixelAt (704, 389);
    EXPECT_GT (led.getGreen(), 0xb0) << led.toString();
}

// A caption's tooltip, with the pointer resting on the caption in a real
// window: it opens right under the caption, centred on it, and not left of
// the pointer under the neighbouring knob, where it would read as that knob's.
TEST (EditorHost, ACaptionsTooltipOpensUnderItsCaption)
{
    const auto shoot = [] (const juce::StringArray& extra)
    {
        const auto shot = juce::File::createTempFile (".png");
        juce::StringArray arguments { "screenshot", ModuleHarness::bundle().getFullPathName(), shot.getFullPathName() };
        arguments.addArray (extra);
        const auto run = ModuleHarness::runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::PNGImageFormat::loadFrom (shot);
        shot.deleteFile();
        return image;
    };
    const auto plain = shoot ({});
    const auto hovered = shoot ({ "--hover", "484,269" });  // the BODY caption (446 ... 522, 261 ... 278)
    ASSERT_TRUE (plain.isValid() && hovered.isValid());

    // Pixels that changed clearly (a repaint's resampling moves the artwork by
    // a level or two; the tip is a dark box with light text).
    const auto changedIn = [&] (juce::Rectangle<int> area)
    {
        int changed = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto a = plain.getPixelAt (x, y), b = hovered.getPixelAt (x, y);
                const int difference =
                    std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                std::abs (a.getBlue() - b.getBlue()) });
                changed += difference > 24 ? 1 : 0;
            }
        return changed;
    };
    // Right under the caption, on both sides of its centre: the tip.
    EXPECT_GT (changedIn ({ 440, 282, 44, 14 }), 200);
    EXPECT_GT (changedIn ({ 484, 282, 44, 14 }), 200);
    // Left of the pointer and above it, beside TONE 2, where it used to open
    // (322 ... 472, 244 ... 263): untouched left of the new tip.
    EXPECT_EQ (changedIn ({ 322, 244, 80, 19 }), 0);
}

}  // namespace
