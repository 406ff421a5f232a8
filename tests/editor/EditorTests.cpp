// The editor drawn headlessly (createComponentSnapshot) and driven with
// synthesised mouse events: the meter, the knobs, the LEARN button, the hover
// areas, the fixed size, a missing artwork and the fonts.

#include "tests/support/EditorProbe.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace vi1
{
namespace
{
using namespace EditorTesting;

//==============================================================================
// The meter: 14 LEDs from y = 395 upward, pitch 151 / 14, centred on x = 702.

const juce::Colour ledColours[] = { juce::Colour (0xff5ad868), juce::Colour (0xff5ad868), juce::Colour (0xff5ad868),
                                    juce::Colour (0xff5ad868), juce::Colour (0xff5ad868), juce::Colour (0xff5ad868),
                                    juce::Colour (0xff5ad868), juce::Colour (0xff5ad868), juce::Colour (0xff5ad868),
                                    juce::Colour (0xffe8842c), juce::Colour (0xffe8842c), juce::Colour (0xffe8c040),
                                    juce::Colour (0xffe8c040), juce::Colour (0xfff03a3a) };

// Lit LEDs as drawn: a pixel 2 px right of each centre (clear of the white
// highlight) shows the LED's colour, opaque, only when it is lit. Lit LEDs
// must form one run from the bottom; -1 if they do not.
int countLitLeds (const juce::Image& image)
{
    int lit = 0;
    for (int i = 0; i < 14; ++i)
    {
        const float centreY = 395.0f - ((float) i + 0.5f) * 151.0f / 14.0f;
        const bool isLit = near (image.getPixelAt (704, (int) std::floor (centreY)), ledColours[i], 3);
        if (isLit && lit != i)
            return -1;
        lit += isLit ? 1 : 0;
    }
    return lit;
}

TEST (EditorMeter, LitLedsFollowTheOutputPeak)
{
    struct Case
    {
        float peak;
        int lit;
    };
    const Case cases[] = {
        { 0.0f, 0 },
        { 0.00001f, 0 },
        { 0.001f, 0 },                            // -60 dB and below: nothing
        { std::pow (10.0f, -30.0f / 20.0f), 7 },  // -30 dB: half the column
        { 0.5f, 13 },
        { 1.0f, 14 },
        { 2.0f, 14 },
    };

    for (const auto& c : cases)
    {
        EditorFixture fixture;
        fixture.showPeak (c.peak);
        EXPECT_EQ (countLitLeds (fixture.render()), c.lit) << "peak " << c.peak;
    }
}

TEST (EditorMeter, SmallFallsAreHeldAndEveryRiseShows)
{
    struct Step
    {
        float peak;
        float shown;
    };
    const Step steps[] = {
        { 0.5f, 0.5f },         { 0.4995f, 0.5f },  // a fall of 0.0005: held
        { 0.499f, 0.5f },                           // exactly 0.001 below: held
        { 0.50001f, 0.50001f },                     // any rise shows
        { 0.4f, 0.4f },                             // a real fall shows
    };

    EditorFixture fixture;
    for (const auto& s : steps)
    {
        fixture.showPeak (s.peak);
        EXPECT_FLOAT_EQ (EditorProbe::meterLevel (*fixture.editor), s.shown) << "peak " << s.peak;
    }
}

//==============================================================================
// Knobs.

TEST (EditorKnobs, PointerPointsAlongTheSweep)
{
    EditorFixture fixture;
    auto& knob = EditorProbe::knob (*fixture.editor, "dry");
    ASSERT_EQ (knob.getBounds(), juce::Rectangle<int> (92, 317, 57, 57));

    // Directions in radians clockwise from up: 7:30, 12:00, 4:30.
    const float pi = juce::MathConstants<float>::pi;
    struct Case
    {
        float value, angle;
    };
    const Case cases[] = { { 0.0f, 1.25f * pi }, { 50.0f, 2.0f * pi }, { 100.0f, 2.75f * pi } };

    const float r = 57.0f * 0.5f - 1.0f;
    const auto darkestNear = [] (const juce::Image& image, float angle, float radius)
    {
        const float x = 28.5f + radius * std::sin (angle);
        const float y = 28.5f - radius * std::cos (angle);
        int darkest = 256;  // brightness of opaque pixels only
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const auto p = image.getPixelAt ((int) x + dx, (int) y + dy);
                if (p.getAlpha() > 0xc0)
                    darkest = std::min (darkest, brightness (p));
            }
        return darkest;
    };

    for (const auto& c : cases)
    {
        fixture.harness.set (ParameterIds::dry, c.value);
        const auto image = knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
        for (const auto& other : cases)
        {
            const int darkest = darkestNear (image, other.angle, 0.7f * r);
            if (&other == &c)
                EXPECT_LT (darkest, 40) << "value " << c.value << ": no pointer along its angle";
            else
                EXPECT_EQ (darkest, 256) << "value " << c.value << ": ink toward " << other.value;
        }
    }
}

TEST (EditorKnobs, DoubleClickResetsTheParameter)
{
    struct Case
    {
        const char* id;
        float reset;
    };
    const Case cases[] = { { "sub2", 50 }, { "sub1", 50 },   { "dry", 50 },    { "sens", 50 },   { "growl", 0 },
                           { "gate", 50 }, { "tone2", 100 }, { "tone1", 100 }, { "contour", 50 } };

    EditorFixture fixture;
    for (const auto& c : cases)
    {
        fixture.harness.set (c.id, 23.0f);
        auto& knob = EditorProbe::knob (*fixture.editor, c.id);
        knob.mouseDoubleClick (mouseEventAt (knob, knob.getLocalBounds().getCentre().toFloat(), 2));
        EXPECT_FLOAT_EQ (fixture.harness.get (c.id), c.reset) << c.id;
    }
}

juce::BubbleComponent* visibleBubble (Editor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* bubble = dynamic_cast<juce::BubbleComponent*> (child); bubble != nullptr && bubble->isVisible())
            return bubble;
    return nullptr;
}

TEST (EditorKnobs, DraggingShowsTheValueBubbleAndHoveringDoesNot)
{
    EditorFixture fixture;
    auto& knob = EditorProbe::knob (*fixture.editor, "dry");
    const auto centre = knob.getLocalBounds().getCentre().toFloat();

    knob.mouseEnter (mouseEventAt (knob, centre));
    knob.mouseMove (mouseEventAt (knob, centre));
    EXPECT_EQ (visibleBubble (*fixture.editor), nullptr);

    knob.mouseDown (mouseEventAt (knob, centre));
    auto* bubble = visibleBubble (*fixture.editor);
    ASSERT_NE (bubble, nullptr);
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "50.0 %");

    // The bubble sits inside the editor and its text has ink (the font fix).
    EXPECT_TRUE (fixture.editor->getLocalBounds().contains (bubble->getBounds()));
    const auto textColour = knob.findColour (juce::TooltipWindow::textColourId, true);
    EXPECT_GT (countInk (fixture.render(), bubble->getBounds(), textColour), 20);

    knob.mouseUp (mouseEventAt (knob, centre));
}

//==============================================================================
// LEARN.

enum class Dot
{
    dim,
    blue,
    green
};

// The look of each of the 30 dots, from the pixel at its centre.
std::vector<Dot> dots (LearnButton& button)
{
    const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    const float e = 49.0f - 2.0f;
    std::vector<Dot> out;
    for (int i = 0; i < 30; ++i)
    {
        const float theta = (float) i / 30.0f * juce::MathConstants<float>::twoPi - juce::MathConstants<float>::halfPi;
        const auto p = image.getPixelAt ((int) (49.0f + (e - 1.0f) * std::cos (theta)),
                                         (int) (49.0f + (e - 1.0f) * std::sin (theta)));
        if (p.getAlpha() < 0xf0)
            out.push_back (Dot::dim);
        else
            out.push_back (p.getBlue() > p.getGreen() ? Dot::blue : Dot::green);
    }
    return out;
}

TEST (EditorLearn, DotsShowProgressAndProfile)
{
    struct Case
    {
        bool learning, hasProfile;
        float progress;
        int lit;
        Dot look;
    };
    const Case cases[] = {
        { true, false, 0.5f, 16, Dot::blue },  // 15 / 30 counts as reached
        { true, false, 0.0f, 1, Dot::blue },   // the top dot is lit at once
        { true, true, 1.0f, 30, Dot::blue },   // learning beats learned
        { false, true, 0.3f, 30, Dot::green }, { false, false, 0.7f, 0, Dot::dim },
    };

    EditorFixture fixture;
    auto& button = EditorProbe::learnButton (*fixture.editor);
    for (const auto& c : cases)
    {
        button.learning = c.learning;
        button.hasProfile = c.hasProfile;
        button.progress = c.progress;
        const auto seen = dots (button);
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ (seen[(size_t) i], i < c.lit ? c.look : Dot::dim)
                << "dot " << i << ", learning " << c.learning << ", profile " << c.hasProfile << ", progress "
                << c.progress;
    }
}

TEST (EditorLearn, RepaintsOnlyWhenWhatItShowsChanges)
{
    // The editor hands the state over every 33 ms; most ticks change nothing
    // that is drawn. Each step starts from the state the one before left.
    struct Step
    {
        bool learning, hasProfile;
        float progress;
        bool repaints;
    };
    const Step steps[] = {
        { false, false, 0.0f, false },                                  // idle, as made
        { false, false, 0.6f, false },                                  // progress is not drawn while idle
        { true, false, 0.0f, true },                                    // a capture starts: the first dot
        { true, false, 0.01f, false },                                  // still one dot
        { true, false, 0.034f, true },                                  // past 1 / 30: a second dot
        { true, true, 0.034f, false },                                  // a stored profile is not drawn while learning
        { true, false, 0.034f, false }, { false, true, 0.034f, true },  // learned: all green
        { false, true, 0.9f, false },   { false, false, 0.9f, true },   // profile gone: dim
    };

    EditorFixture fixture;
    auto& button = EditorProbe::learnButton (*fixture.editor);
    for (const auto& step : steps)
        EXPECT_EQ (button.show (step.learning, step.hasProfile, step.progress), step.repaints)
            << "learning " << step.learning << ", profile " << step.hasProfile << ", progress " << step.progress;
}

TEST (EditorLearn, OnlyTheDiscAroundTheCentreIsClickable)
{
    EditorFixture fixture;
    auto& button = EditorProbe::learnButton (*fixture.editor);
    ASSERT_EQ (button.getBounds(), juce::Rectangle<int> (653, 88, 98, 98));

    // 31 px from the centre (702, 137): inside the bounds, outside the disc.
    EXPECT_NE (clickAt (*fixture.editor, { 702 + 31, 137 }), &button);
    EXPECT_NE (clickAt (*fixture.editor, { 702, 137 - 31 }), &button);
    EXPECT_EQ (fixture.harness.get (ParameterIds::isLearning), 0.0f);

    EXPECT_EQ (clickAt (*fixture.editor, { 702 + 29, 137 }), &button);
    EXPECT_EQ (fixture.harness.get (ParameterIds::isLearning), 1.0f);
    EXPECT_EQ (clickAt (*fixture.editor, { 702, 137 + 29 }), &button);
    EXPECT_EQ (fixture.harness.get (ParameterIds::isLearning), 0.0f);
}

TEST (EditorLearn, HoldingTheMouseShadesTheDiscAndHoveringDoesNot)
{
    EditorFixture fixture;
    auto& button = EditorProbe::learnButton (*fixture.editor);

    // Alpha over the transparent background at 20 px (inside the disc of
    // radius 30, clear of the centre light and its glow) and 35 px (outside).
    struct Case
    {
        juce::Button::ButtonState state;
        int insideAlpha;
    };
    const Case cases[] = { { juce::Button::buttonNormal, 0 },
                           { juce::Button::buttonOver, 0 },
                           { juce::Button::buttonDown, 0x2e } };
    for (const auto& c : cases)
    {
        button.setState (c.state);
        const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
        EXPECT_NEAR (image.getPixelAt (49 + 20, 49).getAlpha(), c.insideAlpha, 2) << "state " << (int) c.state;
        EXPECT_NEAR (image.getPixelAt (49, 49 - 20).getAlpha(), c.insideAlpha, 2) << "state " << (int) c.state;
        EXPECT_EQ (image.getPixelAt (49 + 35, 49).getAlpha(), 0) << "state " << (int) c.state;
    }
}

TEST (EditorLearn, TimerShowsACaptureRunningInTheProcessor)
{
    double fs = 0.0;
    const auto demo = TestSignals::readFixture ("demo/demo_bass.wav", fs);
    EditorFixture fixture;
    fixture.harness.prepare (fs, 1, 256);
    auto& processor = *fixture.harness.processor;
    auto& button = EditorProbe::learnButton (*fixture.editor);

    EditorProbe::tick (*fixture.editor);
    EXPECT_FALSE (button.learning);

    // Learn mode on, then the phrase played with the learn poll every 50 ms.
    fixture.harness.set (ParameterIds::isLearning, 1.0f);
    size_t position = 0;
    const auto play = [&] (double seconds)
    {
        std::vector<float> block (256);
        for (long played = 0; played < (long) (seconds * fs); played += 256)
        {
            for (auto& s : block)
                s = demo[position++ % demo.size()];
            fixture.harness.processMono (block, 256);
            if ((played / 256) % 8 == 0)
                processor.timerCallback();
        }
        EditorProbe::tick (*fixture.editor);
    };

    play (1.0);
    ASSERT_TRUE (button.learning);
    const float early = button.progress;
    const auto earlyLook = dots (button);
    const auto earlyDots = std::count (earlyLook.begin(), earlyLook.end(), Dot::blue);
    EXPECT_GT (early, 0.0f);

    play (3.0);
    EXPECT_TRUE (button.learning);
    EXPECT_GT (button.progress, early + 0.2f);
    EXPECT_LT (button.progress, 1.0f);
    const auto laterDots = dots (button);
    EXPECT_GT (std::count (laterDots.begin(), laterDots.end(), Dot::blue), earlyDots + 5);
    EXPECT_NEAR (button.progress,
                 (float) processor.getAnalyser().capturedSamples() / (float) processor.getAnalyser().samplesToCapture(),
                 1.0e-6f);
}

TEST (EditorLearn, ACaptureWithoutAProfileIsToldInTheBanner)
{
    // Eight seconds of noise: playing, but no notes. The banner says so and
    // what to do, as an error that stays until dismissed; a capture that
    // ended before the editor opened is not told again.
    EditorFixture fixture;
    fixture.harness.prepare (48000.0, 1, 256);
    auto& processor = *fixture.harness.processor;
    auto& banner = EditorProbe::statusBanner (*fixture.editor);
    const auto noise = TestSignals::noise (48000 * 12, 0.3f);

    fixture.harness.set (ParameterIds::isLearning, 1.0f);
    for (size_t start = 0; start + 256 <= noise.size(); start += 256)
    {
        fixture.harness.processMono (
            std::vector<float> (noise.begin() + (long) start, noise.begin() + (long) start + 256), 256);
        if ((start / 256) % 8 == 0)
            processor.timerCallback();
    }
    processor.timerCallback();
    ASSERT_EQ (processor.getLearnController().failureCount(), 1u);
    EXPECT_FALSE (banner.isVisible());

    EditorProbe::tick (*fixture.editor);
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::error);
    EXPECT_EQ (BannerProbe::message (banner), "Learn found no clear notes: play single notes across your range.");

    click (BannerProbe::dismiss (banner));
    EditorProbe::tick (*fixture.editor);
    EXPECT_FALSE (banner.isVisible());

    // A new editor starts from what has happened so far.
    fixture.editor.reset();
    fixture.editor.reset (new RuriVoruvivAudioProcessorEditor (processor));
    EditorProbe::tick (*fixture.editor);
    EXPECT_FALSE (EditorProbe::statusBanner (*fixture.editor).isVisible());
}

//==============================================================================
// The window.

TEST (EditorWindow, FixedSizeAndTheSevenCaptionTooltips)
{
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    EXPECT_EQ (editor.getWidth(), 800);
    EXPECT_EQ (editor.getHeight(), 436);
    EXPECT_FALSE (editor.isResizable());

    // What the tooltip window finds under the pointer at each caption: the
    // tooltip of the component hit there.
    struct Case
    {
        juce::Point<int> caption;
        const char* tip;
    };
    const Case cases[] = {
        { { 340, 170 }, "LPF for the SUB 1" },
        { { 483, 170 }, "Harmonics / saturation amount" },
        { { 340, 269 }, "LPF for the SUB 2" },
        { { 483, 269 }, "Overall midrange contour" },
        { { 340, 400 }, "Pitch detection sensitivity" },
        { { 483, 400 }, "Noise gate threshold (octave signals only)" },
        { { 702, 203 }, "Analyze 8 seconds of bass and auto-tune tracking" },
        { { 120, 170 }, "" },  // SUB 2
        { { 120, 281 }, "" },  // SUB 1
        { { 120, 393 }, "" },  // DRY
    };
    const auto tipAt = [&editor] (juce::Point<int> p)
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (editor.getComponentAt (p));
        return client != nullptr ? client->getTooltip() : juce::String();
    };
    for (const auto& c : cases)
        EXPECT_EQ (tipAt (c.caption), c.tip) << c.caption.toString();

    // No other control carries a tooltip.
    int withTips = 0;
    for (auto* child : editor.getChildren())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (child);
            client != nullptr && client->getTooltip().isNotEmpty())
            ++withTips;
    EXPECT_EQ (withTips, 7);
}

TEST (EditorWindow, TooltipsOpenAtTheirCaption)
{
    // Beside the pointer, as the framework places them, the BODY caption's
    // tip opened left of it, under TONE 2's knob, and read as TONE 2's. Each
    // now opens centred on its caption, right under it (over it where there
    // is no room), inside the window, covering no other caption.
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& lookAndFeel = EditorProbe::lookAndFeel (editor);
    const auto window = editor.getLocalBounds();

    std::vector<juce::Component*> captions;
    for (auto* child : editor.getChildren())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (child);
            client != nullptr && client->getTooltip().isNotEmpty())
            captions.push_back (child);
    ASSERT_EQ (captions.size(), 7u);

    for (auto* owner : captions)
    {
        const auto tipText = dynamic_cast<juce::TooltipClient*> (owner)->getTooltip();
        const auto caption = owner->getBounds();
        const auto beside = lookAndFeel.LookAndFeel_V4::getTooltipBounds (tipText, caption.getCentre(), window);
        const auto tip = VI1LookAndFeel::tooltipPlace (caption, { beside.getWidth(), beside.getHeight() }, window);

        SCOPED_TRACE (tipText);
        EXPECT_TRUE (window.contains (tip)) << tip.toString();
        EXPECT_EQ (tip.getWidth(), beside.getWidth());
        EXPECT_TRUE (tip.getY() == caption.getBottom() + 3 || tip.getBottom() == caption.getY() - 3) << tip.toString();
        // Centred on the caption unless the window's edge moves it.
        if (tip.getX() > 0 && tip.getRight() < window.getRight())
            EXPECT_LE (std::abs (tip.getCentreX() - caption.getCentreX()), 1) << tip.toString();
        EXPECT_TRUE (tip.getX() <= caption.getCentreX() && caption.getCentreX() <= tip.getRight()) << tip.toString();
        for (auto* other : captions)
            if (other != owner)
                EXPECT_FALSE (tip.intersects (other->getBounds())) << tip.toString();

        if (tipText == "Overall midrange contour")  // where it used to open
            EXPECT_LT (beside.getRight(), caption.getCentreX());
    }
}

TEST (EditorWindow, MissingArtworkFillsTheWindowAndTheControlsStillWork)
{
    EditorFixture fixture;
    EditorProbe::dropArtwork (*fixture.editor);
    fixture.showPeak (1.0f);
    auto& dry = EditorProbe::knob (*fixture.editor, "dry");
    dry.mouseDoubleClick (mouseEventAt (dry, { 28.0f, 28.0f }, 2));
    fixture.harness.set (ParameterIds::dry, 0.0f);

    const auto image = fixture.render();
    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), 0xff1a1a1cu);
    EXPECT_EQ (image.getPixelAt (790, 430).getARGB(), 0xff1a1a1cu);
    EXPECT_EQ (countLitLeds (image), 14);
    // The dry knob's pointer at 7:30 shows on the plain fill.
    EXPECT_LT (brightness (image.getPixelAt (120 - 13, 345 + 13)), 0x14);

    clickAt (*fixture.editor, { 702, 137 });
    EXPECT_EQ (fixture.harness.get (ParameterIds::isLearning), 1.0f);
}

TEST (EditorWindow, OpensAndClosesTwentyTimesWhileAudioRuns)
{
    ProcessorHarness harness (48000.0, 2, 256);
    harness.set (ParameterIds::isLearning, 1.0f);
    auto& processor = *harness.processor;

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            auto signal = TestSignals::sine (55.0, 48000.0, 256, 0.5f);
            while (running.load())
            {
                std::vector<std::vector<float>> channels { signal, signal };
                harness.process (channels, 256);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    // Each editor ticks its timer and paints while the audio thread publishes
    // the meter and the capture's progress.
    for (int i = 0; i < 20; ++i)
    {
        processor.timerCallback();  // the learn poll: starts the capture
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<Editor*> (editor.get()), nullptr);
        editor->setVisible (true);
        for (int tick = 0; tick < 3; ++tick)
        {
            EditorProbe::tick (*static_cast<Editor*> (editor.get()));
            EXPECT_EQ (editor->createComponentSnapshot ({ 691, 234, 22, 171 }).getWidth(), 22);
        }
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    running.store (false);
    audio.join();
}

//==============================================================================
// Fonts: "Segoe UI" and the default sans-serif draw with ink where the system
// has no "Segoe UI".

TEST (EditorFonts, SegoeUiResolvesToATypefaceWithGlyphs)
{
    EditorFixture fixture;
    auto& lookAndFeel = EditorProbe::lookAndFeel (*fixture.editor);
    struct Case
    {
        juce::Font font;
        bool bold;
    };
    const Case cases[] = {
        { juce::Font ("Segoe UI", 12.0f, juce::Font::plain), false },
        { juce::Font ("Segoe UI", 12.0f, juce::Font::bold), true },
        { juce::Font (12.0f), false },
        { juce::Font (12.0f, juce::Font::bold), true },
    };
    for (const auto& c : cases)
    {
        const auto face = lookAndFeel.getTypefaceForFont (c.font);
        ASSERT_NE (face, nullptr);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face->getGlyphPositions ("?", glyphs, offsets);
        juce::Path glyph;
        ASSERT_FALSE (glyphs.isEmpty());
        face->getOutlineForGlyph (glyphs[0], glyph);
        EXPECT_FALSE (glyph.isEmpty()) << c.font.getTypefaceName() << " " << c.font.getTypefaceStyle();
        if (! VI1LookAndFeel::systemHasSegoeUi())
        {
            EXPECT_EQ (face->getStyle(), c.bold ? "Bold" : "Regular");
        }
    }
}

// Fonts resolve through the process's default look and feel: an open
// editor's is the default, handed on while editors open and close, and the
// one before comes back when the last editor closes.
TEST (EditorFonts, TheDefaultLookAndFeelFollowsTheOpenEditors)
{
    auto* before = &juce::LookAndFeel::getDefaultLookAndFeel();
    auto first = std::make_unique<EditorFixture>();
    auto second = std::make_unique<EditorFixture>();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &EditorProbe::lookAndFeel (*first->editor));

    first.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &EditorProbe::lookAndFeel (*second->editor));

    second.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), before);
}

TEST (EditorFonts, TooltipAndHelpButtonDrawVisibleInk)
{
    EditorFixture fixture;
    auto& editor = *fixture.editor;

    auto& tooltips = EditorProbe::tooltipWindow (editor);
    tooltips.displayTip (editor.localPointToGlobal (juce::Point<int> (483, 400)),
                         "Noise gate threshold (octave signals only)");
    ASSERT_TRUE (tooltips.isVisible());
    const auto textColour = tooltips.findColour (juce::TooltipWindow::textColourId);
    EXPECT_GT (countInk (fixture.render(), tooltips.getBounds().reduced (3), textColour), 40);
    tooltips.hideTip();

    // The "?" inside the ring, in the three strengths of the help button.
    auto& help = EditorProbe::helpButton (editor);
    EXPECT_EQ (help.getBounds(), juce::Rectangle<int> (203, 14, 16, 16));
    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        help.setState (state);
        const auto image = help.createComponentSnapshot (help.getLocalBounds(), true, 1.0f);
        int ink = 0;
        for (int y = 4; y < 12; ++y)
            for (int x = 5; x < 11; ++x)
                ink += image.getPixelAt (x, y).getAlpha() > 0x40 ? 1 : 0;
        EXPECT_GT (ink, 6) << "state " << (int) state;
    }
}

}  // namespace
}  // namespace vi1
