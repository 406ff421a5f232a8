/*
 * Renders a fixed-size comparison picture of a plug-in's input and output and saves it as a PNG.
 * writeComparison lays out a title, two min/max waveform strips of channel 0 and one spectrum
 * panel, then encodes the image in memory and hands the bytes to ToolFiles::write. The spectrum
 * panel draws its grid first and then one curve per signal from averageSpectrumDb, with frequency
 * on a log scale between lowestHz and highestHz and level on a linear scale between floorDb and
 * ceilingDb.
 */
#include "Picture.h"

#include "ToolFiles.h"

#include "engine/RealFft.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace
{
constexpr int width = 1400, height = 900;
// At 48 kHz, for example, a bin is 48000 / 32768, about 1.46 Hz wide.
constexpr int spectrumFftSize = 32768;  // about 1.4 Hz bins: the sub voices of low notes resolve
// Bins outside 15 ... 2000 Hz are not drawn, and levels are clamped into -100 ... 0 dB before they
// are placed.
constexpr float lowestHz = 15.0f, highestHz = 2000.0f;
constexpr float floorDb = -100.0f, ceilingDb = 0.0f;

const juce::Colour background (0xff15171c), grid (0xff2c313b), text (0xffd8dce4);
const juce::Colour inputColour (0xff5fa8ff), outputColour (0xffffa64d);

void drawWaveform (juce::Graphics& g, juce::Rectangle<float> area, const juce::AudioBuffer<float>& audio,
                   juce::Colour colour, const juce::String& label)
{
    g.setColour (grid);
    g.drawRect (area);
    g.drawHorizontalLine ((int) area.getCentreY(), area.getX(), area.getRight());

    const int numSamples = audio.getNumSamples();
    const auto* samples = audio.getReadPointer (0);
    const int columns = (int) area.getWidth();
    g.setColour (colour);
    for (int x = 0; x < columns; ++x)
    {
        // Column x covers samples [x * n / columns, (x + 1) * n / columns), at least one. The
        // products are 64-bit so that long recordings do not overflow int: with 1290 columns and
        // 48000 samples, column 0 covers samples 0 ... 36.
        const int from = (int) ((juce::int64) x * numSamples / columns);
        const int to = std::max (from + 1, (int) ((juce::int64) (x + 1) * numSamples / columns));
        // lo and hi start at zero, so each vertical line runs from the centre line out to the
        // column's furthest excursions.
        float lo = 0.0f, hi = 0.0f;
        for (int i = from; i < std::min (to, numSamples); ++i)
        {
            lo = std::min (lo, samples[i]);
            hi = std::max (hi, samples[i]);
        }
        // Peaks are clamped to ±1, so louder audio stops at the strip's edge, and the 1-pixel
        // minimum keeps silence visible as a line.
        const float yTop = area.getCentreY() - juce::jlimit (-1.0f, 1.0f, hi) * area.getHeight() * 0.5f;
        const float yBottom = area.getCentreY() - juce::jlimit (-1.0f, 1.0f, lo) * area.getHeight() * 0.5f;
        g.drawVerticalLine ((int) area.getX() + x, yTop, std::max (yBottom, yTop + 1.0f));
    }

    g.setColour (text);
    g.drawText (label, area.reduced (8.0f).removeFromTop (20.0f), juce::Justification::topLeft);
}

float xForHz (juce::Rectangle<float> area, float hz)
{
    // t is the position on a log scale: 15 Hz gives 0, 2000 Hz gives 1, and their geometric mean,
    // about 173 Hz, gives 0.5.
    const float t = std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
    return area.getX() + t * area.getWidth();
}

float yForDb (juce::Rectangle<float> area, float db)
{
    // Clamped first, so -120 dB lies on the bottom edge, while -50 dB lands half-way up.
    const float t = (juce::jlimit (floorDb, ceilingDb, db) - floorDb) / (ceilingDb - floorDb);
    return area.getBottom() - t * area.getHeight();
}

void drawSpectrum (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<float>& db, double sampleRate,
                   juce::Colour colour)
{
    juce::Path path;
    bool started = false;
    // Bin 0 (DC) is skipped, and bin k is placed at k * sampleRate / spectrumFftSize, so the
    // vector must come from a transform of that size. The path starts at the first bin that falls
    // in range.
    for (size_t k = 1; k < db.size(); ++k)
    {
        const auto hz = (float) ((double) k * sampleRate / spectrumFftSize);
        if (hz < lowestHz || hz > highestHz)
            continue;
        const juce::Point<float> p (xForHz (area, hz), yForDb (area, db[k]));
        if (! started)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
        started = true;
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

void drawSpectrumGrid (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (grid);
    g.drawRect (area);
    g.setFont (13.0f);
    for (float hz : { 20.0f, 30.0f, 41.2f, 55.0f, 82.4f, 110.0f, 220.0f, 440.0f, 1000.0f, 2000.0f })
    {
        const float x = xForHz (area, hz);
        g.setColour (grid);
        g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
        g.setColour (text);
        // One decimal only for non-integral frequencies below 100 Hz, so 41.2 reads "41.2 Hz" and
        // 440 reads "440 Hz".
        g.drawText (juce::String (hz, hz < 100.0f && std::floor (hz) != hz ? 1 : 0) + " Hz",
                    juce::Rectangle<float> (x - 40.0f, area.getBottom() + 2.0f, 80.0f, 16.0f),
                    juce::Justification::centred);
    }
    // Six level lines, from -100 to 0 dB in 20 dB steps.
    for (float db = floorDb; db <= ceilingDb; db += 20.0f)
    {
        const float y = yForDb (area, db);
        g.setColour (grid);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (text);
        g.drawText (juce::String ((int) db) + " dB",
                    juce::Rectangle<float> (area.getX() - 62.0f, y - 8.0f, 58.0f, 16.0f),
                    juce::Justification::centredRight);
    }
}
}  // namespace

namespace Picture
{
std::vector<float> averageSpectrumDb (const juce::AudioBuffer<float>& audio, int fftSize)
{
    // fftSize / 2 + 1 bins, from DC up to half the sample rate.
    std::vector<double> power ((size_t) fftSize / 2 + 1, 0.0);
    std::vector<float> frame ((size_t) fftSize);
    std::vector<float> re ((size_t) fftSize / 2 + 1), im ((size_t) fftSize / 2 + 1);
    std::vector<float> window ((size_t) fftSize);
    double windowSum = 0.0;
    // A Hann window whose sum is exactly fftSize / 2 (16384 at 32768); that sum sets the level
    // scale below.
    for (int i = 0; i < fftSize; ++i)
    {
        window[(size_t) i] =
            0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) fftSize);
        windowSum += window[(size_t) i];
    }

    vi1::RealFft fft;
    fft.prepare (fftSize);
    const auto* samples = audio.getReadPointer (0);
    const int numSamples = audio.getNumSamples();
    int frames = 0;
    // Frames overlap by half, and the frames that run past the end are zero-padded. With no
    // samples no frame runs, and every bin reads the floor.
    for (int start = 0; start < numSamples; start += fftSize / 2)
    {
        for (int i = 0; i < fftSize; ++i)
            frame[(size_t) i] = (start + i < numSamples ? samples[start + i] : 0.0f) * window[(size_t) i];
        fft.forward (frame.data(), re.data(), im.data());
        for (size_t k = 0; k < re.size(); ++k)
            power[k] += (double) re[k] * re[k] + (double) im[k] * im[k];
        ++frames;
    }

    // Scaled so that a full-scale sine reads about 0 dB.
    std::vector<float> db (power.size());
    // Dividing by the window's sum undoes its gain, and the factor 2 accounts for the one-sided
    // spectrum: at 32768 the scale adds 20 log10 (2 / 16384), about -78.3 dB. The 1e-20 floor and
    // the max (1, frames) keep log10 and the division defined.
    const double scale = 2.0 / windowSum;
    for (size_t k = 0; k < power.size(); ++k)
        db[k] = (float) (10.0 * std::log10 (std::max (1.0e-20, power[k] / std::max (1, frames)))
                         + 20.0 * std::log10 (scale));
    return db;
}

bool writeComparison (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double sampleRate,
                      const juce::String& title, const juce::File& png, juce::String& error)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    {
        juce::Graphics g (image);
        g.fillAll (background);
        g.setColour (text);
        g.setFont (18.0f);
        g.drawText (title, juce::Rectangle<int> (20, 8, width - 40, 26), juce::Justification::centredLeft);

        // The left margin of 80 px leaves room for the dB labels, which are drawn 62 px left of
        // the panel. Each panel is 1290 px wide.
        const juce::Rectangle<float> inputArea (80.0f, 44.0f, width - 110.0f, 200.0f);
        const juce::Rectangle<float> outputArea (80.0f, 256.0f, width - 110.0f, 200.0f);
        const juce::Rectangle<float> spectrumArea (80.0f, 490.0f, width - 110.0f, 370.0f);

        g.setFont (14.0f);
        drawWaveform (g, inputArea, input, inputColour, "input (left)");
        drawWaveform (g, outputArea, output, outputColour, "output (left)");

        drawSpectrumGrid (g, spectrumArea);
        // The input curve is drawn first, so the output lies on top where they meet.
        drawSpectrum (g, spectrumArea, averageSpectrumDb (input, spectrumFftSize), sampleRate, inputColour);
        drawSpectrum (g, spectrumArea, averageSpectrumDb (output, spectrumFftSize), sampleRate, outputColour);
        g.setColour (text);
        g.drawText ("average spectrum: input (blue), output (orange)",
                    spectrumArea.reduced (8.0f).removeFromTop (20.0f), juce::Justification::topLeft);
    }

    // The PNG is encoded in memory first, so an encoding failure returns before any file is
    // written.
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, stream))
    {
        error = "cannot encode PNG " + png.getFullPathName();
        return false;
    }
    return ToolFiles::write (png, stream.getMemoryBlock(), error);
}
}  // namespace Picture
