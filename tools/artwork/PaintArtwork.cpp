// Paints the editor's background artwork (1600 x 872 RGBA PNG, the 800 x 436 window at 2x).
// Build: VI1_BUILD_DIR=build bash tools/build.sh vi1_paint_artwork
// Run:   build/tools/artwork/vi1_paint_artwork_artefacts/Release/vi1-paint-artwork resources/artwork.png [font dir]

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
// All geometry below is in editor pixels; the picture is painted at twice that.
constexpr int editorWidth = 800;
constexpr int editorHeight = 436;
constexpr int pixelScale = 2;

// Fixed seeds, so the same program paints the same bytes on every run.
constexpr juce::int64 plateSeed = 0x56494c31;    // brushed-metal grain of the plate
constexpr juce::int64 capSeedBase = 0x4b4e4f42;  // per knob cap: this plus the knob's index

const juce::Colour panelOutline { 0xff0e0e0f };
const juce::Colour wordmarkColour { 0xffd9dadb };
const juce::Colour titleColour { 0xffbfc0bf };
const juce::Colour headingColour { 0xffc6c6c7 };
const juce::Colour captionColour { 0xffbababa };
const juce::Colour meterSlotColour { 0xff262625 };

//==============================================================================
// Fonts: Open Sans (Apache-2.0), from Debian's fonts-open-sans, loaded from the installed files.

struct Fonts
{
    juce::Typeface::Ptr condLight, condBold, regular, bold;
};

juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() == 0)
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

// Height of a capital "H" in a font of height 1, so text can be sized by its cap height as the layout names it.
float capHeightRatio (const juce::Typeface::Ptr& face)
{
    constexpr float referenceHeight = 100.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (face).withHeight (referenceHeight), "H", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds().getHeight() / referenceHeight;
}

// The outline of `text` with its baseline on y = 0, its ink starting at x = 0, its capitals
// capHeight tall and `tracking` (a fraction of the font height) added after every letter.
juce::Path textOutline (const juce::Typeface::Ptr& face, const juce::String& text, float capHeight, float tracking)
{
    const auto font =
        juce::Font (face).withHeight (capHeight / capHeightRatio (face)).withExtraKerningFactor (tracking);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    outline.applyTransform (juce::AffineTransform::translation (-outline.getBounds().getX(), 0.0f));
    return outline;
}

// Printed lettering: the ink plus a faint dark edge half an editor pixel below it (one device pixel),
// which keeps thin capitals crisp on the grainy metal.
void fillLettering (juce::Graphics& g, const juce::Path& outline, juce::Colour colour, juce::Point<float> baselineStart)
{
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillPath (outline, juce::AffineTransform::translation (baselineStart.x, baselineStart.y + 0.5f));
    g.setColour (colour);
    g.fillPath (outline, juce::AffineTransform::translation (baselineStart));
}

// Capitals centred on centreX, cap top at capTop and baseline at baseline.
void drawCentredCaps (juce::Graphics& g, const juce::Typeface::Ptr& face, const juce::String& text, float centreX,
                      float capTop, float baseline, float tracking, juce::Colour colour)
{
    const auto outline = textOutline (face, text, baseline - capTop, tracking);
    fillLettering (g, outline, colour, { centreX - outline.getBounds().getWidth() * 0.5f, baseline });
}

//==============================================================================
// Direct pixel work on the 2x picture.

float gaussianish (juce::Random& random)
{
    // Sum of three uniforms: close enough to a bell curve for grain, and cheap; its standard
    // deviation is 0.5, so callers double it for unit deviation.
    return random.nextFloat() + random.nextFloat() + random.nextFloat() - 1.5f;
}

// Box blur of a circular row (the row wraps, so its ends match), radius in samples.
void boxBlurWrapped (const std::vector<float>& in, std::vector<float>& out, int radius)
{
    const auto n = (int) in.size();
    float sum = 0.0f;

    for (int i = -radius; i <= radius; ++i)
        sum += in[(size_t) ((i + n) % n)];

    const float norm = 1.0f / (float) (2 * radius + 1);

    for (int i = 0; i < n; ++i)
    {
        out[(size_t) i] = sum * norm;
        sum += in[(size_t) ((i + radius + 1) % n)] - in[(size_t) ((i - radius + n) % n)];
    }
}

void scaleToUnitDeviation (std::vector<float>& values)
{
    double sumSquares = 0.0;

    for (auto v : values)
        sumSquares += (double) v * v;

    const auto deviation = std::sqrt (sumSquares / (double) values.size());

    if (deviation > 0.0)
        for (auto& v : values)
            v = (float) (v / deviation);
}

juce::Colour brightened (juce::Colour c, float levels)
{
    auto channel = [levels] (juce::uint8 v)
    { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) v + levels)); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

// Horizontal brushing: every device row gets its own long streaks (noise smoothed along x only),
// a little fine noise and an occasional brighter scratch; rows are then blended with their
// neighbours so the grain reads as fine lines rather than single-pixel stripes.
void brushPlate (juce::Image& image)
{
    const int w = image.getWidth();
    const int h = image.getHeight();
    juce::Random random (plateSeed);

    constexpr int streakRadius = 28;         // device pixels; two passes give streaks about 110 px long
    constexpr float streakLevels = 2.4f;     // 8-bit levels, standard deviation of the long streaks
    constexpr float fineLevels = 1.3f;       // 8-bit levels of pixel-to-pixel grain
    constexpr float rowLevels = 1.4f;        // 8-bit levels by which a whole row differs from its neighbours
    constexpr float scratchChance = 0.035f;  // share of rows with a scratch
    constexpr float scratchLevels = 5.0f;    // peak brightness of a scratch

    std::vector<float> field ((size_t) (w * h));
    std::vector<float> noise ((size_t) w), once ((size_t) w), twice ((size_t) w);

    for (int y = 0; y < h; ++y)
    {
        for (auto& v : noise)
            v = random.nextFloat() * 2.0f - 1.0f;

        boxBlurWrapped (noise, once, streakRadius);
        boxBlurWrapped (once, twice, streakRadius);
        scaleToUnitDeviation (twice);

        const float rowOffset = gaussianish (random) * 2.0f * rowLevels;
        auto* row = field.data() + (size_t) (y * w);

        for (int x = 0; x < w; ++x)
            row[x] = twice[(size_t) x] * streakLevels + gaussianish (random) * 2.0f * fineLevels + rowOffset;

        if (random.nextFloat() < scratchChance)
        {
            const int length = 80 + random.nextInt (700);
            const int start = random.nextInt (w);
            const float sign = random.nextBool() ? 1.0f : -0.6f;

            for (int i = 0; i < length && start + i < w; ++i)
            {
                // A scratch fades in and out along its length (a sine arch).
                const auto arch = std::sin (juce::MathConstants<float>::pi * (float) i / (float) length);
                row[start + i] += sign * scratchLevels * arch;
            }
        }
    }

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < h; ++y)
    {
        const auto* above = field.data() + (size_t) (juce::jmax (0, y - 1) * w);
        const auto* here = field.data() + (size_t) (y * w);
        const auto* below = field.data() + (size_t) (juce::jmin (h - 1, y + 1) * w);

        for (int x = 0; x < w; ++x)
        {
            const auto levels = 0.25f * above[x] + 0.5f * here[x] + 0.25f * below[x];
            pixels.setPixelColour (x, y, brightened (pixels.getPixelColour (x, y), levels));
        }
    }
}

//==============================================================================
// Spun-aluminium caps, painted per device pixel with their own anti-aliased rim.

struct CapLook
{
    float base;         // mid brightness, 0..1
    float lightSlope;   // brightness added toward the upper left (and taken toward the lower right)
    float sheen;        // strength of the bright wedges of a spun finish, facing the light
    float ringGrain;    // concentric grain of the spinning, 0..1 brightness
    float radialGrain;  // fine radial streaks
};

constexpr CapLook knobCapLook { 0.70f, 0.09f, 0.20f, 0.030f, 0.014f };
constexpr CapLook learnCapLook { 0.60f, 0.08f, 0.16f, 0.026f, 0.012f };

void paintCap (juce::Image& image, juce::Point<float> centre, float radius, const CapLook& look, juce::int64 seed)
{
    juce::Random random (seed);
    const auto pi = juce::MathConstants<float>::pi;
    const auto scale = (float) pixelScale;

    // Concentric grain: one value per quarter device pixel of radius, lightly smoothed.
    constexpr int ringSamplesPerPixel = 4;
    std::vector<float> rings ((size_t) (radius * scale * ringSamplesPerPixel) + 4);  // a few spare beyond the rim
    for (auto& v : rings)
        v = gaussianish (random) * 2.0f;
    for (size_t i = 1; i + 1 < rings.size(); ++i)
        rings[i] = 0.25f * rings[i - 1] + 0.5f * rings[i] + 0.25f * rings[i + 1];

    // Radial streaks: one value per angular step around the cap.
    constexpr int angularSteps = 1440;
    std::vector<float> streaks ((size_t) angularSteps);
    for (auto& v : streaks)
        v = gaussianish (random) * 2.0f;

    const auto lightAngle = std::atan2 (-1.0f, -1.0f);  // the light comes from the upper left
    constexpr float rimWidth = 1.3f;                    // editor pixels of the bevelled rim

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const int x0 = juce::jmax (0, (int) std::floor ((centre.x - radius - 1.0f) * scale));
    const int x1 = juce::jmin (image.getWidth() - 1, (int) std::ceil ((centre.x + radius + 1.0f) * scale));
    const int y0 = juce::jmax (0, (int) std::floor ((centre.y - radius - 1.0f) * scale));
    const int y1 = juce::jmin (image.getHeight() - 1, (int) std::ceil ((centre.y + radius + 1.0f) * scale));

    for (int py = y0; py <= y1; ++py)
    {
        for (int px = x0; px <= x1; ++px)
        {
            const auto dx = ((float) px + 0.5f) / scale - centre.x;
            const auto dy = ((float) py + 0.5f) / scale - centre.y;
            const auto r = std::sqrt (dx * dx + dy * dy);
            const auto coverage = juce::jlimit (0.0f, 1.0f, (radius - r) * scale + 0.5f);

            if (coverage <= 0.0f)
                continue;

            const auto theta = std::atan2 (dy, dx);
            const auto towardLight = -(dx + dy) / (radius * juce::MathConstants<float>::sqrt2);  // 1 at the upper left

            // The spun finish throws two bright wedges along the light's direction, the one facing it brighter.
            const auto alongLight = std::cos (theta - lightAngle);
            const auto wedge = std::pow (0.5f + 0.5f * std::cos (2.0f * (theta - lightAngle)), 5.0f);
            const auto across = std::pow (0.5f - 0.5f * std::cos (2.0f * (theta - lightAngle)), 4.0f);
            auto v = look.base + look.lightSlope * towardLight + look.sheen * wedge * (0.75f + 0.25f * alongLight)
                     - 0.06f * across;

            const auto ringIndex =
                juce::jlimit<size_t> (0, rings.size() - 1, (size_t) (r * scale * ringSamplesPerPixel));
            const auto streakIndex =
                (size_t) juce::jlimit (0, angularSteps - 1, (int) ((theta + pi) / (2.0f * pi) * angularSteps));
            v += look.ringGrain * rings[ringIndex]
                 + look.radialGrain * streaks[streakIndex] * juce::jmin (1.0f, r / 6.0f);

            // A slight fall-off toward the rim, then the bevel: lit on the upper left, shaded on the lower right.
            v -= 0.05f * std::pow (r / radius, 6.0f);
            const auto rim = juce::jlimit (0.0f, 1.0f, (r - (radius - rimWidth)) / rimWidth);
            v += rim * (0.22f * towardLight - 0.06f);

            v = juce::jlimit (0.0f, 1.0f, v);
            // Silver with a hint of blue, so it sits with the violet plate.
            const auto cap = juce::Colour::fromFloatRGBA (v * 0.975f, v * 0.98f, juce::jmin (1.0f, v + 0.01f), 1.0f);
            const auto under = pixels.getPixelColour (px, py);
            pixels.setPixelColour (px, py, under.interpolatedWith (cap, coverage).withAlpha (under.getAlpha()));
        }
    }
}

//==============================================================================
// Parts of the picture, drawn in editor coordinates through a 2x transform.

juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

// A soft shadow that fades from `alpha` at `radius` to nothing `spread` pixels further out,
// its centre nudged down and right, away from the light.
void softShadow (juce::Graphics& g, juce::Point<float> centre, float radius, float spread, float alpha)
{
    const auto shadowCentre = centre + juce::Point<float> (0.7f, 1.2f);
    const auto outer = radius + spread;
    juce::ColourGradient shade (juce::Colours::black.withAlpha (alpha), shadowCentre,
                                juce::Colours::black.withAlpha (0.0f), shadowCentre + juce::Point<float> (outer, 0.0f),
                                true);
    shade.addColour (radius / outer, juce::Colours::black.withAlpha (alpha));
    shade.addColour ((radius + 0.35f * spread) / outer, juce::Colours::black.withAlpha (alpha * 0.45f));
    g.setGradientFill (shade);
    g.fillEllipse (circle (shadowCentre, outer));
}

void paintPlate (juce::Graphics& g)
{
    // Lit from the upper left: about #5d595f at the left edge, darkening toward the lower right.
    juce::ColourGradient base (juce::Colour (0xff5d595f), 0.0f, 0.0f, juce::Colour (0xff2b292e), (float) editorWidth,
                               (float) editorHeight, false);
    base.addColour (0.22, juce::Colour (0xff59555b));
    base.addColour (0.55, juce::Colour (0xff444046));
    g.setGradientFill (base);
    g.fillAll();

    // A broad, soft pool of light near the upper-left corner.
    juce::ColourGradient pool (juce::Colours::white.withAlpha (0.06f), 120.0f, 40.0f,
                               juce::Colours::white.withAlpha (0.0f), 560.0f, 40.0f, true);
    g.setGradientFill (pool);
    g.fillAll();
}

void paintPlateEdge (juce::Graphics& g)
{
    // The plate's milled edge: a lit line along the top and left, a shaded one along the bottom and right.
    const auto w = (float) editorWidth;
    const auto h = (float) editorHeight;
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.fillRect (0.0f, 0.5f, w, 0.5f);
    g.fillRect (0.5f, 0.0f, 0.5f, h);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRect (0.0f, h - 1.0f, w, 0.5f);
    g.fillRect (w - 1.0f, 0.0f, 0.5f, h);
}

struct Panel
{
    juce::Rectangle<float> area;
    juce::String heading;
    float headingCentreX, headingTop, headingBaseline;
};

void paintPanel (juce::Graphics& g, const Fonts& fonts, const Panel& panel)
{
    constexpr float cornerRadius = 12.0f;
    const auto& r = panel.area;

    // Milled into the plate: a faint lit lip outside the lower right edge...
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.drawRoundedRectangle (r.translated (0.5f, 0.5f).expanded (0.5f), cornerRadius + 0.5f, 1.0f);

    // ...an interior a little darker than the plate, shaded more toward the bottom...
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.14f), r.getX(), r.getY(),
                                             juce::Colours::black.withAlpha (0.22f), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, cornerRadius);

    // ...a dark outline and, inside it, a lighter bevel that catches the light on the upper left.
    g.setColour (panelOutline);
    g.drawRoundedRectangle (r.reduced (0.5f), cornerRadius - 0.5f, 1.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.20f), r.getX(), r.getY(),
                                             juce::Colours::white.withAlpha (0.05f), r.getRight(), r.getBottom(),
                                             false));
    g.drawRoundedRectangle (r.reduced (1.5f), cornerRadius - 1.5f, 1.0f);

    // A thin inner shadow under the top bevel.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.18f), r.getX(), r.getY() + 2.0f,
                                             juce::Colours::black.withAlpha (0.0f), r.getX(), r.getY() + 8.0f, false));
    g.fillRoundedRectangle (r.reduced (2.0f), cornerRadius - 2.0f);

    if (panel.heading.isEmpty())
        return;

    // The heading, with hairlines running out from it toward the panel's sides.
    constexpr float tracking = 0.16f;
    const auto outline = textOutline (fonts.bold, panel.heading, panel.headingBaseline - panel.headingTop, tracking);
    const auto width = outline.getBounds().getWidth();
    const auto left = panel.headingCentreX - width * 0.5f;
    fillLettering (g, outline, headingColour, { left, panel.headingBaseline });

    constexpr float lineGap = 9.0f;     // pixels between the heading and a hairline
    constexpr float lineInset = 16.0f;  // pixels between a hairline and the panel's side
    const auto lineY = std::round ((panel.headingTop + panel.headingBaseline) * 0.5f);
    const auto drawHairline = [&] (float x0, float x1)
    {
        if (x1 - x0 < 4.0f)
            return;
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRect (x0, lineY, x1 - x0, 0.5f);
        g.setColour (juce::Colours::white.withAlpha (0.13f));
        g.fillRect (x0, lineY + 0.5f, x1 - x0, 0.5f);
    };
    drawHairline (r.getX() + lineInset, left - lineGap);
    drawHairline (left + width + lineGap, r.getRight() - lineInset);
}

struct Knob
{
    int centreX, centreY, size;
    juce::String caption;
    float captionTop, captionBaseline;

    // Where the editor's component puts the knob's ring and pointer: its bounds start at
    // centre - size / 2 (integer division) and its drawing is centred in those bounds.
    juce::Point<float> drawnCentre() const
    {
        return { (float) (centreX - size / 2) + (float) size * 0.5f,
                 (float) (centreY - size / 2) + (float) size * 0.5f };
    }
};

void paintKnobWell (juce::Graphics& g, const Knob& knob)
{
    const auto centre = knob.drawnCentre();
    const auto capRadius = (float) knob.size * 0.5f - 1.0f;  // the look and feel's ring sits on this rim

    softShadow (g, centre, capRadius, 6.0f, 0.62f);

    // A dark collar between the cap and the plate.
    g.setColour (juce::Colour (0xff0b0b0c).withAlpha (0.9f));
    g.fillEllipse (circle (centre, capRadius + 1.0f));
}

// A printed scale around the knob: eleven dots over the pointer's 270 degree sweep (7:30 to 4:30,
// as the knobs turn), the two ends a little larger; the pointer itself is drawn by the editor.
void paintKnobScale (juce::Graphics& g, const Knob& knob)
{
    constexpr int steps = 10;
    constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;  // radians clockwise from up
    constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;
    constexpr float gapToBody = 6.0f;  // pixels from the body's edge to the dots' centres
    const auto centre = knob.drawnCentre();
    const auto radius = (float) knob.size * 0.5f + gapToBody;

    for (int i = 0; i <= steps; ++i)
    {
        const auto angle = startAngle + (endAngle - startAngle) * (float) i / (float) steps;
        const juce::Point<float> dot (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
        const auto isEnd = (i == 0 || i == steps);
        const auto dotRadius = isEnd ? 1.25f : 0.9f;
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillEllipse (circle (dot.translated (0.0f, 0.5f), dotRadius));
        g.setColour (captionColour.withAlpha (isEnd ? 0.85f : 0.65f));
        g.fillEllipse (circle (dot, dotRadius));
    }
}

void paintLearnHousing (juce::Graphics& g, juce::Point<float> centre)
{
    constexpr float outerRadius = 51.0f;   // the dark ring, about 102 across
    constexpr float channelInner = 42.0f;  // the groove the 30 state lights sit in (radius 46)
    constexpr float channelOuter = 50.0f;
    constexpr float recessRadius = 32.0f;  // the well around the cap, about 64 across

    softShadow (g, centre, outerRadius, 7.0f, 0.6f);

    // Dark anodised ring, a shade lighter toward the light.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2b2a2f), centre.x - outerRadius, centre.y - outerRadius,
                                             juce::Colour (0xff141316), centre.x + outerRadius, centre.y + outerRadius,
                                             false));
    g.fillEllipse (circle (centre, outerRadius));
    g.setColour (panelOutline);
    g.drawEllipse (circle (centre, outerRadius - 0.5f), 1.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.22f), centre.x - outerRadius,
                                             centre.y - outerRadius, juce::Colours::white.withAlpha (0.02f),
                                             centre.x + outerRadius * 0.6f, centre.y + outerRadius * 0.6f, false));
    g.drawEllipse (circle (centre, outerRadius - 1.5f), 1.0f);

    // The groove for the state lights: a darker channel, shaded on its upper-left wall.
    juce::Path channel;
    channel.addEllipse (circle (centre, channelOuter - 0.5f));
    channel.addEllipse (circle (centre, channelInner + 0.5f));
    channel.setUsingNonZeroWinding (false);
    g.setColour (juce::Colour (0xff0f0f11).withAlpha (0.75f));
    g.fillPath (channel);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.0f), centre.x - channelOuter,
                                             centre.y - channelOuter, juce::Colours::white.withAlpha (0.10f),
                                             centre.x + channelOuter, centre.y + channelOuter, false));
    g.drawEllipse (circle (centre, channelOuter - 0.5f), 0.5f);

    // The recess: near-black, its far lower-right lip catching a little light.
    g.setColour (juce::Colour (0xff08080a));
    g.fillEllipse (circle (centre, recessRadius));
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.0f), centre.x - recessRadius,
                                             centre.y - recessRadius, juce::Colours::white.withAlpha (0.22f),
                                             centre.x + recessRadius, centre.y + recessRadius, false));
    g.drawEllipse (circle (centre, recessRadius - 0.25f), 0.5f);
}

void paintLearnCentre (juce::Graphics& g, juce::Point<float> centre)
{
    // The lens socket of the centre light (which the button draws 3.6 pixels across in radius).
    constexpr float socketRadius = 5.8f;
    softShadow (g, centre, socketRadius, 1.6f, 0.45f);
    g.setColour (juce::Colour (0xff111216));
    g.fillEllipse (circle (centre, socketRadius));
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.6f), centre.x - socketRadius,
                                             centre.y - socketRadius, juce::Colours::white.withAlpha (0.35f),
                                             centre.x + socketRadius, centre.y + socketRadius, false));
    g.drawEllipse (circle (centre, socketRadius - 0.25f), 0.5f);
}

void paintMeterSlot (juce::Graphics& g)
{
    const juce::Rectangle<float> slot (696.0f, 240.0f, 13.0f, 160.0f);
    const auto cornerRadius = slot.getWidth() * 0.5f;  // rounded ends

    // The lower-right lip catches the light; the slot itself is cut into the panel.
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.fillRoundedRectangle (slot.translated (0.5f, 0.8f).expanded (0.5f), cornerRadius + 0.5f);
    g.setColour (panelOutline);
    g.fillRoundedRectangle (slot.expanded (0.5f), cornerRadius + 0.5f);
    g.setColour (meterSlotColour);
    g.fillRoundedRectangle (slot.reduced (0.5f), cornerRadius - 0.5f);

    // Ticks beside the slot at every LED, longer where the colour changes (green to orange at
    // LED 9, amber at 11, red at 13), so the column reads as a scale when it is dark.
    {
        constexpr int ledCount = 14;
        constexpr float columnBottom = 395.0f, columnHeight = 151.0f;
        for (int i = 0; i < ledCount; ++i)
        {
            const auto y = columnBottom - ((float) i + 0.5f) * columnHeight / (float) ledCount;
            const auto isMajor = (i == 0 || i == 9 || i == 11 || i == 13);
            const auto length = isMajor ? 4.0f : 2.0f;
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.fillRect (slot.getX() - 3.0f - length, y, length, 0.5f);
            g.setColour (captionColour.withAlpha (isMajor ? 0.55f : 0.35f));
            g.fillRect (slot.getX() - 3.0f - length, y - 0.5f, length, 0.5f);
            g.fillRect (slot.getRight() + 3.0f, y - 0.5f, length, 0.5f);
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.fillRect (slot.getRight() + 3.0f, y, length, 0.5f);
        }
    }

    // A short inner shadow under the top end and along the left wall.
    juce::Graphics::ScopedSaveState saved (g);
    juce::Path inside;
    inside.addRoundedRectangle (slot.reduced (0.5f), cornerRadius - 0.5f);
    g.reduceClipRegion (inside);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), slot.getX(), slot.getY(),
                                             juce::Colours::black.withAlpha (0.0f), slot.getX(), slot.getY() + 9.0f,
                                             false));
    g.fillRect (slot);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.35f), slot.getX(), slot.getY(),
                                             juce::Colours::black.withAlpha (0.0f), slot.getX() + 3.0f, slot.getY(),
                                             false));
    g.fillRect (slot);
}

// The outermost device pixels of the plate are slightly transparent: 220 on the edge, 240 one pixel in.
void featherEdges (juce::Image& image)
{
    constexpr std::array<juce::uint8, 2> edgeAlpha { 220, 240 };
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const int w = image.getWidth();
    const int h = image.getHeight();

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto depth = juce::jmin (juce::jmin (x, w - 1 - x), juce::jmin (y, h - 1 - y));

            if (depth < (int) edgeAlpha.size())
                pixels.setPixelColour (x, y, pixels.getPixelColour (x, y).withAlpha (edgeAlpha[(size_t) depth]));
        }
    }
}

//==============================================================================

juce::Image paintArtwork (const Fonts& fonts)
{
    const auto scale = (float) pixelScale;
    juce::Image image (juce::Image::ARGB, editorWidth * pixelScale, editorHeight * pixelScale, true,
                       juce::SoftwareImageType());

    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintPlate (g);
    }

    brushPlate (image);

    const std::array<Knob, 9> knobs { {
        { 120, 121, 57, "SUB 2", 164.0f, 175.0f },
        { 120, 234, 59, "SUB 1", 276.0f, 287.0f },
        { 120, 345, 57, "DRY", 388.0f, 398.0f },
        { 340, 121, 57, "TONE", 164.0f, 175.0f },
        { 483, 121, 57, "GROWL", 164.0f, 175.0f },
        { 341, 222, 58, "TONE 2", 264.0f, 275.0f },
        { 483, 222, 57, "BODY", 264.0f, 275.0f },
        { 340, 353, 57, "SENS", 395.0f, 405.0f },
        { 483, 353, 57, "GATE", 395.0f, 405.0f },
    } };

    const juce::Point<float> learnCentre (702.0f, 137.0f);
    constexpr float learnCapRadius = 30.0f;

    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));

        // Maker's wordmark: thin, widely tracked, from x 40 to 10 pixels short of the help button at x 203.
        {
            constexpr float left = 40.0f, capTop = 12.0f, baseline = 30.0f, right = 193.0f;
            const auto plain = textOutline (fonts.condLight, "WREN AUDIO", baseline - capTop, 0.0f);
            const auto fontHeight = (baseline - capTop) / capHeightRatio (fonts.condLight);
            constexpr int gaps = 9;  // between the ten characters of "WREN AUDIO"
            const auto tracking = (right - left - plain.getBounds().getWidth()) / (float) gaps / fontHeight;
            fillLettering (g, textOutline (fonts.condLight, "WREN AUDIO", baseline - capTop, tracking), wordmarkColour,
                           { left, baseline });
        }

        // Product title, right-aligned at x 783: "VI-1" bold, the name regular.
        {
            constexpr float right = 783.0f, capTop = 14.0f, baseline = 29.0f, tracking = 0.045f;
            constexpr float wordGap = 9.0f;  // pixels between "VI-1" and the name
            const auto model = textOutline (fonts.bold, "VI-1", baseline - capTop, tracking);
            const auto name = textOutline (fonts.regular, "RURI VORUVIV", baseline - capTop, tracking);
            const auto nameLeft = right - name.getBounds().getWidth();
            fillLettering (g, name, titleColour, { nameLeft, baseline });
            fillLettering (g, model, titleColour, { nameLeft - wordGap - model.getBounds().getWidth(), baseline });
        }

        const std::array<Panel, 4> panels { {
            { { 34.0f, 50.0f, 172.0f, 365.0f }, "MIX", 120.0f, 61.0f, 73.0f },
            { { 234.0f, 50.0f, 356.0f, 235.0f }, "TONE", 412.0f, 61.0f, 73.0f },
            { { 234.0f, 292.0f, 356.0f, 123.0f }, "TRACKING", 412.0f, 303.0f, 313.0f },
            { { 618.0f, 50.0f, 165.0f, 365.0f }, {}, 0.0f, 0.0f, 0.0f },
        } };

        for (const auto& panel : panels)
            paintPanel (g, fonts, panel);

        constexpr float captionTracking = 0.09f;
        for (const auto& knob : knobs)
        {
            paintKnobWell (g, knob);
            paintKnobScale (g, knob);
            drawCentredCaps (g, fonts.condBold, knob.caption, knob.drawnCentre().x, knob.captionTop,
                             knob.captionBaseline, captionTracking, captionColour);
        }

        paintLearnHousing (g, learnCentre);
        drawCentredCaps (g, fonts.condBold, "LEARN", learnCentre.x, 198.0f, 208.0f, captionTracking, captionColour);
        paintMeterSlot (g);
        paintPlateEdge (g);
    }

    for (size_t i = 0; i < knobs.size(); ++i)
        paintCap (image, knobs[i].drawnCentre(), (float) knobs[i].size * 0.5f - 1.0f, knobCapLook,
                  capSeedBase + (juce::int64) i);

    paintCap (image, learnCentre, learnCapRadius, learnCapLook, capSeedBase + (juce::int64) knobs.size());

    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintLearnCentre (g, learnCentre);
    }

    featherEdges (image);
    return image;
}
}  // namespace

int main (int argc, char* argv[])
{
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: vi1-paint-artwork <output.png> [font directory]\n";
        return 2;
    }

    const juce::File fontDir (argc == 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                        : juce::File ("/usr/share/fonts/truetype/open-sans"));
    Fonts fonts { loadTypeface (fontDir.getChildFile ("OpenSans-CondLight.ttf")),
                  loadTypeface (fontDir.getChildFile ("OpenSans-CondBold.ttf")),
                  loadTypeface (fontDir.getChildFile ("OpenSans-Regular.ttf")),
                  loadTypeface (fontDir.getChildFile ("OpenSans-Bold.ttf")) };

    if (fonts.condLight == nullptr || fonts.condBold == nullptr || fonts.regular == nullptr || fonts.bold == nullptr)
    {
        std::cerr << "vi1-paint-artwork: Open Sans not found in " << fontDir.getFullPathName()
                  << " (install fonts-open-sans, tools/setup.sh does)\n";
        return 1;
    }

    const auto image = paintArtwork (fonts);
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.getParentDirectory().createDirectory();
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "vi1-paint-artwork: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    stream.flush();
    std::cout << output.getFullPathName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
    return 0;
}
