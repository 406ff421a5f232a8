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

bool click (juce::Component& component, juce::Point<int> position, juce::String& error)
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
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent (display, leftButton, True, CurrentTime);
    XTestFakeButtonEvent (display, leftButton, False, CurrentTime);
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
}  // namespace WindowGrab
