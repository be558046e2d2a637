// The kit attribution on small made-up kits: noise-burst drums, each mic
// hearing the others later, quieter and duller.

#include "KitAttribution.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
namespace kit = korvane::render::kit;

constexpr double rate = 48000.0;

struct Stroke
{
    int drum;
    double seconds;
    float gain;
};

struct MiniKit
{
    int stems = 3;
    double seconds = 4.0;
    // What mic s hears of drum r: dB and ms; the diagonal is the drum's own mic.
    std::vector<std::vector<float>> downDb;
    std::vector<std::vector<double>> delayMs;
    std::vector<float> micGainDb; // a preamp per mic
    std::vector<int> bright;      // drums with next to no lows (a hi-hat): their noise's second difference
    std::vector<Stroke> strokes;
};

// A drum: noise with a 0.2 ms rise and a 40 ms decay; its bleed a one-pole
// low-pass of it.
std::vector<std::vector<float>> render (const MiniKit& k)
{
    const auto length = (size_t) (k.seconds * rate);
    std::vector<std::vector<float>> mics ((size_t) k.stems, std::vector<float> (length, 0.0f));
    juce::Random random (11);
    for (const auto& stroke : k.strokes)
    {
        std::vector<float> sound ((size_t) (0.3 * rate));
        for (size_t n = 0; n < sound.size(); ++n)
        {
            const auto t = (double) n / rate;
            sound[n] = (float) (std::min (1.0, t / 0.0002) * std::exp (-t / 0.04) * (2.0 * random.nextDouble() - 1.0));
        }
        if (std::find (k.bright.begin(), k.bright.end(), stroke.drum) != k.bright.end())
            for (auto n = sound.size() - 1; n >= 2; --n)
                sound[n] = 0.25f * (sound[n] - 2.0f * sound[n - 1] + sound[n - 2]);
        for (int s = 0; s < k.stems; ++s)
        {
            const auto own = s == stroke.drum;
            const auto gain = stroke.gain * juce::Decibels::decibelsToGain (own ? 0.0f : -k.downDb[(size_t) stroke.drum][(size_t) s])
                              * juce::Decibels::decibelsToGain (k.micGainDb.empty() ? 0.0f : k.micGainDb[(size_t) s]);
            const auto start = (size_t) std::lround ((stroke.seconds + (own ? 0.0 : k.delayMs[(size_t) stroke.drum][(size_t) s] * 0.001)) * rate);
            const auto c = own ? 1.0f : 0.35f; // the bleed duller
            float state = 0.0f;
            for (size_t n = 0; n < sound.size() && start + n < length; ++n)
            {
                state += c * (sound[n] - state);
                mics[(size_t) s][start + n] += gain * state;
            }
        }
    }
    return mics;
}

std::vector<kit::Stem> attributed (const MiniKit& k, kit::Result& result)
{
    const auto mics = render (k);
    std::vector<kit::Stem> stems ((size_t) k.stems);
    for (size_t s = 0; s < stems.size(); ++s)
    {
        const float* channels[] { mics[s].data() };
        stems[s] = kit::analyse (channels, 1, (int64_t) mics[s].size(), rate);
    }
    result = kit::attribute (stems, rate);
    return stems;
}

// The kept candidate of `stem` nearest `seconds`, within 1 ms; -1 when none.
int64_t keptNear (const kit::Stem& stem, double seconds)
{
    for (const auto& c : stem.candidates)
        if (c.kept && std::abs ((double) c.onset / rate - seconds) <= 0.001)
            return c.onset;
    return -1;
}

int keptCount (const kit::Stem& stem)
{
    return (int) std::count_if (stem.candidates.begin(), stem.candidates.end(), [] (const auto& c) { return c.kept; });
}

MiniKit threeMics()
{
    MiniKit k;
    k.downDb = { { 0, 8, 20 }, { 8, 0, 14 }, { 20, 14, 0 } };
    k.delayMs = { { 0, 1.2, 2.6 }, { 1.2, 0, 1.8 }, { 2.6, 1.8, 0 } };
    // Drum 0 loud on a grid, drum 1 soft (quieter on its mic than drum 0's
    // bleed there), drum 2 in between; every drum often enough to measure
    // its bleed.
    for (int b = 0; b < 8; ++b)
    {
        k.strokes.push_back ({ 0, 0.2 + 0.45 * b, 0.9f });
        k.strokes.push_back ({ 1, 0.35 + 0.45 * b, 0.12f });
        k.strokes.push_back ({ 2, 0.5 + 0.45 * b, 0.5f });
    }
    return k;
}

TEST (KitCandidates, PlacedOnTheAttackWithItsPeak)
{
    MiniKit k;
    k.stems = 1;
    k.downDb = { { 0 } };
    k.delayMs = { { 0 } };
    k.strokes = { { 0, 0.5, 0.5f }, { 0, 1.0, 0.05f }, { 0, 1.5, 0.9f } };
    const auto mics = render (k);
    const float* channels[] { mics[0].data() };
    const auto found = kit::findCandidates (channels, 1, (int64_t) mics[0].size(), rate);
    ASSERT_EQ (found.size(), 3u);
    for (size_t i = 0; i < found.size(); ++i)
    {
        const auto start = (int64_t) std::lround (k.strokes[i].seconds * rate);
        EXPECT_NEAR ((double) found[i].onset, (double) start, 0.0002 * rate) << "stroke " << i;
        // The burst's noise peaks near its gain; well within 3 dB of it.
        EXPECT_NEAR (found[i].peakDb, juce::Decibels::gainToDecibels (k.strokes[i].gain), 3.0f) << "stroke " << i;
    }
}

TEST (KitCandidates, SilenceAndNonFiniteSamplesGiveNone)
{
    std::vector<float> quiet ((size_t) rate, 0.0f);
    quiet[1000] = std::numeric_limits<float>::quiet_NaN();
    quiet[2000] = std::numeric_limits<float>::infinity();
    const float* channels[] { quiet.data() };
    EXPECT_TRUE (kit::findCandidates (channels, 1, (int64_t) quiet.size(), rate).empty());
    EXPECT_TRUE (kit::findCandidates (channels, 1, 0, rate).empty());
}

// The band filters' fast loop (the four bands in one SSE register) gives the
// plain loop's envelopes to the bit: noise at full scale, near the largest
// float and among denormals, with non-finite samples and silence (whose tails
// decay into denormals), mono and stereo, at two rates.
TEST (KitCandidates, TheFastBandFiltersAreThePlainLoop)
{
    std::minstd_rand random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (const auto sampleRate : { 44100.0, 96000.0 })
        for (const auto scale : { 1.0f, 3.0e38f, 1.0e-39f })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, scale " + juce::String (scale));
            const int n = 40000; // more than two of analyse's chunks
            std::vector<float> left ((size_t) n, 0.0f), right ((size_t) n, 0.0f);
            for (int i = 0; i < n / 2; ++i)
            {
                left[(size_t) i] = scale * noise (random);
                right[(size_t) i] = i % 7 == 0 ? 0.0f : scale * noise (random);
            }
            left[300] = std::numeric_limits<float>::infinity();
            left[301] = -std::numeric_limits<float>::infinity();
            right[302] = std::numeric_limits<float>::quiet_NaN();
            const float* channels[] { left.data(), right.data() };
            for (const auto numChannels : { 1, 2 })
            {
                const auto plain = kit::bandEnvelopes (channels, numChannels, n, sampleRate, false);
                const auto fast = kit::bandEnvelopes (channels, numChannels, n, sampleRate, true);
                ASSERT_EQ (plain.energy.size(), fast.energy.size());
                ASSERT_GT (plain.energy.size(), 0u);
                EXPECT_EQ (0, std::memcmp (plain.energy.data(), fast.energy.data(), sizeof (float) * plain.energy.size())) << numChannels;
                EXPECT_EQ (0, std::memcmp (plain.nearMax.data(), fast.nearMax.data(), sizeof (float) * plain.nearMax.size())) << numChannels;
            }
        }
}

struct AttributionCase
{
    const char* name;
    void (*change) (MiniKit&);
};

void asIs (MiniKit&) {}
void bleedLouder (MiniKit& k)
{
    for (auto& row : k.downDb)
        for (auto& d : row)
            d = std::max (0.0f, d - 6.0f);
}
void delaysHalved (MiniKit& k)
{
    for (auto& row : k.delayMs)
        for (auto& d : row)
            d *= 0.5;
}
void oneMicHotter (MiniKit& k) { k.micGainDb = { 0.0f, 12.0f, 0.0f }; }
void quieterMic (MiniKit& k) { k.micGainDb = { 0.0f, -12.0f, 0.0f }; }

class KitAttributionRows : public ::testing::TestWithParam<AttributionCase>
{
};

// Every stroke kept on its own mic and nowhere else, whatever the row
// changes. A stroke may be kept again in its first milliseconds (a later
// band's rise), which opens no gate that is not open already; a kept
// candidate anywhere else is bleed kept.
bool nearOwnStroke (const MiniKit& k, int drum, int64_t onset)
{
    const auto t = (double) onset / rate;
    return std::any_of (k.strokes.begin(), k.strokes.end(), [drum, t] (const Stroke& s)
                        { return s.drum == drum && t >= s.seconds - 0.002 && t <= s.seconds + 0.01; });
}

TEST_P (KitAttributionRows, EachStrokeOnItsOwnMicOnly)
{
    auto k = threeMics();
    GetParam().change (k);
    kit::Result result;
    const auto stems = attributed (k, result);
    ASSERT_TRUE (result.sharedOnsets);
    for (const auto& stroke : k.strokes)
        EXPECT_GE (keptNear (stems[(size_t) stroke.drum], stroke.seconds), 0)
            << "drum " << stroke.drum << " at " << stroke.seconds << " s lost";
    for (size_t s = 0; s < stems.size(); ++s)
        for (const auto& c : stems[s].candidates)
            EXPECT_TRUE (! c.kept || nearOwnStroke (k, (int) s, c.onset))
                << "stem " << s << " kept bleed at " << (double) c.onset / rate << " s";
}

INSTANTIATE_TEST_SUITE_P (Rows, KitAttributionRows,
                          ::testing::Values (AttributionCase { "AsMade", asIs }, AttributionCase { "Bleed6dBLouder", bleedLouder },
                                             AttributionCase { "DelaysHalved", delaysHalved },
                                             AttributionCase { "OneMic12dBHotter", oneMicHotter },
                                             AttributionCase { "OneMic12dBQuieter", quieterMic }),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST (KitAttribution, FlamAndUnisonKeepBothStrokes)
{
    auto k = threeMics();
    k.seconds = 5.0;
    k.strokes.push_back ({ 0, 4.0, 0.9f });
    k.strokes.push_back ({ 2, 4.003, 0.5f }); // a flam, 3 ms apart
    k.strokes.push_back ({ 0, 4.5, 0.9f });
    k.strokes.push_back ({ 1, 4.5, 0.12f }); // struck on the same sample
    kit::Result result;
    const auto stems = attributed (k, result);
    EXPECT_GE (keptNear (stems[0], 4.0), 0);
    EXPECT_GE (keptNear (stems[2], 4.003), 0);
    EXPECT_GE (keptNear (stems[0], 4.5), 0);
    EXPECT_GE (keptNear (stems[1], 4.5), 0);
    EXPECT_LT (keptNear (stems[1], 4.0015), 0) << "drum 0's bleed on mic 1 kept";
}

TEST (KitAttribution, MeasuresEachPairsBleedGain)
{
    auto k = threeMics();
    kit::Result result;
    attributed (k, result);
    // Noise peaks vary, and the bleed's low-pass takes a little level: within
    // 3 dB wherever a pair is measured. The nearest pair is measured both ways;
    // a far one may make too few candidates (its bleed dull and 20 dB down,
    // or under the ring of a louder drum) and is left unmeasured.
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            if (r != s && ! std::isnan (result.gainDb[(size_t) r][(size_t) s]))
            {
                EXPECT_NEAR (result.gainDb[(size_t) r][(size_t) s], -k.downDb[(size_t) r][(size_t) s] - 2.0f, 3.0f)
                    << r << " on " << s;
                EXPECT_NEAR ((double) result.delay[(size_t) r][(size_t) s] / rate, k.delayMs[(size_t) r][(size_t) s] * 0.001, 0.0004)
                    << r << " on " << s;
            }
    EXPECT_FALSE (std::isnan (result.gainDb[0][1]));
    EXPECT_FALSE (std::isnan (result.gainDb[2][1]));
}

// Each pair's band gains against the path that made the bleed: the low
// bands, where the bleed's low-pass does not reach, carry the path's gain.
// It is read on the louder side of the strokes (gainQuantile), so it lies at
// most 2 dB below the path and at most 4 dB above; the highest band no
// more than the lowest.
TEST (KitAttribution, MeasuresEachPairsBandGainsAndNeverBrighter)
{
    auto k = threeMics();
    kit::Result result;
    attributed (k, result);
    for (const auto& [r, s] : { std::pair { 0, 1 }, std::pair { 1, 0 }, std::pair { 1, 2 }, std::pair { 2, 1 } })
    {
        const auto& gains = result.bandGain[(size_t) r][(size_t) s];
        for (int b = 0; b < 2; ++b)
        {
            ASSERT_FALSE (std::isnan (gains[(size_t) b])) << r << " on " << s << " band " << b;
            const auto db = 10.0f * std::log10 (gains[(size_t) b]), path = -k.downDb[(size_t) r][(size_t) s];
            EXPECT_GE (db, path - 2.0f) << r << " on " << s << " band " << b;
            EXPECT_LE (db, path + 4.0f) << r << " on " << s << " band " << b;
        }
        EXPECT_LE (gains[kit::numBands - 1], gains[0]) << r << " on " << s;
    }
}

// Eight strokes of drum 0, every other one with a stroke of drum 1 `lag`
// seconds after it at `level`; between them drums 1 and 2 alone, so that
// every pair has strokes heard first.
void strikeDrumOneWithHalfOfDrumZeros (MiniKit& k, double lag, float level)
{
    k.strokes.clear();
    for (int b = 0; b < 8; ++b)
    {
        k.strokes.push_back ({ 0, 0.2 + 0.45 * b, 0.9f });
        if (b % 2 == 0)
            k.strokes.push_back ({ 1, 0.2 + lag + 0.45 * b, level });
        k.strokes.push_back ({ 1, 0.35 + 0.45 * b, 0.5f });
        k.strokes.push_back ({ 2, 0.5 + 0.45 * b, 0.5f });
    }
}

// A drum struck with another (a backbeat's snare with the hat) is no
// measure of its bleed on the other's mic: that mic holds its own stroke
// there. Half of drum 0's strokes come with a loud stroke of drum 1 on the
// same sample; drum 0's gain on mic 1 still follows the path, not drum 1.
TEST (KitAttribution, AStrokeStruckWithTheOtherMicsDrumMeasuresNoGain)
{
    auto k = threeMics();
    strikeDrumOneWithHalfOfDrumZeros (k, 0.0, 0.9f);
    kit::Result result;
    attributed (k, result);
    const auto& gains = result.bandGain[0][1];
    for (int b = 0; b < 2; ++b)
    {
        ASSERT_FALSE (std::isnan (gains[(size_t) b])) << "band " << b;
        EXPECT_LE (10.0f * std::log10 (gains[(size_t) b]), -k.downDb[0][1] + 4.0f) << "band " << b;
    }
}

// A band that a drum barely sounds in measures nothing of its path: a
// hi-hat's lows on the snare mic are the snare's own ghost notes, struck just
// after the hat (too soon to be heard first). Drum 0 is bright; after half of
// its strokes drum 1 plays a ghost note 1 ms later. Drum 0's low-band gain on
// mic 1 stays near the path, never drum 1's own level.
TEST (KitAttribution, ABandTheDrumBarelySoundsInMeasuresNoGain)
{
    auto k = threeMics();
    k.bright = { 0 };
    strikeDrumOneWithHalfOfDrumZeros (k, 0.001, 0.1f);
    kit::Result result;
    attributed (k, result);
    const auto& gains = result.bandGain[0][1];
    for (int b = 0; b < kit::numBands; ++b)
    {
        if (! std::isnan (gains[(size_t) b]))
        {
            EXPECT_LE (10.0f * std::log10 (gains[(size_t) b]), -k.downDb[0][1] + 4.0f) << "band " << b;
        }
    }
}

// A mic whose own drum is never struck hears only the others' bleed: all of
// it is explained, nothing is kept, however loud the bleed.
TEST (KitAttribution, AStemThatHearsOnlyBleedKeepsNothing)
{
    auto k = threeMics();
    k.downDb = { { 0, 3, 20 }, { 3, 0, 14 }, { 20, 6, 0 } }; // mic 1 close to both other drums
    k.strokes.erase (std::remove_if (k.strokes.begin(), k.strokes.end(), [] (const Stroke& s) { return s.drum == 1; }), k.strokes.end());
    kit::Result result;
    const auto stems = attributed (k, result);
    ASSERT_TRUE (result.sharedOnsets);
    EXPECT_FALSE (stems[1].candidates.empty()) << "the bleed should make candidates";
    EXPECT_EQ (keptCount (stems[1]), 0);
    for (const auto& c : stems[1].candidates)
    {
        if (! c.kept && c.bleedFrom >= 0)
        {
            EXPECT_NE (c.bleedFrom, 1);
        }
    }
}

// A soft stroke struck just after a loud drum whose bleed on its mic is
// 5 dB louder than it: the stroke stands above the bleed predicted there and
// is kept; nothing is kept on that mic away from its own strokes (a kept
// candidate may open the gate at the bleed just before the stroke).
TEST (KitAttribution, ASoftStrokeUnderALouderBleedIsKept)
{
    auto k = threeMics();
    k.seconds = 5.0;
    k.strokes.push_back ({ 0, 4.0, 0.9f });
    k.strokes.push_back ({ 1, 4.002, 0.2f }); // drum 0's bleed on mic 1 is 0.9 at -8 dB: 0.36
    kit::Result result;
    const auto stems = attributed (k, result);
    EXPECT_GE (keptNear (stems[1], 4.002), 0);
    for (const auto& c : stems[1].candidates)
        EXPECT_TRUE (! c.kept || nearOwnStroke (k, 1, c.onset)) << "bleed kept on mic 1 at " << (double) c.onset / rate << " s";
}

TEST (KitAttribution, StemsThatShareNoOnsetKeepEverything)
{
    // Three unrelated tracks: nothing heard on more than one of them.
    auto k = threeMics();
    k.downDb = { { 0, 200, 200 }, { 200, 0, 200 }, { 200, 200, 0 } };
    kit::Result result;
    const auto stems = attributed (k, result);
    EXPECT_FALSE (result.sharedOnsets);
    for (const auto& stroke : k.strokes)
        EXPECT_GE (keptNear (stems[(size_t) stroke.drum], stroke.seconds), 0);
}

TEST (KitAttribution, OneStemAloneKeepsEveryCandidate)
{
    auto k = threeMics();
    const auto mics = render (k);
    std::vector<kit::Stem> stems (1);
    const float* channels[] { mics[1].data() };
    stems[0] = kit::analyse (channels, 1, (int64_t) mics[1].size(), rate);
    const auto result = kit::attribute (stems, rate);
    EXPECT_FALSE (result.sharedOnsets);
    EXPECT_EQ (keptCount (stems[0]), (int) stems[0].candidates.size());
}

TEST (KitAttribution, AMicWithoutItsOwnDrumsStrokesExplainsNothingAway)
{
    // Drum 2 is heard by mics 0 and 1 only: with no mic hearing it first,
    // its strokes go to the mic that hears them first, and are bleed on the other.
    auto k = threeMics();
    const auto mics = render (k);
    std::vector<kit::Stem> stems (2);
    for (size_t s = 0; s < 2; ++s)
    {
        const float* channels[] { mics[s].data() };
        stems[s] = kit::analyse (channels, 1, (int64_t) mics[s].size(), rate);
    }
    kit::attribute (stems, rate);
    for (const auto& stroke : k.strokes)
    {
        if (stroke.drum == 2)
        {
            EXPECT_GE (keptNear (stems[1], stroke.seconds + 0.0018), 0) << stroke.seconds;
        }
    }
}
} // namespace
