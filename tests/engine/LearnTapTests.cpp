// LEARN's tap on the engine: listening changes no output bit, hears each
// stroke with its level and rise, and keeps sessions apart.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace engine_test;

namespace
{
    // Strokes every 300 ms, alternating loud and soft, over faint noise.
    Signal strokes (double rate, float loudDb, float softDb, int count)
    {
        const auto period = (int) (0.3 * rate);
        Signal s (2, std::vector<float> ((size_t) (period * count + period)));
        juce::Random random (7);
        for (size_t i = 0; i < s[0].size(); ++i)
        {
            const auto k = (int) i / period;
            const auto t = (int) i % period;
            const auto gain = juce::Decibels::decibelsToGain (k % 2 == 0 ? loudDb : softDb);
            const auto stroke = k < count ? gain * std::exp (-(float) t / (0.02f * (float) rate))
                                                   * std::sin (2.0f * juce::MathConstants<float>::pi * 200.0f * (float) t / (float) rate)
                                          : 0.0f;
            s[0][i] = s[1][i] = stroke + 0.0003f * (random.nextFloat() - 0.5f);
        }
        return s;
    }

    std::vector<korvane::LearnCandidate> pullAll (korvane::LearnTap& tap)
    {
        std::vector<korvane::LearnCandidate> all;
        korvane::LearnCandidate chunk[64];
        for (int n; (n = tap.pull (chunk, 64)) > 0;)
            all.insert (all.end(), chunk, chunk + n);
        return all;
    }
} // namespace

TEST (LearnTap, ListeningLeavesTheOutputBitIdentical)
{
    for (const auto blockSize : { 33, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto input = strokes (48000.0, -6.0f, -24.0f, 12);
        auto plain = makePrepared (48000.0, { { "tail", 1.0f } });
        auto learning = makePrepared (48000.0, { { "tail", 1.0f } });
        learning->getLearnTap().start();
        const auto a = render (*plain, input, blockSize);
        const auto b = render (*learning, input, blockSize);
        for (size_t ch = 0; ch < a.size(); ++ch)
            ASSERT_EQ (0, std::memcmp (a[ch].data(), b[ch].data(), a[ch].size() * sizeof (float))) << "channel " << ch;
        EXPECT_FALSE (pullAll (learning->getLearnTap()).empty());
        EXPECT_TRUE (pullAll (plain->getLearnTap()).empty()) << "not listening, nothing is collected";
    }
}

TEST (LearnTap, HearsEveryStrokeWithItsLevelAndRise)
{
    const auto rate = 48000.0;
    auto proc = makePrepared (rate, { { "threshold", -10.0f } }); // far above the soft strokes: LEARN hears them anyway
    auto& tap = proc->getLearnTap();
    tap.start();
    render (*proc, strokes (rate, -6.0f, -30.0f, 10), 256);
    const auto heard = pullAll (tap);
    EXPECT_EQ (tap.getSamplesHeard(), (int64_t) (0.3 * rate) * 11);

    // The levels are the trigger envelope's, which the threshold compares with:
    // the strokes keep their 24 dB apart.
    std::vector<float> loudest (10, -200.0f);
    for (const auto& c : heard)
    {
        EXPECT_EQ (c.session, tap.currentSession());
        if (c.riseDb < 20.0f)
            continue; // a stroke's later peaks
        const auto stroke = (size_t) (c.peakSample / (int64_t) (0.3 * rate));
        ASSERT_LT (stroke, loudest.size());
        loudest[stroke] = juce::jmax (loudest[stroke], c.levelDb);
    }
    std::vector<float> loud, soft;
    for (size_t i = 0; i < loudest.size(); ++i)
        (i % 2 == 0 ? loud : soft).push_back (loudest[i]);
    for (size_t i = 0; i < loud.size(); ++i)
        EXPECT_NEAR (loud[i] - soft[i], 24.0f, 0.5f) << i;
}

TEST (LearnTap, AStopEndsTheSessionAndAStartBeginsAFreshOne)
{
    auto proc = makePrepared (48000.0);
    auto& tap = proc->getLearnTap();
    tap.start();
    const auto first = tap.currentSession();
    render (*proc, strokes (48000.0, -6.0f, -12.0f, 4), 512);
    tap.stop();
    EXPECT_FALSE (tap.isListening());
    const auto heardBefore = pullAll (tap).size();
    EXPECT_GT (heardBefore, 0u);

    render (*proc, strokes (48000.0, -6.0f, -12.0f, 4), 512);
    EXPECT_TRUE (pullAll (tap).empty()) << "stopped, it hears nothing";

    render (*proc, strokes (48000.0, -6.0f, -12.0f, 4), 512);
    tap.start();
    EXPECT_NE (tap.currentSession(), first);
    EXPECT_EQ (tap.getSamplesHeard(), 0);
    EXPECT_TRUE (pullAll (tap).empty());
}
