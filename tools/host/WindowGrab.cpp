#include "WindowGrab.h"

// After the JUCE headers: Xlib's macros (None, Bool, Status) would collide
// with names in them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace WindowGrab
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// A connection of our own to the component's window: Xlib calls need only the
// window's ID. Null (and the error) when the window or the display is missing.
Display* openWindowDisplay (juce::Component& component, ::Window& window, juce::String& error)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
    {
        error = "the window is not on the screen";
        return nullptr;
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        error = "no X display (DISPLAY); run under xvfb-run";
        return nullptr;
    }
    window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
    return display;
}
}  // namespace

void ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}

bool grab (juce::Component& component, juce::Image& image, juce::String& error)
{
    ::Window window = 0;
    Display* display = openWindowDisplay (component, window, error);
    if (display == nullptr)
        return false;

    const int width = component.getWidth();
    const int height = component.getHeight();
    XSync (display, False);
    XImage* pixels = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (pixels == nullptr)
    {
        XCloseDisplay (display);
        error = "could not read the window's pixels";
        return false;
    }

    // 24-bit TrueColor: each pixel is 0xRRGGBB.
    image = juce::Image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint32) (0xff000000u | (XGetPixel (pixels, x, y) & 0xffffffu))));

    XDestroyImage (pixels);
    XCloseDisplay (display);
    return true;
}

namespace
{
// The pointer moved to a position in the component's window through XTEST,
// then `buttons` pressed and released (none, or the left one).
bool movePointer (juce::Component& component, juce::Point<int> position, bool pressLeft, juce::String& error)
{
    ::Window window = 0;
    Display* display = openWindowDisplay (component, window, error);
    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (display);
        error = "the X server has no XTEST extension";
        return false;
    }

    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), position.x, position.y, &rootX, &rootY,
                           &child);
    constexpr unsigned leftButton = 1;
    // A step before the last: the window sees the pointer arrive and then move
    // inside it, as a hand brings it there.
    XTestFakeMotionEvent (display, -1, rootX - 1, rootY, CurrentTime);
    XSync (display, False);
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
    {
        // The window under the pointer (the plug-in's own, inside the host's)
        // takes the input focus, as the window a hand works in has it: the
        // framework tracks the pointer for tooltips only in a focused window.
        ::Window root = 0, under = 0, deepest = window;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        while (XQueryPointer (display, deepest, &root, &under, &rx, &ry, &wx, &wy, &mask) && under != 0)
            deepest = under;
        XSetInputFocus (display, deepest, RevertToParent, CurrentTime);
    }
    if (pressLeft)
    {
        XTestFakeButtonEvent (display, leftButton, True, CurrentTime);
        XTestFakeButtonEvent (display, leftButton, False, CurrentTime);
    }
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
}  // namespace

bool click (juce::Component& component, juce::Point<int> position, juce::String& error)
{
    return movePointer (component, position, true, error);
}

bool hover (juce::Component& component, juce::Point<int> position, juce::String& error)
{
    return movePointer (component, position, false, error);
}
}  // namespace WindowGrab
