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

} // namespace korvane::render
