// The status banner: its buttons, its auto-hide and its tints, and clicks
// that pass through its background.

#include "tests/support/EditorProbe.h"
#include "tests/support/MessageLoop.h"

#include "editor/StatusBanner.h"

#include <gtest/gtest.h>

namespace vi1
{
namespace
{
using namespace EditorTesting;

TEST (StatusBanner, ShowsHidesAndLaysOutItsButtons)
{
    StatusBanner banner;
    banner.setBounds (0, 0, 400, 22);
    EXPECT_FALSE (banner.isVisible());

    int actions = 0;
    int dismissals = 0;
    banner.show (
        StatusBanner::success, "VI-1 v1.0.2 is available", "Download", [&] { ++actions; }, [&] { ++dismissals; }, 0);
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (BannerProbe::dismiss (banner).getBounds(), juce::Rectangle<int> (378, 2, 18, 18));
    EXPECT_EQ (BannerProbe::action (banner).getBounds(), juce::Rectangle<int> (278, 2, 96, 18));
    EXPECT_EQ (BannerProbe::textArea (banner), juce::Rectangle<int> (10, 0, 256, 22));
    EXPECT_EQ (BannerProbe::dismiss (banner).getButtonText(), juce::String::charToString (0x00d7));
    EXPECT_EQ (BannerProbe::dismiss (banner).getTooltip(), "Dismiss");

    click (BannerProbe::action (banner));
    EXPECT_EQ (actions, 1);
    EXPECT_TRUE (banner.isVisible());  // the action leaves the notice up

    click (BannerProbe::dismiss (banner));
    EXPECT_EQ (dismissals, 1);
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::none);
    EXPECT_TRUE (BannerProbe::message (banner).isEmpty());

    // An action button needs both a text and an action.
    banner.show (StatusBanner::success, "text", "Download", {}, {}, 0);
    EXPECT_FALSE (BannerProbe::action (banner).isVisible());
    EXPECT_EQ (BannerProbe::textArea (banner), juce::Rectangle<int> (10, 0, 358, 22));
    banner.show (
        StatusBanner::success, "text", "", [] {}, {}, 0);
    EXPECT_FALSE (BannerProbe::action (banner).isVisible());
    banner.hide();
}

TEST (StatusBanner, AutoHideSparesAMessageOfAnotherKind)
{
    constexpr int shortDelayMs = 400;
    StatusBanner banner;
    banner.setBounds (0, 0, 400, 22);

    banner.show (StatusBanner::success, "Feedback sent. Thank you!", {}, {}, {}, shortDelayMs);
    pumpMessages (shortDelayMs / 4);
    EXPECT_TRUE (banner.isVisible());
    pumpMessages (shortDelayMs * 3);
    EXPECT_FALSE (banner.isVisible());

    // Replaced by another kind: the earlier delay leaves it alone.
    banner.show (StatusBanner::success, "sent", {}, {}, {}, shortDelayMs);
    banner.show (StatusBanner::error, "Failed to send feedback (x)", {}, {}, {}, 0);
    pumpMessages (shortDelayMs * 3);
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (BannerProbe::kind (banner), StatusBanner::error);

    // Replaced by the same kind (an update notice after "sent"): hidden when
    // the earlier delay ends.
    banner.show (StatusBanner::success, "sent", {}, {}, {}, shortDelayMs);
    banner.show (
        StatusBanner::success, "VI-1 v1.0.2 is available", "Download", [] {}, {}, 0);
    pumpMessages (shortDelayMs * 2);
    EXPECT_FALSE (banner.isVisible());

    // A second auto-hiding message starts its own full delay.
    banner.show (StatusBanner::success, "sent", {}, {}, {}, shortDelayMs);
    pumpMessages (shortDelayMs * 3 / 4);
    banner.show (StatusBanner::success, "sent again", {}, {}, {}, shortDelayMs);
    pumpMessages (shortDelayMs / 2);
    EXPECT_TRUE (banner.isVisible());
    pumpMessages (shortDelayMs * 2);
    EXPECT_FALSE (banner.isVisible());

    // A banner destroyed with its delay running leaves nothing behind.
    {
        StatusBanner shortLived;
        shortLived.show (StatusBanner::success, "gone", {}, {}, {}, shortDelayMs / 3);
    }
    pumpMessages (shortDelayMs);
}

TEST (StatusBanner, KindsTintTheBoxAndClicksPassThroughItsBackground)
{
    const std::pair<int, juce::Colour> kinds[] = {
        { StatusBanner::success, juce::Colour (90, 216, 104) },
        { StatusBanner::warning, juce::Colour (232, 192, 64) },
        { StatusBanner::error, juce::Colour (240, 58, 58) },
        { 7, juce::Colour (136, 136, 136) },
    };
    for (const auto& [kind, colour] : kinds)
    {
        StatusBanner banner;
        banner.setBounds (0, 0, 400, 22);
        banner.show (kind, "", {}, {}, {}, 0);
        juce::Image image (juce::Image::ARGB, 400, 22, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            banner.paintEntireComponent (g, true);
        }
        const auto fill = image.getPixelAt (200, 11);  // clear of text and buttons
        const auto expected = juce::Colours::black.overlaidWith (colour.withAlpha (StatusBanner::fillAlpha));
        EXPECT_TRUE (near (fill, expected, 2)) << kind << ": " << fill.toDisplayString (true);
        const auto edge = image.getPixelAt (200, 0);
        EXPECT_TRUE (near (edge, juce::Colours::black.overlaidWith (colour.withAlpha (StatusBanner::outlineAlpha)), 40))
            << kind;
    }

    // Over another component, shown or hidden, the banner's background lets
    // the click through; its buttons take theirs.
    juce::Component parent, beneath;
    parent.setBounds (0, 0, 800, 436);
    parent.setVisible (true);
    beneath.setBounds (parent.getLocalBounds());
    StatusBanner banner;
    parent.addAndMakeVisible (beneath);
    parent.addChildComponent (banner);
    banner.setBounds (200, 36, 400, 22);
    EXPECT_EQ (childAt (parent, { 300, 47 }), &beneath);
    banner.show (
        StatusBanner::success, "VI-1 v1.0.2 is available", "Download", [] {}, {}, 0);
    EXPECT_EQ (childAt (parent, { 300, 47 }), &beneath);
    EXPECT_EQ (childAt (parent, { 200 + 386, 47 }), &BannerProbe::dismiss (banner));
    EXPECT_EQ (childAt (parent, { 200 + 300, 47 }), &BannerProbe::action (banner));
}

}  // namespace
}  // namespace vi1
