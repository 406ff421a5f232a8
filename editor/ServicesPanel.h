#pragma once

#include "FeedbackDialog.h"
#include "HelpButton.h"
#include "StatusBanner.h"

#include "services/FeedbackClient.h"
#include "services/UpdateCheckClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vi1
{
// The editor's side of the online services: the help button that opens the
// feedback form, the form while it is open, the status banner (which also
// carries the editor's other notices), and the wiring between them and the
// clients. It starts the daily update check when
// made and shows a newer version in the banner; it sends what the form
// holds and reports the outcome there.
//
// It covers the whole editor (its children sit in the editor's coordinates)
// but takes no clicks itself: only its children do. Results of background
// work reach it through a SafePointer and are dropped once it is gone.
class ServicesPanel : public juce::Component
{
public:
    ServicesPanel();

    void resized() override;

    // A notice of the editor's own in the banner, until dismissed or replaced.
    void showNotice (int kind, const juce::String& text);

private:
    friend struct EditorProbe;  // the tests' view of the banner, the form and the handlers

    void openFeedbackDialog();
    static void sendFeedback (juce::Component::SafePointer<ServicesPanel> panel, const juce::String& category,
                              const juce::String& message);
    // The outcome of a send of `category` and `message`: a success closes the
    // form; a failure keeps (or reopens) it with what the player wrote.
    static void showFeedbackResult (juce::Component::SafePointer<ServicesPanel> panel,
                                    const FeedbackClient::Result& result, const juce::String& category = {},
                                    const juce::String& message = {});

public:
    // A failed send's reason in the player's words: the client's identifiers
    // for an unreachable or wrongly answering service, else the service's own
    // message.
    static juce::String feedbackFailureWords (const juce::String& clientMessage);

private:
    static void showUpdateNotice (juce::Component::SafePointer<ServicesPanel> panel,
                                  const UpdateCheckClient::Result& result);

    HelpButton helpButton;
    StatusBanner statusBanner;
    std::unique_ptr<FeedbackDialog> feedbackDialog;  // while the form is open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServicesPanel)
};

}  // namespace vi1
