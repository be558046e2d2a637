// Placing hits on their attacks: generated strokes with the sounds that pull
// the gate's own onset off (a kick's body, a hi-hat's bleed, a late or early
// onset), written in small odd blocks so the input's ring wraps many times.

#include "processor/AttackSearch.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <limits>
#include <random>
#include <vector>


namespace
{
constexpr double rate = 48000.0;
constexpr int ms = 48; // samples per millisecond
constexpr int stroke = 150000; // about 3.1 s in: the ring has wrapped by then

enum class Sound { crack, thump, hiss, swell, push };

struct Layer
{
    Sound sound;
    int start;
    float level;
};

// A crack is decaying white noise (a stick on a head: every band at once), a
// thump a decaying 60 Hz sine (a kick's body), a hiss steady noise above a few
// kHz (a hi-hat's bleed), a swell a 300 Hz sine that rises 30 dB over 1.5 ms
// and then decays (a slow snare's body, before its crack), a push a 120 Hz
// sine that decays over 3 ms (a stick pressing the head before its crack).
std::vector<float> mix (const std::vector<Layer>& layers, float roomLevel, int length)
{
    std::vector<float> out ((size_t) length, 0.0f);
    std::minstd_rand random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (auto& s : out)
        s = roomLevel * noise (random);

    for (const auto& layer : layers)
    {
        float previous = 0.0f;
        for (int i = layer.start; i < length; ++i)
        {
            const auto t = (float) (i - layer.start) / (float) rate;
            const auto n = noise (random);
            switch (layer.sound)
            {
                case Sound::crack: out[(size_t) i] += layer.level * n * std::exp (-t / 0.03f); break;
                case Sound::thump: out[(size_t) i] += layer.level * std::sin (6.2831853f * 60.0f * t) * std::exp (-t / 0.2f); break;
                case Sound::hiss:  out[(size_t) i] += layer.level * 0.5f * (n - previous); break;
                case Sound::swell:
                    out[(size_t) i] += layer.level * std::sin (6.2831853f * 300.0f * t)
                                       * (t < 0.0015f ? std::pow (10.0f, -1.5f * (1.0f - t / 0.0015f))
                                                      : std::exp (-(t - 0.0015f) / 0.03f));
                    break;
                case Sound::push: out[(size_t) i] += layer.level * std::sin (6.2831853f * 120.0f * t) * std::exp (-t / 0.003f); break;
            }
            previous = n;
        }
    }
    return out;
}

// As the engine keeps it: block after block, up to the block that holds the
// whole search window, when the engine places the hit.
korvane::RecentInput kept (const std::vector<float>& signal, int blockSize, int64_t upTo)
{
    korvane::RecentInput input;
    input.prepare (100 * ms);
    for (int at = 0; at < (int) signal.size() && at < upTo; at += blockSize)
        input.write (signal.data() + at, nullptr, std::min (blockSize, (int) signal.size() - at), at);
    return input;
}

korvane::AttackSearch search()
{
    korvane::AttackSearch s;
    s.prepare (rate);
    return s;
}
} // namespace

TEST (AttackSearch, PlacesTheHitOnTheAttackOfTheStroke)
{
    struct Case
    {
        const char* name;
        std::vector<Layer> layers;
        float roomLevel;
        int64_t gateOnset, notBefore, expected;
    };
    const Case cases[] = {
        { "a soft stroke out of digital silence, found late",
          { { Sound::crack, stroke, 0.05f } }, 0.0f, stroke + 2 * ms + 20, 0, stroke },
        { "a stroke in a room, found early", { { Sound::crack, stroke, 0.5f } }, 0.001f, stroke - 4 * ms, 0, stroke },
        { "a louder kick's body starts 3 ms before the stroke",
          { { Sound::thump, stroke - 3 * ms, 0.8f }, { Sound::crack, stroke, 0.2f } }, 0.001f, stroke - 3 * ms, 0, stroke },
        { "a hi-hat's bleed starts 4 ms before the stroke, out of silence",
          { { Sound::hiss, stroke - 4 * ms, 0.05f }, { Sound::crack, stroke, 0.5f } }, 0.0f, stroke - 4 * ms, 0, stroke },
        { "a hi-hat 4.5 ms before a ghost note, which pulled the onset onto it",
          { { Sound::hiss, stroke - 9 * ms / 2, 0.05f }, { Sound::crack, stroke, 0.2f } }, 0.0005f, stroke - 9 * ms / 2, 0, stroke },
        { "a slow stroke's body rises 1.5 ms before its crack, under a hi-hat's bleed above 700 Hz",
          { { Sound::hiss, stroke - 20 * ms, 0.004f }, { Sound::swell, stroke, 0.3f }, { Sound::crack, stroke + 3 * ms / 2, 0.5f } },
          0.0005f, stroke + 3 * ms / 2, 0, stroke + ms / 10 }, // a sine from zero: its first samples are under the bleed
        { "a quieter low sound swells up 2 ms before a ghost note",
          { { Sound::swell, stroke - 2 * ms, 0.03f }, { Sound::crack, stroke, 0.2f } }, 0.0005f, stroke - 2 * ms, 0, stroke },
        { "a stroke pushes the head 1.2 ms before its crack, under the ring of the stroke before",
          { { Sound::crack, stroke - 20 * ms, 0.3f }, { Sound::push, stroke, 0.4f }, { Sound::crack, stroke + 6 * ms / 5, 0.5f } },
          0.0005f, stroke + 6 * ms / 5, 0, stroke + ms / 2 }, // a sine from zero: its first samples are under the ring
        { "a hi-hat 7.5 ms before a stroke pulled the onset onto it, and the stroke was taken",
          { { Sound::hiss, stroke - 15 * ms / 2, 0.05f }, { Sound::crack, stroke, 0.5f } }, 0.0005f, stroke - 15 * ms / 2, 0,
          stroke },
        { "no sound near the onset keeps it", {}, 0.0f, stroke, 0, stroke },
        { "a stroke beyond the search keeps the onset", { { Sound::crack, stroke + 8 * ms, 0.5f } }, 0.0f, stroke, 0, stroke },
        { "a flam's second stroke, never placed on the hit before it",
          { { Sound::crack, stroke, 0.5f }, { Sound::crack, stroke + 3 * ms, 1.0f } }, 0.001f, stroke + 2 * ms, stroke + 1,
          stroke + 3 * ms },
        { "a stroke at the very start of the file", { { Sound::crack, 20, 0.5f } }, 0.0f, 3 * ms, 0, 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto signal = mix (c.layers, c.roomLevel, stroke + 60 * ms);
        for (const auto blockSize : { 37, 512 })
        {
            auto attacks = search();
            const auto input = kept (signal, blockSize, c.gateOnset + attacks.lookAhead());
            // A position up to the rise window (0.5 ms) before the attack
            // already sees its peak; a crack's first sample or two can be
            // quieter than the bleed under it.
            // The gate takes a stroke no earlier than it starts: the latest
            // reach the search is given past the hit is the least.
            const auto placed = attacks.find (input, c.gateOnset, std::max (c.gateOnset, c.expected), c.notBefore);
            EXPECT_LE (placed, c.expected + 2) << "blocks of " << blockSize;
            EXPECT_GE (placed, c.expected - ms / 2) << "blocks of " << blockSize;
        }
    }
}

// A hit's note leaves a look-ahead (10 ms, rounded) after the sample it is
// placed on, and the search has to have read all it reads by then: a hit
// taken on the gate's onset is never placed before that, however early its
// stroke. (One taken later can be: the engine then keeps it as near as its
// note can be.)
TEST (AttackSearch, NeverPlacesAHitWhereItsNoteWouldBeLate)
{
    for (const auto sampleRate : { 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        korvane::AttackSearch attacks;
        attacks.prepare (sampleRate);
        const auto perMs = sampleRate / 1000.0;
        const auto lookahead = std::max (1, (int) std::lround (0.01f * (float) sampleRate)); // the engine's
        const auto at = (int64_t) (3.1 * sampleRate), gateOnset = at + (int64_t) (9.0 * perMs);
        std::vector<float> signal ((size_t) (gateOnset + 30 * perMs), 0.0f);
        for (auto i = (size_t) at; i < signal.size(); ++i)
            signal[i] = (i % 2 == 0 ? 0.5f : -0.5f) * std::exp (-(float) (i - (size_t) at) / (float) (30 * perMs));

        korvane::RecentInput input;
        input.prepare (attacks.lookBack() + attacks.lookAhead() + 1);
        for (int64_t s = 0; s < gateOnset + attacks.lookAhead(); s += 64)
            input.write (signal.data() + s, nullptr, (int) std::min<int64_t> (64, gateOnset + attacks.lookAhead() - s), s);
        EXPECT_GE (attacks.find (input, gateOnset, gateOnset, 0) + lookahead, attacks.readsUpTo (gateOnset, gateOnset));
    }
}

// The peak a note's velocity comes from is the input's over the 5 ms from the
// placed onset; a non-finite sample counts as silence there, as it does in
// the gate.
TEST (RecentInput, PeakIsOverTheWindowFromThePosition)
{
    std::vector<float> signal ((size_t) stroke + 20 * ms, 0.0f);
    signal[(size_t) stroke - 1] = 0.9f;           // before the window
    signal[(size_t) stroke + 2 * ms] = -0.4f;     // inside
    signal[(size_t) stroke + 3 * ms] = std::numeric_limits<float>::infinity();
    signal[(size_t) stroke + 5 * ms] = 0.8f;      // the first sample after it

    const auto input = kept (signal, 37, (int64_t) signal.size());
    EXPECT_FLOAT_EQ (input.peak (stroke, 5 * ms), 0.4f);
    EXPECT_FLOAT_EQ (input.peak (stroke - 1, 5 * ms), 0.9f);
    EXPECT_FLOAT_EQ (input.peak ((int64_t) signal.size() - 10, 5 * ms), 0.0f); // past the end is silence
    EXPECT_FLOAT_EQ (input.peak (stroke - 90 * ms, 5 * ms), 0.0f);               // older than the ring holds
}

// The velocity window's four-at-a-time peak gives the plain loop's bits: on
// every length's tail, whichever channel or lane holds the peak, with the
// values a lane could tie on or lose (non-finite, negative zero, denormals),
// as a host runs it and with denormals flushed and read as zero.
TEST (RecentInput, VectorPeakIsThePlainLoopsBitForBit)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto denormal = std::numeric_limits<float>::denorm_min();
    constexpr auto biggest = std::numeric_limits<float>::max();
    const std::vector<float> values { 0.0f, -0.0f, denormal, -denormal, 4.0f * denormal, 1.0e-38f, -0.25f, 0.25f,
                                      0.5f, -0.9f, biggest, -biggest, inf, -inf, nan, -nan };
    const auto bitsOf = [] (float x)
    {
        uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };

    std::minstd_rand random (11);
    std::uniform_int_distribution<size_t> pick (0, values.size() - 1);
    for (const bool flushed : { false, true })
    {
        std::unique_ptr<juce::ScopedNoDenormals> mode;
        if (flushed)
            mode = std::make_unique<juce::ScopedNoDenormals>();
        for (int n = 0; n <= 19; ++n)
            // A run starts from zero or from the runs before it, which with
            // denormals read as zero never leave a denormal.
            for (const auto start : flushed ? std::vector<float> { 0.0f, 0.3f } : std::vector<float> { 0.0f, denormal, 0.3f })
                for (int trial = 0; trial < 200; ++trial)
                {
                    std::vector<float> l ((size_t) n), r ((size_t) n);
                    for (int i = 0; i < n; ++i)
                    {
                        l[(size_t) i] = values[pick (random)];
                        r[(size_t) i] = values[pick (random)];
                    }
                    const auto plain = korvane::RecentInput::plainPeakOfRun (start, l.data(), r.data(), n);
                    const auto fast = korvane::RecentInput::peakOfRun (start, l.data(), r.data(), n);
                    ASSERT_EQ (bitsOf (fast), bitsOf (plain)) << "flushed " << flushed << ", " << n << " samples, trial " << trial;
                }
    }
}

// The search's filters run both channels (and the walks' two bands) in one
// pass: each output is the plain loop's, bit for bit, on noise, on a signal
// big enough to overflow the filters (infinities, then NaNs) and on one small
// enough for denormals.
TEST (AttackSearch, TheFastFiltersAreThePlainFilter)
{
    const auto highPass = [] (double cutoff)
    {
        const auto w0 = 2.0 * 3.14159265358979 * cutoff / rate, alpha = std::sin (w0) / std::sqrt (2.0), a0 = 1.0 + alpha;
        korvane::AttackSearch::Biquad f;
        f.b0 = f.b2 = (float) ((1.0 + std::cos (w0)) / 2.0 / a0);
        f.b1 = (float) (-(1.0 + std::cos (w0)) / a0);
        f.a1 = (float) (-2.0 * std::cos (w0) / a0);
        f.a2 = (float) ((1.0 - alpha) / a0);
        return f;
    };
    const auto f = highPass (250.0), g = highPass (60.0), h = highPass (700.0);

    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (const auto scale : { 1.0f, 3.0e38f, 1.0e-39f })
    {
        SCOPED_TRACE (scale);
        const int n = 301;
        std::vector<float> left ((size_t) n), right ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = scale * noise (random);
            right[(size_t) i] = i % 7 == 0 ? 0.0f : scale * noise (random);
        }
        for (const auto& [one, other] : { std::pair { f, g }, std::pair { h, f } })
        {
            std::vector<float> plainOne ((size_t) n), plainOther ((size_t) n), fastOne ((size_t) n), fastOther ((size_t) n);
            korvane::AttackSearch::plainHighPassMagnitude (one, left.data(), right.data(), n, plainOne.data());
            korvane::AttackSearch::plainHighPassMagnitude (other, left.data(), right.data(), n, plainOther.data());
            korvane::AttackSearch::highPassMagnitudes (one, other, left.data(), right.data(), n, fastOne.data(), fastOther.data());
            EXPECT_EQ (0, std::memcmp (plainOne.data(), fastOne.data(), sizeof (float) * (size_t) n));
            EXPECT_EQ (0, std::memcmp (plainOther.data(), fastOther.data(), sizeof (float) * (size_t) n));
            std::vector<float> fastAlone ((size_t) n);
            korvane::AttackSearch::highPassMagnitude (one, left.data(), right.data(), n, fastAlone.data());
            EXPECT_EQ (0, std::memcmp (plainOne.data(), fastAlone.data(), sizeof (float) * (size_t) n));
        }
    }
}
