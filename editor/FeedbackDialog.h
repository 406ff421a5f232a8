#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vi1
{
// The feedback form, a 460 x 340 child that the editor places over itself:
// a category, a text of at most 4000 characters, Send, Cancel (which reads
// "Close" once something was sent) and two buttons that open the maker's
// homepage and community invite in the browser. It knows neither the editor
// nor the network: Send hands the category and the trimmed text to onSend,
// and Cancel/Close calls onClose, which destroys the form. A send that
// failed leaves the form as it was, with the failure said in it and Send
// ready again.
class FeedbackDialog : public juce::Component
{
public:
    FeedbackDialog();
    ~FeedbackDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (const juce::String& category, const juce::String& message)> onSend;
    std::function<void()> onClose;

    static constexpr int maxMessageLength = 4000;

    // The send failed: Send is available again (Cancel reads "Cancel"), the
    // category and text stay, and `why` is shown in the form until the next
    // send.
    void showSendFailed (const juce::String& why);

    // Fills the form, as a form reopened after a failed send is.
    void setContents (const juce::String& category, const juce::String& message);

    // The category sent for a list item id: 1 "feature", 2 "bug", anything
    // else "other"; and the item of a category.
    static juce::String categoryForItem (int itemId);
    static int itemForCategory (const juce::String& category);

private:
    friend struct DialogProbe;  // the tests drive the fields and read the layout

    void sendClicked();
    void updateSendEnabled();

    juce::Label categoryLabel;
    juce::ComboBox categoryBox;
    juce::TextEditor messageEditor;
    juce::TextButton homepageButton;
    juce::TextButton discordButton;
    juce::TextButton sendButton;
    juce::TextButton cancelButton;
    juce::Rectangle<int> infoArea;
    juce::String failure;  // shown in the info area while not empty

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackDialog)
};

}  // namespace vi1
