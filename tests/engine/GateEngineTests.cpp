// Golden tests of the gate engine: look-ahead, detector, hit rule, onset
// search, state machine and gain ramp. Expected sample indices come from the
// engine's formulas worked out by hand (float products, halves away from zero),
// not from running the engine.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace engine_test;

namespace
{
    // Samples a linear ramp of `step` per sample (in float, clamped at 1) needs
    // to climb from 0 to 1: the float sum of the steps may land just short.
    int stepsToOne (float step)
    {
        float g = 0.0f;
        int n = 0;
        for (; g < 1.0f; ++n)
            g = juce::jmin (1.0f, g + step);
        return n;
    }

    int stepsToZero (float step)
    {
        float g = 1.0f;
        int n = 0;
        for (; g > 0.0f; ++n)
            g = juce::jmax (0.0f, g - step);
        return n;
    }

    struct Trace
    {
        std::vector<int> state;
        std::vector<float> gain;
        Signal output;

        int countState (int s) const { return (int) std::count (state.begin(), state.end(), s); }
        int first (const std::function<bool (int)>& pred) const
        {
            for (int i = 0; i < (int) state.size(); ++i)
                if (pred (i))
                    return i;
            return -1;
        }
        std::vector<int> hits() const // samples where the idle state was left
        {
            std::vector<int> h;
            for (int i = 0; i < (int) state.size(); ++i)
                if (state[(size_t) i] != 0 && (i == 0 || state[(size_t) i - 1] == 0))
                    h.push_back (i);
            return h;
        }
    };

    Trace trace (KorvaneAudioProcessor& proc, const Signal& input)
    {
        Trace t;
        KorvaneProcessorProbe probe (proc);
        t.output = render (proc, input, 1, [&] (int)
        {
            t.state.push_back (probe.gateState());
            t.gain.push_back (probe.gateGain());
        });
        return t;
    }

    Signal impulses (int channels, int length, std::initializer_list<int> at, float amplitude = 1.0f)
    {
        auto s = silence (channels, length);
        for (auto n : at)
            for (auto& ch : s)
                ch[(size_t) n] = amplitude;
        return s;
    }

    // Drum-like test material: noise floor with a snare every 250 ms.
    Signal drumLoop (int channels, int length, double rate)
    {
        auto s = noise (channels, length, 0.003f, 7);
        for (int at = 100; at < length; at += (int) (0.25 * rate))
            addSnare (s, at, 0.8f, rate, at);
        return s;
    }
}

//==============================================================================
TEST (GateEngine, DerivesItsLengthsFromTheSampleRate)
{
    struct Row { double rate; int lookahead, history, attack, preroll, release20, release0, tail20, segment, uiPoint, bypassLength; };
    const Row rows[] = {
        { 22050, 221, 662, 11, 11, 507, 66, 3815, 88, 368, 331 },
        { 44100, 441, 1323, 22, 22, 1014, 132, 7629, 176, 735, 662 },
        { 48000, 480, 1440, 24, 24, 1104, 144, 8304, 192, 800, 720 },
        { 96000, 960, 2880, 48, 48, 2208, 288, 16608, 384, 1600, 1440 },
        { 192000, 1920, 5760, 96, 96, 4416, 576, 33216, 768, 3200, 2880 },
        { 384000, 3840, 11520, 192, 192, 8832, 1152, 66432, 1536, 6400, 5760 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        auto proc = makePrepared (row.rate);
        KorvaneProcessorProbe probe (*proc);
        EXPECT_EQ (proc->getLatencySamples(), row.lookahead);
        EXPECT_EQ (proc->getLookaheadSamples(), row.lookahead);
        EXPECT_EQ (probe.historyLength(), row.history);
        EXPECT_EQ (probe.attackSamples(), row.attack);
        EXPECT_EQ (probe.prerollSamples(), row.preroll);
        EXPECT_EQ (probe.releaseSamples(), row.release20);
        EXPECT_EQ (probe.tailReleaseSamples(), row.tail20);
        EXPECT_EQ (probe.samplesPerSegment(), row.segment);
        EXPECT_EQ (probe.samplesPerUiPoint(), row.uiPoint);
        EXPECT_EQ (probe.bypassStep(), 1.0f / (float) row.bypassLength);

        // A release of 0 ms still closes over 3 ms; the change is picked up at the next block.
        setParam (*proc, "release", 0.0f);
        render (*proc, silence (2, 1), 1);
        EXPECT_EQ (probe.releaseSamples(), row.release0);
    }
}

TEST (GateEngine, NeutralGainStageIsTheInputDelayedByTheLookahead)
{
    struct Row { double rate; int channels; int blockSize; };
    const Row rows[] = { { 44100, 2, 1 }, { 48000, 2, 7 }, { 48000, 2, 512 }, { 44100, 1, 480 }, { 48000, 1, 4096 }, { 96000, 2, 333 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, " << row.channels << " ch, blocks of " << row.blockSize);
        auto proc = makePrepared (row.rate, { { "depth", 0.0f } }, row.channels);
        const auto length = (int) (0.8 * row.rate);
        const auto input = drumLoop (row.channels, length, row.rate);
        const auto output = render (*proc, input, row.blockSize);
        const auto j = proc->getLookaheadSamples();

        int mismatches = 0;
        for (int ch = 0; ch < row.channels; ++ch)
            for (int n = 0; n < length; ++n)
                mismatches += output[(size_t) ch][(size_t) n] != (n >= j ? input[(size_t) ch][(size_t) (n - j)] : 0.0f);
        EXPECT_EQ (mismatches, 0);

        // The gate did work meanwhile: every snare was taken as a hit.
        std::vector<KorvaneAudioProcessor::UiPoint> points (256);
        const auto n = proc->pullUiPoints (points.data(), 256);
        EXPECT_EQ (std::count_if (points.begin(), points.begin() + n, [] (const auto& p) { return p.hit; }), 4);
    }
}

TEST (GateEngine, ImpulseOpensOnScheduleForExactlyTheOpenTime)
{
    // An impulse is its own onset (onsetBack 0): the ramp starts
    // lookahead - attack - preroll samples after the hit.
    struct Row { double rate; int channels; float openMs; int wait; int openSamples; int attack; int release; };
    const Row rows[] = {
        { 48000, 2, 80.0f, 432, 3840, 24, 1104 },
        { 44100, 2, 80.0f, 397, 3528, 22, 1014 },
        { 44100, 1, 13.0f, 397, 573, 22, 1014 },
        { 48000, 2, 2.0f, 432, 96, 24, 1104 },
        { 22050, 2, 80.0f, 199, 1764, 11, 507 },
        { 96000, 1, 80.0f, 864, 7680, 48, 2208 },
        { 384000, 2, 80.0f, 3456, 30720, 192, 8832 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, open " << row.openMs << " ms");
        auto proc = makePrepared (row.rate, { { "open", row.openMs } }, row.channels);
        const int n0 = 2000;
        const auto lookahead = proc->getLookaheadSamples();
        const auto length = n0 + row.wait + row.openSamples + row.release + 100;
        const auto t = trace (*proc, impulses (row.channels, length, { n0 }));

        ASSERT_EQ (t.hits(), std::vector<int> { n0 });
        EXPECT_EQ (t.state[(size_t) n0], 1);
        EXPECT_EQ (t.first ([&] (int i) { return t.state[(size_t) i] == 2; }), n0 + row.wait);
        EXPECT_EQ (t.countState (2), row.openSamples);

        // Fully open once the ramp has run, which is preroll samples (plus the
        // sample the ramp starts on) before the impulse leaves the delay line.
        const auto fullAt = n0 + row.wait + stepsToOne (1.0f / (float) row.attack) - 1;
        EXPECT_EQ (t.first ([&] (int i) { return t.gain[(size_t) i] >= 1.0f; }), fullAt);
        EXPECT_LT (t.gain[(size_t) fullAt - 1], 1.0f);
        if (stepsToOne (1.0f / (float) row.attack) == row.attack)
            EXPECT_EQ (fullAt, n0 + lookahead - KorvaneProcessorProbe (*proc).prerollSamples() - 1);

        // The impulse itself comes out at full gain, one look-ahead late.
        EXPECT_EQ (t.output[0][(size_t) (n0 + lookahead)], 1.0f);
        EXPECT_EQ (t.output[0][(size_t) (n0 + lookahead - 1)], 0.0f);

        // Closing: a linear ramp of 1/release per sample after the last open sample.
        const auto closeStart = n0 + row.wait + row.openSamples;
        EXPECT_EQ (t.state[(size_t) closeStart], 0);
        EXPECT_EQ (t.gain[(size_t) closeStart], 1.0f - 1.0f / (float) row.release);
        const auto zeroAt = closeStart + stepsToZero (1.0f / (float) row.release) - 1;
        EXPECT_EQ (t.first ([&] (int i) { return i > closeStart && t.gain[(size_t) i] <= 0.0f; }), zeroAt);
    }
}

TEST (GateEngine, OnsetSearchFindsTheStartOfTheRise)
{
    // Alternating-sign signals give a trigger envelope that follows the given
    // levels within hundredths of a dB, so each level below is at least
    // 0.2 dB away from every boundary it is compared with.
    struct Segment { int length; float startDb; float dbPerSample; };
    struct Row
    {
        const char* name;
        float threshold;
        std::vector<Segment> segments;
        int hitOffset;   // from the start of the signal
        int onsetBack;   // expected samples from the hit back to the onset
    };

    const Row rows[] = {
        // Rising 0.4 dB per sample from -40.2: crosses -24 at j = 41; the run
        // reaches back to j = 0 and the onset is the last level within 3 dB
        // of -40.2, j = 7.
        { "steady rise", -24.0f, { { 100, -40.2f, 0.4f } }, 41, 34 },
        // The level at -36 for 440 samples after -40: the onset is the last -40
        // sample, 441 back, so the wait is negative and the gate opens at once.
        { "long plateau", -24.0f, { { 60, -40.0f, 0.0f }, { 440, -36.0f, 0.0f }, { 50, -20.0f, 0.0f } }, 500, 441 },
        // A plateau longer than the look-ahead: the walk stops after 480 samples.
        // A rise slower than the look-ahead: the walk stops 479 samples back
        // (j = 221 of the rise), so the onset is the last level within 3 dB
        // of that, j = 363, not the start of the rise.
        { "walk capped", -24.0f, { { 600, -43.0f, 0.0f }, { 700, -43.0f, 3.0f / 142.5f }, { 50, -20.0f, 0.0f } }, 1300, 337 },
        // Levels below the floor (threshold - 20 dB) end the run.
        { "floor -44", -24.0f, { { 100, -50.0f, 0.0f }, { 10, -40.0f, 0.0f }, { 50, -20.0f, 0.0f } }, 110, 1 },
        { "floor -50", -30.0f, { { 100, -52.0f, 0.0f }, { 10, -45.0f, 0.0f }, { 50, -20.0f, 0.0f } }, 110, 1 },
        { "floor clamped to -72", -60.0f, { { 100, -75.0f, 0.0f }, { 10, -65.0f, 0.0f }, { 50, -40.0f, 0.0f } }, 110, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto proc = makePrepared (48000.0, { { "threshold", row.threshold }, { "open", 20.0f } });
        std::vector<float> levels;
        for (const auto& seg : row.segments)
            for (int i = 0; i < seg.length; ++i)
                levels.push_back (seg.startDb + seg.dbPerSample * (float) i);

        const int start = 2000;
        auto input = silence (2, start + (int) levels.size() + 3000);
        addAlternating (input, start, levels);
        const auto t = trace (*proc, input);

        const auto hit = start + row.hitOffset;
        ASSERT_FALSE (t.hits().empty());
        EXPECT_EQ (t.hits().front(), hit);

        const auto wait = 480 - row.onsetBack - 24 - 24;
        if (wait <= 0)
            EXPECT_EQ (t.state[(size_t) hit], 2);
        else
            EXPECT_EQ (t.first ([&] (int i) { return t.state[(size_t) i] == 2; }), hit + wait);
    }
}

TEST (GateEngine, SensitivitySetsTheRequiredRise)
{
    // A steady level, then a step of the required rise plus or minus 0.3 dB.
    struct Row { float sensitivity; float riseDb; };
    const Row rows[] = { { 0.0f, 20.0f }, { 25.0f, 15.0f }, { 50.0f, 10.0f }, { 75.0f, 6.5f }, { 100.0f, 3.0f } };

    for (const auto& row : rows)
    {
        for (const auto margin : { 0.3f, -0.3f })
        {
            SCOPED_TRACE (testing::Message() << "sensitivity " << row.sensitivity << ", step " << row.riseDb + margin << " dB");
            auto proc = makePrepared (48000.0, { { "threshold", -60.0f }, { "sensitivity", row.sensitivity } });
            const int steady = 9600, stepped = 4800;
            std::vector<float> levels ((size_t) steady, -45.0f);
            levels.resize ((size_t) (steady + stepped), -45.0f + row.riseDb + margin);
            auto input = silence (2, 1000 + steady + stepped);
            addAlternating (input, 1000, levels);

            const auto hits = trace (*proc, input).hits();
            // The start from silence is always a hit; the step is one only when large enough.
            ASSERT_FALSE (hits.empty());
            EXPECT_EQ (hits.front(), 1000);
            const auto stepHits = std::count_if (hits.begin(), hits.end(), [] (int h) { return h >= 1000 + steady; });
            EXPECT_EQ (stepHits, margin > 0.0f ? 1 : 0);
            if (margin > 0.0f && hits.size() > 1)
                EXPECT_EQ (hits[1], 1000 + steady);
        }
    }
}

TEST (GateEngine, RiseIsMeasuredFromTheLowestEnvelopeOfTheLast30ms)
{
    // A steady -45 dB, a 40 ms drop to -52 dB (the envelope sinks to about
    // -50.7 dB), -45 dB again for `gap` samples (5.7 dB up: no hit), then -39 dB:
    // 11.7 dB above the drop's end but 6 dB above the level before it, so a
    // hit at sensitivity 50 exactly while the drop's last sample is still
    // within the 1440-sample window. The lead-ins move the step around the
    // history ring, so the drop lies in the ring's current and its last cycle.
    struct Row { int lead, gap; bool hit; };
    const Row rows[] = { { 1000, 1438, true }, { 1000, 1439, false }, { 1700, 1438, true }, { 1700, 1439, false },
                         { 1000, 200, true }, { 1300, 900, true }, { 1000, 3000, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "lead " << row.lead << ", gap " << row.gap);
        auto proc = makePrepared (48000.0, { { "threshold", -60.0f }, { "sensitivity", 50.0f }, { "retrigger", 0.0f }, { "open", 2.0f } });
        ASSERT_EQ (KorvaneProcessorProbe (*proc).historyLength(), 1440);

        const int steady = 9600, drop = 1920, stepped = 2400;
        std::vector<float> levels ((size_t) steady, -45.0f);
        levels.resize ((size_t) (steady + drop), -52.0f);
        levels.resize ((size_t) (steady + drop + row.gap), -45.0f);
        levels.resize ((size_t) (steady + drop + row.gap + stepped), -39.0f);
        auto input = silence (2, row.lead + (int) levels.size());
        addAlternating (input, row.lead, levels);

        const auto step = row.lead + steady + drop + row.gap;
        // Hits from the start out of silence end long before the drop; with no
        // hold-off the step hits again while the drop is still in the window.
        auto hits = trace (*proc, input).hits();
        hits.erase (hits.begin(), std::lower_bound (hits.begin(), hits.end(), row.lead + steady));
        if (row.hit)
        {
            ASSERT_FALSE (hits.empty());
            EXPECT_EQ (hits.front(), step);
        }
        else
        {
            EXPECT_TRUE (hits.empty()) << "first at " << hits.front();
        }
    }
}

TEST (GateEngine, RetriggerHoldOffCountsFromTheHit)
{
    // Impulses 2 dB above the -24 dB threshold keep the envelope above it for
    // about 225 samples (20 ms release), so an impulse that arrives while hits
    // are blocked is taken on the first sample that allows one, and one that
    // arrives later on its own sample. The first impulse opens 432 samples
    // after its hit.
    struct Row { double rate; float openMs, retriggerMs; int secondAt; int secondHit; }; // secondHit -1: not taken
    const Row rows[] = {
        { 48000, 2.0f, 70.0f, 3200, 3360 },  // hold-off of 3360 samples from the hit
        { 48000, 2.0f, 70.0f, 3400, 3400 },
        { 48000, 2.0f, 0.0f, 400, 529 },     // pending and open until +528: first idle sample
        { 48000, 2.0f, 0.0f, 600, 600 },
        { 48000, 80.0f, 0.0f, 4200, 4273 },  // 432 + 3840 + 1
        { 48000, 2.0f, 11.0f, 400, 529 },    // hold-off over at +528, the closing sample
        { 48000, 200.0f, 50.0f, 5000, -1 },  // hold-off shorter than wait plus open: ignored while open
        { 44100, 2.0f, 70.0f, 3000, 3087 },  // hold-off of 3087 samples
        { 44100, 2.0f, 0.0f, 400, 486 },     // 397 + 88 + 1
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " Hz, open " << row.openMs << ", retrigger " << row.retriggerMs << ", second at +" << row.secondAt);
        auto proc = makePrepared (row.rate, { { "open", row.openMs }, { "retrigger", row.retriggerMs } });
        const int n0 = 2000;
        const auto t = trace (*proc, impulses (2, n0 + row.secondAt + 12000, { n0, n0 + row.secondAt }, 0.08f));
        const auto expected = row.secondHit >= 0 ? std::vector<int> { n0, n0 + row.secondHit } : std::vector<int> { n0 };
        EXPECT_EQ (t.hits(), expected);
    }
}

TEST (GateEngine, HitsWhilePendingOrOpenChangeNothing)
{
    const int n0 = 2000;
    auto single = makePrepared (48000.0, { { "retrigger", 0.0f } });
    const auto reference = trace (*single, impulses (2, 9000, { n0 }));

    // One extra impulse while pending (+100), one while open (+432 + 50).
    auto busy = makePrepared (48000.0, { { "retrigger", 0.0f } });
    const auto t = trace (*busy, impulses (2, 9000, { n0, n0 + 100, n0 + 482 }));

    EXPECT_EQ (t.hits(), std::vector<int> { n0 });
    EXPECT_EQ (t.gain, reference.gain);

    // The display saw exactly one hit as well.
    std::vector<KorvaneAudioProcessor::UiPoint> points (64);
    const auto n = busy->pullUiPoints (points.data(), 64);
    EXPECT_EQ (std::count_if (points.begin(), points.begin() + n, [] (const auto& p) { return p.hit; }), 1);
}

TEST (GateEngine, SilenceNeverTriggers)
{
    auto proc = makePrepared (48000.0, { { "threshold", -60.0f }, { "sensitivity", 100.0f } });
    const auto t = trace (*proc, silence (2, 48000));
    EXPECT_TRUE (t.hits().empty());
    EXPECT_EQ (*std::max_element (t.gain.begin(), t.gain.end()), 0.0f);
}

TEST (GateEngine, NonFiniteInputComesOutAsZeroAndLeavesTheDetectorAlone)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Row { const char* name; Params params; bool zeroOut; };
    const Row rows[] = {
        { "stereo", {}, true },
        { "side only with soft tail", { { "target", 1.0f }, { "tail", 1.0f }, { "depth", 60.0f } }, false },
        { "bypassed", { { "bypass", 1.0f } }, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const double rate = 48000.0;
        auto clean = drumLoop (2, 24000, rate);
        auto dirty = clean;
        const int bad[] = { 2099, 2100, 2101, 6000, 6001, 12345 };
        const float values[] = { nan, inf, -inf, -nan, nan, inf };
        for (size_t i = 0; i < std::size (bad); ++i)
        {
            dirty[0][(size_t) bad[i]] = values[i];
            dirty[1][(size_t) bad[i]] = values[(i + 1) % std::size (values)];
            clean[0][(size_t) bad[i]] = 0.0f;
            clean[1][(size_t) bad[i]] = 0.0f;
        }

        auto a = makePrepared (rate, row.params);
        auto b = makePrepared (rate, row.params);
        const auto outClean = render (*a, clean, 64);
        const auto outDirty = render (*b, dirty, 64);

        // Identical to the same signal with zeros in place of the bad samples,
        // so neither the delay line nor the detector saw them.
        for (int ch = 0; ch < 2; ++ch)
            for (size_t n = 0; n < clean[0].size(); ++n)
                ASSERT_EQ (bits (outDirty[(size_t) ch][n]), bits (outClean[(size_t) ch][n])) << "channel " << ch << ", sample " << n;

        if (row.zeroOut)
            for (auto n : bad)
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (outDirty[(size_t) ch][(size_t) (n + 480)], 0.0f);
    }
}

TEST (GateEngine, BlockSizeDoesNotChangeTheResult)
{
    struct Row { double rate; Params params; };
    const Row rows[] = {
        { 48000, {} },
        { 44100, { { "target", 1.0f }, { "tail", 1.0f }, { "release", 150.0f }, { "depth", 80.0f } } },
        { 44100, { { "target", 1.0f }, { "listen", 1.0f }, { "hpf", 250.0f } } },
        // Below 12.8 kHz the history is shorter than a look-ahead plus a full
        // stretch of work done ahead of the gate.
        { 8000, { { "open", 20.0f }, { "retrigger", 0.0f } } },
        { 384000, { { "tail", 1.0f } } },
    };

    for (const auto& row : rows)
    {
        const auto input = drumLoop (2, (int) row.rate, row.rate);
        auto reference = makePrepared (row.rate, row.params);
        const auto expected = render (*reference, input, (int) input[0].size());

        for (const auto blockSize : { 1, 7, 64, 480, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << row.rate << " Hz, blocks of " << blockSize);
            auto proc = makePrepared (row.rate, row.params);
            const auto output = render (*proc, input, blockSize);
            EXPECT_TRUE (output == expected);
        }
    }
}

TEST (GateEngine, ZeroSampleBlockOnlyReadsTheParameters)
{
    auto proc = makePrepared (48000.0);
    KorvaneProcessorProbe probe (*proc);
    render (*proc, drumLoop (2, 5000, 48000.0), 500);

    const auto counter = probe.sampleCounter();
    const auto delay = probe.delayIndex();
    const auto envelope = probe.triggerEnvelope();
    const auto uiCounter = probe.uiSampleCounter();

    setParam (*proc, "output", 6.0f);
    setParam (*proc, "hpf", 120.0f);
    processEmptyBlock (*proc);

    EXPECT_EQ (probe.outputGain(), juce::Decibels::decibelsToGain (rawParam (*proc, "output")));
    EXPECT_EQ (probe.lastHpf(), 120.0f);
    EXPECT_EQ (probe.sampleCounter(), counter);
    EXPECT_EQ (probe.delayIndex(), delay);
    EXPECT_EQ (probe.triggerEnvelope(), envelope);
    EXPECT_EQ (probe.uiSampleCounter(), uiCounter);
}

TEST (GateEngine, UnpreparedProcessorPassesAudioThrough)
{
    KorvaneAudioProcessor proc;
    const auto input = drumLoop (2, 3000, 48000.0);
    const auto output = render (proc, input, 256);
    EXPECT_TRUE (output == input);
}

TEST (GateEngine, DetectorHighPassMatchesTheFrameworksButterworth)
{
    for (const auto rate : { 44100.0, 48000.0, 22050.0 })
    {
        for (const auto hpf : { 20.0f, 30.0f, 100.0f, 333.0f, 1000.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, hpf " << hpf);
            auto proc = makePrepared (rate, { { "hpf", hpf } });
            KorvaneProcessorProbe probe (*proc);
            const auto reference = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, hpf);
            for (size_t i = 0; i < 5; ++i)
            {
                EXPECT_NEAR (probe.triggerCoefficients()[i], reference->coefficients[(int) i], 2.0e-5f);
                EXPECT_EQ (probe.displayCoefficients()[i], probe.triggerCoefficients()[i]);
            }
        }
    }
}

TEST (GateEngine, ChangingTheHighPassKeepsTheFilterRunning)
{
    // A long DC level has settled the high-pass to zero output. New
    // coefficients on the running states give only the small difference of
    // the two responses; a reset filter would pass the whole step again.
    auto proc = makePrepared (48000.0);
    KorvaneProcessorProbe probe (*proc);
    auto dc = silence (2, 96000);
    for (auto& ch : dc)
        std::fill (ch.begin(), ch.end(), 0.5f);

    const auto first = trace (*proc, dc);
    ASSERT_EQ (first.hits(), std::vector<int> { 0 }); // the step from silence

    float before[5];
    std::copy (probe.triggerCoefficients(), probe.triggerCoefficients() + 5, before);
    setParam (*proc, "hpf", 30.0f);
    processEmptyBlock (*proc);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (probe.triggerCoefficients()[i], before[i]);

    setParam (*proc, "hpf", 200.0f);
    processEmptyBlock (*proc);
    EXPECT_NE (probe.triggerCoefficients()[0], before[0]);

    const auto second = trace (*proc, Signal (2, std::vector<float> (4800, 0.5f)));
    EXPECT_TRUE (second.hits().empty());
    EXPECT_LT (probe.triggerEnvelope(), 0.02f);
}
