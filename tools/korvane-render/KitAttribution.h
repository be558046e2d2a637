#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::render
{
/** Which close mic's drum made each onset of a multitrack drum recording.

    Every close mic hears the whole kit, and every other drum reaches it
    through a fixed path: a delay, a gain and a colouring (duller with
    distance and off-axis) that are the same for every stroke. So the bleed
    on each mic can be predicted from what the other mics hold, frame by
    frame and band by band, and a candidate is judged by what its stem holds
    beyond that prediction. A soft tom stroke under the snare's bleed shows
    in the tom's low bands, where the snare puts little; a ghost note under
    the hi-hat's bleed shows in the mid bands, where the hat's bright bleed
    is weak. No threshold on one mic can tell those apart; the prediction can.

    1. Band envelopes and candidates, each stem alone (linear in its length).
       The stem's power in `numBands` bands (edges `bandEdgesHz`), each a
       second-order high-pass and low-pass, smoothed over `smoothingMs` and
       read every `frameMs` (the four bands side by side in the lanes of one
       SSE register, as the plain loop works them out to the bit). A candidate is a frame where some band rises
       `candidateBandRiseDb` above the most it held 1 to 10 ms before, at or
       above `candidateFloorDb`: low, since a soft stroke rises little over
       the bleed it stands under. Each is placed on the start of its attack
       by the processor's own AttackSearch (the hit map's onsets) and
       carries its sample peak over `peakWindowMs`. Beside them, the timing
       onsets: rises of a steep high-pass (the second difference)
       `candidateRiseDb` above the 1 to 10 ms before, placed the same way,
       which show each attack's arrival to the sample.

    2. Each pair's delay. A timing onset that no other stem heard before it
       (a leader) is its own stem's stroke; the first candidate that another
       stem holds `minimumLeadMs` to `maximumLeadMs` later, no brighter (the
       steep high-pass's peak against the sample peak), is its bleed or
       another drum struck just after. The bleed comes at one delay, other
       strokes anywhere: the pair's delay is the lead that most followers
       share within `delayToleranceMs`, counted both ways (the sound takes as
       long from one mic to the other as back), with at least `minimumPairs`.
       Without one, the stems are not one kit and everything is kept.

    3. Each pair's gain per band: at each stroke of drum r, what mic s gained
       in the band over the `gainWindowMs` after the bleed's arrival (the
       most over the arrivals within `predictionToleranceMs` of the delay),
       against what mic r held (each frame the most within that tolerance,
       as the prediction reads it). Only strokes that rise in the band on
       their own mic count, and only where mic s plainly heard them (rising
       `bandRiseDb` over what it held just before): under a louder ring the
       bleed's share cannot be told. Nor a stroke where mic s's own drum
       starts (a leader of s, step 2) between just before it and the
       window's end: a snare struck with the hat would measure the snare,
       not the hat's bleed, and the prediction would then cut the snare's
       own ghost notes. Nor a band that holds less than `gainBandBelowDb`
       below all that the stroke's own mic holds over the window: what mic s
       gains there is mostly its own drum or another's (a hat has next to
       no lows, and the snare mic's lows at a hat stroke are the snare's). The gain is the ratio that
       `gainQuantile` of them lie at or below: one path's bleed varies from
       stroke to stroke, and a prediction short of the bleed would keep it.
       What the strokes do not show is filled in: a band from its nearest
       measured band, never brighter than the band below it (the path rolls
       the highs off; a brighter figure is another drum struck with the
       stroke), and a direction measured too seldom (a drum rarely struck
       alone) from the other direction, with the two mics' preamp
       difference that the pairs measured both ways agree on (settled over
       `preampSweeps` rounds of averaging). Measured on the recording, so a
       hotter preamp or closer mics change the figures, not the rule.

    4. The prediction: on mic r, in each band and frame, the sum over the
       other mics s of their band power near the frame less the pair's
       delay (the most within `predictionToleranceMs`, so that a slightly
       early or late bleed is still predicted) times the pair's band gain.
       What mic s heard of r's own drum comes back two gains down. Worked
       out whole, span by span of the session (every stem's frames of the
       span, so that what it reads of the other stems stays in the cache),
       in each span pair by pair: a multiply-add per band and frame for each
       pair that hears each other, so linear in pairs × length (with every
       mic hearing every other, stems² × length at a frame rate of 4 kHz: on
       korvane_kit_bench's 16 stems, each hearing the 15 others, about a
       0.1 to 0.2 s per round on two cores, beside about 1.3 s for
       step 1's per-sample filters and onsets). Each mic summing only its
       8 or 12 loudest paths would make it linear in stems × length, but on
       that session it kept 72 or 22 % more candidates than every path does
       (the quieter paths' bleed adds up) for a tenth of a second saved, so
       every path is summed.

    5. The decisions. A candidate's residual is what its stem holds beyond
       the prediction. It is its stem's own stroke when, in some band and
       frame of the `decisionWindowMs` from its onset, the residual rises
       `bandRiseDb` above the residual 1 to 10 ms before (and is no lower
       than `bandRiseDb` below the most it held 10 to `ringPastMs` before:
       a ringing drum's beating partials swell back to their last peak and
       no higher), stands `bandExcessDb` above the predicted bleed there, is
       not masked (`maskedBelowDb` below all the mic holds) and reaches the
       floor. Every other candidate is dropped: as bleed from the mic that
       contributes most of its prediction where the prediction holds
       `bleedShare` of what the stem holds there, else as no stroke (a
       ripple in its own drum's ring), as is one more than `strokeRangeDb`
       below its stem's loudest leader (a ripple, the hiss). Then the gains are measured again (step 3) at every stroke
       kept, each with the other drums' predicted bleed taken off (a drum
       struck with others is measured too), and every candidate decided
       anew. Two drums struck at the same sample stay on both stems, and a
       flam across two drums keeps its second stroke, which stands far above
       what the first one's bleed puts there.

    A room or overhead mic takes part like any other: its candidates are the
    close mics' bleed, and what it hears first (a cymbal above it) explains
    that sound's bleed on the close mics. The command never gates it. */
namespace kit
{
/** A timing onset: its quarter-millisecond block in the steep high-pass rises
    this far above every block 1 to 10 ms before it. */
constexpr float candidateRiseDb = 6.0f;
/** Onsets and candidates are looked for down to this level (a band's power
    read as a sine's level): below any useful threshold, above a quiet
    preamp's hiss. */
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
/** Followers a pair's delay needs, and strokes a pair's band gain needs. */
constexpr int minimumPairs = 3;
/** The range of one drum's strokes on its own mic, from the hardest to the
    softest ghost note (about 30 dB), with room to spare. */
constexpr float strokeRangeDb = 40.0f;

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
/** A stroke's residual rises this far above the most it held 1 to 10 ms
    before, and no lower than this below the most it held 10 to ringPastMs
    before: a ringing drum's beating partials swell back to their last peak
    and no higher, while a stroke under the ring rises above it. A mic hears
    a bleed plainly when it rises this far, too. */
constexpr float bandRiseDb = 6.0f;
constexpr double ringPastMs = 30.0;
/** A candidate: a band's power on the stem alone rises this far above the
    most it held 1 to 10 ms before. Lower than a stroke's rise, since a soft
    stroke rises little over the bleed that it stands under, and the
    decision then sees it without that bleed. */
constexpr float candidateBandRiseDb = 3.0f;
/** Rounds of averaging that settle the preamps' differences. */
constexpr int preampSweeps = 20;
/** An own stroke: in some band and frame of the decisionWindowMs from its
    onset, its residual stands this far above the bleed predicted there, so
    that a bleed a little louder than its prediction is still no stroke. The
    window reaches past the candidate's onset: a stroke struck just after a
    loud drum is often found at that drum's bleed, a millisecond or two before. */
constexpr float bandExcessDb = 2.0f;
constexpr double decisionWindowMs = 3.0;
/** A band's rise this far below the energy the mic already carries in all
    bands is masked by it: no gate need open for what cannot be heard. */
constexpr float maskedBelowDb = 30.0f;
/** A dropped candidate is another drum's bleed where the prediction holds at
    least this share of what its stem holds over the decision window; below
    it, the candidate is a ripple of the stem's own ring, no stroke. */
constexpr float bleedShare = 0.5f;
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
/** A stroke measures a pair's gain only in the bands that hold at least
    this much of its energy on its own mic (within this many dB of all its
    bands), 1 %: a quieter band's bleed is lost under whatever else the
    other mic holds (at 30 dB, a hi-hat's lows still measured the snare's
    own ghost notes). */
constexpr float gainBandBelowDb = 20.0f;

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
    int bleedFrom = -1;     // for a dropped candidate: the stem whose stroke it is; -1 when no stroke (a ripple of its own ring, the hiss)
    float excessDb = 0.0f;  // how far its residual cleared both of the decision's margins (negative: short of them)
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

/** Step 1's band envelopes of samples in memory (one or two channels):
    with `fast`, the band filters as analyse runs them, the four bands in the
    lanes of one SSE register; without, their plain loop, which a test holds
    the fast one equal to, bit for bit. */
Envelopes bandEnvelopes (const float* const* channels, int numChannels, int64_t length, double sampleRate, bool fast);

/** The timing onsets of one stem (step 1), from samples in memory (one or
    two channels). */
std::vector<Candidate> findCandidates (const float* const* channels, int numChannels, int64_t length, double sampleRate);

struct Result
{
    /** Whether any two stems hear each other (a pair with a measured bleed
        delay). Without it the stems are not one kit and nothing is dropped. */
    bool sharedOnsets = false;
    /** gainDb[r][s]: what mic s hears of drum r, in dB (the timing onsets'
        median peak difference); NaN where unmeasured. */
    std::vector<std::vector<float>> gainDb;
    /** delay[r][s]: how many samples after mic r's onset mic s hears it; -1 where unmeasured. */
    std::vector<std::vector<int>> delay;
    /** bandGain[r][s][band]: what mic s hears of drum r in each band, as an energy ratio; NaN where unmeasured. */
    std::vector<std::vector<std::array<float, numBands>>> bandGain;
};

/** Steps 2 to 5: marks every candidate of every stem kept or bleed, the
    prediction, gains and decisions on `jobs` threads (span by span of the
    session, or a source drum on each). */
Result attribute (std::vector<Stem>& stems, double sampleRate, int jobs = 1);
} // namespace kit
} // namespace korvane::render
