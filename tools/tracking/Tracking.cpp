/*
 * Times how long the plug-in's sub voices take to sound steadily at f/2 and f/4 after each note.
 * It builds mono takes: a synthesised pluck and a legato change for each chosen note, plus the
 * notes found in fixture MIDI/WAV pairs. Each take goes through the loaded VST3 once per voice,
 * with only that voice sounding, and the input and output are then demodulated at the note's
 * fundamental and the target to find the first 50 ms stretch of steady pitch and level. A
 * self-check on ideal voices of known delay runs first. The sorted rows are written as Markdown,
 * CSV and PNG, and can be compared against an earlier CSV.
 */
#include "Tracking.h"

#include "../host/AudioFile.h"
#include "../host/ToolFiles.h"
#include "../host/Vst3Host.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iostream>
#include <map>
#include <vector>

namespace Tracking
{
const char* usage =
    "usage: vi1-render tracking [plugin.vst3] [--out <dir>] [--fixtures <dir>]... [--notes B0,E1,...]\n"
    "                           [--compare <tracking.csv>] [--check]\n"
    "Measures, through the VST3, the time from each note's onset to SUB 1 (f/2) and SUB 2 (f/4) sounding\n"
    "at their octave and steady, each voice alone (DRY 0, the other sub voice 0, the rest at defaults):\n"
    "  synthesised plucks (48 kHz, made here) of every semitone from B0 to G2, plucked after silence and\n"
    "  changed legato from the semitone below; and the notes of the sampled-bass fixtures in each --fixtures\n"
    "  folder (every <name>.mid with its <name>.wav: the MIDI file says which notes and when).\n"
    "Writes <dir>/tracking.md (tables), tracking.csv and tracking.png (lock time per note against the floor:\n"
    "one to two periods of the note plus the tracker's 10 ms hop). Default --out: the working folder.\n"
    "  --notes <list>     only these notes of the synthesised set (names C1, F#1, ... or MIDI numbers)\n"
    "  --compare <csv>    fail when a measured lock time differs from that table's by more than 1 ms\n"
    "  --check            fail when a measured note never locks, or when the measurement misreads ideal\n"
    "                     sub voices of known delay\n";

namespace
{
constexpr int usageError = 2;
constexpr int runError = 1;

// This rate is used both to synthesise the plucks and to load the plug-in.
constexpr double synthRate = 48000.0;
// Loading, every prepareToPlay and all processing use blocks of this many samples.
constexpr int blockSize = 128;
constexpr int lowestNote = 23, highestNote = 43;  // B0 ... G2: a five-string's open strings and frets 0 to 5
constexpr double trackerHopSeconds = 0.01;        // PitchTracker analyses every 10 ms

// "Sounding at its octave and steady": the output's component at the target
// (f/2 or f/4), taken over a window of one target period, turns at most
// centsTolerance away from the target and holds its level, relative to the
// input's fundamental over the same window, within levelToleranceDb of the
// level it settles to, for holdSeconds without a break.
constexpr double centsTolerance = 20.0;
constexpr double levelToleranceDb = 2.0;
constexpr double holdSeconds = 0.05;
constexpr double stepSeconds = 0.001;                   // one estimate per millisecond (window starts)
constexpr double settledFrom = 0.55, settledTo = 0.85;  // the settled level: this stretch of the note
constexpr double silentOutput = 1.0e-4;                 // -80 dBFS: no sub voice at all
constexpr double compareToleranceMs = 1.0;
constexpr double shortestNoteSeconds = 0.4;

// The synthesised takes.
constexpr double leadingSilenceSeconds = 0.25;
constexpr double noteSeconds = 0.8;
constexpr double leadNoteSeconds = 0.6;  // the note a legato change starts from
constexpr double tailSeconds = 0.05;
constexpr float synthPeak = 0.5f;  // -6 dBFS, a DI bass's level

// Fixtures: the fixture script trims each render to 64 samples before its
// first sound, so MIDI time 0 lies 64 samples into the file.
constexpr int fixturePreRollSamples = 64;

// Equal temperament with A4 = 440 Hz at MIDI 69. For example, 23 gives 440 * 2^(-46/12), about
// 30.87 Hz (B0), and 43 gives about 98.0 Hz (G2).
double noteHz (int midi)
{
    return 440.0 * std::pow (2.0, (midi - 69) / 12.0);
}

// Octaves are numbered so that MIDI 60 is C4. For 23, the name is names[11] = "B" and the octave
// is 23 / 12 - 1 = 0, giving "B0".
juce::String noteName (int midi)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String (names[midi % 12]) + juce::String (midi / 12 - 1);
}

// A string of digits is taken as a MIDI number, and the caller checks its range. Anything else is
// matched without regard to case against the sharp names of MIDI 0 to 127, so a flat spelling such
// as "Db1" returns -1.
int noteFromName (const juce::String& text)
{
    if (text.containsOnly ("0123456789") && text.isNotEmpty())
        return text.getIntValue();
    for (int m = 0; m < 128; ++m)
        if (noteName (m).equalsIgnoreCase (text))
            return m;
    return -1;
}

// onset and length are in seconds from the start of the take's audio.
struct Note
{
    int midi = 0;
    double onset = 0.0, length = 0.0;  // seconds
    juce::String situation;            // "silence", "legato" or "detached"
};

// set is "synth" or "sampled", and sampleRate is the rate of audio, the rate the take is rendered
// and measured at.
struct Take
{
    juce::String set, name;
    double sampleRate = synthRate;
    juce::AudioBuffer<float> audio;  // mono
    std::vector<Note> notes;
};

// One measured note for one sub voice (1 or 2). lockMs and inputMs count from the note's onset.
struct Row
{
    juce::String set, take;
    Note note;
    int voice = 1;
    bool locked = false;
    double lockMs = 0.0;
    bool inputSteady = false;
    double inputMs = 0.0;  // the note's own fundamental holds its pitch from here

    // The parts are the same ones compareWith rebuilds from a CSV line (set, take, note name,
    // situation, and the last character of "SUB n"), so a row finds its counterpart in the
    // reference table.
    juce::String key() const
    {
        return set + "|" + take + "|" + noteName (note.midi) + "|" + note.situation + "|" + juce::String (voice);
    }
    // The lock time is rounded to whole milliseconds. The Markdown, the CSV and the comparison all
    // use this same text.
    juce::String value() const { return locked ? juce::String (juce::roundToInt (lockMs)) : juce::String ("never"); }
};

// ---- synthesised plucks -----------------------------------------------------

// A plucked string: partials k = 1, 2, ... up to 4 kHz with the amplitudes of a
// string plucked at a fifth of its length (sin(k pi / 5) / k^2), each decaying
// faster than the one below (the fundamental by 60 dB in 6 s), a 1 ms attack
// and, unless only the fundamental is asked for, a 4 ms burst of filtered
// noise for the pick. The frequency follows `segments` (start in seconds, Hz)
// with every partial's phase continuous: a legato change, no new pluck.
struct Segment
{
    // start is in seconds from the start of the buffer, and segments must come in rising order of
    // start.
    double start = 0.0, hz = 0.0;
};

void synthesise (float* dest, int numSamples, double fs, double pluckAt, const std::vector<Segment>& segments,
                 double frequencyScale, bool fundamentalOnly, uint32_t seed)
{
    // fundamentalTau is 6 / ln(1000), so the fundamental's envelope falls by a factor of 1000 (60
    // dB) in 6 s. Partial k decays 1 + 0.35(k - 1) times faster, so k = 2 decays 1.35 times as
    // fast.
    constexpr int maxPartials = 64;
    constexpr double highestPartialHz = 4000.0, pluckPosition = 0.2, fundamentalTau = 6.0 / 6.9078;
    constexpr double attackSeconds = 0.001, noiseTau = 0.004, noiseLevel = 0.15;
    // Per-partial state persists from sample to sample, indexed by k - 1. With the pluck at a
    // fifth of the string, envelope[4] (k = 5) is sin(pi) / 25, so the fifth harmonic is all but
    // absent.
    double phase[maxPartials] = {}, envelope[maxPartials] = {}, decay[maxPartials] = {};
    for (int k = 1; k <= maxPartials; ++k)
    {
        envelope[k - 1] = std::sin (k * juce::MathConstants<double>::pi * pluckPosition) / (k * k);
        decay[k - 1] = std::exp (-(1.0 + 0.35 * (k - 1)) / (fundamentalTau * fs));
    }
    // The seed is mixed into a 32-bit state, so each seed gives its own reproducible pick noise.
    uint32_t state = seed * 2654435761u + 12345u;
    double noiseLowPass = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / fs;
        dest[i] = 0.0f;
        // Before the pluck, phases and envelopes stand still, so every partial starts at phase 0
        // and full amplitude at the pluck.
        if (t < pluckAt)
            continue;
        // The frequency comes from the last segment whose start has passed, or from the first
        // segment before any start is reached.
        double hz = segments.front().hz;
        for (const auto& s : segments)
            if (t >= s.start)
                hz = s.hz;
        // The self-check scales by 1/divisor to make an ideal sub voice. The takes use 1.
        hz *= frequencyScale;

        const double age = t - pluckAt;
        // A raised-cosine attack rises from 0 to 1 over the first millisecond after the pluck.
        const double attack =
            age < attackSeconds ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * age / attackSeconds) : 1.0;
        double y = 0.0;
        for (int k = 1; k <= (fundamentalOnly ? 1 : maxPartials); ++k)
        {
            // Every partial's phase advances even while it is above 4 kHz, so a partial that drops
            // below the limit on a frequency change comes back continuous. At 98 Hz, partials up
            // to k = 40 (3920 Hz) sound, while at 30.87 Hz all 64 sound (the highest at about 1976
            // Hz).
            phase[k - 1] += 2.0 * juce::MathConstants<double>::pi * k * hz / fs;
            if (k * hz <= highestPartialHz || k == 1)
                y += envelope[k - 1] * std::sin (phase[k - 1]);
            // Envelopes decay whether or not their partial sounds.
            envelope[k - 1] *= decay[k - 1];
        }
        if (! fundamentalOnly)
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the LCG state are scaled to white noise in [-1, 1). Then a
            // one-pole low pass with coefficient 0.3 filters it, and the result fades with a 4 ms
            // time constant from the pluck.
            const double white = (double) (state >> 8) / (double) (1u << 24) * 2.0 - 1.0;
            noiseLowPass += 0.3 * (white - noiseLowPass);
            y += noiseLevel * noiseLowPass * std::exp (-age / noiseTau);
        }
        dest[i] = (float) (attack * y);
    }
}

// The gain brings the largest absolute sample up or down to peak. A silent buffer is left alone,
// which avoids dividing by zero.
void normalise (juce::AudioBuffer<float>& audio, float peak)
{
    const float current = audio.getMagnitude (0, 0, audio.getNumSamples());
    if (current > 0.0f)
        audio.applyGain (peak / current);
}

// The take is 0.25 + 0.8 + 0.05 = 1.1 s, or 52800 samples at 48 kHz. Its one note starts at the
// pluck, after silence.
Take pluckTake (int midi)
{
    Take take;
    take.set = "synth";
    take.name = "pluck " + noteName (midi);
    const auto n = (int) std::lround ((leadingSilenceSeconds + noteSeconds + tailSeconds) * synthRate);
    take.audio.setSize (1, n);
    synthesise (take.audio.getWritePointer (0), n, synthRate, leadingSilenceSeconds, { { 0.0, noteHz (midi) } }, 1.0,
                false, (uint32_t) midi);
    normalise (take.audio, synthPeak);
    take.notes.push_back ({ midi, leadingSilenceSeconds, noteSeconds, "silence" });
    return take;
}

// The pluck at 0.25 s sounds the semitone below for 0.6 s, and at 0.85 s the pitch moves to the
// note with phases continuous. The note is measured from that change, and the take is 1.7 s (81600
// samples). Its seed differs from the pluck take's, so the noise differs too.
Take legatoTake (int midi)
{
    Take take;
    take.set = "synth";
    take.name = "legato " + noteName (midi - 1) + "-" + noteName (midi);
    const double change = leadingSilenceSeconds + leadNoteSeconds;
    const auto n = (int) std::lround ((change + noteSeconds + tailSeconds) * synthRate);
    take.audio.setSize (1, n);
    synthesise (take.audio.getWritePointer (0), n, synthRate, leadingSilenceSeconds,
                { { 0.0, noteHz (midi - 1) }, { change, noteHz (midi) } }, 1.0, false, (uint32_t) midi + 1000u);
    normalise (take.audio, synthPeak);
    take.notes.push_back ({ midi, change, noteSeconds, "legato" });
    return take;
}

// ---- fixtures ---------------------------------------------------------------

bool readFixtures (const juce::File& folder, std::vector<Take>& takes, juce::String& error)
{
    if (! folder.isDirectory())
    {
        error = "no fixture folder " + folder.getFullPathName();
        return false;
    }
    // Only the folder's own .mid files are taken, sorted so the takes come in a stable order. A
    // .mid with no .wav of the same name is skipped without an error.
    auto midiFiles = folder.findChildFiles (juce::File::findFiles, false, "*.mid");
    midiFiles.sort();
    for (const auto& midiFile : midiFiles)
    {
        const auto wav = midiFile.withFileExtension (".wav");
        if (! wav.existsAsFile())
            continue;

        juce::FileInputStream stream (midiFile);
        juce::MidiFile midi;
        if (! stream.openedOk() || ! midi.readFrom (stream))
        {
            error = "cannot read " + midiFile.getFullPathName();
            return false;
        }
        // Timestamps become seconds before the tracks are merged. updateMatchedPairs then links
        // each note-on to its note-off, which the loop below needs.
        midi.convertTimestampTicksToSeconds();
        juce::MidiMessageSequence sequence;
        for (int t = 0; t < midi.getNumTracks(); ++t)
            sequence.addSequence (*midi.getTrack (t), 0.0);
        sequence.updateMatchedPairs();

        Take take;
        take.set = "sampled";
        take.name = folder.getFileName() + "/" + wav.getFileName();
        double rate = 0.0;
        juce::AudioBuffer<float> audio;
        if (! AudioFile::read (wav, audio, rate, error))
            return false;
        take.sampleRate = rate;
        // Only the file's first channel is kept, since the takes are mono.
        take.audio.setSize (1, audio.getNumSamples());
        take.audio.copyFrom (0, 0, audio, 0, 0, audio.getNumSamples());
        // MIDI time 0 is 64 samples into the file, about 1.45 ms at 44.1 kHz.
        const double origin = fixturePreRollSamples / rate;

        double previousEnd = -1.0;
        for (int i = 0; i < sequence.getNumEvents(); ++i)
        {
            const auto* event = sequence.getEventPointer (i);
            // A note-on with no matching note-off is ignored.
            if (! event->message.isNoteOn() || event->noteOffObject == nullptr)
                continue;
            const double onset = event->message.getTimeStamp();
            const double end = event->noteOffObject->message.getTimeStamp();
            Note note;
            note.midi = event->message.getNoteNumber();
            note.onset = origin + onset;
            // The note ends at its note-off or at the end of the audio, whichever comes first,
            // with both compared in MIDI time.
            note.length = std::min (end, audio.getNumSamples() / rate - origin) - onset;
            // A note is "silence" if it is the first one or if more than 0.25 s passed since the
            // previous note ended, "legato" if it starts at or before that end, and "detached"
            // otherwise. With a previous end at 1.00 s, onsets of 0.98, 1.10 and 1.30 give legato,
            // detached and silence. previousEnd moves on even for notes filtered out below.
            note.situation = previousEnd < 0.0 || onset - previousEnd > 0.25 ? "silence"
                             : onset <= previousEnd                          ? "legato"
                                                                             : "detached";
            previousEnd = end;
            // Only notes from B0 to G2 that last at least 0.4 s are kept, and a take left with
            // none is dropped.
            if (note.midi >= lowestNote && note.midi <= highestNote && note.length >= shortestNoteSeconds)
                take.notes.push_back (note);
        }
        if (! take.notes.empty())
            takes.push_back (std::move (take));
    }
    return true;
}

// ---- the measurement --------------------------------------------------------

// Running sums of x(i) e^(-j w i): any window's complex amplitude at w is the
// difference of two.
std::vector<std::complex<double>> demodulationSums (const float* x, int n, double hz, double fs)
{
    // sums[i] holds the sum of x[m] e^(-j w m) over m < i, so the window from a to b is sums[b +
    // 1] - sums[a]. The phase refers to the absolute sample index, so two windows' phases can be
    // compared directly.
    std::vector<std::complex<double>> sums ((size_t) n + 1);
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / fs;
    for (int i = 0; i < n; ++i)
        sums[(size_t) i + 1] = sums[(size_t) i] + (double) x[i] * std::polar (1.0, -w * i);
    return sums;
}

struct Lock
{
    bool measurable = false;  // the note is long enough for a settled stretch
    bool locked = false;
    double seconds = 0.0;       // from the onset
    bool inputSteady = false;   // the note's own fundamental holds its pitch ...
    double inputSeconds = 0.0;  // ... from this time on
};

// The earliest start of a run of estimates, each passing, that lasts
// holdSeconds; negative when there is none.
template <typename Estimates, typename Test>
double firstHeldRun (const Estimates& estimates, Test passes)
{
    // Any failing estimate restarts the run. The estimates must come in rising start order, one
    // step apart. With 1 ms steps, the run is accepted once an estimate starts 49.5 ms or more
    // after the run began, that is 51 passing estimates in a row, and the half step absorbs
    // rounding in the start times.
    double runStart = -1.0;
    for (const auto& e : estimates)
    {
        if (! passes (e))
        {
            runStart = -1.0;
            continue;
        }
        if (runStart < 0.0)
            runStart = e.start;
        if (e.start - runStart >= holdSeconds - 0.5 * stepSeconds)
            return runStart;
    }
    return -1.0;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    // For an even count this gives the upper of the two middle values. The vector must not be
    // empty: measureLock calls it only after the settled stretch is found non-empty, and the three
    // settled vectors grow together.
    return values[values.size() / 2];
}

// Voice `divisor` (2: SUB 1, 4: SUB 2) of the note in `output`, the plug-in's
// answer to `input`. Each estimate covers a window of one target period
// starting at its time (so the output's harmonics cancel), and says how far
// the output's component at the target turns from it (cents, from the phase
// it turned since the window half a target period earlier: over that span
// the ripple of the component's mirror image cancels), and its level relative
// to the note's fundamental over the same window. The target is the
// note as played: the nominal pitch moved by the input's own offset over the
// settled stretch.
Lock measureLock (const float* input, const float* output, int numSamples, double fs, const Note& note, int divisor)
{
    // For B0 on SUB 2, the target is 30.87 / 4 = 7.72 Hz, the window is round(48000 / 7.72) = 6220
    // samples (about 130 ms), and span is 3110. For G2 on SUB 1, the target is 49.0 Hz and the
    // window is 980 samples.
    const double f = noteHz (note.midi), target = f / divisor;
    const auto window = (int) std::lround (fs / target);
    // The step is 48 samples at 48 kHz and 44 at 44.1 kHz, and never less than one sample.
    const auto step = std::max (1, (int) std::lround (stepSeconds * fs));
    const int span = window / 2;
    const auto onset = (int) std::lround (note.onset * fs);
    const auto end = std::min (numSamples, (int) std::lround ((note.onset + note.length) * fs));
    const double w = 2.0 * juce::MathConstants<double>::pi * target / fs;
    // After silence the voice's arrival is what is timed, and the frequency
    // comes from this window and the next half a target period on, which hold
    // no time before the estimate's own; after a legato change the voice
    // sounds throughout and the frequency comes from this window and the one
    // half a target period before, which is new material only once the change
    // is half a window past.
    const bool afterSilence = note.situation == "silence";

    const auto out = demodulationSums (output, numSamples, target, fs);
    const auto in = demodulationSums (input, numSamples, f, fs);
    // The window ends at last inclusive and holds samples last - window + 1 to last, so last + 1 -
    // window must not be negative.
    auto amplitude = [window] (const std::vector<std::complex<double>>& sums, int last)
    { return sums[(size_t) last + 1] - sums[(size_t) (last + 1 - window)]; };
    // turn is the component's relative frequency offset. For example, 0.01 gives about 17.2 cents.
    // A turn of -1 or below gets a sentinel that never passes the tolerance.
    auto cents = [] (double turn) { return turn > -1.0 ? 1200.0 * std::log2 (1.0 + turn) : -1.0e9; };

    struct Estimate
    {
        double start, levelDb, cents, outputLevel, inputCents;
    };
    std::vector<Estimate> estimates;
    // The loop stops once the later window would reach the note's end. Windows that would start
    // before sample 0 are skipped, and so are all the windows of a note too short to hold them.
    for (int start = onset;; start += step)
    {
        const int last = start + window - 1;  // the window's newest sample
        // After silence, the phase is compared between this window and the one half a period
        // later. After a legato change it is compared with the one half a period earlier. In both
        // cases earlier is no later than last, so the skip test covers all three windows.
        const int later = afterSilence ? last + span : last, earlier = later - span;
        if (later >= end)
            break;
        if (earlier + 1 - window < 0)
            continue;
        const auto level = amplitude (out, last), inLevel = amplitude (in, last);
        const auto now = amplitude (out, later), before = amplitude (out, earlier);
        const auto inNow = amplitude (in, later), inBefore = amplitude (in, earlier);
        // The output at the target is compared with the input at its fundamental, and both are
        // floored at 1e-12 so silence gives a finite dB value.
        const double ratio = std::abs (level) / std::max (1.0e-12, std::abs (inLevel));
        estimates.push_back ({ (double) (start - onset) / fs, 20.0 * std::log10 (std::max (1.0e-12, ratio)),
                               cents (std::arg (now * std::conj (before)) / (w * span)),
                               2.0 * std::abs (level) / window,
                               cents (std::arg (inNow * std::conj (inBefore)) / (divisor * w * span)) });
    }

    std::vector<double> settledLevels, settledCents, settledInputCents;
    double settledOutput = 0.0;
    // The settled stretch runs from 55% to 85% of the note. For a 0.8 s note, that means estimates
    // starting from 0.44 s to 0.68 s.
    for (const auto& e : estimates)
        if (e.start >= settledFrom * note.length && e.start <= settledTo * note.length)
        {
            settledLevels.push_back (e.levelDb);
            settledCents.push_back (e.cents);
            settledInputCents.push_back (e.inputCents);
            settledOutput = std::max (settledOutput, e.outputLevel);
        }
    Lock lock;
    // If no estimate falls in the settled stretch, the Lock stays unmeasurable and runCommand
    // drops the note.
    if (settledLevels.empty())
        return lock;
    lock.measurable = true;
    // played is the note's own tuning offset in cents. An octave down keeps the relative offset,
    // so the output's cents are compared with it directly.
    const double level = median (settledLevels), played = median (settledInputCents);

    const double inputFrom = firstHeldRun (estimates, [&] (const Estimate& e)
                                           { return std::abs (e.inputCents - played) <= centsTolerance; });
    lock.inputSteady = inputFrom >= 0.0;
    lock.inputSeconds = std::max (0.0, inputFrom);

    // The search is skipped when the settled output sits more than 20 cents off the played pitch
    // or peaks below 1e-4. locked then stays false.
    if (std::abs (median (settledCents) - played) > centsTolerance || settledOutput < silentOutput)
        return lock;  // never settles at the octave, or no sub voice
    // Both pitch and level must hold: within 20 cents of the played pitch and within 2 dB of the
    // settled median level, for 50 ms.
    const double from = firstHeldRun (
        estimates, [&] (const Estimate& e)
        { return std::abs (e.cents - played) <= centsTolerance && std::abs (e.levelDb - level) <= levelToleranceDb; });
    lock.locked = from >= 0.0;
    lock.seconds = std::max (0.0, from);
    return lock;
}

// The measurement on ideal sub voices: the note's fundamental moved down to
// the target, starting `delay` after a plucked onset, or changing to the new
// note's `delay` after a legato change. It must read the delay back, to within
// a quarter of its window early (a window mostly right passes) and a tenth of
// it (plus 2 ms) late.
bool selfCheck (juce::String& report)
{
    bool ok = true;
    // The buffer is 0.25 + 0.6 + 0.8 + 0.05 = 1.7 s (81600 samples), enough for the legato case,
    // and is reused by all 24 cases (2 situations × 3 notes × 2 divisors × 2 delays).
    const auto n =
        (int) std::lround ((leadingSilenceSeconds + leadNoteSeconds + noteSeconds + tailSeconds) * synthRate);
    std::vector<float> input ((size_t) n), ideal ((size_t) n);
    for (bool legato : { false, true })
        for (int midi : { lowestNote, 33, highestNote })
            for (int divisor : { 2, 4 })
                for (double delay : { 0.03, 0.09 })
                {
                    const double pluck = leadingSilenceSeconds;
                    const double onset = legato ? pluck + leadNoteSeconds : pluck;
                    std::vector<Segment> played { { 0.0, noteHz (midi) } }, sub = played;
                    if (legato)
                    {
                        played = { { 0.0, noteHz (midi - 1) }, { onset, noteHz (midi) } };
                        sub = { { 0.0, noteHz (midi - 1) }, { onset + delay, noteHz (midi) } };
                    }
                    synthesise (input.data(), n, synthRate, pluck, played, 1.0, false, 1u);
                    // The ideal voice is the fundamental alone at 1/divisor of the played
                    // frequency. In the pluck case it starts `delay` after the pluck. In the
                    // legato case it sounds from the pluck and changes pitch `delay` after the
                    // onset.
                    synthesise (ideal.data(), n, synthRate, legato ? pluck : pluck + delay, sub, 1.0 / divisor, true,
                                1u);
                    const Note note { midi, onset, noteSeconds, legato ? "legato" : "silence" };
                    const auto lock = measureLock (input.data(), ideal.data(), n, synthRate, note, divisor);
                    // For B0 on f/2 with a 30 ms delay, early is 0.25 * 2 / 30.87 = 16.2 ms and
                    // late is 6.5 + 2 = 8.5 ms, so 14 to 38 ms passes.
                    const double early = 0.25 * divisor / noteHz (midi), late = 0.1 * divisor / noteHz (midi) + 0.002;
                    const bool good = lock.locked && lock.seconds >= delay - early && lock.seconds <= delay + late;
                    report << "self-check " << noteName (midi) << (legato ? " legato" : " plucked") << " f/" << divisor
                           << ", ideal voice " << juce::roundToInt (delay * 1000.0) << " ms late: read "
                           << (lock.locked ? juce::String (juce::roundToInt (lock.seconds * 1000.0)) + " ms" : "never")
                           << " (allowed " << juce::roundToInt ((delay - early) * 1000.0) << " ... "
                           << juce::roundToInt ((delay + late) * 1000.0) << " ms)" << (good ? "" : "  FAILED") << "\n";
                    // Every case is reported even after one fails.
                    ok = ok && good;
                }
    return ok;
}

// ---- the plug-in ------------------------------------------------------------

bool setParameter (juce::AudioPluginInstance& plugin, const char* id, const juce::String& value, juce::String& error)
{
    auto* parameter = Vst3Host::findParameter (plugin, id);
    if (parameter == nullptr)
    {
        error = juce::String ("the plug-in has no parameter ") + id;
        return false;
    }
    // An empty value leaves the parameter at its default. Any other value is converted by
    // normalisedValueFor before it is set.
    float normalised = parameter->getDefaultValue();
    if (value.isNotEmpty() && ! Vst3Host::normalisedValueFor (*parameter, value, normalised, error))
        return false;
    parameter->setValueNotifyingHost (normalised);
    return true;
}

// Renders the take with one sub voice alone (the other sub voice and DRY at
// 0, every other control at its default; the sounding voice at its default
// level), from a freshly prepared plug-in.
bool renderVoice (juce::AudioPluginInstance& plugin, const Take& take, int voice, juce::AudioBuffer<float>& output,
                  juce::String& error)
{
    // The sounding voice gets "" and so keeps its default level. DRY and the other voice are set
    // to 0.
    if (! setParameter (plugin, "dry", "0", error) || ! setParameter (plugin, "sub1", voice == 1 ? "" : "0", error)
        || ! setParameter (plugin, "sub2", voice == 2 ? "" : "0", error))
        return false;
    // The output starts as a copy of the take and is processed in place.
    output.makeCopyOf (take.audio);
    // The plug-in is prepared again for each take at that take's rate (48 kHz for plucks, the
    // file's rate for fixtures) and released after it.
    plugin.prepareToPlay (take.sampleRate, blockSize);
    Vst3Host::processInBlocks (plugin, output, blockSize);
    plugin.releaseResources();
    return true;
}

// ---- what it writes ---------------------------------------------------------

double floorMs (int midi, int periods)
{
    // For B0, one period gives 32.4 + 10 = 42.4 ms and two periods give 74.8 ms, shown as 42-75.
    return 1000.0 * (periods / noteHz (midi) + trackerHopSeconds);
}

juce::String markdown (const std::vector<Row>& rows)
{
    // Only synthesised rows go into the first table, keyed like "B0silence1".
    std::map<juce::String, juce::String> cell;
    for (const auto& r : rows)
        if (r.set == "synth")
            cell[noteName (r.note.midi) + r.note.situation + juce::String (r.voice)] = r.value();

    juce::String md;
    md << "Synthesised plucks, 48 kHz: lock time in ms from the note's onset (\"from silence\": plucked after "
          "silence; \"legato\": changed from the semitone below without a new pluck).\n\n"
       << "| note | Hz | floor: 1-2 periods + 10 ms hop | SUB 1 from silence | SUB 1 legato | SUB 2 from silence | "
          "SUB 2 legato |\n"
       << "|---|---:|---:|---:|---:|---:|---:|\n";
    for (int m = lowestNote; m <= highestNote; ++m)
    {
        const auto name = noteName (m);
        // A note gets a line if it has a SUB 1 cell either from silence or legato. A missing cell
        // shows "-".
        if (cell.count (name + "silence1") == 0 && cell.count (name + "legato1") == 0)
            continue;
        auto get = [&] (const char* situation, int voice)
        {
            const auto it = cell.find (name + situation + juce::String (voice));
            return it == cell.end() ? juce::String ("-") : it->second;
        };
        md << "| " << name << " | " << juce::String (noteHz (m), 2) << " | "
           << juce::String (juce::roundToInt (floorMs (m, 1))) << "-"
           << juce::String (juce::roundToInt (floorMs (m, 2))) << " | " << get ("silence", 1) << " | "
           << get ("legato", 1) << " | " << get ("silence", 2) << " | " << get ("legato", 2) << " |\n";
    }

    std::map<juce::String, std::pair<const Row*, const Row*>> sampled;
    std::vector<juce::String> order;
    for (const auto& r : rows)
    {
        if (r.set != "sampled")
            continue;
        // Sampled rows are grouped per note by take and onset to the millisecond. The groups keep
        // the order the rows come in (already sorted), with SUB 1 as first and SUB 2 as second.
        const auto key = r.take + "|" + juce::String (r.note.onset, 3);
        if (sampled.count (key) == 0)
            order.push_back (key);
        (r.voice == 1 ? sampled[key].first : sampled[key].second) = &r;
    }
    if (! order.empty())
    {
        md << "\nSampled-bass fixtures (44.1 kHz): the notes their MIDI files hold, onset at the MIDI note-on.\n\n"
           << "| fixture | onset (s) | note | Hz | played | floor | note's own fundamental steady from | SUB 1 | SUB 2 |\n"
           << "|---|---:|---|---:|---|---:|---:|---:|---:|\n";
        for (const auto& key : order)
        {
            const auto& pair = sampled[key];
            // A group's key was made by one of its rows, so at least one pointer is set. The input
            // steadiness shown comes from SUB 1's row when there is one.
            const Row* any = pair.first != nullptr ? pair.first : pair.second;
            const int m = any->note.midi;
            md << "| " << any->take << " | " << juce::String (any->note.onset, 3) << " | " << noteName (m) << " | "
               << juce::String (noteHz (m), 2) << " | " << any->note.situation << " | "
               << juce::String (juce::roundToInt (floorMs (m, 1))) << "-"
               << juce::String (juce::roundToInt (floorMs (m, 2))) << " | "
               << (any->inputSteady ? juce::String (juce::roundToInt (any->inputMs)) : juce::String ("never")) << " | "
               << (pair.first != nullptr ? pair.first->value() : "-") << " | "
               << (pair.second != nullptr ? pair.second->value() : "-") << " |\n";
        }
    }
    return md;
}

juce::String csv (const std::vector<Row>& rows)
{
    // compareWith reads back exactly these eight columns, with the voice written as "SUB n".
    juce::String text ("set,take,note,hz,situation,onset_s,voice,lock_ms\n");
    for (const auto& r : rows)
        text << r.set << "," << r.take << "," << noteName (r.note.midi) << "," << juce::String (noteHz (r.note.midi), 2)
             << "," << r.note.situation << "," << juce::String (r.note.onset, 3) << ",SUB " << r.voice << ","
             << r.value() << "\n";
    return text;
}

bool compareWith (const juce::File& reference, const std::vector<Row>& rows, juce::String& report)
{
    juce::StringArray lines;
    reference.readLines (lines);
    std::map<juce::String, juce::String> known;
    // The header line is skipped, and lines without exactly eight fields are ignored. Each key is
    // rebuilt from set, take, note, situation and the digit of the voice column, the same parts
    // Row::key uses.
    for (int i = 1; i < lines.size(); ++i)
    {
        juce::StringArray f;
        f.addTokens (lines[i], ",", "");
        if (f.size() == 8)
            known[f[0] + "|" + f[1] + "|" + f[2] + "|" + f[4] + "|" + f[6].getLastCharacters (1)] = f[7];
    }
    // A table with no usable lines fails by itself and also reports each row as having no
    // counterpart.
    bool ok = ! known.empty();
    if (! ok)
        report << "no lock times in " << reference.getFullPathName() << "\n";
    for (const auto& r : rows)
    {
        const auto it = known.find (r.key());
        // "never" must match exactly. Otherwise the table's rounded value is compared with the
        // unrounded measurement within 1 + 0.5 ms, the extra half covering the table's rounding. A
        // table value of 42 accepts 43.4 and rejects 43.6. Rows in the table that this run did not
        // measure are not checked.
        const bool same = it != known.end()
                          && (it->second == "never" || r.value() == "never"
                                  ? it->second == r.value()
                                  : std::abs (it->second.getDoubleValue() - r.lockMs) <= compareToleranceMs + 0.5);
        if (! same)
        {
            report << "differs from " << reference.getFileName() << ": " << r.take << " " << noteName (r.note.midi)
                   << " SUB " << r.voice << ": " << r.value() << " ms, table "
                   << (it == known.end() ? juce::String ("has no such row") : it->second) << "\n";
            ok = false;
        }
    }
    return ok;
}

// Lock time per note against the floor: the floor as a band between one and
// two periods plus the hop, each voice and situation its own mark.
juce::Image picture (const std::vector<Row>& rows)
{
    constexpr int width = 1400, height = 820;
    const juce::Colour background (0xff15171c), grid (0xff2c313b), text (0xffd8dce4), band (0xff3a4150);
    const juce::Colour sub1 (0xff5fa8ff), sub2 (0xffffa64d);
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // A logarithmic time axis from 5 ms to 2 s, "never" above it: the plucks'
    // tens of milliseconds and the sampled notes' hundreds both read.
    constexpr double lowestMs = 5.0, highestMs = 2000.0, neverMs = 3000.0;
    const juce::Rectangle<float> area (90.0f, 70.0f, width - 130.0f, height - 200.0f);
    const int count = highestNote - lowestNote + 1;
    // Each note from B0 to G2 gets one column and sits at its centre.
    auto xFor = [&] (int midi) { return area.getX() + area.getWidth() * ((float) (midi - lowestNote) + 0.5f) / count; };
    auto yFor = [&] (double ms)
    {
        // Times are clamped at 5 ms at the bottom, and the scale tops out at 3000 * 1.15 = 3450
        // ms, so "never" (3000 ms) sits just below the top. For example, 50 ms rises log(10) /
        // log(690), about 35% of the height.
        const double t = std::log (std::max (ms, lowestMs) / lowestMs) / std::log (neverMs * 1.15 / lowestMs);
        return area.getBottom() - (float) t * area.getHeight();
    };

    g.setColour (text);
    g.setFont (20.0f);
    g.drawText ("VI-1: time from a note's onset to the sub voice at its octave and steady (through the VST3)",
                juce::Rectangle<int> (20, 14, width - 40, 26), juce::Justification::centredLeft);
    g.setFont (14.0f);

    // The floor band and the grid.
    juce::Path floorBand;
    // The band's outline runs left to right along the two-period floor and back right to left
    // along the one-period floor.
    floorBand.startNewSubPath (xFor (lowestNote), yFor (floorMs (lowestNote, 2)));
    for (int m = lowestNote; m <= highestNote; ++m)
        floorBand.lineTo (xFor (m), yFor (floorMs (m, 2)));
    for (int m = highestNote; m >= lowestNote; --m)
        floorBand.lineTo (xFor (m), yFor (floorMs (m, 1)));
    floorBand.closeSubPath();
    g.setColour (band);
    g.fillPath (floorBand);
    for (double ms : { 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0 })
    {
        g.setColour (grid);
        g.drawHorizontalLine ((int) yFor (ms), area.getX(), area.getRight());
        g.setColour (text);
        g.drawText (juce::String ((int) ms) + " ms",
                    juce::Rectangle<float> (area.getX() - 80.0f, yFor (ms) - 8.0f, 74.0f, 16.0f),
                    juce::Justification::centredRight);
    }
    g.setColour (text);
    g.drawText ("never", juce::Rectangle<float> (area.getX() - 80.0f, yFor (neverMs) - 8.0f, 74.0f, 16.0f),
                juce::Justification::centredRight);
    g.setColour (grid);
    g.drawRect (area);
    for (int m = lowestNote; m <= highestNote; ++m)
    {
        g.setColour (text);
        g.drawText (noteName (m), juce::Rectangle<float> (xFor (m) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
        g.drawText (juce::String (noteHz (m), 1),
                    juce::Rectangle<float> (xFor (m) - 30.0f, area.getBottom() + 20.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    // Marks: filled from silence, hollow legato; circles SUB 1, squares SUB 2;
    // the sampled fixtures as crosses.
    auto mark = [&] (float x, float y, int voice, bool filled, bool sampled)
    {
        const float r = sampled ? 4.0f : 6.0f;
        const juce::Rectangle<float> box (x - r, y - r, 2.0f * r, 2.0f * r);
        g.setColour (voice == 1 ? sub1 : sub2);
        if (sampled)
        {
            if (filled)  // after silence: a cross
            {
                g.drawLine (box.getX(), box.getY(), box.getRight(), box.getBottom(), 2.0f);
                g.drawLine (box.getX(), box.getBottom(), box.getRight(), box.getY(), 2.0f);
            }
            else  // legato or detached: an upright cross
            {
                g.drawLine (box.getCentreX(), box.getY(), box.getCentreX(), box.getBottom(), 2.0f);
                g.drawLine (box.getX(), box.getCentreY(), box.getRight(), box.getCentreY(), 2.0f);
            }
            return;
        }
        if (voice == 1)
            filled ? g.fillEllipse (box) : g.drawEllipse (box, 2.0f);
        else
            filled ? g.fillRect (box) : g.drawRect (box, 2.0f);
    };
    for (const auto& r : rows)
    {
        // The offsets place a note's four marks side by side: SUB 1 from silence at -13, SUB 1
        // otherwise at -5, SUB 2 from silence at +5, and SUB 2 otherwise at +13 pixels.
        const float offset = (r.voice == 1 ? -9.0f : 9.0f) + (r.note.situation == "silence" ? -4.0f : 4.0f);
        mark (xFor (r.note.midi) + offset, yFor (r.locked ? r.lockMs : neverMs), r.voice, r.note.situation == "silence",
              r.set == "sampled");
    }

    // Legend.
    float y = area.getBottom() + 50.0f;
    const float x0 = area.getX();
    g.setColour (band);
    g.fillRect (x0, y - 6.0f, 24.0f, 12.0f);
    g.setColour (text);
    g.drawText ("floor: one to two periods of the note + the tracker's 10 ms hop",
                juce::Rectangle<float> (x0 + 32.0f, y - 8.0f, 520.0f, 16.0f), juce::Justification::centredLeft);
    y += 24.0f;
    const struct
    {
        int voice;
        bool filled, sampled;
        const char* label;
    } legend[] = { { 1, true, false, "SUB 1 (f/2), plucked from silence" },
                   { 1, false, false, "SUB 1, legato from the semitone below" },
                   { 2, true, false, "SUB 2 (f/4), plucked from silence" },
                   { 2, false, false, "SUB 2, legato from the semitone below" },
                   { 1, true, true, "SUB 1, sampled bass: x after silence, + legato or detached" },
                   { 2, true, true, "SUB 2, sampled bass: x after silence, + legato or detached" } };
    for (size_t i = 0; i < std::size (legend); ++i)
    {
        // The legend runs three entries to a line, 420 pixels apart.
        const float lx = x0 + (float) (i % 3) * 420.0f, ly = y + (float) (i / 3) * 22.0f;
        mark (lx + 12.0f, ly, legend[i].voice, legend[i].filled, legend[i].sampled);
        g.setColour (text);
        g.drawText (legend[i].label, juce::Rectangle<float> (lx + 32.0f, ly - 8.0f, 380.0f, 16.0f),
                    juce::Justification::centredLeft);
    }
    return image;
}

// The message goes to stderr, and the code defaults to 1.
int fail (const juce::String& message, int code = runError)
{
    std::cerr << "vi1-render: error: " << message << std::endl;
    return code;
}

bool writeText (const juce::File& file, const juce::String& text, juce::String& error)
{
    const auto utf8 = text.toStdString();
    // The text is written as its UTF-8 bytes.
    return ToolFiles::write (file, juce::MemoryBlock (utf8.data(), utf8.size()), error);
}
}  // namespace

int runCommand (const juce::StringArray& args)
{
    // --help or -h anywhere prints the usage before any other check.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        return 0;
    }
    if (args.size() < 2)
        return fail (juce::String ("tracking needs a plug-in\n") + usage, usageError);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // args[0] is "tracking". The plug-in and every path option are resolved against the working
    // folder.
    const auto bundle = cwd.getChildFile (args[1]);
    auto outFolder = cwd;
    juce::Array<juce::File> fixtureFolders;
    juce::File reference;
    bool check = false;
    std::vector<int> notes;
    // --check takes no value, and every other option takes the next argument. --fixtures may be
    // repeated, and --notes lists add up, so a note given twice gets its takes twice.
    for (int i = 2; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (option == "--check")
        {
            check = true;
            continue;
        }
        if (i + 1 >= args.size())
            return fail ("option " + option + " needs a value", usageError);
        const auto value = args[++i];
        if (option == "--out")
            outFolder = cwd.getChildFile (value);
        else if (option == "--fixtures")
            fixtureFolders.add (cwd.getChildFile (value));
        else if (option == "--compare")
            reference = cwd.getChildFile (value);
        else if (option == "--notes")
        {
            juce::StringArray names;
            names.addTokens (value, ",", "");
            for (const auto& name : names)
            {
                const int m = noteFromName (name.trim());
                // Unknown names come back as -1 and fail here along with out-of-range numbers.
                if (m < lowestNote || m > highestNote)
                    return fail ("--notes takes notes from B0 to G2, not \"" + name + "\"", usageError);
                notes.push_back (m);
            }
        }
        else
            return fail ("unknown option " + option, usageError);
    }
    // Without --notes, all 21 notes from B0 to G2 are measured.
    if (notes.empty())
        for (int m = lowestNote; m <= highestNote; ++m)
            notes.push_back (m);
    if (reference != juce::File() && ! reference.existsAsFile())
        return fail ("no table to compare with at " + reference.getFullPathName());
    if (! outFolder.isDirectory() && ! outFolder.createDirectory())
        return fail ("cannot make " + outFolder.getFullPathName());

    juce::String report;
    // The self-check always runs and prints, but only --check makes a misreading fatal.
    const bool measurementReads = selfCheck (report);
    std::cout << report;
    if (check && ! measurementReads)
        return fail ("the measurement misreads ideal sub voices");

    std::vector<Take> takes;
    // Each note gets a pluck and a legato take, and the fixture takes follow them.
    for (int m : notes)
    {
        takes.push_back (pluckTake (m));
        takes.push_back (legatoTake (m));
    }
    juce::String error;
    for (const auto& folder : fixtureFolders)
        if (! readFixtures (folder, takes, error))
            return fail (error);

    juce::PluginDescription description;
    auto plugin = Vst3Host::load (bundle, synthRate, blockSize, description, error);
    if (plugin == nullptr)
        return fail (error);
    // A mono layout is needed because every take is mono.
    if (! Vst3Host::setChannelLayout (*plugin, 1))
        return fail ("the plug-in refuses a mono layout");

    std::vector<Row> rows;
    bool allLock = true;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Every take is rendered twice, first with SUB 1 alone measured at f/2, then with SUB 2 alone
    // at f/4.
    for (int voice : { 1, 2 })
        for (const auto& take : takes)
        {
            juce::AudioBuffer<float> output;
            if (! renderVoice (*plugin, take, voice, output, error))
                return fail (error);
            for (const auto& note : take.notes)
            {
                const auto lock = measureLock (take.audio.getReadPointer (0), output.getReadPointer (0),
                                               take.audio.getNumSamples(), take.sampleRate, note, voice == 1 ? 2 : 4);
                // Notes too short to measure are left out entirely, not counted as never locking.
                if (! lock.measurable)
                    continue;
                rows.push_back ({ take.set, take.name, note, voice, lock.locked, lock.seconds * 1000.0,
                                  lock.inputSteady, lock.inputSeconds * 1000.0 });
                allLock = allLock && lock.locked;
                if (! lock.locked)
                    std::cout << "never locks: " << take.name << " " << noteName (note.midi) << " (" << note.situation
                              << ") SUB " << voice << "\n";
            }
        }
    // "synth" sorts after "sampled", so the descending test puts synth first. Sampled rows then go
    // by take and onset. After that rows go by note, by situation descending (silence before
    // legato before detached), and finally by voice.
    std::sort (rows.begin(), rows.end(),
               [] (const Row& a, const Row& b)
               {
                   if (a.set != b.set)
                       return a.set > b.set;  // synth first
                   if (a.take != b.take && a.set == "sampled")
                       return a.take < b.take;
                   if (a.note.onset != b.note.onset && a.set == "sampled")
                       return a.note.onset < b.note.onset;
                   if (a.note.midi != b.note.midi)
                       return a.note.midi < b.note.midi;
                   if (a.note.situation != b.note.situation)
                       return a.note.situation > b.note.situation;  // silence first
                   return a.voice < b.voice;
               });

    const auto md = markdown (rows);
    juce::MemoryOutputStream png;
    // The picture is encoded before any file is written, so a failed encoding writes nothing. The
    // three files are then written in order, stopping at the first failure.
    if (! juce::PNGImageFormat().writeImageToStream (picture (rows), png))
        return fail ("cannot encode the picture");
    if (! writeText (outFolder.getChildFile ("tracking.md"), md, error)
        || ! writeText (outFolder.getChildFile ("tracking.csv"), csv (rows), error)
        || ! ToolFiles::write (outFolder.getChildFile ("tracking.png"), png.getMemoryBlock(), error))
        return fail (error);
    std::cout << md << "\n"
              << rows.size() << " lock times measured in "
              << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s; wrote "
              << outFolder.getChildFile ("tracking.md").getFullPathName() << ", tracking.csv, tracking.png\n";

    // Both checks are reported before the exit code is chosen, so a never-locking note and a table
    // mismatch can both show up in one run.
    bool ok = true;
    if (check && ! allLock)
    {
        std::cerr << "vi1-render: error: a measured note never locks\n";
        ok = false;
    }
    if (reference != juce::File())
    {
        juce::String differences;
        if (! compareWith (reference, rows, differences))
        {
            std::cerr << differences;
            ok = false;
        }
        else
            std::cout << "every lock time matches " << reference.getFullPathName() << " within 1 ms\n";
    }
    return ok ? 0 : runError;
}
}  // namespace Tracking
