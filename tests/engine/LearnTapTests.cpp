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
    std::vector<int> onsets (10, 0);
    for (const auto& c : heard)
    {
        EXPECT_EQ (c.session, tap.currentSession());
        if (c.riseDb < 10.0f)
            continue; // a stroke's later peaks
        const auto stroke = (size_t) (c.peakSample / (int64_t) (0.3 * rate));
        ASSERT_LT (stroke, loudest.size());
        loudest[stroke] = juce::jmax (loudest[stroke], c.levelDb);
        ++onsets[stroke];
    }
    // One stroke, one onset: its decay does not stand over the minimum as the stroke did.
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_EQ (onsets[i], 1) << "stroke " << i;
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

// A stroke whose envelope climbs slowly has risen less where the hit rule must
// take it than at its peak; the candidate carries both.
TEST (CandidateTracker, MeasuresTheRiseWithinReachOfTheClimbsStart)
{
    struct Case
    {
        const char* what;
        int reach, climb; // samples
        float riseInReach;
        int unheard = 0; // the climb's first samples, not fed: digital silence the engine skipped
    };
    // 40 dB over `climb` samples from -60 dB: the climb starts 3 dB up, and the
    // reach runs from there.
    const Case cases[] = {
        { "a slow stroke", 100, 400, 3.0f + 40.0f * 100.0f / 400.0f },
        { "a slower one", 100, 800, 3.0f + 40.0f * 100.0f / 800.0f },
        { "a fast stroke", 100, 50, 40.0f },
        { "no reach set: the peak", 0, 400, 40.0f },
        // After skipped silence the climb starts from it: the first sample fed is already 4 dB up.
        { "after skipped silence", 100, 400, 40.0f * 140.0f / 400.0f, 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        korvane::CandidateTracker tracker;
        tracker.reachSamples = c.reach;
        const float floor = 0.001f;
        std::vector<float> envelope (200, floor);
        for (int i = 1; i <= c.climb; ++i)
            envelope.push_back (juce::Decibels::decibelsToGain (-60.0f + 40.0f * (float) i / (float) c.climb));
        envelope.resize (envelope.size() + 400, floor);

        std::vector<korvane::LearnCandidate> found;
        for (size_t i = 0; i < envelope.size(); ++i)
            if (korvane::LearnCandidate out; (i < 200 || i >= 200 + (size_t) c.unheard)
                                             && tracker.step (envelope[i], floor, (int64_t) i, out))
                found.push_back (out);
        ASSERT_EQ (found.size(), 1u);
        EXPECT_NEAR (found[0].levelDb, -20.0f, 0.01f);
        EXPECT_NEAR (found[0].riseDb, 40.0f, 0.01f);
        EXPECT_NEAR (found[0].reachRiseDb, c.riseInReach, 0.2f);
    }
}
