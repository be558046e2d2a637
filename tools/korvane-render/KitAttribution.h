#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::render
{
/** Which close mic's drum made each onset of a multitrack drum recording.

    Every close mic hears the whole kit, but a stroke reaches its own mic first
    and loudest, and every other mic some milliseconds later and quieter by a
    fixed amount, set by the distance. The attribution uses exactly that:

    1. Candidates. On every stem, each onset whose level in a steep
       high-pass (the signal's second difference) rises `candidateRiseDb`
       above the 1 to 10 ms before it and reaches `candidateFloorDb` (as a
       1 kHz tone would there): far below any
       threshold a gate would be set to, so that soft strokes are all there.
       Each is placed on the start of its attack by the processor's own
       AttackSearch (the hit map's onsets), and carries its peak over the
       `peakWindowMs` after it, cut short at the stem's next candidate.

    2. The bleed delay and gain of every pair of mics. An onset that no other
       stem heard before it (a leader) is its own stem's stroke; the first
       candidate that another stem hears `minimumLeadMs` to `maximumLeadMs`
       later is that stroke's bleed, or another drum struck just after. The
       bleed comes at one delay, set by the distance, and duller (its
       brightness, the steep high-pass's peak against the sample peak over
       the first millisecond, never above its drum's on its own mic), while
       other strokes fall anywhere and a brighter follower is a stroke of
       its own: the pair's delay is the lead that most followers share
       within `delayToleranceMs`, counted both ways (the sound takes as long
       from one mic to the other as back, and where one drum's bleed is
       masked the other way shows it), and its gain the median level
       difference of the followers at that delay (at least `minimumPairs`). Both are measured on the
       recording itself, so a hotter preamp or closer mics change the
       figures, not the rule.

    3. Attribution, in time order over all stems. A candidate is bleed when a
       stroke already kept on another stem, no duller than the candidate,
       came before it by that pair's delay (within `delayToleranceMs`), and
       the bleed that the strokes kept on the other stems put into its peak
       window (arrived there or still ringing from up to `maximumLeadMs`
       before the onset) explains its level: the candidate is no more than
       `levelMarginDb` above their levels plus the pairs' bleed gains, added
       as powers (drums struck together add up). Where a pair has too few
       leaders to measure, a candidate is bleed when, against its stem's
       loudest leader (its own strokes' level), it lies `fallbackMarginDb`
       below where the earlier stroke lies against its own stem's. A
       candidate more than `strokeRangeDb` below its stem's loudest leader
       is no stroke either: a ripple in a ring, or the hiss. Every other
       candidate is its stem's own stroke. Two drums struck at the same
       sample, each heard first on its own mic, stay on both; a flam across
       two drums keeps its second stroke, which stands far above what the
       first one's bleed would put there.

    A room or overhead mic takes part like any other: far from the drums it
    is never first, so its candidates go to the close mics as bleed, but a
    sound it hears first (a cymbal above it, a drum without a close mic)
    explains that sound's bleed on the close mics. The command never gates it.

    The sample work (step 1) is linear in stems × length. Steps 2 and 3 visit,
    for each candidate, the candidates of the other stems within
    `maximumLeadMs` before it: a few per stem, so they grow with stems ×
    candidates and stay a small part of the whole (see the benchmark). */
namespace kit
{
/** An onset is a candidate when its quarter-millisecond block rises this far
    above every block 1 to 10 ms before it. */
constexpr float candidateRiseDb = 6.0f;
/** Candidates are looked for down to this level: below any useful threshold,
    above a quiet preamp's hiss. */
constexpr float candidateFloorDb = -70.0f;
/** A new candidate on one stem no sooner than this after the last; two found
    closer than this after placement are one. A flam across two drums is
    3 ms on its second drum's mic, less the first drum's bleed delay. */
constexpr double minimumGapMs = 1.0;
/** A candidate's level: its sample peak over this long (as the hit map's). */
constexpr double peakWindowMs = 5.0;
/** Two mics hearing one onset closer than this count as hearing it at once:
    the placement's precision, below any mic spacing on a kit (0.25 ms is 8 cm of air). */
constexpr double minimumLeadMs = 0.25;
/** The longest bleed delay between close mics (3 ms is a metre) with room for
    a dull bleed's later placement. */
constexpr double maximumLeadMs = 5.0;
/** How far one pair's bleed arrival strays from stroke to stroke and from
    one way to the other: the attack search places a duller copy of an
    attack a little later. */
constexpr double delayToleranceMs = 0.4;
/** Leaders a pair needs before its bleed gain is trusted. */
constexpr int minimumPairs = 3;
/** How far above the expected bleed a candidate may be and still be bleed: the
    spread of one pair's bleed from stroke to stroke (layers, dullness). */
constexpr float levelMarginDb = 3.0f;
/** The range of one drum's strokes on its own mic, from the hardest to the
    softest ghost note (about 30 dB), with room to spare. */
constexpr float strokeRangeDb = 40.0f;
/** Without a measured pair gain: how far below the earlier stroke, each
    relative to its stem's loudest leader, a candidate must be to be bleed. */
constexpr float fallbackMarginDb = 6.0f;

/** The band envelopes: energy in frames of this long. */
constexpr double frameMs = 0.25;
/** The bands' edges: a kick's and a floor tom's body below 150 Hz, a rack
    tom's and a snare's body up to 600 Hz, a snare's crack and a hi-hat's
    lowest up to 3 kHz, a hi-hat and every stick's click above. */
constexpr int numBands = 4;
constexpr std::array<double, numBands - 1> bandEdgesHz { 150.0, 600.0, 3000.0 };
/** How long each band's power is smoothed over: about a cycle of its lowest
    frequency, so that one cycle's peaks and troughs are no onsets. */
constexpr std::array<double, numBands> smoothingMs { 3.0, 1.0, 1.0, 1.0 };
/** A band candidate: a band's energy rises this far above the most it held
    1 to 10 ms before, and above the most it held 10 to ringPastMs before:
    a ringing drum's beating partials swell back to their last peak and no
    higher, while a stroke under the ring rises above it. */
constexpr float bandRiseDb = 6.0f;
constexpr double ringPastMs = 30.0;
/** The finder's own rise, on a stem alone: lower, since a soft stroke rises
    little over the bleed that it stands under, and the decision then sees
    it without that bleed. */
constexpr float candidateBandRiseDb = 3.0f;
/** Rounds of averaging that settle the preamps' differences. */
constexpr int preampSweeps = 20;
/** An own stroke: in some band and frame of the decisionWindowMs after its
    onset, its energy stands this far above both its own recent past
    (bandRiseDb) and the bleed predicted there. */
constexpr float bandExcessDb = 2.0f;
constexpr double decisionWindowMs = 3.0;
/** A band's rise this far below the energy the mic already carries in all
    bands is masked by it: no gate need open for what cannot be heard. */
constexpr float maskedBelowDb = 30.0f;
/** A bleed lands this much earlier or later than its pair's delay and is
    still predicted. */
constexpr double predictionToleranceMs = 0.5;
/** A pair's band gain is the ratio that this share of its leaders' bleed
    lies at or below: one pair's bleed varies from stroke to stroke (the
    drum's layers differ in colour), and a prediction short of the real
    bleed keeps it as a stroke. */
constexpr float gainQuantile = 0.75f;
/** Each pair's band gain is measured over this long from the bleed's arrival. */
constexpr double gainWindowMs = 2.0;

struct Envelopes
{
    int hop = 1;              // samples per frame
    double sampleRate = 0.0;
    int64_t frames = 0;
    std::vector<float> energy; // frames × numBands, the bands of a frame side by side
    std::vector<float> nearMax; // the same, each frame the most within predictionToleranceMs
};

struct Candidate
{
    int64_t onset = 0;      // the attack's first sample
    float peakDb = -200.0f; // sample peak over peakWindowMs from the onset (or up to the next candidate)
    float brightnessDb = 0.0f; // the steep high-pass's peak against the sample peak, over the first millisecond
    bool kept = false;      // this stem's own stroke
    int bleedFrom = -1;     // for a dropped candidate: the stem whose stroke it is; -1 when too quiet for a stroke
    float excessDb = 0.0f;  // the most its energy stood above both its past and the predicted bleed, less the margins
};

struct Stem
{
    std::vector<Candidate> onsets;     // the timing onsets: leaders and each pair's delay
    std::vector<Candidate> candidates; // the band candidates, in time order: kept or bleed
    Envelopes bands;
};

/** Everything the attribution needs of one stem, read from `reader` in
    chunks (a file shorter than `length` reads as silence after its end).
    Fails when the reader fails. */
juce::Result analyse (juce::AudioFormatReader& reader, int64_t length, Stem& out);

/** The same from samples in memory (one or two channels). */
Stem analyse (const float* const* channels, int numChannels, int64_t length, double sampleRate);

/** The candidates of one stem (step 1), read from `reader` in chunks; a file
    shorter than `length` reads as silence after its end. Fails when the
    reader fails. */
juce::Result findCandidates (juce::AudioFormatReader& reader, int64_t length, std::vector<Candidate>& out);

/** The same from samples in memory (one or two channels). */
std::vector<Candidate> findCandidates (const float* const* channels, int numChannels, int64_t length, double sampleRate);

struct Result
{
    /** Whether any two stems hear each other (a pair with a measured bleed
        delay). Without it the stems are not one kit and nothing is dropped. */
    bool sharedOnsets = false;
    /** gainDb[r][s]: what mic s hears of drum r, in dB; NaN where unmeasured. */
    std::vector<std::vector<float>> gainDb;
    /** delay[r][s]: how many samples after mic r's onset mic s hears it; -1 where unmeasured. */
    std::vector<std::vector<int>> delay;
    /** bandGain[r][s][band]: what mic s hears of drum r in each band, as an energy ratio; NaN where unmeasured. */
    std::vector<std::vector<std::array<float, numBands>>> bandGain;
};

/** Steps 2 and 3: marks every candidate of every stem kept or bleed. */
Result attribute (std::vector<Stem>& stems, double sampleRate, int jobs = 1);
} // namespace kit
} // namespace korvane::render
