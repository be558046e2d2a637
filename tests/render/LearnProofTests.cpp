// korvane-render --learn on drum tracks made from a sampled kit: what it
// learns must keep every stroke's attack and cut the bleed between strokes,
// at the track's own level and 12 dB lower; where the level cannot tell hits
// from bleed it must say so and change nothing.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace rendertest;

namespace
{
// One row of a cue file without its first column. The time stays in seconds and is turned into a
// sample index only once the audio file's rate is known.
struct Cue
{
    double seconds; // where the sample's own audio starts
    juce::String kind;
};

// Rows keep the file's order, and the stroke searches below rely on that order being ascending in
// time. A row with fewer than three fields is skipped without a word, and an unreadable file gives
// no cues, so the tests check how many cues they judged.
std::vector<Cue> readCues (const juce::File& file)
{
    std::vector<Cue> cues;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString().trim()))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", ""); // time, kind, where its audio starts
        // The third field counts, not the first: the peak windows are as short as 5 ms, so they
        // must begin where the sample is really heard.
        if (fields.size() >= 3)
            cues.push_back ({ fields[2].getDoubleValue(), fields[1] });
    }
    return cues;
}

// Largest absolute sample over all channels in the half-open range from `from` to `from + count`,
// clipped to the buffer. Silence or a range outside the buffer gives 0, which callers must handle
// before they divide or take a logarithm.
float peakOf (const juce::AudioBuffer<float>& audio, juce::int64 from, juce::int64 count)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (auto i = std::max<juce::int64> (0, from); i < std::min<juce::int64> (audio.getNumSamples(), from + count); ++i)
            peak = std::max (peak, std::abs (audio.getSample (ch, (int) i)));
    return peak;
}

// Filled by position in the list at the end of the suite, so a field moved here must be moved in
// every row there too.
struct Track
{
    const char* name;
    const char* file;
    const char* cues;
    const char* preset;
    double closedAfterMs; // open time, release and the soft tail's ring, when the gate has shut
    bool ownDrumIsSnare;  // the snare track's strokes are "snare" and "ghost"; on the others a snare is bleed

    bool isStroke (const juce::String& kind) const
    {
        // Whatever is not a stroke is measured as bleed, so a kind missing here would be expected
        // to vanish from the output.
        return ownDrumIsSnare ? (kind == "snare" || kind == "ghost") : kind == "hit";
    }
};

// GoogleTest builds a new fixture for each track, so each run starts in an empty folder and cannot
// read an earlier out.wav.
class LearnProof : public ::testing::TestWithParam<Track>
{
protected:
    TempDir dir;
};
} // namespace

TEST_P (LearnProof, KeepsEveryAttackAndCutsTheBleedBetweenStrokes)
{
    const auto& track = GetParam();
    const juce::File input (track.file);
    ASSERT_TRUE (input.existsAsFile()) << track.file;
    const auto cues = readCues (juce::File (track.cues));

    // The tool runs inside the temp folder, so the input needs its full path while out.wav lands
    // in the folder.
    const auto run = runTool ({ input.getFullPathName(), "out.wav", "--preset", track.preset, "--learn", "--float" }, dir.path());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto learned = summaryValue (run.out, "learn");
    // Exit status 0 is not enough: a run that finds hits and bleed overlapping also ends with 0,
    // and the measurements below would then describe the plain preset.
    ASSERT_TRUE (learned.startsWith ("Learned: threshold")) << run.out;

    const auto in = readAudio (input);
    const auto out = readAudio (dir.file ("out.wav"));
    const auto sr = in.sampleRate;
    // At 48 kHz the attack is 240 samples and the bleed window 960.
    const auto attack = (juce::int64) std::lround (0.005 * sr);
    const auto window = (juce::int64) std::lround (0.020 * sr);

    std::vector<double> strokes;
    for (const auto& cue : cues)
        if (track.isStroke (cue.kind))
            strokes.push_back (cue.seconds);
    // Without this a missing cue file would leave both loops with nothing to judge.
    ASSERT_GE (strokes.size(), 10u);

    double worstAttack = 0.0;
    int kept = 0;
    for (const auto s : strokes)
    {
        // The same index is used in both files, so a delay in the output would show up as a
        // changed attack.
        const auto at = (juce::int64) std::lround (s * sr);
        const auto a = peakOf (in.samples, at, attack), b = peakOf (out.samples, at, attack);
        ASSERT_GT (a, 0.0f);
        // The change counts in both directions: 0.5 dB allows an output peak of about 0.944 to
        // 1.059 times the input's. A silent output gives an infinite change and fails.
        const auto change = std::abs (20.0 * std::log10 ((double) b / (double) a));
        EXPECT_LE (change, 0.5) << "stroke at " << s << " s";
        kept += change <= 0.5 ? 1 : 0;
        worstAttack = std::max (worstAttack, change);
    }

    int between = 0, removed = 0;
    // Starts at the figure that stands for silence below, so a track whose bleed is cut to nothing
    // keeps 1000 and is printed as "to silence".
    double leastCut = 1000.0;
    for (const auto& cue : cues)
    {
        if (track.isStroke (cue.kind))
            continue;
        // Searching backwards finds the latest stroke at or before the cue. Bleed that starts
        // together with a stroke has that stroke as its previous one, at distance 0, and is
        // skipped.
        const auto previous = std::find_if (strokes.rbegin(), strokes.rend(), [&] (double s) { return s <= cue.seconds; });
        const auto next = std::find_if (strokes.begin(), strokes.end(), [&] (double s) { return s > cue.seconds; });
        // For the snare the limit is 110 + 60 + 150 + 3 = 323 ms: bleed 300 ms after a stroke is
        // left out, bleed 330 ms after it is judged.
        if (previous != strokes.rend() && cue.seconds - *previous < track.closedAfterMs * 0.001)
            continue; // the gate is still open on the stroke before
        // The 20 ms window plus 1 ms of margin, so the next stroke's attack cannot be measured as
        // bleed that got through.
        if (next != strokes.end() && *next - cue.seconds < 0.021)
            continue; // a stroke opens it within the window
        ++between;
        const auto at = (juce::int64) std::lround (cue.seconds * sr);
        const auto a = peakOf (in.samples, at, window), b = peakOf (out.samples, at, window);
        // 20 dB means the output's peak is at most a tenth of the input's. A silent output is
        // given 1000 dB, which avoids a division by zero.
        const auto cut = b > 0.0f ? 20.0 * std::log10 ((double) a / (double) b) : 1000.0;
        EXPECT_GE (cut, 20.0) << cue.kind << " at " << cue.seconds << " s";
        removed += cut >= 20.0 ? 1 : 0;
        leastCut = std::min (leastCut, cut);
    }
    // Guards against the two skips above leaving almost no bleed to judge.
    EXPECT_GE (between, 8);

    // A row of the README's table of presets after LEARN.
    std::cout << "| " << track.preset << " | " << track.name << " | " << learned.fromFirstOccurrenceOf ("Learned: ", false, false)
              << " | " << kept << " of " << strokes.size() << " (worst " << juce::String (worstAttack, 2) << " dB) | " << removed
              << " of " << between << " (" << (leastCut >= 120.0 ? juce::String ("to silence") : "at least " + juce::String (leastCut, 1) + " dB")
              << ") |\n";
}

// Test names may hold no blanks or signs, so "rack tom -12 dB" becomes "racktomQuieter". The
// suffix has to be replaced first, because it no longer matches once the blanks are gone.
INSTANTIATE_TEST_SUITE_P (
    Tracks, LearnProof,
    ::testing::Values (Track { "snare", KORVANE_DEMO_TRACK, KORVANE_DEMO_CUES, "Snare Top", 110 + 60 + 150 + 3, true },
                       Track { "snare -12 dB", KORVANE_DRUMS_DIR "/snare-12.wav", KORVANE_DEMO_CUES, "Snare Top", 110 + 60 + 150 + 3, true },
                       Track { "kick", KORVANE_DRUMS_DIR "/kick.wav", KORVANE_DRUMS_DIR "/kick.cues.txt", "Kick", 150 + 80 + 3, false },
                       Track { "kick -12 dB", KORVANE_DRUMS_DIR "/kick-12.wav", KORVANE_DRUMS_DIR "/kick.cues.txt", "Kick", 150 + 80 + 3, false },
                       Track { "rack tom", KORVANE_DRUMS_DIR "/rack-tom.wav", KORVANE_DRUMS_DIR "/rack-tom.cues.txt", "Rack Tom", 250 + 150 + 150 + 3, false },
                       Track { "rack tom -12 dB", KORVANE_DRUMS_DIR "/rack-tom-12.wav", KORVANE_DRUMS_DIR "/rack-tom.cues.txt", "Rack Tom", 250 + 150 + 150 + 3, false },
                       Track { "floor tom", KORVANE_DRUMS_DIR "/floor-tom.wav", KORVANE_DRUMS_DIR "/floor-tom.cues.txt", "Floor Tom", 350 + 200 + 150 + 3, false },
                       Track { "floor tom -12 dB", KORVANE_DRUMS_DIR "/floor-tom-12.wav", KORVANE_DRUMS_DIR "/floor-tom.cues.txt", "Floor Tom", 350 + 200 + 150 + 3, false }),
    [] (const ::testing::TestParamInfo<Track>& track)
    { return juce::String (track.param.name).replace (" -12 dB", "Quieter").replace (" ", "").toStdString(); });

// On the top microphone alone the hats are as loud as the ghost notes.
TEST (LearnProofLoudHats, ReportsTheOverlapAndChangesNothing)
{
    TempDir dir;
    const auto run = runTool ({ KORVANE_LOUD_HATS_TRACK, "out.wav", "--preset", "Snare Top", "--learn" }, dir.path());
    // Declining to learn is a valid result, not an error, so the render still succeeds.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (summaryValue (run.out, "learn").startsWith ("Hits and bleed overlap by")) << run.out;
    // The settings line shows the threshold the run ended up with, which is what tells a mere
    // report from a changed setting.
    EXPECT_TRUE (summaryValue (run.out, "settings").contains ("threshold -28.0 dB")) << run.out;
    std::cout << "| Snare Top | loud-hats top | " << summaryValue (run.out, "learn").upToFirstOccurrenceOf (" here", false, false)
              << ": nothing changed | - | - |\n";
}

// Keyed from the bottom microphone, which hears the strokes and little else.
TEST (LearnProofLoudHats, KeyedFromTheBottomKeepsEveryGhostNote)
{
    TempDir dir;
    const auto run = runTool ({ KORVANE_LOUD_HATS_TRACK, "out.wav", "--preset", "Snare Keyed from Bottom", "--key",
                                KORVANE_DRUMS_DIR "/snare-bottom.wav", "--learn", "--float" },
                              dir.path());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_TRUE (summaryValue (run.out, "learn").startsWith ("Learned")) << run.out;

    const auto in = readAudio (juce::File (KORVANE_LOUD_HATS_TRACK));
    const auto out = readAudio (dir.file ("out.wav"));
    const auto attack = (juce::int64) std::lround (0.005 * in.sampleRate);
    int ghosts = 0;
    double worst = 0.0;
    for (const auto& cue : readCues (juce::File (KORVANE_LOUD_HATS_CUES)))
    {
        // Only the ghost notes are judged here; the other cues are passed over.
        if (cue.kind != "ghost")
            continue;
        ++ghosts;
        const auto at = (juce::int64) std::lround (cue.seconds * in.sampleRate);
        // There is no check for silence first: a zero peak on either side makes the result
        // infinite or NaN, and both fail the comparison below.
        const auto change = std::abs (20.0 * std::log10 ((double) peakOf (out.samples, at, attack)
                                                         / (double) peakOf (in.samples, at, attack)));
        EXPECT_LE (change, 0.5) << "ghost at " << cue.seconds << " s";
        worst = std::max (worst, change);
    }
    // An exact count, so a cue file that is missing, cut short or changed fails here instead of
    // passing with fewer notes.
    EXPECT_EQ (ghosts, 34);
    std::cout << "| Snare Keyed from Bottom | loud-hats top, keyed from the bottom | "
              << summaryValue (run.out, "learn").fromFirstOccurrenceOf ("Learned: ", false, false) << " | " << ghosts
              << " ghost notes of " << ghosts << " (worst " << juce::String (worst, 2) << " dB) | not measured |\n";
}
