// The display feed: 60 points per second at any rate and block size, the hit
// flag in the right point, the 255-point limit, the peak window and the
// single-producer single-consumer hand-over between two threads.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace engine_test;
using UiPoint = KorvaneAudioProcessor::UiPoint;

namespace
{

    bool samePoint (const UiPoint& a, const UiPoint& b)
    {
        return bits (a.level) == bits (b.level) && bits (a.gain) == bits (b.gain) && a.hit == b.hit;
    }

    // Noise whose level wanders, with snares on top: nearly every point differs.
    Signal wanderingNoise (int length, double rate)
    {
        auto s = noise (2, length, 1.0f, 31);
        for (int n = 0; n < length; ++n)
        {
            const auto amp = 0.02f + 0.018f * (float) std::sin (n * 0.0007) * (float) std::sin (n * 0.00013);
            s[0][(size_t) n] *= amp;
            s[1][(size_t) n] *= amp;
        }
        for (int at = 500; at < length; at += (int) (0.31 * rate))
            addSnare (s, at, 0.7f, rate, at);
        return s;
    }
}

TEST (DisplayFeed, SixtyPointsPerSecondAcrossBlocks)
{
    struct Row { double rate; int perPoint; };
    const Row rows[] = { { 44100, 735 }, { 48000, 800 }, { 96000, 1600 } };

    for (const auto& row : rows)
    {
        for (const auto blockSize : { 1, 7, 100, 799, 4096 })
        {
            SCOPED_TRACE (testing::Message() << row.rate << " Hz, blocks of " << blockSize);
            auto proc = makePrepared (row.rate);
            render (*proc, silence (2, 10 * row.perPoint - 1), blockSize);
            EXPECT_EQ (proc->getNumUiPointsReady(), 9);
            render (*proc, silence (2, 1), blockSize);
            EXPECT_EQ (proc->getNumUiPointsReady(), 10);

            // Silence: level 0, gain 0, no hit.
            for (const auto& p : pullAllUiPoints (*proc))
                EXPECT_TRUE (samePoint (p, UiPoint {}));
        }
    }
}

TEST (DisplayFeed, HitFlagsThePointHoldingTheHitSample)
{
    struct Row { double rate; int perPoint; int hitAt; };
    const Row rows[] = {
        { 48000, 800, 799 },       // last sample of point 0
        { 48000, 800, 800 },       // first sample of point 1
        { 48000, 800, 5 * 800 + 17 },
        { 44100, 735, 734 },
        { 44100, 735, 735 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, hit at " << row.hitAt);
        auto proc = makePrepared (row.rate);
        auto input = silence (2, (row.hitAt / row.perPoint + 8) * row.perPoint);
        input[0][(size_t) row.hitAt] = input[1][(size_t) row.hitAt] = 1.0f;
        render (*proc, input, 64);

        const auto points = pullAllUiPoints (*proc);
        ASSERT_EQ ((int) points.size(), row.hitAt / row.perPoint + 8);
        for (int i = 0; i < (int) points.size(); ++i)
            EXPECT_EQ (points[(size_t) i].hit, i == row.hitAt / row.perPoint) << "point " << i;

        // The gate opens half a look-ahead later and is shown in the points after.
        EXPECT_EQ (points[(size_t) (row.hitAt / row.perPoint) + 2].gain, 1.0f);
    }
}

TEST (DisplayFeed, AFullFifoDropsThePointAndResetsTheAccumulators)
{
    // Short openings so that hits one point apart are both taken; impulses
    // just above the threshold so that each gives one hit.
    auto proc = makePrepared (48000.0, { { "open", 2.0f }, { "retrigger", 0.0f } });
    auto input = silence (2, 256 * 800);
    for (const auto point : { 10, 254, 255 })
        input[0][(size_t) (point * 800 + 10)] = input[1][(size_t) (point * 800 + 10)] = 0.08f;
    render (*proc, input, 512);
    EXPECT_EQ (proc->getNumUiPointsReady(), 255); // point 255 was dropped

    UiPoint first;
    ASSERT_EQ (proc->pullUiPoints (&first, 1), 1);
    EXPECT_EQ (proc->getNumUiPointsReady(), 254);

    // Room again: point 256 is stored, without the dropped point's hit or gain peak.
    render (*proc, silence (2, 800), 512);
    const auto rest = pullAllUiPoints (*proc);
    ASSERT_EQ (rest.size(), 255u);
    EXPECT_TRUE (rest[9].hit);    // point 10
    EXPECT_TRUE (rest[253].hit);  // point 254, the last one stored
    EXPECT_EQ (rest[253].gain, 1.0f);
    const auto& after = rest[254]; // point 256
    EXPECT_FALSE (after.hit);
    EXPECT_GT (after.gain, 0.5f);  // still closing from the dropped point's opening
    EXPECT_LT (after.gain, 1.0f);
    EXPECT_EQ (std::count_if (rest.begin(), rest.end(), [] (const UiPoint& p) { return p.hit; }), 2);
}

TEST (DisplayFeed, PullUiPointsCopiesOldestFirstAcrossTheWrap)
{
    const auto input = wanderingNoise (48000 * 8, 48000.0);

    // Reference: drained after every block, in one piece.
    auto reference = makePrepared (48000.0);
    std::vector<UiPoint> expected;
    for (size_t start = 0; start < input[0].size(); start += 4800)
    {
        Signal part { { input[0].begin() + (long) start, input[0].begin() + (long) start + 4800 },
                      { input[1].begin() + (long) start, input[1].begin() + (long) start + 4800 } };
        render (*reference, part, 4800);
        const auto got = pullAllUiPoints (*reference);
        expected.insert (expected.end(), got.begin(), got.end());
    }
    ASSERT_EQ (expected.size(), 480u);

    // Drained in uneven pieces so that the reads wrap the ring at odd places.
    auto proc = makePrepared (48000.0);
    std::vector<UiPoint> received;
    UiPoint chunk[300];
    EXPECT_EQ (proc->pullUiPoints (chunk, 0), 0);
    EXPECT_EQ (proc->pullUiPoints (chunk, 10), 0);

    const int pulls[] = { 0, 200, 37, 300, 1, 120, 300, 5 };
    size_t start = 0;
    for (const auto want : pulls)
    {
        const auto length = juce::jmin ((size_t) 48000, input[0].size() - start);
        Signal part { { input[0].begin() + (long) start, input[0].begin() + (long) (start + length) },
                      { input[1].begin() + (long) start, input[1].begin() + (long) (start + length) } };
        render (*proc, part, 480);
        start += length;

        const auto ready = proc->getNumUiPointsReady();
        EXPECT_EQ (proc->pullUiPoints (chunk, 0), 0);
        EXPECT_EQ (proc->getNumUiPointsReady(), ready);
        const auto n = proc->pullUiPoints (chunk, want);
        EXPECT_EQ (n, juce::jmin (want, ready));
        received.insert (received.end(), chunk, chunk + n);
    }
    const auto tail = pullAllUiPoints (*proc);
    received.insert (received.end(), tail.begin(), tail.end());

    ASSERT_EQ (received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE (samePoint (received[i], expected[i])) << "point " << i;
}

TEST (DisplayFeed, PeakWindowFollowsTheHighPass)
{
    struct Row { float hpf; int segments; };
    const Row rows[] = { { 20, 20 }, { 30, 20 }, { 60, 20 }, { 61, 20 }, { 100, 12 }, { 200, 6 }, { 250, 5 },
                         { 300, 4 }, { 400, 3 }, { 500, 3 }, { 600, 2 }, { 601, 2 }, { 1000, 2 } };

    auto proc = makePrepared (48000.0);
    KorvaneProcessorProbe probe (*proc);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.hpf);
        setParam (*proc, "hpf", row.hpf);
        processEmptyBlock (*proc);
        EXPECT_EQ (probe.peakWindowSegments(), row.segments);

        auto fresh = makePrepared (44100.0, { { "hpf", row.hpf } });
        EXPECT_EQ (KorvaneProcessorProbe (*fresh).peakWindowSegments(), row.segments);
    }
}

TEST (DisplayFeed, AClickHoldsTheLevelForThePeakWindow)
{
    // A click at 60 Hz cutoff is held for 20 segments (80 ms, about five
    // points); at 600 Hz for 2 segments, after which the 20 ms release shows.
    struct Row { float hpf; int heldMin, heldMax; };
    const Row rows[] = { { 60.0f, 4, 6 }, { 600.0f, 1, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.hpf);
        auto proc = makePrepared (48000.0, { { "hpf", row.hpf } });
        auto input = silence (2, 48000);
        input[0][8000] = input[1][8000] = 0.9f;
        render (*proc, input, 256);

        const auto points = pullAllUiPoints (*proc);
        const auto top = std::max_element (points.begin(), points.end(), [] (auto& a, auto& b) { return a.level < b.level; })->level;
        ASSERT_GT (top, 0.0f);
        const auto held = std::count_if (points.begin(), points.end(), [top] (const UiPoint& p) { return p.level >= 0.9f * top; });
        EXPECT_GE (held, row.heldMin);
        EXPECT_LE (held, row.heldMax);
    }
}

TEST (DisplayFeed, TwoThreadsLoseTearAndDuplicateNothing)
{
    // The producer plays the audio thread with tiny blocks; the consumer
    // drains like the editor's timer. The producer holds back while the FIFO
    // is nearly full, so no drop is allowed: the consumer must see exactly
    // the single-threaded sequence.
    const double rate = 48000.0;
    const auto input = wanderingNoise (48000 * 40, rate);

    auto reference = makePrepared (rate);
    std::vector<UiPoint> expected;
    for (size_t start = 0; start < input[0].size(); start += 48000)
    {
        Signal part { { input[0].begin() + (long) start, input[0].begin() + (long) start + 48000 },
                      { input[1].begin() + (long) start, input[1].begin() + (long) start + 48000 } };
        render (*reference, part, 512);
        const auto got = pullAllUiPoints (*reference);
        expected.insert (expected.end(), got.begin(), got.end());
    }
    ASSERT_EQ (expected.size(), 2400u);

    auto proc = makePrepared (rate);
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 13);
        juce::MidiBuffer midi;
        const auto length = (int) input[0].size();
        juce::Random sizes (5);
        for (int start = 0; start < length;)
        {
            while (proc->getNumUiPointsReady() > 240)
                std::this_thread::yield();

            const auto n = juce::jmin (1 + sizes.nextInt (13), length - start);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input[(size_t) ch].data() + start, n, buffer.getWritePointer (ch));
            proc->processBlock (buffer, midi);
            start += n;
        }
        done = true;
    });

    std::vector<UiPoint> received;
    UiPoint chunk[32];
    juce::Random pause (6);
    for (;;)
    {
        const bool finished = done.load();
        const auto n = proc->pullUiPoints (chunk, 1 + pause.nextInt (32));
        received.insert (received.end(), chunk, chunk + n);
        if (finished && n == 0 && proc->getNumUiPointsReady() == 0)
            break;
        if (pause.nextInt (8) == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (pause.nextInt (300)));
    }
    audio.join();

    ASSERT_EQ (received.size(), expected.size());
    int differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        differing += ! samePoint (received[i], expected[i]);
    EXPECT_EQ (differing, 0);
    EXPECT_GT (std::count_if (expected.begin(), expected.end(), [] (const UiPoint& p) { return p.hit; }), 100);
}
