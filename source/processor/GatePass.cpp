// The gate's pass: the hit rule, the state machine and the gain ramp, with
// the display points, sample by sample or in runs over a stretch; and the
// onset search that schedules each opening.

#include "EngineSupport.h"

using namespace korvane::engine;

//==============================================================================
// The per-sample sequence. The state is copied into locals for the block and
// written back after it: the output stores go through float pointers, and the
// compiler could not otherwise keep a single float member in a register.
template <KorvaneAudioProcessor::Route route, bool bypassSettled>
void KorvaneAudioProcessor::runSamples (float* left, float* right, int numSamples, const BlockValues& block,
                                        const Stretch& scratch) noexcept
{
    constexpr bool stereo = route != Route::mono && route != Route::keyListenMono;
    constexpr bool keyListen = route == Route::keyListenMono || route == Route::keyListenStereo;
    // With the crossfade at rest, the gate can run in passes over each
    // stretch, the gain stage after it; otherwise one loop runs both.
   #if KORVANE_SSE2
    constexpr bool passesServe = bypassSettled && ! keyListen;
   #else
    constexpr bool passesServe = false;
   #endif
    const bool inPasses = passesServe && uses (gatePasses);

    auto* segments = segmentPeaks.data();
    const auto numSegments = static_cast<int> (segmentPeaks.size());

    const auto segmentLength = samplesPerSegment;
    const auto pointLength = samplesPerUiPoint;
    const auto gains = gainConstants (block);

    auto gate = gateRun();
    auto display = displayRun();
    auto stage = gainState();
    // With the crossfade at rest the loop writes the wet signal, and the
    // crossfade runs over the stretch after it.
    const bool wetArrays = bypassSettled && ! inPasses;
    float wet0[bypassSettled ? Stretch::length : 1], wet1[bypassSettled && stereo ? Stretch::length : 1];
    alignas (16) float gateGains[passesServe ? Stretch::length : 1], tails[passesServe ? Stretch::length : 1];
    // The tail moves with the gain when it starts level with it and falls by
    // the same step (always so with the tail off): the shelf is then flat.
    const bool tailFollowsGain = juce::exactlyEqual (block.tailReleaseStep, block.releaseStep)
                                 && juce::exactlyEqual (stage.tail, gate.gain);

    // The loop runs in stretches that end where a display point is due, so
    // the FIFO is touched between stretches and never inside the inner loop.
    for (int runStart = 0; runStart < numSamples;)
    {
        const auto runEnd = runStart + juce::jmin (numSamples - runStart, juce::jmax (1, pointLength - display.pointCount));

        // Display peaks, which depend on the input alone: a pass per segment
        // piece rather than a step in the gate's loop.
        for (int i = runStart; i < runEnd;)
        {
            const auto step = juce::jmin (runEnd - i, segmentLength - display.segmentCount);
            const auto peak = peakOf (scratch.displayEnvelope + i, step);
            display.segmentMax = juce::jmax (display.segmentMax, peak);
            display.levelPeak = juce::jmax (display.levelPeak, peak);
            i += step;
            display.segmentCount += step;
            if (display.segmentCount >= segmentLength)
            {
                display.segmentCount = 0;
                segments[display.segmentWrite] = display.segmentMax;
                if (++display.segmentWrite == numSegments)
                    display.segmentWrite = 0;
                display.segmentMax = 0.0f;
            }
        }

        if (inPasses)
        {
            // A copy goes into the call, so that `gate` never escapes (as `stage` below).
            auto run = gate;
            run.tail = stage.tail;
            if (tailFollowsGain)
                runGate<false> (runStart, runEnd, block, scratch, run, gateGains, tails);
            else
                runGate<true> (runStart, runEnd, block, scratch, run, gateGains, tails);
            gate = run;
            stage.tail = run.tail;
            display.gainPeak = juce::jmax (display.gainPeak, peakOf (gateGains + runStart, runEnd - runStart));
        }
        else
        {
            for (int i = runStart; i < runEnd; ++i)
            {
                // Out of the look-ahead delay (run ahead).
                const auto d0 = scratch.delayed0[i];
                const auto d1 = scratch.delayed1[i];

                // Detector envelope (run ahead).
                const auto envelope = scratch.envelope[i];

                auto h = scratch.firstHistorySlot + i;
                if (h >= historyLength)
                    h -= historyLength;
                stepGate (gate, hitRule (envelope, scratch.lowestEnvelope[i], block), envelope, h, scratch.firstStamp + i,
                          block);

                // Display point: accumulated here, published after the stretch.
                display.gainPeak = juce::jmax (display.gainPeak, gate.gain);

                float out0, out1;
                float detection = 0.0f;
                if constexpr (keyListen)
                    detection = scratch.detection[i];
                if constexpr (bypassSettled)
                {
                    gainStageWet<route> (d0, d1, detection, gate.gain, stage, gains, out0, out1);
                    wet0[i] = out0;
                    if constexpr (stereo)
                        wet1[i] = out1;
                }
                else
                {
                    gainStageStep<route, false> (d0, d1, detection, gate.gain, stage, gains, out0, out1);
                    left[i] = out0;
                    if constexpr (stereo)
                        right[i] = out1;
                }
            }
        }

        display.pointCount += runEnd - runStart;
        if (display.pointCount >= pointLength)
        {
            publishUiPoint (display.levelPeak, display.gainPeak, gate.hit, display.segmentWrite);
            display.pointCount = 0;
            display.levelPeak = 0.0f;
            display.gainPeak = 0.0f;
            gate.hit = false;
        }
        runStart = runEnd;
    }

    // A copy goes into the call, so that `stage` never escapes: the loop
    // above then keeps it in registers, which the float stores through
    // `left` and `right` would otherwise make it reload every sample.
    if constexpr (passesServe)
        if (inPasses)
        {
            auto passes = stage;
            gainStagePasses<route> (gateGains, tailFollowsGain ? nullptr : tails, scratch, numSamples, passes, gains, left,
                                    right, detectorAlongside);
            stage = passes;
        }

    setGateRun (gate);
    setDisplayRun (display);
    setGainState (stage);

    if (wetArrays)
        crossfadeStretch<route> (scratch.delayed0, scratch.delayed1, wet0, wet1, stage.mix, left, right, numSamples);
}

// A hit taken on sample i of the stretch: the opening is scheduled and the hit
// noted, and the gate waits for the opening or opens at once. True when it opens.
bool KorvaneAudioProcessor::takeHit (int i, const Stretch& scratch, const BlockValues& block, int& state,
                                     int& counter) noexcept
{
    auto h = scratch.firstHistorySlot + i;
    if (h >= historyLength)
        h -= historyLength;
    return takeHitAt (h, scratch.firstStamp + i, scratch.envelope[i], block, state, counter);
}

// The same for the hit on the sample at `stamp`, whose envelope is in `historySlot`.
bool KorvaneAudioProcessor::takeHitAt (int historySlot, int64_t stamp, float envelope, const BlockValues& block,
                                       int& state, int& counter, bool fromNote) noexcept
{
    int onsetBack = 0;
    auto wait = fromNote ? lookaheadSamples - attackSamples - prerollSamples
                         : scheduleOpening (historySlot, envelope, block, onsetBack);
    // Live there is no delay to wait out: the gate opens where the hit is taken.
    if (liveGate)
        wait = 0;
    noteHit (stamp - onsetBack, stamp, envelope, fromNote);
    const bool opens = wait <= 0;
    state = opens ? gateOpen : gatePending;
    counter = opens ? block.openSamples : wait;
    return opens;
}

// The first sample in [from, to) whose envelope makes a hit: at or above the
// threshold and risen enough above the lowest of the last 30 ms. A scan four
// samples at a time (the same comparisons and product per lane) finds the group.
static int firstHitCandidate (const float* envelope, const float* lowest, float threshold, float rise, int from,
                              int to) noexcept
{
    int i = from;
   #if KORVANE_SSE2
    const auto t = _mm_set1_ps (threshold), r = _mm_set1_ps (rise);
    for (; i + 4 <= to; i += 4)
    {
        const auto e = _mm_loadu_ps (envelope + i);
        const auto hits = _mm_and_ps (_mm_cmpge_ps (e, t), _mm_cmpge_ps (_mm_mul_ps (e, r), _mm_loadu_ps (lowest + i)));
        if (_mm_movemask_ps (hits) != 0)
            break;
    }
   #endif
    for (; i < to; ++i)
        if (envelope[i] >= threshold && envelope[i] * rise >= lowest[i])
            return i;
    return to;
}

#if KORVANE_SSE2
// The lowest lane a movemask leaves clear.
static int firstClear (int mask) noexcept
{
    int lane = 0;
    while ((mask >> lane) & 1)
        ++lane;
    return lane;
}
#endif

// How many of the first n falling gains stay above 0 and, with tails, below
// their tail; NaN stops the run as the comparisons do one sample at a time.
static int leadingBetween (const float* gains, const float* tails, int n) noexcept
{
    int i = 0;
   #if KORVANE_SSE2
    const auto zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const auto g = _mm_loadu_ps (gains + i);
        auto ok = _mm_cmpgt_ps (g, zero);
        if (tails != nullptr)
            ok = _mm_and_ps (ok, _mm_cmplt_ps (g, _mm_loadu_ps (tails + i)));
        if (const auto mask = _mm_movemask_ps (ok); mask != 15)
            return i + firstClear (mask);
    }
   #endif
    for (; i < n; ++i)
        if (! (gains[i] > 0.0f && (tails == nullptr || gains[i] < tails[i])))
            break;
    return i;
}

// How many of the first n falling tails stay above the held gain.
static int leadingAbove (float gain, const float* tails, int n) noexcept
{
    int i = 0;
   #if KORVANE_SSE2
    const auto g = _mm_set1_ps (gain);
    for (; i + 4 <= n; i += 4)
        if (const auto mask = _mm_movemask_ps (_mm_cmplt_ps (g, _mm_loadu_ps (tails + i))); mask != 15)
            return i + firstClear (mask);
   #endif
    for (; i < n; ++i)
        if (! (gain < tails[i]))
            break;
    return i;
}

// The gate's state machine and gain ramp over [i, end): the gain of every
// sample into gains[]. Between events the target stays put, so the ramps run
// until they reach it and the rest of the run is a fill; the closed gate
// looks for its next hit four samples at a time.
template <bool withTail>
void KorvaneAudioProcessor::runGate (int i, int end, const BlockValues& block, const Stretch& scratch, GateRun& run,
                                     float* gains, float* tails) noexcept
{
    auto state = run.state;
    auto counter = run.counter;
    auto holdOff = run.holdOff;
    auto gain = run.gain;
    auto tail = run.tail;
    const auto tailStep = block.tailReleaseStep;

    const auto step = [&gain, &block] (float target) noexcept
    {
        if (target > gain)
            gain = juce::jmin (1.0f, gain + block.attackStep);
        else if (gain > target)
            gain = juce::jmax (0.0f, gain - block.releaseStep);
    };
    // The tail follows the gain up at once and falls by its step; its chain
    // runs beside the gain's, and stops where it meets a steady gain.
    const auto tailAt = [&] (int at) noexcept
    {
        if constexpr (withTail)
            tails[at] = tail = juce::jmax (gains[at], tail - tailStep);
    };
    // While a falling gain stays above 0 and a falling tail above the gain,
    // the limits of their steps do not bite: each step is the subtraction
    // alone, and the runs of subtractions are worked out without waiting on
    // one another (written up to `to`, then cut where the limit bites; what
    // lies beyond is written again). Any other step takes the full form.
    const auto holdTo = [&] (int to) noexcept
    {
        std::fill (gains + i, gains + to, gain);
        if constexpr (withTail)
        {
            while (i < to && ! juce::exactlyEqual (tail, gain))
            {
                if (gain < tail - tailStep)
                {
                    korvane::descend (tail, tailStep, tails + i, to - i);
                    i += leadingAbove (gain, tails + i, to - i);
                    tail = tails[i - 1];
                }
                if (i < to)
                    tailAt (i++);
            }
            std::fill (tails + i, tails + to, tail);
        }
        i = to;
    };
    const auto rampDownTo = [&] (int to) noexcept
    {
        while (i < to && gain > 0.0f)
        {
            if constexpr (withTail)
            {
                if (const auto g = gain - block.releaseStep; g > 0.0f && g < tail - tailStep)
                {
                    korvane::descend (gain, block.releaseStep, gains + i, to - i);
                    korvane::descend (tail, tailStep, tails + i, to - i);
                    i += leadingBetween (gains + i, tails + i, to - i);
                    gain = gains[i - 1];
                    tail = tails[i - 1];
                }
            }
            else
            {
                if (gain - block.releaseStep > 0.0f)
                {
                    korvane::descend (gain, block.releaseStep, gains + i, to - i);
                    i += leadingBetween (gains + i, nullptr, to - i);
                    gain = gains[i - 1];
                }
            }
            if (i < to)
            {
                gains[i] = gain = juce::jmax (0.0f, gain - block.releaseStep);
                tailAt (i++);
            }
        }
        holdTo (to);
    };
    const auto rampUpTo = [&] (int to) noexcept
    {
        for (; i < to && 1.0f > gain; ++i)
        {
            gains[i] = gain = juce::jmin (1.0f, gain + block.attackStep);
            tailAt (i);
        }
        holdTo (to);
    };
    // The hold-off counts down on every sample, whatever the state.
    const auto countHoldOff = [&holdOff] (int samples) noexcept { holdOff = juce::jmax (0, holdOff - samples); };

    while (i < end)
    {
        if (state == gateIdle)
        {
            // Armed from the sample on which the hold-off reads 1.
            const auto armedFrom = holdOff > 0 ? i + holdOff - 1 : i;
            const auto at = armedFrom >= end ? end
                                             : firstHitCandidate (scratch.envelope, scratch.lowestEnvelope,
                                                                  block.thresholdGain, block.riseGain, armedFrom, end);
            countHoldOff (at - i);
            rampDownTo (at);
            if (i == end)
                break;

            const auto opens = takeHit (i, scratch, block, state, counter);
            holdOff = block.retriggerSamples;
            run.hit = true;
            step (opens ? 1.0f : 0.0f);
        }
        else
        {
            // Pending: closed until the counter reads 1, then the opening.
            // Open: open until it reads 1, then closing.
            const auto samples = juce::jmin (end - i, juce::jmax (0, counter - 1));
            counter -= samples;
            countHoldOff (samples);
            if (state == gatePending)
                rampDownTo (i + samples);
            else
                rampUpTo (i + samples);
            if (i == end)
                break;

            --counter;
            countHoldOff (1);
            if (state == gatePending)
            {
                state = gateOpen;
                counter = block.openSamples;
                step (1.0f);
            }
            else
            {
                state = gateIdle;
                step (0.0f);
            }
        }
        gains[i] = gain;
        tailAt (i++);
    }

    run.state = state;
    run.counter = counter;
    run.holdOff = holdOff;
    run.gain = gain;
    run.tail = tail;
}

// Walks back from the hit to its onset (onsetBack: how many samples before
// the hit it entered) and returns how many samples to wait before the opening
// ramp, so the gate is fully open just before the onset leaves the delay line.
// Runs only on a hit.
int KorvaneAudioProcessor::scheduleOpening (int historySlot, float envelope, const BlockValues& block,
                                            int& onsetBack) const noexcept
{
    const auto* history = envelopeHistory.data();
    const auto lookahead = lookaheadSamples;
    const auto slotBack = [history, historySlot, size = historyLength] (int back) noexcept
    {
        const auto slot = historySlot - back;
        return history[slot < 0 ? slot + size : slot];
    };

    // The run of samples up to the hit that stayed above the floor, at most
    // one look-ahead long, and its lowest envelope.
    auto lowest = envelope;
    int run = 1;
    if (lookahead >= 2)
    {
        while (run < lookahead)
        {
            const auto v = slotBack (run);
            if (v < block.floorGain)
                break;
            lowest = juce::jmin (lowest, v);
            ++run;
        }
    }

    onsetBack = run - 1;
    for (int back = 0; back < run; ++back)
    {
        if (slotBack (back) <= onsetRatio * lowest)
        {
            onsetBack = back;
            break;
        }
    }

    return lookahead - onsetBack - attackSamples - prerollSamples;
}

#define KORVANE_RUN_SAMPLES(route) \
    template void KorvaneAudioProcessor::runSamples<KorvaneAudioProcessor::Route::route, false> (float*, float*, int, const BlockValues&, const Stretch&) noexcept; \
    template void KorvaneAudioProcessor::runSamples<KorvaneAudioProcessor::Route::route, true> (float*, float*, int, const BlockValues&, const Stretch&) noexcept;
KORVANE_RUN_SAMPLES (mono)
KORVANE_RUN_SAMPLES (stereo)
KORVANE_RUN_SAMPLES (sideOnly)
KORVANE_RUN_SAMPLES (sideListen)
KORVANE_RUN_SAMPLES (keyListenMono)
KORVANE_RUN_SAMPLES (keyListenStereo)
#undef KORVANE_RUN_SAMPLES
