#pragma once

// The tests' view of the editor: its widgets and timer (EditorProbe), an
// editor on a fresh processor, synthesised mouse clicks delivered as a host's
// window would, and pixel helpers for snapshots.

#include "MessageLoop.h"
#include "ProcessorHarness.h"
#include "ProcessorProbe.h"

#include "editor/RuriVoruvivAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace vi1
{
// The tests' view of the editor's widgets, its meter level and its timer.
struct EditorProbe
{
    using Editor = RuriVoruvivAudioProcessorEditor;

    static void tick (Editor& e) { e.timerCallback(); }
    static float meterLevel (const Editor& e) { return e.meter.getLevel(); }
    static LearnButton& learnButton (Editor& e) { return e.learnButton; }
    static HelpButton& helpButton (Editor& e) { return e.servicesPanel.helpButton; }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return e.tooltipWindow; }
    static VI1LookAndFeel& lookAndFeel (Editor& e) { return e.customLookAndFeel; }
    static void dropArtwork (Editor& e) { e.backgroundImage = {}; }
    static StatusBanner& statusBanner (Editor& e) { return e.servicesPanel.statusBanner; }
    static FeedbackDialog* feedbackDialog (Editor& e) { return e.servicesPanel.feedbackDialog.get(); }
    // The handlers the background results reach the editor through.
    static void showUpdateNotice (juce::Component::SafePointer<Editor> e, const UpdateCheckClient::Result& result)
    {
        ServicesPanel::showUpdateNotice (e != nullptr ? &e->servicesPanel : nullptr, result);
    }
    static void showFeedbackResult (juce::Component::SafePointer<Editor> e, const FeedbackClient::Result& result,
                                    const juce::String& category = {}, const juce::String& message = {})
    {
        ServicesPanel::showFeedbackResult (e != nullptr ? &e->servicesPanel : nullptr, result, category, message);
    }

    static juce::Slider& knob (Editor& e, const juce::String& id)
    {
        for (auto& k : e.knobs)
            if (id == controlRow (k->control).id)
                return k->slider;
        ADD_FAILURE() << "no knob for " << id;
        return e.knobs.front()->slider;
    }
};

struct BannerProbe
{
    static int kind (const StatusBanner& b) { return b.kind; }
    static juce::String message (const StatusBanner& b) { return b.message; }
    static juce::TextButton& action (StatusBanner& b) { return b.actionButton; }
    static juce::TextButton& dismiss (StatusBanner& b) { return b.dismissButton; }
    static juce::Rectangle<int> textArea (const StatusBanner& b) { return b.textArea(); }
};

struct DialogProbe
{
    static juce::ComboBox& category (FeedbackDialog& d) { return d.categoryBox; }
    static juce::TextEditor& text (FeedbackDialog& d) { return d.messageEditor; }
    static juce::TextButton& send (FeedbackDialog& d) { return d.sendButton; }
    static juce::TextButton& cancel (FeedbackDialog& d) { return d.cancelButton; }
    static juce::Label& label (FeedbackDialog& d) { return d.categoryLabel; }
    static juce::TextButton& homepage (FeedbackDialog& d) { return d.homepageButton; }
    static juce::TextButton& discord (FeedbackDialog& d) { return d.discordButton; }
    static juce::Rectangle<int> infoArea (const FeedbackDialog& d) { return d.infoArea; }

    // Send as clicked, without handing anything on (no exchange starts).
    static void sendWithoutExchange (FeedbackDialog& d)
    {
        d.onSend = [] (const juce::String&, const juce::String&) {};
        d.sendClicked();
    }
    static void type (FeedbackDialog& d, const juce::String& text)
    {
        d.messageEditor.insertTextAtCaret (text);  // as typing or pasting: the limit applies
        pumpMessages (5);                          // the text editor reports changes asynchronously
    }
};

namespace EditorTesting
{
using Editor = RuriVoruvivAudioProcessorEditor;

// An editor on a fresh processor, as a host opens it.
struct EditorFixture
{
    ProcessorHarness harness;
    std::unique_ptr<Editor> editor = std::make_unique<Editor> (*harness.processor);

    // Shown, as a host shows it (there is no window headlessly).
    EditorFixture() { editor->setVisible (true); }

    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    void showPeak (float peak)
    {
        ProcessorProbe::publishOutputPeak (*harness.processor, peak);
        EditorProbe::tick (*editor);
    }
};

inline juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position, int clicks = 1,
                                      juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                             position, now, clicks, false);
}

// A click at an editor position, delivered as a host's window would: to the
// component that the hierarchy's hit tests find there.
inline juce::Component* clickAt (Editor& editor, juce::Point<int> position)
{
    auto* target = editor.getComponentAt (position);
    if (target == nullptr)
        return nullptr;
    const auto local = target->getLocalPoint (&editor, position).toFloat();
    const auto event = mouseEventAt (*target, local);
    target->mouseDown (event);
    target->mouseUp (event);
    return target;
}

// What a click at p in parent lands on.
inline juce::Component* childAt (juce::Component& parent, juce::Point<int> p)
{
    return parent.getComponentAt (p);
}

// A click in the middle of a button, delivered as the window delivers it.
inline void click (juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    const auto event = mouseEventAt (button, centre);
    auto& component = static_cast<juce::Component&> (button);
    component.mouseDown (event);
    component.mouseUp (event);
}

inline int brightness (juce::Colour c)
{
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels in `area` whose colour is within `tolerance` of `ink` (text drawn in a known colour).
inline int countInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ink, int tolerance = 40)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), ink, tolerance))
                ++count;
    return count;
}
}  // namespace EditorTesting
}  // namespace vi1
