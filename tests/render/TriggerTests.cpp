// korvane-render --trigger: the gate opened at the hits of a map (CSV or
// MIDI) instead of from the detector. The map readers on their own, the built
// tool's refusals, a round trip through --hits, a MIDI file with a tempo
// change, and the loud-hats top track triggered from its true stroke times.

#include "HitMap.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace rendertest;
namespace render = korvane::render;

namespace
{
constexpr double rate = 48000.0;

juce::StringArray toArgs (const std::vector<const char*>& args)
{
    juce::StringArray result;
    for (auto* a : args)
        result.add (a);
    return result;
}

// The onsets (in samples) of a CSV that --hits wrote.
std::vector<juce::int64> csvOnsets (const juce::File& file)
{
    std::vector<juce::int64> onsets;
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    EXPECT_EQ (lines[0], "index,onset_s,onset_sample,detector_dbfs,peak_dbfs,velocity");
    for (int i = 1; i < lines.size(); ++i)
        onsets.push_back (juce::StringArray::fromTokens (lines[i], ",", "")[2].getLargeIntValue());
    return onsets;
}

// The CSV's columns after the onset's: peak and velocity, as text.
juce::StringArray csvPeaksAndVelocities (const juce::File& file)
{
    juce::StringArray rows;
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto f = juce::StringArray::fromTokens (lines[i], ",", "");
        rows.add (f[4] + "," + f[5]);
    }
    return rows;
}

void writeMidi (const juce::File& file, juce::MidiFile& midi)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (midi.writeTo (out, 1));
}

// A format 1 file at 960 ticks per quarter: a tempo track and a note track.
juce::MidiFile midiWith (const std::vector<std::pair<double, int>>& tempos, // tick, microseconds per quarter
                         const std::vector<std::tuple<double, int, int, int>>& notes) // tick, channel, note, velocity
{
    juce::MidiMessageSequence tempoTrack, noteTrack;
    for (const auto& [tick, us] : tempos)
        tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (us), tick);
    for (const auto& [tick, channel, note, velocity] : notes)
    {
        noteTrack.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), tick);
        noteTrack.addEvent (juce::MidiMessage::noteOff (channel, note), tick + 10);
    }
    noteTrack.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (tempoTrack);
    midi.addTrack (noteTrack);
    return midi;
}

juce::int64 peakIndexFrom (const juce::AudioBuffer<float>& audio, juce::int64 from, juce::int64 count, float& peak)
{
    peak = 0.0f;
    juce::int64 at = from;
    for (auto i = std::max<juce::int64> (0, from); i < std::min<juce::int64> (audio.getNumSamples(), from + count); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (std::abs (audio.getSample (ch, (int) i)) > peak)
            {
                peak = std::abs (audio.getSample (ch, (int) i));
                at = i;
            }
    return at;
}

float peakOver (const juce::AudioBuffer<float>& audio, juce::int64 from, juce::int64 count)
{
    float peak = 0.0f;
    peakIndexFrom (audio, from, count, peak);
    return peak;
}
} // namespace

//==============================================================================
// The readers alone: what a CSV row means, and what a MIDI file gives.
TEST (TriggerMap, CsvTakesOnsetSampleOrOnsetSecondsWhereItIsEmpty)
{
    render::TriggerMap map;
    const auto csv = "index,onset_s,onset_sample,detector_dbfs,peak_dbfs,velocity\n"
                     "1,0.100000,4800,-20.00,-6.00,100\n"
                     "\n"
                     "3,,12000,,,\n"       // seconds left out
                     "2,0.2,\n"            // an added hit: seconds only
                     "4,\"0.300000\",\"14400\"\r\n" // quoted, as a spreadsheet saves it
                     "5,0.100000,4800,-20.00,-6.00,100\n"; // the same hit twice
    ASSERT_TRUE (render::readTriggerCsv (csv, rate, 48000, map).wasOk());
    EXPECT_EQ (map.rows, 5);
    EXPECT_EQ (map.onsets, (std::vector<juce::int64> { 4800, 9600, 12000, 14400 }));

    // Only the onset columns count, in whatever order they come.
    ASSERT_TRUE (render::readTriggerCsv ("onset_sample\n100\n0\n47999\n", rate, 48000, map).wasOk());
    EXPECT_EQ (map.onsets, (std::vector<juce::int64> { 0, 100, 47999 }));
    ASSERT_TRUE (render::readTriggerCsv ("velocity,onset_s\n90,0.5\n", rate, 48000, map).wasOk());
    EXPECT_EQ (map.onsets, (std::vector<juce::int64> { 24000 }));

    // Both given: they agree to the decimals written (0.1 is 4800 +- 2400 samples here).
    EXPECT_TRUE (render::readTriggerCsv ("onset_s,onset_sample\n0.1,5000\n", rate, 48000, map).wasOk());
    EXPECT_EQ (map.onsets, (std::vector<juce::int64> { 5000 }));
    EXPECT_TRUE (render::readTriggerCsv ("onset_s,onset_sample\n0.104167,5000\n", rate, 48000, map).wasOk());
    EXPECT_TRUE (render::readTriggerCsv ("onset_s,onset_sample\n0.104170,5000\n", rate, 48000, map).failed());
}

struct CsvRefusal
{
    const char* name;
    const char* csv;
    const char* messagePart;

    friend void PrintTo (const CsvRefusal& c, std::ostream* os) { *os << c.name; }
};

class RefusedTriggerCsv : public ::testing::TestWithParam<CsvRefusal> {};

TEST_P (RefusedTriggerCsv, NamesTheLineAndWhatIsWrong)
{
    render::TriggerMap map;
    const auto read = render::readTriggerCsv (GetParam().csv, rate, 48000, map);
    ASSERT_TRUE (read.failed());
    EXPECT_TRUE (read.getErrorMessage().contains (GetParam().messagePart)) << read.getErrorMessage();
    EXPECT_EQ (read.getErrorMessage().indexOfChar ('\n'), -1);
}

INSTANTIATE_TEST_SUITE_P (Rows, RefusedTriggerCsv, ::testing::Values (
    CsvRefusal { "Empty", "", "is empty" },
    CsvRefusal { "OnlyBlankLines", "\n\n", "is empty" },
    CsvRefusal { "NoHeader", "1,0.100000,4800\n", "line 1 must be the header" },
    CsvRefusal { "OnlyTheHeader", "index,onset_s,onset_sample\n", "no hits" },
    CsvRefusal { "NoOnsetInTheRow", "index,onset_s,onset_sample\n1,0.1,4800\n2,,\n", "line 3: no onset" },
    CsvRefusal { "ShortRow", "index,onset_s,onset_sample\n1\n", "line 2: no onset" },
    CsvRefusal { "SampleNotANumber", "index,onset_s,onset_sample\n1,,48k\n", "onset_sample \"48k\" is not a whole number" },
    CsvRefusal { "SampleWithDecimals", "index,onset_s,onset_sample\n1,,4800.5\n", "is not a whole number" },
    CsvRefusal { "SecondsNotANumber", "index,onset_s\n1,soon\n", "onset_s \"soon\" is not a number of seconds" },
    CsvRefusal { "SecondsWithAComma", "index,onset_s\n1,\"0,5\"\n", "is not a number of seconds" },
    CsvRefusal { "SecondsInExponentForm", "index,onset_s\n1,1e-1\n", "is not a number of seconds" },
    CsvRefusal { "SampleBeyondTheFile", "index,onset_s,onset_sample\n1,,48000\n", "beyond the end of IN (48000 samples" },
    CsvRefusal { "SecondsBeyondTheFile", "index,onset_s\n1,1.5\n", "beyond the end of IN" },
    CsvRefusal { "NegativeSample", "index,onset_s,onset_sample\n1,,-1\n", "before the start of IN" },
    CsvRefusal { "NegativeSeconds", "index,onset_s\n1,-0.1\n", "before the start of IN" },
    CsvRefusal { "ColumnsDisagree", "index,onset_s,onset_sample\n1,0.500000,4800\n", "disagree" }),
    [] (const auto& param) { return std::string (param.param.name); });

TEST (TriggerMap, MidiGivesEveryNoteOnOfTheNoteAtTheFilesTempoMap)
{
    // 120 bpm for the first two quarters (1 s), then 60 bpm: a quarter is 0.5 s, then 1 s.
    const auto midi = midiWith ({ { 0.0, 500000 }, { 1920.0, 1000000 } },
                                { { 960.0, 10, 38, 100 }, { 1920.0, 1, 38, 20 }, { 2400.0, 10, 42, 90 },
                                  { 2880.0, 16, 38, 127 }, { 3360.0, 10, 38, 0 } /* velocity 0: a note-off */ });
    render::TriggerMap map;
    ASSERT_TRUE (render::readTriggerMidi (midi, 38, rate, 200000, map).wasOk());
    EXPECT_EQ (map.onsets, (std::vector<juce::int64> { 24000, 48000, 96000 }));
    ASSERT_TRUE (render::readTriggerMidi (midi, 42, rate, 200000, map).wasOk());
    EXPECT_EQ (map.onsets, (std::vector<juce::int64> { 72000 })); // 1 s + half a quarter at 60 bpm

    const auto missing = render::readTriggerMidi (midi, 36, rate, 200000, map);
    ASSERT_TRUE (missing.failed());
    EXPECT_EQ (missing.getErrorMessage(), "it holds no note-on of note 36 (C1) (--note); its notes are 38 (D1), 42 (F#1)");

    const auto beyond = render::readTriggerMidi (midi, 38, rate, 96000, map);
    ASSERT_TRUE (beyond.failed());
    EXPECT_TRUE (beyond.getErrorMessage().contains ("at 2.000000 s lies beyond the end of IN")) << beyond.getErrorMessage();
}

//==============================================================================
class Trigger : public ::testing::Test
{
protected:
    TempDir dir;
};

// Refused maps and options: exit status 2, one line, nothing written.
using TriggerRefusal = RefusedCommand;

class RefusedTrigger : public Trigger, public ::testing::WithParamInterface<TriggerRefusal>
{
protected:
    void SetUp() override
    {
        writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 9600, rate, { 0.05, 0.15 }, 0.5f), rate, 24); // 0.2 s
        dir.file ("good.csv").replaceWithText ("index,onset_s,onset_sample\n1,0.050000,2400\n");
        dir.file ("no-onset.csv").replaceWithText ("index,onset_s,onset_sample\n1,0.050000,2400\n2,,\n");
        dir.file ("words.csv").replaceWithText ("index,onset_s,onset_sample\n1,late,\n");
        dir.file ("beyond.csv").replaceWithText ("index,onset_s,onset_sample\n1,0.050000,2400\n2,0.250000,12000\n");
        dir.file ("beyond-seconds.csv").replaceWithText ("index,onset_s\n1,0.2\n");
        dir.file ("header.csv").replaceWithText ("index,onset_s,onset_sample,detector_dbfs,peak_dbfs,velocity\n");
        dir.file ("not-midi.mid").replaceWithText ("index,onset_s\n1,0.05\n");
        dir.file ("maps.csv").createDirectory();
        auto kick = midiWith ({ { 0.0, 500000 } }, { { 96.0, 10, 36, 100 } });
        writeMidi (dir.file ("kick.mid"), kick);
        auto late = midiWith ({ { 0.0, 500000 } }, { { 96.0, 10, 38, 100 }, { 960.0, 10, 38, 100 } }); // 0.05 s, 0.5 s
        writeMidi (dir.file ("late.mid"), late);
        auto empty = midiWith ({ { 0.0, 500000 } }, {});
        writeMidi (dir.file ("empty.mid"), empty);
    }
};

TEST_P (RefusedTrigger, GivesStatusTwoOneLineAndWritesNothing)
{
    const auto& c = GetParam();
    const auto before = dir.listing();

    const auto run = runTool (toArgs (c.args), dir.path());

    expectRefused (run, c, before, dir.listing());
}

INSTANTIATE_TEST_SUITE_P (Cases, RefusedTrigger, ::testing::Values (
    TriggerRefusal { "RowWithoutOnset", { "in.wav", "out.wav", "--trigger", "no-onset.csv", "--hits", "h.csv" }, "no-onset.csv: line 3: no onset" },
    TriggerRefusal { "NonNumericOnset", { "in.wav", "out.wav", "--trigger", "words.csv", "--hits", "h.mid" }, "onset_s \"late\" is not a number" },
    TriggerRefusal { "OnsetBeyondTheFile", { "in.wav", "out.wav", "--trigger", "beyond.csv", "--plot", "p.png" }, "line 3: the onset at sample 12000" },
    TriggerRefusal { "SecondsAtTheEnd", { "in.wav", "out.wav", "--trigger", "beyond-seconds.csv" }, "beyond the end of IN (9600 samples" },
    TriggerRefusal { "OnlyTheHeader", { "in.wav", "out.wav", "--trigger", "header.csv" }, "holds no hits" },
    TriggerRefusal { "MidiWithoutTheNote", { "in.wav", "out.wav", "--trigger", "kick.mid" }, "no note-on of note 38 (D1)" },
    TriggerRefusal { "MidiWithoutTheNoteAsked", { "in.wav", "out.wav", "--trigger", "late.mid", "--note", "36" }, "no note-on of note 36 (C1)" },
    TriggerRefusal { "MidiWithoutNotes", { "in.wav", "out.wav", "--trigger", "empty.mid" }, "holds no notes at all" },
    TriggerRefusal { "MidiNoteBeyondTheFile", { "in.wav", "out.wav", "--trigger", "late.mid", "--hits", "h.csv" }, "at 0.500000 s lies beyond" },
    TriggerRefusal { "NotAMidiFile", { "in.wav", "out.wav", "--trigger", "not-midi.mid" }, "not a Standard MIDI File" },
    TriggerRefusal { "MapMissing", { "in.wav", "out.wav", "--trigger", "none.csv" }, "none.csv: no such file" },
    TriggerRefusal { "MapIsAFolder", { "in.wav", "out.wav", "--trigger", "maps.csv" }, "it is a folder" },
    TriggerRefusal { "MapNeitherCsvNorMidi", { "in.wav", "out.wav", "--trigger", "hits.txt" }, "--trigger takes a hit map" },
    TriggerRefusal { "MapWithoutName", { "in.wav", "out.wav", "--trigger" }, "--trigger needs a hit map" },
    TriggerRefusal { "TheWordMidi", { "in.wav", "out.wav", "--trigger", "MIDI" }, "--trigger MIDI needs notes" },
    TriggerRefusal { "TwoMaps", { "in.wav", "out.wav", "--trigger", "good.csv", "--trigger", "kick.mid" }, "given twice" },
    TriggerRefusal { "InABatch", { "--out-dir", "batch", "--trigger", "good.csv", "in.wav" }, "cannot go with --out-dir" },
    TriggerRefusal { "HitsOverwriteTheMap", { "in.wav", "out.wav", "--trigger", "good.csv", "--hits", "./good.csv" }, "must not overwrite the --trigger map" }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// The notes open the gate on their own samples of IN, whatever the block size;
// before the first the gate stays shut, and with "--trigger Audio" (the
// parameter's default) nothing changes.
TEST_F (Trigger, NotesOpenTheGateOnTheirSamplesInEveryBlockSize)
{
    // Bursts the detector would take at -30 dB; the map asks for two of them and one place without a burst.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 48000, rate, { 0.1, 0.4, 0.7 }, 0.5f, 0.002f), rate, 24);
    dir.file ("map.csv").replaceWithText ("index,onset_s,onset_sample\n1,,4800\n2,0.55,\n3,0.700000,33600\n");

    const auto reference = runTool ({ "in.wav", "ref.wav", "--trigger", "map.csv", "--hits", "ref.csv", "--threshold", "-30",
                                      "--float" }, dir.path());
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    EXPECT_EQ (summaryValue (reference.out, "trigger"), dir.file ("map.csv").getFullPathName() + " (3 hits)");
    EXPECT_TRUE (summaryValue (reference.out, "settings").contains ("trigger MIDI")) << reference.out;
    EXPECT_EQ (csvOnsets (dir.file ("ref.csv")), (std::vector<juce::int64> { 4800, 26400, 33600 }));

    const auto in = readAudio (dir.file ("in.wav")).samples;
    const auto out = readAudio (dir.file ("ref.wav")).samples;
    EXPECT_EQ (peakOver (out, 0, 4800 - 480), 0.0f) << "shut until the first note";
    EXPECT_EQ (peakOver (out, 19200 - 2000, 4000), 0.0f) << "the burst at 0.4 s is not in the map";
    for (const int onset : { 4800, 26400, 33600 })
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (out.getSample (ch, onset), in.getSample (ch, onset)) << "fully open at " << onset;

    for (const auto* block : { "1", "7", "441", "8192" })
    {
        SCOPED_TRACE (block);
        const auto run = runTool ({ "in.wav", "b.wav", "--trigger", "map.csv", "--hits", "b.csv", "--threshold", "-30",
                                    "--float", "--block", block }, dir.path());
        ASSERT_EQ (run.exitCode, 0) << run.err;
        juce::MemoryBlock a, b;
        dir.file ("ref.wav").loadFileAsData (a);
        dir.file ("b.wav").loadFileAsData (b);
        EXPECT_TRUE (a == b);
        EXPECT_EQ (dir.file ("b.csv").loadFileAsString(), dir.file ("ref.csv").loadFileAsString());
    }

    // --trigger Audio is the parameter, at its default; --midi On adds no note the gate would hear.
    const auto plain = runTool ({ "in.wav", "plain.wav", "--threshold", "-30", "--float" }, dir.path());
    const auto audio = runTool ({ "in.wav", "audio.wav", "--threshold", "-30", "--float", "--trigger", "Audio", "--midi", "On" },
                                dir.path());
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (audio.exitCode, 0) << audio.err;
    juce::MemoryBlock p, q;
    dir.file ("plain.wav").loadFileAsData (p);
    dir.file ("audio.wav").loadFileAsData (q);
    EXPECT_TRUE (p == q);
    const auto midiOn = runTool ({ "in.wav", "on.wav", "--trigger", "map.csv", "--threshold", "-30", "--float", "--midi", "on" },
                                 dir.path());
    ASSERT_EQ (midiOn.exitCode, 0) << midiOn.err;
    dir.file ("on.wav").loadFileAsData (q);
    dir.file ("ref.wav").loadFileAsData (p);
    EXPECT_TRUE (p == q) << "the notes passed through must not come back in";
}

// A note inside the gate's open time opens nothing, as a detected onset there
// would not; the summary says how many did not.
TEST_F (Trigger, ANoteWhileTheGateIsOpenOpensNothingAndTheSummarySaysSo)
{
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 48000, rate, { 0.1, 0.5 }, 0.5f), rate, 24);
    dir.file ("map.csv").replaceWithText ("index,onset_s\n1,0.1\n2,0.13\n3,0.5\n"); // 30 ms apart, open time 80 ms
    const auto run = runTool ({ "in.wav", "out.wav", "--trigger", "map.csv", "--hits", "h.csv" }, dir.path());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (csvOnsets (dir.file ("h.csv")), (std::vector<juce::int64> { 4800, 24000 }));
    EXPECT_TRUE (summaryValue (run.out, "trigger").endsWith (
        "(3 hits; 1 came while the gate was open or held off and opened nothing)")) << run.out;
}

// A MIDI file whose tempo changes: every note opens the gate on its own time.
TEST_F (Trigger, MidiFileWithATempoChangeOpensTheGateAtEachNoteAsTheTempoMapPlacesIt)
{
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 3 * 48000, rate, {}, 0.5f, 0.01f), rate, 24);
    // 120 bpm, then 60 bpm from the second beat; then 240 bpm from 2 s (tick 2880).
    auto midi = midiWith ({ { 0.0, 500000 }, { 1920.0, 1000000 }, { 2880.0, 250000 } },
                          { { 480.0, 10, 38, 100 },   // 0.25 s
                            { 1920.0, 1, 38, 100 },   // 1.0 s, another channel
                            { 2400.0, 10, 42, 100 },  // a hi-hat at 1.5 s: not the trigger note
                            { 2880.0, 10, 38, 100 },  // 2.0 s
                            { 3840.0, 10, 38, 100 } }); // a quarter at 240 bpm later: 2.25 s
    writeMidi (dir.file ("cues.mid"), midi);

    const auto run = runTool ({ "in.wav", "out.wav", "--trigger", "cues.mid", "--hits", "h.csv", "--open", "50" }, dir.path());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (csvOnsets (dir.file ("h.csv")), (std::vector<juce::int64> { 12000, 48000, 96000, 108000 }));

    const auto out = readAudio (dir.file ("out.wav")).samples;
    EXPECT_GT (peakOver (out, 48000, 480), 0.005f) << "open at the note on another channel";
    EXPECT_EQ (peakOver (out, 72000 - 2400, 4800), 0.0f) << "shut around the hi-hat's note";

    const auto hats = runTool ({ "in.wav", "--trigger", "cues.mid", "--hits", "hats.csv", "--note", "F#1" }, dir.path());
    ASSERT_EQ (hats.exitCode, 0) << hats.err;
    EXPECT_EQ (csvOnsets (dir.file ("hats.csv")), (std::vector<juce::int64> { 72000 }));
}

//==============================================================================
// The demo's snare track: the map --hits writes, fed back with --trigger,
// opens the gate on the same hits, and the map written then is the same.
TEST_F (Trigger, RoundTripThroughTheHitMapKeepsEveryOnset)
{
    const juce::File track (KORVANE_DEMO_TRACK);
    ASSERT_TRUE (track.existsAsFile());
    const juce::StringArray settings { "--threshold", "-26 dB", "--hpf", "250 Hz", "--open", "110 ms", "--release", "60 ms",
                                       "--depth", "100%", "--tail", "on" };

    auto first = juce::StringArray { track.getFullPathName(), "--hits", "a.csv", "--hits", "a.mid", "--bpm", "92" };
    first.addArray (settings);
    const auto mapped = runTool (first, dir.path());
    ASSERT_EQ (mapped.exitCode, 0) << mapped.err;
    const auto onsets = csvOnsets (dir.file ("a.csv"));
    ASSERT_EQ (onsets.size(), 50u);

    auto again = juce::StringArray { track.getFullPathName(), "--trigger", "a.csv", "--hits", "b.csv", "--hits", "b.mid",
                                     "--bpm", "92" };
    again.addArray (settings);
    const auto triggered = runTool (again, dir.path());
    ASSERT_EQ (triggered.exitCode, 0) << triggered.err;
    EXPECT_EQ (summaryValue (triggered.out, "trigger"), dir.file ("a.csv").getFullPathName() + " (50 hits)");
    EXPECT_EQ (csvOnsets (dir.file ("b.csv")), onsets);
    EXPECT_EQ (csvPeaksAndVelocities (dir.file ("b.csv")), csvPeaksAndVelocities (dir.file ("a.csv")));
    juce::MemoryBlock a, b;
    dir.file ("a.mid").loadFileAsData (a);
    dir.file ("b.mid").loadFileAsData (b);
    EXPECT_TRUE (a == b) << "the same notes";

    // From the MIDI map: the same hits to within half a tick at 92 bpm (15 samples).
    auto fromMidi = juce::StringArray { track.getFullPathName(), "--trigger", "a.mid", "--hits", "c.csv" };
    fromMidi.addArray (settings);
    const auto midiRun = runTool (fromMidi, dir.path());
    ASSERT_EQ (midiRun.exitCode, 0) << midiRun.err;
    const auto fromNotes = csvOnsets (dir.file ("c.csv"));
    ASSERT_EQ (fromNotes.size(), onsets.size());
    for (size_t k = 0; k < onsets.size(); ++k)
        EXPECT_LE (std::abs (fromNotes[k] - onsets[k]), 15) << "hit " << k;
}

//==============================================================================
// The keyed demo's top track, with no key: its hi-hat bleed is as loud as the
// ghost notes, so that no threshold both keeps every ghost note and cuts the
// hats. Triggered from the generator's cue list, the true stroke times, with
// the demo's gate settings:
// - every stroke keeps its attack: the output's peak over the first 5 ms from
//   the cue is within 0.5 dB of the input's;
// - every hat between strokes (its first 20 ms after the gate has closed on
//   the previous stroke, open time plus release plus 3 ms, and before the
//   next stroke) is at least 20 dB down on the input over those 20 ms.
TEST_F (Trigger, LoudHatsTopTrackFromItsStrokeTimesKeepsEveryGhostAttackAndCutsTheHats)
{
    const juce::File track (KORVANE_LOUD_HATS_TRACK), cueFile (KORVANE_LOUD_HATS_CUES);
    ASSERT_TRUE (track.existsAsFile());

    struct Cue { double seconds; juce::String kind; };
    std::vector<Cue> cues;
    for (const auto& line : juce::StringArray::fromLines (cueFile.loadFileAsString().trim()))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", ""); // time, kind, where its audio starts
        cues.push_back ({ fields[0].getDoubleValue(), fields[1] });
    }

    // The map as a user would type it from the cue list: seconds only.
    juce::String csv = "index,onset_s\n";
    std::vector<double> strokes;
    for (const auto& cue : cues)
        if (cue.kind == "snare" || cue.kind == "ghost")
        {
            strokes.push_back (cue.seconds);
            csv << (int) strokes.size() << "," << juce::String (cue.seconds, 4) << "\n";
        }
    ASSERT_EQ (strokes.size(), 50u);
    dir.file ("strokes.csv").replaceWithText (csv);

    constexpr double openMs = 110.0, releaseMs = 60.0;
    const auto run = runTool ({ track.getFullPathName(), "out.wav", "--trigger", "strokes.csv", "--open", "110 ms",
                                "--release", "60 ms", "--depth", "100%", "--tail", "on", "--float" },
                              dir.path());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (summaryValue (run.out, "trigger").endsWith ("(50 hits)")) << run.out;

    const auto input = readAudio (track);
    const auto output = readAudio (dir.file ("out.wav"));
    const auto sr = input.sampleRate;
    const auto attack = (juce::int64) std::lround (0.005 * sr);

    double worstGhost = 0.0, worstBackbeat = 0.0;
    for (size_t k = 0; k < cues.size(); ++k)
    {
        const auto& cue = cues[k];
        if (cue.kind != "snare" && cue.kind != "ghost")
            continue;
        const auto at = (juce::int64) std::lround (cue.seconds * sr);
        const auto in = peakOver (input.samples, at, attack), out = peakOver (output.samples, at, attack);
        ASSERT_GT (in, 0.0f);
        const auto change = 20.0 * std::log10 ((double) out / (double) in);
        EXPECT_LE (std::abs (change), 0.5) << cue.kind << " at " << cue.seconds << " s";
        auto& worst = cue.kind == "ghost" ? worstGhost : worstBackbeat;
        worst = std::max (worst, std::abs (change));
    }

    const auto closedAfter = (openMs + releaseMs + 3.0) * 0.001;
    const auto window = (juce::int64) std::lround (0.020 * sr);
    int hatsBetween = 0;
    double leastCut = 1000.0;
    for (const auto& cue : cues)
    {
        if (cue.kind != "hat")
            continue;
        const auto previous = std::find_if (strokes.rbegin(), strokes.rend(), [&] (double s) { return s <= cue.seconds; });
        const auto next = std::find_if (strokes.begin(), strokes.end(), [&] (double s) { return s > cue.seconds; });
        if (previous != strokes.rend() && cue.seconds - *previous < closedAfter)
            continue; // the gate is still open on the stroke before
        if (next != strokes.end() && *next - cue.seconds < 0.021)
            continue; // a stroke opens it within the window

        ++hatsBetween;
        const auto at = (juce::int64) std::lround (cue.seconds * sr);
        const auto in = peakOver (input.samples, at, window), out = peakOver (output.samples, at, window);
        ASSERT_GT (in, 0.0f);
        const auto cut = out > 0.0f ? 20.0 * std::log10 ((double) in / (double) out) : 1000.0;
        EXPECT_GE (cut, 20.0) << "hat at " << cue.seconds << " s";
        leastCut = std::min (leastCut, cut);
    }
    EXPECT_GE (hatsBetween, 15);

    std::cout << "[ loud hats ] worst attack change: ghost notes " << worstGhost << " dB, backbeats " << worstBackbeat
              << " dB; " << hatsBetween << " hats between strokes, the least cut " << leastCut << " dB\n";
}
