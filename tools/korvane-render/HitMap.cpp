// The hit map: the processor's hit events as a CSV table or as MIDI notes
// that a DAW places on the hits when it imports the file at its tempo.

#include "HitMap.h"

#include <cmath>

namespace korvane::render
{
namespace
{
juce::String decibelsText (float linear)
{
    return linear > 0.0f ? juce::String (20.0 * std::log10 ((double) linear), 2) : juce::String ("-inf");
}

// Ticks from the tempo the file stores, not from --bpm, so a reader that goes
// by the file lands on the same times.
int64_t ticksFor (int64_t sample, double sampleRate, int usPerQuarter)
{
    const auto seconds = (double) sample / sampleRate;
    return (int64_t) std::llround (seconds * 1.0e6 / (double) usPerQuarter * ticksPerQuarter);
}
} // namespace

int microsecondsPerQuarter (double bpm)
{
    return (int) std::lround (60.0e6 / bpm);
}

juce::Result parseMidiNote (const juce::String& text, int& note)
{
    const auto parsed = midi::parseNote (text, note);
    return parsed.wasOk() ? parsed : juce::Result::fail ("--note: " + parsed.getErrorMessage());
}

juce::String hitMapCsv (const std::vector<HitEvent>& hits, double sampleRate, const HitMapSettings& settings)
{
    juce::String csv;
    csv.preallocateBytes ((size_t) (hits.size() + 1) * 64);
    csv << "index,onset_s,onset_sample,detector_dbfs,peak_dbfs,velocity\n";

    int index = 0;
    for (const auto& hit : hits)
        csv << ++index << ',' << juce::String ((double) hit.onsetSample / sampleRate, 6) << ',' << hit.onsetSample
            << ',' << decibelsText (hit.detectorLevel) << ',' << decibelsText (hit.peak) << ','
            << velocityFor (hit.peak, settings.velocityRangeDb) << '\n';

    return csv;
}

juce::MidiFile hitMapMidi (const std::vector<HitEvent>& hits, double sampleRate, const HitMapSettings& settings)
{
    const auto usPerQuarter = microsecondsPerQuarter (settings.bpm);
    const auto noteLength = ticksFor ((int64_t) std::llround (0.02 * sampleRate), sampleRate, usPerQuarter);

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (usPerQuarter), 0.0);

    // Events go in time order, each note's end before the next note's start,
    // so a note cut short by the next hit never swallows it.
    for (size_t k = 0; k < hits.size(); ++k)
    {
        const auto on = ticksFor (hits[k].onsetSample, sampleRate, usPerQuarter);
        auto off = on + juce::jmax<int64_t> (1, noteLength);
        if (k + 1 < hits.size())
            off = juce::jmax (on + 1, juce::jmin (off, ticksFor (hits[k + 1].onsetSample, sampleRate, usPerQuarter)));

        const auto velocity = (juce::uint8) velocityFor (hits[k].peak, settings.velocityRangeDb);
        track.addEvent (juce::MidiMessage::noteOn (10, settings.note, velocity), (double) on);
        track.addEvent (juce::MidiMessage::noteOff (10, settings.note), (double) off);
    }

    track.addEvent (juce::MidiMessage::endOfTrack(), track.getEndTime());

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    return file;
}

} // namespace korvane::render
