// Hit events: one per taken hit, its onset on the input's own timeline, its
// detector level and the input's peak over the first 5 ms from the onset; the
// same at every block size; a full queue drops and counts.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace engine_test;
using HitEvent = KorvaneAudioProcessor::HitEvent;

namespace
{
    std::vector<HitEvent> pullHits (KorvaneAudioProcessor& proc)
    {
        std::vector<HitEvent> all;
        HitEvent chunk[16];
        for (int n; (n = proc.pullHitEvents (chunk, 16)) > 0;)
            all.insert (all.end(), chunk, chunk + n);
        return all;
    }

    struct Run
    {
        std::vector<HitEvent> hits;
        int displayHits = 0;
    };

    // Renders in blocks, draining both feeds after every block as a reader would.
    Run renderCollecting (KorvaneAudioProcessor& proc, const Signal& input, int blockSize)
    {
        Run run;
        const auto length = (int) input[0].size();
        for (int start = 0; start < length; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, length - start);
            Signal piece (input.size());
            for (size_t ch = 0; ch < input.size(); ++ch)
                piece[ch].assign (input[ch].begin() + start, input[ch].begin() + start + n);
            render (proc, piece, n);

            const auto hits = pullHits (proc);
            run.hits.insert (run.hits.end(), hits.begin(), hits.end());
            KorvaneAudioProcessor::UiPoint points[256];
            for (int got; (got = proc.pullUiPoints (points, 256)) > 0;)
                for (int i = 0; i < got; ++i)
                    run.displayHits += points[i].hit ? 1 : 0;
        }
        return run;
    }

    // The definition, straight from the input: the largest magnitude on either
    // channel from the onset for 5 ms, non-finite samples counting as silence.
    float peakFromInput (const Signal& input, int64_t onset, double rate)
    {
        const auto window = juce::jmax (1, nearest (0.005f * (float) rate));
        float peak = 0.0f;
        for (const auto& channel : input)
            for (auto i = onset; i < onset + window && i < (int64_t) channel.size(); ++i)
                if (std::isfinite (channel[(size_t) i]))
                    peak = juce::jmax (peak, std::abs (channel[(size_t) i]));
        return peak;
    }

    // Hits from digital silence whose first sample already crosses the
    // threshold, so each onset is that first sample exactly. Inside each
    // window a spike marks its last sample; one just past it must not count.
    struct Stroke
    {
        int at;
        float level, spikeIn, spikeOut;
    };

    Signal strokes (const std::vector<Stroke>& list, int length, double rate, int channels)
    {
        auto s = silence (channels, length);
        const auto window = nearest (0.005f * (float) rate);
        for (const auto& stroke : list)
        {
            juce::Random random (stroke.at);
            for (int i = 0; i < (int) (0.05 * rate) && stroke.at + i < length; ++i)
                for (auto& channel : s)
                    channel[(size_t) (stroke.at + i)] = (i == 0 ? 1.0f : 2.0f * random.nextFloat() - 1.0f)
                                                        * stroke.level * std::exp (-(float) i / (0.01f * (float) rate));
            if (stroke.at + window < length)
            {
                s.back()[(size_t) (stroke.at + window - 1)] = stroke.spikeIn;
                s.back()[(size_t) (stroke.at + window)] = stroke.spikeOut;
            }
        }
        return s;
    }
}

TEST (HitEvents, OnsetLevelAndPeakAtEveryRateAndBlockSize)
{
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        const auto second = (int) rate;
        const std::vector<Stroke> list {
            { second / 10, 0.5f, 0.7f, 0.95f },
            { second / 2 + 3, 0.2f, -0.3f, 0.9f },
            { second + 17, 0.9f, 0.2f, 0.99f }, // the stroke's own first sample is its peak
        };

        for (const auto channels : { 2, 1 })
        {
            const auto input = strokes (list, 3 * second / 2, rate, channels);

            // The envelope the detector held at each sample, one-sample blocks.
            std::vector<float> envelope;
            {
                auto proc = makePrepared (rate, {}, channels);
                render (*proc, input, 1, [&] (int) { envelope.push_back (KorvaneProcessorProbe (*proc).triggerEnvelope()); });
            }

            for (const auto blockSize : { 1, 7, 256, 257, 512, 4096 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " ch, blocks of " << blockSize);
                auto proc = makePrepared (rate, {}, channels);
                const auto run = renderCollecting (*proc, input, blockSize);

                ASSERT_EQ (run.hits.size(), list.size());
                EXPECT_EQ (run.displayHits, (int) list.size());
                for (size_t k = 0; k < list.size(); ++k)
                {
                    const auto& hit = run.hits[k];
                    EXPECT_EQ (hit.onsetSample, list[k].at);
                    EXPECT_EQ (bits (hit.detectorLevel), bits (envelope[(size_t) list[k].at]));
                    EXPECT_EQ (hit.peak, juce::jmax (list[k].level, std::abs (list[k].spikeIn)));
                    EXPECT_EQ (hit.peak, peakFromInput (input, hit.onsetSample, rate));
                }
                EXPECT_EQ (proc->getNumDroppedHitEvents(), 0u);
            }
        }
    }
}

TEST (HitEvents, OneEventPerTakenHitAndNoneForIgnoredOnes)
{
    // A snare track at several settings, including ones where hits follow
    // each other closer than a peak window lasts (open 2 ms, no hold-off: a
    // decaying hit is taken again as soon as the gate is idle).
    struct Row { const char* what; Params params; };
    const Row rows[] = {
        { "defaults", {} },
        { "rapid re-triggers", { { "open", 2.0f }, { "retrigger", 0.0f }, { "threshold", -40.0f } } },
        { "long hold-off", { { "retrigger", 200.0f }, { "open", 10.0f } } },
        { "bypassed", { { "bypass", 1.0f } } },
    };
    const auto rate = 48000.0;

    auto input = noise (2, (int) (3 * rate), 0.002f, 5);
    for (int at = 1000, k = 0; at < (int) (2.8 * rate); at += (int) (0.137 * rate), ++k)
        addSnare (input, at, k % 3 == 0 ? 0.8f : 0.25f, rate, at);
    const auto eighth = 1000 + 7 * (int) (0.137 * rate); // inside its peak window: counts as silence
    input[0][(size_t) eighth + 50] = std::numeric_limits<float>::quiet_NaN();
    input[1][(size_t) eighth + 51] = std::numeric_limits<float>::infinity();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        // Where hits were taken: the samples at which the gate left idle.
        std::vector<int64_t> taken;
        {
            auto proc = makePrepared (rate, row.params);
            int previous = 0;
            render (*proc, input, 1, [&] (int i)
            {
                const auto state = KorvaneProcessorProbe (*proc).gateState();
                if (previous == 0 && state != 0)
                    taken.push_back (i);
                previous = state;
            });
        }

        auto proc = makePrepared (rate, row.params);
        const auto lookahead = KorvaneProcessorProbe (*proc).lookaheadSamples();
        const auto run = renderCollecting (*proc, input, 512);

        ASSERT_FALSE (run.hits.empty());
        ASSERT_EQ (run.hits.size(), taken.size());
        for (size_t k = 0; k < run.hits.size(); ++k)
        {
            const auto& hit = run.hits[k];
            EXPECT_LE (hit.onsetSample, taken[k]);
            EXPECT_GT (hit.onsetSample, taken[k] - lookahead);
            EXPECT_GE (hit.detectorLevel, std::pow (10.0f, 0.05f * rawParam (*proc, "threshold")));
            EXPECT_EQ (hit.peak, peakFromInput (input, hit.onsetSample, rate)) << "hit " << k;
        }
    }
}

TEST (HitEvents, FullQueueDropsAndCounts)
{
    // Strokes every 100 ms at 8 kHz; nobody drains until the end.
    const auto rate = 8000.0;
    std::vector<Stroke> list;
    for (int at = 100; at < 1100 * 800; at += 800)
        list.push_back ({ at, 0.5f, 0.0f, 0.0f });
    const auto input = strokes (list, 1100 * 800 + 1000, rate, 1);

    auto drained = makePrepared (rate, {}, 1);
    const auto all = renderCollecting (*drained, input, 512).hits;
    ASSERT_GT (all.size(), (size_t) korvane::HitEventQueue::capacity);

    auto undrained = makePrepared (rate, {}, 1);
    render (*undrained, input, 512);
    const auto kept = pullHits (*undrained);

    ASSERT_EQ (kept.size(), (size_t) korvane::HitEventQueue::capacity - 1);
    EXPECT_EQ (undrained->getNumDroppedHitEvents(), all.size() - kept.size());
    for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_EQ (kept[k].onsetSample, all[k].onsetSample);

    // Room again: the next hit gets through.
    render (*undrained, strokes ({ { 500, 0.5f, 0.0f, 0.0f } }, 2000, rate, 1), 512);
    const auto next = pullHits (*undrained);
    ASSERT_EQ (next.size(), 1u);
    EXPECT_EQ (next[0].onsetSample, (int64_t) input[0].size() + 500);
}

TEST (HitEvents, FinishPublishesHitsStillInTheirWindowAndPrepareStartsAnew)
{
    const auto rate = 48000.0;
    const auto input = strokes ({ { 1000, 0.5f, 0.7f, 0.0f } }, 1000 + 100, rate, 2);

    auto proc = makePrepared (rate);
    render (*proc, input, 64);
    EXPECT_TRUE (pullHits (*proc).empty()); // its window has not come out of the delay yet

    proc->finishPendingHits();
    auto hits = pullHits (*proc);
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_EQ (hits[0].onsetSample, 1000);

    // A hit still waiting when the engine is prepared again is dropped with the
    // old timeline; counting starts again from the new start.
    render (*proc, input, 64);
    proc->prepareToPlay (rate, 512);
    proc->finishPendingHits();
    EXPECT_TRUE (pullHits (*proc).empty());
    render (*proc, input, 64);
    proc->finishPendingHits();
    hits = pullHits (*proc);
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_EQ (hits[0].onsetSample, 1000);
}

TEST (HitEventQueue, HoldsCapacityLessOneAndCountsTheRest)
{
    korvane::HitEventQueue queue;
    for (int i = 0; i < korvane::HitEventQueue::capacity + 5; ++i)
        queue.push ({ i, 0.0f, 0.0f });
    EXPECT_EQ (queue.getNumReady(), korvane::HitEventQueue::capacity - 1);
    EXPECT_EQ (queue.getNumDropped(), 6u);

    HitEvent out[3];
    EXPECT_EQ (queue.pull (out, 0), 0);
    ASSERT_EQ (queue.pull (out, 3), 3);
    EXPECT_EQ (out[2].onsetSample, 2);
    EXPECT_TRUE (queue.push ({ 77, 0.0f, 0.0f }));
    EXPECT_EQ (queue.getNumDropped(), 6u);
}
