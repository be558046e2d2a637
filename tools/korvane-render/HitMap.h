#pragma once

#include "processor/MidiNotes.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render
{

using HitEvent = KorvaneAudioProcessor::HitEvent;

/** How hits become MIDI notes. */
struct HitMapSettings
{
    int note = 38;               // General MIDI's acoustic snare
    double bpm = 120.0;          // tempo stored in the file
    double velocityRangeDb = 40.0; // a peak this far below 0 dBFS gets velocity 1
};

constexpr double minBpm = 32.0;   // below this a tick is over 2 ms: a note could land more than 1 ms off
constexpr double maxBpm = 999.0;
constexpr double maxVelocityRangeDb = 144.0;
constexpr int ticksPerQuarter = 960;

using korvane::midi::velocityFor;

/** A note from the command line, as midi::parseNote reads it. */
juce::Result parseMidiNote (const juce::String& text, int& note);

/** One header line, then one line per hit: index, onset in seconds (6
    decimals), onset sample, detector level and peak in dBFS, velocity. */
juce::String hitMapCsv (const std::vector<HitEvent>& hits, double sampleRate, const HitMapSettings& settings);

/** A Standard MIDI File, format 0, 960 ticks per quarter note, with the tempo
    and one note per hit at its onset, 20 ms long or until the next hit. */
juce::MidiFile hitMapMidi (const std::vector<HitEvent>& hits, double sampleRate, const HitMapSettings& settings);

/** Microseconds per quarter note as stored in the file for `bpm`. */
int microsecondsPerQuarter (double bpm);

/** A `--trigger` map read back: the input samples where the gate is to open,
    in time order, one per sample. */
struct TriggerMap
{
    std::vector<juce::int64> onsets;
    int rows = 0; // rows or note-ons read, before equal samples are merged
};

/** The CSV that --hits writes, perhaps edited: a header line naming the
    columns, then one row per hit. The onset is onset_sample when that cell
    holds a whole number; when it is empty, onset_s (seconds, a plain decimal
    number) times the rate, rounded. When both are given they must agree to
    the 6 decimals that --hits writes. Other columns are not read. Rows may
    come in any order; blank lines are skipped. Each onset must lie in
    [0, numSamples). Fails with one line naming the row. */
juce::Result readTriggerCsv (const juce::String& text, double sampleRate, juce::int64 numSamples, TriggerMap& map);

/** Every note-on of `note` (any channel, any track) of a Standard MIDI File,
    at the file's own tempo map, rounded to the nearest sample. */
juce::Result readTriggerMidi (const juce::MidiFile& file, int note, double sampleRate, juce::int64 numSamples,
                              TriggerMap& map);

/** Reads FILE.csv or FILE.mid (by its extension) with the two above; the
    message names the file. */
juce::Result readTriggerMap (const juce::File& file, int note, double sampleRate, juce::int64 numSamples,
                             TriggerMap& map);

} // namespace korvane::render
