// "live": no look-ahead, so no latency. The gate gates the input undelayed and
// opens on the sample that takes the hit, with the same ramp; switching while
// audio plays fades across the jump in the delay; the detector, the display
// and the hit events hear exactly what they hear with the look-ahead.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace engine_test;

namespace
{
Signal impulseAt (int channels, int length, int at, float amplitude)
{
    auto s = silence (channels, length);
    for (auto& ch : s)
        ch[(size_t) at] = amplitude;
    return s;
}

Signal snares (int channels, double rate, float seconds)
{
    const auto length = (int) (seconds * rate);
    auto s = noise (channels, length, 0.003f, 7);
    for (int at = 100; at < length; at += (int) (0.25 * rate))
        addSnare (s, at, 0.8f, rate, at);
    return s;
}

// The largest step between neighbouring samples from `from` to `to`, any channel.
float largestStep (const Signal& s, int from, int to)
{
    float largest = 0.0f;
    for (const auto& ch : s)
        for (int i = juce::jmax (1, from); i < juce::jmin (to, (int) ch.size()); ++i)
            largest = juce::jmax (largest, std::abs (ch[(size_t) i] - ch[(size_t) i - 1]));
    return largest;
}
} // namespace

TEST (LiveMode, GatesTheInputItselfAndReportsNoLatency)
{
    // With depth 0 the gate takes nothing away, so what comes out is what it
    // gates: the input on its own sample. Bypassed, too.
    struct Row { double rate; int channels; int blockSize; const char* extra; };
    const Row rows[] = { { 44100, 2, 1, nullptr }, { 48000, 2, 512, nullptr }, { 48000, 1, 33, nullptr },
                         { 96000, 2, 4096, nullptr }, { 48000, 2, 64, "bypass" }, { 44100, 1, 7, "bypass" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, " << row.channels << " ch, blocks of " << row.blockSize
                                         << (row.extra != nullptr ? ", bypassed" : ""));
        auto proc = makePrepared (row.rate, { { "live", 1.0f }, { "depth", 0.0f } }, row.channels);
        if (row.extra != nullptr)
            setParam (*proc, row.extra, 1.0f);
        EXPECT_EQ (proc->getLatencySamples(), 0);

        const auto input = snares (row.channels, row.rate, 0.8f);
        const auto output = render (*proc, input, row.blockSize);
        expectSameBits (output, input);

        // The gate did work meanwhile: every snare was taken.
        const auto points = pullAllUiPoints (*proc);
        EXPECT_EQ (std::count_if (points.begin(), points.end(), [] (const auto& p) { return p.hit; }), 4);
    }

    // Back to the look-ahead, a new timeline reports it again.
    auto proc = makePrepared (48000.0, { { "live", 1.0f } });
    setParam (*proc, "live", 0.0f);
    proc->prepareToPlay (48000.0, 512);
    EXPECT_EQ (proc->getLatencySamples(), proc->getLookaheadSamples());
}

TEST (LiveMode, AnImpulseOpensTheGateOnItsOwnSampleWithTheUsualRamp)
{
    struct Row { double rate; float openMs; int openSamples; int attack; };
    const Row rows[] = { { 48000, 80.0f, 3840, 24 }, { 44100, 13.0f, 573, 22 }, { 96000, 2.0f, 192, 48 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, open " << row.openMs << " ms");
        auto proc = makePrepared (row.rate, { { "live", 1.0f }, { "open", row.openMs } });
        const KorvaneProcessorProbe probe (*proc);
        ASSERT_EQ (probe.attackSamples(), row.attack);

        const int n0 = 2000;
        std::vector<int> state;
        std::vector<float> gain;
        const auto output = render (*proc, impulseAt (2, n0 + row.openSamples + 2000, n0, 0.5f), 1, [&] (int)
        {
            state.push_back (probe.gateState());
            gain.push_back (probe.gateGain());
        });

        // Idle up to the impulse, open on it (no pending wait) for the open time.
        EXPECT_EQ (std::find_if (state.begin(), state.end(), [] (int s) { return s != 0; }) - state.begin(), n0);
        EXPECT_EQ (state[(size_t) n0], 2);
        EXPECT_EQ (std::count (state.begin(), state.end(), 1), 0);
        EXPECT_EQ (std::count (state.begin(), state.end(), 2), row.openSamples);

        // The 0.5 ms ramp starts on that sample: its first step gates the impulse.
        const auto step = 1.0f / (float) row.attack;
        EXPECT_EQ (gain[(size_t) n0 - 1], 0.0f);
        EXPECT_EQ (gain[(size_t) n0], step);
        EXPECT_EQ (output[0][(size_t) n0], 0.5f * step);
        EXPECT_EQ (gain[(size_t) n0 + (size_t) row.attack + 1], 1.0f);
        EXPECT_LT (gain[(size_t) n0 + (size_t) row.attack - 2], 1.0f);
    }
}

// A switch while a tone plays: with depth 0 the only thing that moves is
// the delay. Cut over, the output would jump by up to twice the tone's
// amplitude (0.59 for a 220 Hz tone 10 ms apart); faded over the bypass
// crossfade's 15 ms, the fade adds at most 2A / fade length per sample to
// the tone's own largest step, under a tenth of it. The drum rows, with the
// gate working, show the fade does no harm there; noise steps so far on its
// own that only the tone rows would catch a cut.
TEST (LiveMode, SwitchingWhileAudioPlaysStepsNoMoreThanTheSignalItself)
{
    struct Row { const char* name; bool tone; bool toLive; double rate; int blockSize; };
    const Row rows[] = {
        { "tone, on", true, true, 48000, 512 },    { "tone, off", true, false, 48000, 512 },
        { "tone, on", true, true, 44100, 64 },     { "tone, off", true, false, 96000, 1 },
        { "drums, on", false, true, 48000, 256 },  { "drums, off", false, false, 44100, 512 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.name << " at " << row.rate << " Hz in blocks of " << row.blockSize);
        const auto length = (int) (1.0 * row.rate);
        auto input = silence (2, length);
        if (row.tone)
            addSine (input, 0, length, 0.5f, 220.0, row.rate);
        else
            input = snares (2, row.rate, 1.0f);

        auto proc = makePrepared (row.rate, { { "live", row.toLive ? 0.0f : 1.0f }, { "depth", row.tone ? 0.0f : 100.0f } });
        // Mid-signal, and for the drums inside the second stroke's body.
        const auto switchAt = (int) (0.27 * row.rate) / row.blockSize * row.blockSize;
        const auto output = render (*proc, input, row.blockSize, [&] (int start)
        {
            if (start + row.blockSize == switchAt)
                setParam (*proc, "live", row.toLive ? 1.0f : 0.0f);
        });

        const auto lookahead = proc->getLookaheadSamples();
        const auto fade = (int) std::lround (0.015 * row.rate);
        const auto own = largestStep (input, 0, length);
        const auto acrossSwitch = largestStep (output, switchAt - 1, switchAt + fade + lookahead);
        EXPECT_LE (acrossSwitch, 1.1f * own) << "the signal's own largest step is " << own;

        // Once faded, it is the one alignment or the other, bit for bit.
        if (row.tone)
        {
            const auto shift = row.toLive ? 0 : lookahead;
            for (int i = switchAt + fade + 2; i < length; ++i)
                ASSERT_EQ (bits (output[0][(size_t) i]), bits (input[0][(size_t) (i - shift)])) << "sample " << i;
        }
    }
}

TEST (LiveMode, TheDetectorDisplayAndHitEventsHearWhatTheyHearWithTheLookahead)
{
    const auto rate = 48000.0;
    const auto input = snares (2, rate, 2.0f);

    struct Heard
    {
        std::vector<KorvaneAudioProcessor::UiPoint> points;
        std::vector<KorvaneAudioProcessor::HitEvent> hits;
    };
    const auto listen = [&] (float live)
    {
        auto proc = makePrepared (rate, { { "live", live } });
        Heard heard;
        render (*proc, input, 480, [&] (int)
        {
            const auto points = pullAllUiPoints (*proc);
            heard.points.insert (heard.points.end(), points.begin(), points.end());
        });
        proc->finishPendingHits();
        KorvaneAudioProcessor::HitEvent chunk[16];
        for (int got; (got = proc->pullHitEvents (chunk, 16)) > 0;)
            heard.hits.insert (heard.hits.end(), chunk, chunk + got);
        return heard;
    };
    const auto lookahead = listen (0.0f), live = listen (1.0f);

    ASSERT_EQ (live.points.size(), lookahead.points.size());
    int marked = 0;
    for (size_t i = 0; i < live.points.size(); ++i)
    {
        EXPECT_EQ (bits (live.points[i].level), bits (lookahead.points[i].level)) << "point " << i;
        EXPECT_EQ (live.points[i].hit, lookahead.points[i].hit) << "point " << i;
        // The mark is where the hit was taken, and live the gate opens there too.
        if (live.points[i].hit)
        {
            ++marked;
            EXPECT_GT (live.points[i].gain, 0.0f) << "point " << i;
        }
    }
    EXPECT_EQ (marked, 8);

    ASSERT_EQ (live.hits.size(), lookahead.hits.size());
    for (size_t k = 0; k < live.hits.size(); ++k)
    {
        EXPECT_EQ (live.hits[k].onsetSample, lookahead.hits[k].onsetSample) << "hit " << k;
        EXPECT_EQ (bits (live.hits[k].peak), bits (lookahead.hits[k].peak)) << "hit " << k;
    }
}
