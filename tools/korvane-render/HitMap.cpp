// The hit map: the processor's hit events as a CSV table or as MIDI notes
// that a DAW places on the hits when it imports the file at its tempo.

#include "HitMap.h"

#include <algorithm>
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
    // Each onset is converted from its own sample count, not from the tick before, so rounding
    // never adds up. At 500000 microseconds per quarter, sample 24000 at 48 kHz is 0.5 s and thus
    // tick 960.
    const auto seconds = (double) sample / sampleRate;
    return (int64_t) std::llround (seconds * 1.0e6 / (double) usPerQuarter * ticksPerQuarter);
}
} // namespace

int microsecondsPerQuarter (double bpm)
{
    // bpm must be above zero. 130 BPM rounds to 461538, and minBpm's 32 gives 1875000, well within
    // the three bytes of a MIDI tempo event.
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
    // readTriggerCsv finds its columns by the names onset_s and onset_sample, so renaming either
    // here breaks reading the table back.
    csv << "index,onset_s,onset_sample,detector_dbfs,peak_dbfs,velocity\n";

    int index = 0;
    // Six decimals are much finer than a sample (about 20.8 microseconds at 48 kHz), so onset_s
    // alone still rounds back to the same sample. The index counts from 1.
    for (const auto& hit : hits)
        csv << ++index << ',' << juce::String ((double) hit.onsetSample / sampleRate, 6) << ',' << hit.onsetSample
            << ',' << decibelsText (hit.detectorLevel) << ',' << decibelsText (hit.peak) << ','
            << velocityFor (hit.peak, settings.velocityRangeDb) << '\n';

    return csv;
}

juce::MidiFile hitMapMidi (const std::vector<HitEvent>& hits, double sampleRate, const HitMapSettings& settings)
{
    const auto usPerQuarter = microsecondsPerQuarter (settings.bpm);
    // 20 ms in ticks, which depends on the tempo: 38 at 120 BPM (38.4 rounded), 10 at 32 BPM.
    const auto noteLength = ticksFor ((int64_t) std::llround (0.02 * sampleRate), sampleRate, usPerQuarter);

    juce::MidiMessageSequence track;
    // The event must carry the same usPerQuarter that ticksFor divides by, or the notes move in
    // time.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (usPerQuarter), 0.0);

    // Events go in time order, each note's end before the next note's start,
    // so a note cut short by the next hit never swallows it.
    for (size_t k = 0; k < hits.size(); ++k)
    {
        const auto on = ticksFor (hits[k].onsetSample, sampleRate, usPerQuarter);
        auto off = on + juce::jmax<int64_t> (1, noteLength);
        // Looks at the next hit, so hits must come in time order. At 120 BPM, with one hit at 0
        // and the next 10 ms later at tick 19, the first note is cut from 38 ticks to 19.
        if (k + 1 < hits.size())
            off = juce::jmax (on + 1, juce::jmin (off, ticksFor (hits[k + 1].onsetSample, sampleRate, usPerQuarter)));

        const auto velocity = (juce::uint8) velocityFor (hits[k].peak, settings.velocityRangeDb);
        // JUCE counts channels from 1, so 10 is General MIDI's percussion channel. The uint8
        // velocity picks the overload for 0 to 127; a float would be taken as 0 to 1.
        track.addEvent (juce::MidiMessage::noteOn (10, settings.note, velocity), (double) on);
        // addEvent puts an event behind those already at the same time, so an off added before the
        // next on stays ahead of it when both share a tick.
        track.addEvent (juce::MidiMessage::noteOff (10, settings.note), (double) off);
    }

    track.addEvent (juce::MidiMessage::endOfTrack(), track.getEndTime());

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    return file;
}

//==============================================================================
// Trigger maps: the hits to open the gate at, read back from a CSV or MIDI file.
namespace
{
juce::String quotedCell (const juce::String& text)
{
    return "\"" + text + "\"";
}

// One CSV line's cells, blanks around them and one pair of double quotes
// (as a spreadsheet writes them) taken off; empty cells stay.
juce::StringArray csvCells (const juce::String& line)
{
    juce::StringArray cells;
    cells.addTokens (line, ",", ""); // empty cells too: "1,,2" has three
    for (auto& cell : cells)
    {
        cell = cell.trim();
        // The length test keeps a lone quote mark, which both starts and ends with one, from
        // passing for a pair. The second trim takes off blanks inside the quotes.
        if (cell.length() >= 2 && cell.startsWithChar ('"') && cell.endsWithChar ('"'))
            cell = cell.substring (1, cell.length() - 1).trim();
    }
    return cells;
}

bool readWholeNumber (const juce::String& text, juce::int64& value)
{
    const auto body = text.startsWithChar ('+') || text.startsWithChar ('-') ? text.substring (1) : text;
    // containsOnly accepts an empty text, hence the separate test, which also refuses a bare sign.
    // Fifteen digits fit 64 bits and stay exact as a double, which the comparison with onset_s
    // needs. Negative numbers pass, so that the caller can report them as lying before the start.
    if (body.isEmpty() || ! body.containsOnly ("0123456789") || body.length() > 15)
        return false;
    value = text.getLargeIntValue();
    return true;
}

// A plain decimal number ("1.25", "-0.5", "3"); its count of decimals tells
// how closely it was written.
bool readDecimal (const juce::String& text, double& value, int& decimals)
{
    const auto body = text.startsWithChar ('+') || text.startsWithChar ('-') ? text.substring (1) : text;
    const auto whole = body.upToFirstOccurrenceOf (".", false, false);
    const auto fraction = body.fromFirstOccurrenceOf (".", false, false);
    // Either side of the point may be empty but not both: "5." and ".5" pass, "." does not. A
    // second point stays in fraction and fails there, and an exponent as in "1e3" is refused for
    // its letter.
    if (body.isEmpty() || body.length() > 20 || ! whole.containsOnly ("0123456789")
        || ! fraction.containsOnly ("0123456789") || (whole.isEmpty() && fraction.isEmpty()))
        return false;
    value = text.getDoubleValue();
    decimals = fraction.length();
    return std::isfinite (value);
}

juce::String secondsText (juce::int64 sample, double sampleRate)
{
    return juce::String ((double) sample / sampleRate, 6) + " s";
}

juce::String endText (juce::int64 numSamples, double sampleRate)
{
    return "the end of IN (" + juce::String (numSamples) + " samples, " + secondsText (numSamples, sampleRate) + ")";
}

void finish (TriggerMap& map)
{
    // unique drops only equal neighbours, so the sort must come first: 300, 100, 300 becomes 100,
    // 300, while map.rows stays at 3.
    std::sort (map.onsets.begin(), map.onsets.end());
    map.onsets.erase (std::unique (map.onsets.begin(), map.onsets.end()), map.onsets.end());
}
} // namespace

juce::Result readTriggerCsv (const juce::String& text, double sampleRate, juce::int64 numSamples, TriggerMap& map)
{
    // Results of an earlier read are dropped. After a failure the map may hold the rows before the
    // bad one, so it is complete only when the result is ok.
    map = {};
    const auto lines = juce::StringArray::fromLines (text);

    int header = 0;
    while (header < lines.size() && lines[header].trim().isEmpty())
        ++header;
    if (header == lines.size())
        return juce::Result::fail ("the file is empty; it needs the header line that --hits writes and a row per hit");

    // Lower case makes the column names match however they are capitalised; indexOf gives -1 for a
    // missing one.
    const auto names = csvCells (lines[header].toLowerCase());
    const auto sampleColumn = names.indexOf ("onset_sample");
    const auto secondsColumn = names.indexOf ("onset_s");
    if (sampleColumn < 0 && secondsColumn < 0)
        return juce::Result::fail ("line " + juce::String (header + 1) + " must be the header that --hits writes "
                                   "(index,onset_s,onset_sample,...), with an onset_sample or an onset_s column");

    for (int i = header + 1; i < lines.size(); ++i)
    {
        if (lines[i].trim().isEmpty())
            continue;

        // Blank lines are skipped but still counted, so i + 1 is the line number a text editor
        // shows.
        const auto where = "line " + juce::String (i + 1) + ": ";
        const auto cells = csvCells (lines[i]);
        // A row shorter than the header counts as having empty cells, because StringArray's []
        // gives an empty string past its end.
        const auto sampleCell = sampleColumn >= 0 ? cells[sampleColumn] : juce::String();
        const auto secondsCell = secondsColumn >= 0 ? cells[secondsColumn] : juce::String();

        juce::int64 sample = 0;
        double seconds = 0.0;
        int decimals = 0;
        const bool hasSample = sampleCell.isNotEmpty();
        const bool hasSeconds = secondsCell.isNotEmpty();

        if (! hasSample && ! hasSeconds)
            return juce::Result::fail (where + "no onset (" + (sampleColumn >= 0 && secondsColumn >= 0 ? "onset_sample and onset_s are"
                                                               : sampleColumn >= 0 ? "onset_sample is" : "onset_s is")
                                       + " empty)");
        // A filled cell must be readable even when the other column alone would give the onset.
        if (hasSample && ! readWholeNumber (sampleCell, sample))
            return juce::Result::fail (where + "onset_sample " + quotedCell (sampleCell) + " is not a whole number of samples");
        if (hasSeconds && ! readDecimal (secondsCell, seconds, decimals))
            return juce::Result::fail (where + "onset_s " + quotedCell (secondsCell) + " is not a number of seconds");

        if (hasSample && hasSeconds)
        {
            // As written to that many decimals, the two name the same time.
            const auto tolerance = 0.5 * std::pow (10.0, -decimals) + 1.0e-9;
            // Sample 12345 at 48 kHz is 0.2571875 s, which six decimals miss by exactly half a
            // unit; the extra 1e-9 lets it pass despite floating-point error. An edited "0.26"
            // passes too (within 0.005), but "0.25" is 0.0072 off and fails.
            if (std::abs (seconds - (double) sample / sampleRate) > tolerance)
                return juce::Result::fail (where + "onset_s " + secondsCell + " and onset_sample " + sampleCell + " ("
                                           + secondsText (sample, sampleRate) + ") disagree; change one and empty the other");
        }
        else if (hasSeconds)
        {
            // 0.257188 s at 48 kHz is 12345.02 samples, so the onset is sample 12345.
            sample = (juce::int64) std::llround (seconds * sampleRate);
        }

        if (sample < 0)
            return juce::Result::fail (where + "the onset " + (hasSample ? sampleCell : secondsCell + " s")
                                       + " lies before the start of IN");
        // numSamples itself is already outside: with 48000 samples the last possible onset is
        // 47999.
        if (sample >= numSamples)
            return juce::Result::fail (where + "the onset at sample " + juce::String (sample) + " ("
                                       + secondsText (sample, sampleRate) + ") lies beyond " + endText (numSamples, sampleRate));

        map.onsets.push_back (sample);
        ++map.rows;
    }

    if (map.rows == 0)
        return juce::Result::fail ("it holds no hits, only its header line");

    finish (map);
    return juce::Result::ok();
}

juce::Result readTriggerMidi (const juce::MidiFile& source, int note, double sampleRate, juce::int64 numSamples,
                              TriggerMap& map)
{
    map = {};
    juce::MidiFile file (source);
    // Must come before any time stamp is read, as getTimeStamp gives ticks until then and seconds
    // afterwards. It changes the file in place, hence the copy of source.
    file.convertTimestampTicksToSeconds(); // through the file's own tempo map

    juce::Array<int> otherNotes;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto* track = file.getTrack (t);
        for (int e = 0; e < track->getNumEvents(); ++e)
        {
            const auto& m = track->getEventPointer (e)->message;
            if (! m.isNoteOn()) // a note-on at velocity 0 is a note-off
                continue;
            if (m.getNoteNumber() != note)
            {
                otherNotes.addIfNotAlreadyThere (m.getNoteNumber());
                continue;
            }

            const auto sample = (juce::int64) std::llround (m.getTimeStamp() * sampleRate);
            // One matching note too late fails the whole map instead of being dropped from it.
            if (sample >= numSamples)
                return juce::Result::fail ("the note-on of " + midi::noteText (note) + " at "
                                           + juce::String (m.getTimeStamp(), 6) + " s lies beyond "
                                           + endText (numSamples, sampleRate));
            map.onsets.push_back (std::max<juce::int64> (0, sample));
            ++map.rows;
        }
    }

    if (map.rows == 0)
    {
        otherNotes.sort();
        juce::StringArray others;
        for (const auto n : otherNotes)
            others.add (midi::noteText (n));
        return juce::Result::fail ("it holds no note-on of note " + midi::noteText (note) + " (--note)"
                                   + (others.isEmpty() ? juce::String ("; it holds no notes at all")
                                                       : "; its notes are " + others.joinIntoString (", ")));
    }

    // The tracks were read one after another, so the onsets of several tracks are in time order
    // only after this.
    finish (map);
    return juce::Result::ok();
}

juce::Result readTriggerMap (const juce::File& file, int note, double sampleRate, juce::int64 numSamples, TriggerMap& map)
{
    const auto prefix = "--trigger " + file.getFullPathName() + ": ";
    // Tested before existsAsFile, which is false for a folder too and would lead to the wrong
    // message.
    if (file.isDirectory())
        return juce::Result::fail (prefix + "it is a folder");
    if (! file.existsAsFile())
        return juce::Result::fail (prefix + "no such file");

    const auto ext = file.getFileExtension().toLowerCase();
    juce::Result read = juce::Result::ok();
    // Every other extension is read as CSV, where note plays no part.
    if (ext == ".mid" || ext == ".midi")
    {
        juce::MidiFile midiFile;
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return juce::Result::fail (prefix + "cannot read it: " + in.getStatus().getErrorMessage());
        if (! midiFile.readFrom (in))
            return juce::Result::fail (prefix + "not a Standard MIDI File");
        read = readTriggerMidi (midiFile, note, sampleRate, numSamples, map);
    }
    else
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return juce::Result::fail (prefix + "cannot read it: " + in.getStatus().getErrorMessage());
        read = readTriggerCsv (in.readEntireStreamAsString(), sampleRate, numSamples, map);
    }

    // The readers' messages do not name the file; the option and path are put in front here, for
    // both formats alike.
    return read.wasOk() ? read : juce::Result::fail (prefix + read.getErrorMessage());
}

} // namespace korvane::render
