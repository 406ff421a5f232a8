#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What an X window on the screen shows, read back from the X server: the
// host's window with the plug-in's embedded view painted into it.
namespace WindowGrab
{
// The pixels of `component`'s desktop window (it must be on the desktop and
// showing). Fails with a message when there is no X display or window.
bool grab (juce::Component& component, juce::Image& image, juce::String& error);

// An X server without a window manager (Xvfb) rejects some window-manager
// properties JUCE sets. A host, like JUCE's own apps, installs an X error
// handler that ignores such errors; without one, Xlib ends the process.
void ignoreXErrors();

// A left click at a position inside the component's window, as the user's
// mouse would make it (the X server's XTEST extension): the pointer moves
// there, presses and releases. The caller then lets the messages run.
bool click (juce::Component& component, juce::Point<int> position, juce::String& error);

// The pointer moved to a position inside the component's window, no button
// pressed (a hover: tooltips open after their delay).
bool hover (juce::Component& component, juce::Point<int> position, juce::String& error);
}  // namespace WindowGrab
