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

TEST (GainStage, SoftTailFollowsItsFormulasSampleForSample)
{
    // The whole stage with the tail on, from the gate gain of every sample:
    // tail, shelf amount k, the two one-poles of the 160 Hz shelf per channel,
    // v, the output gain. With depth 100 the closed level v is the tail
    // itself; at these releases the tail's last step before 0 lands at or
    // below 1e-6, where k keeps its last value instead of dividing by it.
    struct Row { const char* name; int channels; float target, listen, depth, release, outputDb; };
    const Row rows[] = {
        { "stereo, release 2", 2, 0.0f, 0.0f, 100.0f, 2.0f, 0.0f },
        { "side only, release 29", 2, 1.0f, 0.0f, 100.0f, 29.0f, -6.0f },
        { "side listen, depth 60", 2, 1.0f, 1.0f, 60.0f, 200.0f, 3.0f },
        { "mono, release 2", 1, 0.0f, 0.0f, 100.0f, 2.0f, -3.0f },
    };

    const int length = 36000;
    auto input = noise (2, length, 0.01f, 31);
    for (size_t n = 0; n < (size_t) length; ++n)
        input[1][n] = 0.6f * input[1][n] - 0.3f * input[0][n]; // a side to gate
    addSnare (input, 1000, 0.8f, rate, 8);
    addSnare (input, 18000, 0.6f, rate, 9);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const Params params { { "tail", 1.0f }, { "target", row.target }, { "listen", row.listen },
                              { "depth", row.depth }, { "release", row.release }, { "output", row.outputDb } };
        const Signal in (input.begin(), input.begin() + row.channels);

        // The gate gain of every sample, which the gain stage does not feed back into.
        auto reference = makePrepared (rate, params, row.channels);
        KorvaneProcessorProbe probe (*reference);
        std::vector<float> gains;
        render (*reference, in, 1, [&] (int) { gains.push_back (probe.gateGain()); });
        ASSERT_EQ (*std::max_element (gains.begin(), gains.end()), 1.0f);

        const auto floor = 1.0f - 0.01f * row.depth;
        const auto openRange = 1.0f - floor;
        const auto tailStep = 1.0f / (float) probe.tailReleaseSamples();
        const auto c = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * 160.0f / (float) rate);
        const auto outGain = juce::Decibels::decibelsToGain (rawParam (*reference, "output"), -100.0f);
        const bool sideOnly = row.channels == 2 && row.target > 0.5f;

        Signal expected = silence (row.channels, length);
        float tail = 0.0f, k = 0.0f, p[2] {}, q[2] {};
        int keptAmounts = 0;
        for (int n = 0; n < length; ++n)
        {
            const auto g = gains[(size_t) n];
            tail = juce::jmax (g, tail - tailStep);
            const auto v = floor + openRange * tail;
            if (g >= tail)
                k = 0.0f;
            else if (v > 1.0e-6f)
                k = 1.0f - std::sqrt ((floor + openRange * g * g / tail) / v);
            else
                ++keptAmounts;

            const auto shelf = [&] (float x, int ch)
            {
                p[ch] += c * (x - p[ch]);
                const auto low = x - k * p[ch];
                q[ch] += c * (low - q[ch]);
                return low - k * q[ch];
            };
            const auto d0 = delayed (in, 0, n), d1 = row.channels == 2 ? delayed (in, 1, n) : 0.0f;
            float w0, w1 = 0.0f;
            if (sideOnly)
            {
                const auto gated = v * shelf (0.5f * (d0 - d1), 0);
                const auto mid = 0.5f * (d0 + d1);
                w0 = row.listen > 0.5f ? gated : mid + gated;
                w1 = row.listen > 0.5f ? -gated : mid - gated;
            }
            else
            {
                w0 = v * shelf (d0, 0);
                if (row.channels == 2)
                    w1 = v * shelf (d1, 1);
            }
            // The crossfade at rest (mix 0) still adds its zero product.
            w0 *= outGain;
            w1 *= outGain;
            const auto dry0 = sideOnly && row.listen > 0.5f ? 0.5f * (d0 - d1) : d0;
            const auto dry1 = sideOnly && row.listen > 0.5f ? -dry0 : d1;
            expected[0][(size_t) n] = w0 + 0.0f * (dry0 - w0);
            if (row.channels == 2)
                expected[1][(size_t) n] = w1 + (dry1 - w1) * 0.0f;
        }
        if (row.depth >= 100.0f)
            EXPECT_GE (keptAmounts, 2); // once per hit

        for (const auto blockSize : { 1, 7, 512 })
        {
            SCOPED_TRACE (blockSize);
            auto proc = makePrepared (rate, params, row.channels);
            const auto output = render (*proc, in, blockSize);
            int mismatches = 0;
            for (int ch = 0; ch < row.channels; ++ch)
                for (int n = 0; n < length; ++n)
                    mismatches += bits (output[(size_t) ch][(size_t) n]) != bits (expected[(size_t) ch][(size_t) n]);
            EXPECT_EQ (mismatches, 0);
        }
    }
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
