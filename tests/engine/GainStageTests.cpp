// Golden tests of the gain stage: depth, soft tail, "Side Only", listen, the
// output ramp and the bypass crossfade, checked on sample values against the
// gain stage's formulas applied to the delayed input.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace engine_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int lookahead = 480;

    float delayed (const Signal& s, int ch, int n) { return n >= lookahead ? s[(size_t) ch][(size_t) (n - lookahead)] : 0.0f; }

    // Mid well below any threshold (the detector only hears the mid), side loud.
    Signal midAndSide (int length, float midAmp, float sideAmp)
    {
        const auto mid = noise (1, length, midAmp, 11);
        const auto side = noise (1, length, sideAmp, 12);
        auto s = silence (2, length);
        for (size_t n = 0; n < (size_t) length; ++n)
        {
            s[0][n] = mid[0][n] + side[0][n];
            s[1][n] = mid[0][n] - side[0][n];
        }
        return s;
    }

    Signal constant (int channels, int length, float value)
    {
        return Signal ((size_t) channels, std::vector<float> ((size_t) length, value));
    }

    double rms (const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int n = from; n < to; ++n)
            sum += (double) x[(size_t) n] * x[(size_t) n];
        return std::sqrt (sum / (to - from));
    }
}

TEST (GainStage, DepthIsTheGainOfTheClosedGate)
{
    // Threshold 0 dB and a -20 dB signal: the gate never opens, so every
    // output sample is depthFloor times the delayed input.
    for (const auto depth : { 0.0f, 25.0f, 33.0f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (depth);
        auto proc = makePrepared (rate, { { "depth", depth }, { "threshold", 0.0f } });
        const auto input = noise (2, 6000, 0.1f, 3);
        const auto output = render (*proc, input, 512);
        const auto floor = 1.0f - 0.01f * rawParam (*proc, "depth");

        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 6000; ++n)
                mismatches += output[(size_t) ch][(size_t) n] != floor * delayed (input, ch, n);
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (GainStage, WithoutTailTheWholeSignalFollowsTheGate)
{
    // Depth 50 on a drum loop: each sample is (floor + (1 - floor) * gate gain) * delayed input.
    auto proc = makePrepared (rate, { { "depth", 50.0f } });
    KorvaneProcessorProbe probe (*proc);
    auto input = noise (2, 24000, 0.003f, 5);
    addSnare (input, 1000, 0.8f, rate, 1);
    addSnare (input, 13000, 0.5f, rate, 2);

    std::vector<float> gain;
    const auto output = render (*proc, input, 1, [&] (int) { gain.push_back (probe.gateGain()); });

    ASSERT_EQ (*std::max_element (gain.begin(), gain.end()), 1.0f);
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 24000; ++n)
            mismatches += output[(size_t) ch][(size_t) n] != (0.5f + 0.5f * gain[(size_t) n]) * delayed (input, ch, n);
    EXPECT_EQ (mismatches, 0);
}

TEST (GainStage, SoftTailKeepsTheHighsLongerAndClosesTheLows)
{
    // One hit at sample 1000 opens the gate (wait 432, open 3840) and closing
    // starts at 5272. The band above 160 Hz then follows the tail gain, which
    // falls by 1/8304 per sample instead of 1/1104.
    const int closeStart = 1000 + 432 + 3840;
    const auto gateZero = closeStart + 1104 - 1;     // 1104 steps of 1/1104 reach 0
    const auto tailZero = closeStart + 8305 - 1;     // 1/8304 in float needs 8305 steps
    const int length = tailZero + 2000;

    auto highs = silence (2, length);
    addAlternating (highs, 1000, std::vector<float> ((size_t) (length - 1000), -6.0f));

    for (const bool tailOn : { false, true })
    {
        SCOPED_TRACE (tailOn ? "tail on" : "tail off");
        auto proc = makePrepared (rate, { { "tail", tailOn ? 1.0f : 0.0f } });
        KorvaneProcessorProbe probe (*proc);
        std::vector<float> gain, tail;
        const auto out = render (*proc, highs, 1, [&] (int)
        {
            gain.push_back (probe.gateGain());
            tail.push_back (probe.tailGain());
        });

        ASSERT_EQ (gain[(size_t) closeStart - 1], 1.0f);
        ASSERT_LT (gain[(size_t) closeStart], 1.0f);
        EXPECT_EQ (gain[(size_t) gateZero], 0.0f);
        EXPECT_GT (gain[(size_t) gateZero - 1], 0.0f);

        // The tail gain follows its own linear ramp, never below the gate gain.
        const auto step = 1.0f / (float) (tailOn ? 8304 : 1104);
        float expected = 1.0f;
        int mismatches = 0;
        for (int n = closeStart; n < length; ++n)
        {
            expected = juce::jmax (gain[(size_t) n], expected - step);
            mismatches += tail[(size_t) n] != expected;
        }
        EXPECT_EQ (mismatches, 0);

        // The output falls silent exactly when the gain of the highs reaches 0.
        const auto lastSound = tailOn ? tailZero - 1 : gateZero - 1;
        EXPECT_NE (out[0][(size_t) lastSound], 0.0f);
        for (int n = lastSound + 1; n < length; ++n)
            ASSERT_EQ (out[0][(size_t) n], 0.0f) << "sample " << n;

        if (tailOn)
        {
            // Half-way down the tail the highs sound at about the tail gain.
            const auto mid = closeStart + 4000;
            EXPECT_NEAR (std::abs (out[0][(size_t) mid]) / 0.5012f, tail[(size_t) mid], 0.03f * tail[(size_t) mid]);
        }
    }

    // A low sine closes with the gate even with the tail on: once the gate
    // gain is 0 the shelf takes the band below 160 Hz away.
    auto lows = silence (2, length);
    addSine (lows, 1000, length - 1000, 0.5f, 60.0, rate);
    auto proc = makePrepared (rate, { { "tail", 1.0f } });
    KorvaneProcessorProbe probe (*proc);
    std::vector<float> gain, tail;
    const auto out = render (*proc, lows, 1, [&] (int)
    {
        gain.push_back (probe.gateGain());
        tail.push_back (probe.tailGain());
    });
    const auto opened = (int) (std::find (gain.begin(), gain.end(), 1.0f) - gain.begin());
    const auto closed = (int) (std::find (gain.begin() + opened, gain.end(), 0.0f) - gain.begin());
    ASSERT_LT (closed + 3000, length);
    ASSERT_GT (tail[(size_t) closed + 3000], 0.4f); // the tail is still well open

    const auto inputRms = rms (lows[0], closed, closed + 3000);
    EXPECT_LT (rms (out[0], closed, closed + 3000), 0.13 * tail[(size_t) closed] * inputRms);
    EXPECT_GT (rms (out[0], opened + 600, opened + 2000), 0.9 * inputRms);
}

TEST (GainStage, SideOnlyGatesTheSideAndPassesTheMid)
{
    struct Row { const char* name; float depth; bool listen; };
    const Row rows[] = {
        { "depth 100", 100.0f, false },
        { "depth 50", 50.0f, false },
        { "listen, depth 50", 50.0f, true },
        { "listen, depth 100", 100.0f, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto proc = makePrepared (rate, { { "target", 1.0f }, { "depth", row.depth }, { "listen", row.listen ? 1.0f : 0.0f } });
        const auto input = midAndSide (8000, 0.002f, 0.4f);
        const auto output = render (*proc, input, 256);
        const auto floor = 1.0f - 0.01f * row.depth;

        int mismatches = 0;
        for (int n = 0; n < 8000; ++n)
        {
            const auto d0 = delayed (input, 0, n), d1 = delayed (input, 1, n);
            const auto side = 0.5f * (d0 - d1), mid = 0.5f * (d0 + d1);
            const auto gated = floor * side;
            const auto e0 = row.listen ? gated : mid + gated;
            const auto e1 = row.listen ? -gated : mid - gated;
            mismatches += output[0][(size_t) n] != e0;
            mismatches += output[1][(size_t) n] != e1;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (GainStage, SideOnlyPassesASignalWithoutSideUngated)
{
    auto input = noise (1, 30000, 0.003f, 9);
    input.push_back (input[0]);
    addSnare (input, 2000, 0.7f, rate, 4);
    addSnare (input, 14000, 0.7f, rate, 5);

    auto proc = makePrepared (rate, { { "target", 1.0f } });
    const auto output = render (*proc, input, 100);
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 30000; ++n)
            mismatches += output[(size_t) ch][(size_t) n] != delayed (input, ch, n);
    EXPECT_EQ (mismatches, 0);
}

TEST (GainStage, ListenActsOnlyInSideOnly)
{
    auto input = noise (2, 20000, 0.003f, 21);
    addSnare (input, 1500, 0.7f, rate, 6);

    struct Row { const char* name; int channels; float target; };
    const Row rows[] = { { "stereo", 2, 0.0f }, { "mono, side only", 1, 1.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Signal in (input.begin(), input.begin() + row.channels);
        auto off = makePrepared (rate, { { "target", row.target } }, row.channels);
        auto on = makePrepared (rate, { { "target", row.target }, { "listen", 1.0f } }, row.channels);
        auto plain = makePrepared (rate, {}, row.channels);
        const auto expected = render (*plain, in, 480);
        EXPECT_TRUE (render (*off, in, 480) == expected);
        EXPECT_TRUE (render (*on, in, 480) == expected);
    }
}

TEST (GainStage, FullyBypassedIsTheDelayedInputBitForBit)
{
    struct Row { const char* name; int channels; Params params; };
    const Row rows[] = {
        { "stereo", 2, { { "bypass", 1.0f }, { "output", 12.0f }, { "depth", 100.0f }, { "tail", 1.0f } } },
        { "side only", 2, { { "bypass", 1.0f }, { "target", 1.0f }, { "output", -12.0f } } },
        { "mono", 1, { { "bypass", 1.0f }, { "output", 7.5f } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto proc = makePrepared (rate, row.params, row.channels);
        auto input = noise (row.channels, 12000, 0.2f, 13);
        addSnare (input, 3000, 0.9f, rate, 7);
        input[0][100] = -0.0f;
        input[0][101] = std::numeric_limits<float>::quiet_NaN();
        input[(size_t) row.channels - 1][102] = std::numeric_limits<float>::denorm_min();
        const auto output = render (*proc, input, 333);

        int mismatches = 0;
        for (int ch = 0; ch < row.channels; ++ch)
            for (int n = 0; n < 12000; ++n)
            {
                auto d = delayed (input, ch, n);
                if (! std::isfinite (d))
                    d = 0.0f;
                mismatches += bits (output[(size_t) ch][(size_t) n]) != bits (d);
            }
        EXPECT_EQ (mismatches, 0);
    }

    // Listening while bypassed gives the ungated side as (S, -S).
    auto proc = makePrepared (rate, { { "bypass", 1.0f }, { "target", 1.0f }, { "listen", 1.0f } });
    const auto input = midAndSide (4000, 0.002f, 0.4f);
    const auto output = render (*proc, input, 64);
    int mismatches = 0;
    for (int n = 0; n < 4000; ++n)
    {
        const auto side = 0.5f * (delayed (input, 0, n) - delayed (input, 1, n));
        mismatches += output[0][(size_t) n] != side || output[1][(size_t) n] != -side;
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (GainStage, BypassCrossfadesOverFifteenMilliseconds)
{
    // A DC level below the 0 dB threshold keeps the gate closed, so with depth
    // 100 the processed signal is 0 and the output is bypassMix * dry.
    const float level = 0.5f;
    const auto step = 1.0f / 720.0f;

    for (const bool byCall : { false, true })
    {
        SCOPED_TRACE (byCall ? "processBlockBypassed" : "bypass parameter");
        auto proc = makePrepared (rate, { { "threshold", 0.0f } });
        const auto settled = render (*proc, constant (2, 2000, level), 500);
        ASSERT_EQ (settled[0][1999], 0.0f);

        if (! byCall)
            setParam (*proc, "bypass", 1.0f);
        const auto fadeIn = render (*proc, constant (2, 1000, level), 100, {}, byCall);

        float mix = 0.0f;
        int mismatches = 0;
        for (int n = 0; n < 1000; ++n)
        {
            mix = juce::jmin (1.0f, mix + step);
            const auto expected = mix >= 1.0f ? level : 0.0f + mix * (level - 0.0f);
            mismatches += fadeIn[0][(size_t) n] != expected || fadeIn[1][(size_t) n] != expected;
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_LT (fadeIn[0][718], level);
        EXPECT_EQ (fadeIn[0][719], level); // 720 samples: 15 ms

        // And back, when bypass is released.
        if (! byCall)
            setParam (*proc, "bypass", 0.0f);
        const auto fadeOut = render (*proc, constant (2, 1000, level), 100);
        mismatches = 0;
        for (int n = 0; n < 1000; ++n)
        {
            mix = juce::jmax (0.0f, mix - step);
            mismatches += fadeOut[0][(size_t) n] != mix * level;
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (fadeOut[0][719], 0.0f);
    }
}

TEST (GainStage, OutputGainRampsAcrossOneBlock)
{
    // Depth 0 makes the processed signal the delayed input times the output gain.
    struct Row { float fromDb, toDb; int blockSize; };
    const Row rows[] = { { 0.0f, 6.0f, 480 }, { 3.3f, -12.0f, 7 }, { -6.0f, 0.0f, 1 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.fromDb << " to " << row.toDb << " dB in " << row.blockSize);
        const float level = 0.25f;
        auto proc = makePrepared (rate, { { "depth", 0.0f }, { "output", row.fromDb } });
        const auto from = juce::Decibels::decibelsToGain (rawParam (*proc, "output"));
        const auto warm = render (*proc, constant (2, 1000, level), 1000);
        ASSERT_EQ (warm[0][999], level * from);

        setParam (*proc, "output", row.toDb);
        const auto to = juce::Decibels::decibelsToGain (rawParam (*proc, "output"));
        const auto ramp = render (*proc, constant (2, row.blockSize, level), row.blockSize);
        const auto stepSize = (to - from) / (float) row.blockSize;

        float g = from;
        for (int n = 0; n < row.blockSize; ++n)
        {
            g += stepSize;
            ASSERT_EQ (ramp[0][(size_t) n], level * g) << "sample " << n;
            ASSERT_EQ (ramp[1][(size_t) n], level * g) << "sample " << n;
        }
        EXPECT_NEAR (g, to, 1.0e-4f * to); // the float sum of the steps lands almost exactly

        // The next block starts exactly at the new gain.
        const auto next = render (*proc, constant (2, 64, level), 64);
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ (next[0][(size_t) n], level * to);
    }
}
