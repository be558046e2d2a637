// The gate engine: look-ahead delay, detector, hit rule, gate state machine
// and gain ramp, run sample by sample together with the display producer and
// the gain stage. Everything here runs on the audio thread except
// prepareToPlay; nothing allocates, locks or waits once prepareToPlay is done.

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Times and rates are formed in 32-bit float and rounded half away from zero.
    int nearest (float x) noexcept { return static_cast<int> (std::lround (x)); }

    float gainFromDb (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

    // The same test as std::isfinite (NaN fails the comparison), written so
    // the compiler can vectorise a loop of it.
    float finiteOrZero (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

    // One stretch through a ring of `length` samples read and written at
    // `pos`: out[i] is the input `length` samples earlier. Block copies, so
    // the per-sample loop carries no delay-line index.
    void delayStretch (float* ring, int length, int pos, const float* in, float* out, int n) noexcept
    {
        const auto fromRing = juce::jmin (n, length);
        const auto firstPart = juce::jmin (fromRing, length - pos);
        std::copy (ring + pos, ring + pos + firstPart, out);
        std::copy (ring, ring + (fromRing - firstPart), out + firstPart);
        if (n > length)
            std::copy (in, in + (n - length), out + length);

        // Only the last `length` inputs stay in the ring.
        const auto kept = juce::jmin (n, length);
        const auto keptFrom = n - kept;
        const auto writePos = (pos + keptFrom) % length;
        const auto firstWrite = juce::jmin (kept, length - writePos);
        std::copy (in + keptFrom, in + keptFrom + firstWrite, ring + writePos);
        std::copy (in + keptFrom + firstWrite, in + n, ring);
    }

    // A broken host can send a NaN normalised value, which no range clamps. It
    // counts as the parameter's default, so it never reaches the output or the
    // detector filters, whose state it would poison until the next prepare.
    float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }

    // 20 dB at sensitivity 0, 10 dB at 50, 3 dB at 100, linear in between.
    float riseDbFor (float sensitivity) noexcept
    {
        const auto s = juce::jlimit (0.0f, 100.0f, sensitivity);
        return s <= 50.0f ? 20.0f + (10.0f * s) / -50.0f
                          : 10.0f + (7.0f * (s - 50.0f)) / -50.0f;
    }

    constexpr float onsetRatio = 1.4125376f; // 3 dB above the run's lowest envelope
}

//==============================================================================
void KorvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto sr = static_cast<float> (sampleRate);
    currentSampleRate = sr;
    gateState = 0;
    gateCounter = 0;
    gateGain = 0.0f;

    attackSamples = juce::jmax (1, nearest (0.0005f * sr));
    triggerEnvelope = 0.0f;
    envelopeReleaseCoeff = 1.0f - std::exp (-1.0f / (0.02f * sr));

    samplesPerSegment = juce::jmax (1, nearest (0.004f * sr));
    segmentPeaks.assign (20, 0.0f);
    segmentCounter = 0;
    segmentWriteIndex = 0;
    segmentPeak = 0.0f;
    displayEnvelope = 0.0f;
    displayLowPass = 0.0f;
    displayLowPassCoeff = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * 160.0f / sr);
    samplesPerUiPoint = juce::jmax (1, static_cast<int> (std::nearbyint (sampleRate / 60.0)));
    uiSampleCounter = 0;
    uiLevelPeak = 0.0f;
    uiGainPeak = 0.0f;
    uiHit = false;

    // The coefficients are overwritten by updateDetectorFilter below; any valid
    // frequency gives the second-order layout it writes into.
    for (auto* filter : { &triggerFilter, &displayFilter })
    {
        filter->reset();
        filter->coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, static_cast<float> (0.1 * sampleRate));
        filter->reset();
    }
    for (auto& state : triggerFilterStates)
        state = 0.0f;
    for (auto& state : displayFilterStates)
        state = 0.0f;

    peakWindowSegments = static_cast<int> (segmentPeaks.size());
    retriggerCounter = 0;

    // Events already in the queue stay for their reader; hits still waiting
    // for their peak belong to the old timeline.
    pendingHitHead = 0;
    pendingHitCount = 0;
    hitPeakSamples = juce::jmax (1, nearest (0.005f * sr));

    lookaheadSamples = juce::jmax (1, nearest (0.01f * sr));
    prerollSamples = juce::jmax (0, nearest (0.0005f * sr));

    if (delayBuffer.getNumChannels() != 2 || delayBuffer.getNumSamples() != lookaheadSamples)
        delayBuffer.setSize (2, lookaheadSamples);
    delayBuffer.clear();

    historyLength = juce::jmax (1, lookaheadSamples, nearest (0.03f * sr));
    const auto historySize = static_cast<size_t> (historyLength);
    envelopeHistory.assign (historySize, 0.0f);
    minimumQueueLevels.assign (historySize, 0.0f);
    minimumQueueStamps.assign (historySize, int64_t { -1 });
    delayIndex = 0;
    historyIndex = 0;
    minimumQueueHead = 0;
    minimumQueueCount = 1; // level 0 stamped -1: the 30 ms minimum starts at silence
    sampleCounter = 0;

    setLatencySamples (lookaheadSamples);

    tailGain = 0.0f;
    for (auto& state : shelfStates)
        state = 0.0f;
    shelfAmount = 0.0f;
    crossoverCoeff = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * 160.0f / sr);
    outputGain = gainFromDb (finiteOr (raw.output->load(), 0.0f));
    bypassStep = 1.0f / static_cast<float> (juce::jmax (1, nearest (0.015f * sr)));
    bypassMix = raw.bypass->load() > 0.5f ? 1.0f : 0.0f;

    lastHpf = -1.0f;
    lastRelease = -1.0f;
    updateDetectorFilter (finiteOr (raw.hpf->load(), 30.0f));
    updateReleaseLengths (finiteOr (raw.release->load(), 20.0f));
}

void KorvaneAudioProcessor::updateDetectorFilter (float hpfHz)
{
    if (juce::exactlyEqual (hpfHz, lastHpf))
        return;

    lastHpf = hpfHz;

    // Second-order Butterworth high-pass by the bilinear transform, written in
    // place so the audio thread never allocates and the filter states survive.
    const auto sqrt2 = juce::MathConstants<float>::sqrt2;
    const auto c = std::tan (juce::MathConstants<float>::pi * hpfHz / currentSampleRate);
    const auto n = 1.0f / (1.0f + sqrt2 * c + c * c);

    for (auto* filter : { &triggerFilter, &displayFilter })
    {
        auto* k = filter->coefficients->getRawCoefficients();
        k[0] = n;
        k[1] = -2.0f * n;
        k[2] = n;
        k[3] = 2.0f * n * (c * c - 1.0f);
        k[4] = n * (1.0f - sqrt2 * c + c * c);
    }

    // About 4.8 periods of the cutoff, in 4 ms segments, between 8 and 80 ms.
    const auto periods = 4800.0f / juce::jmax (hpfHz, 1.0f);
    const auto window = periods < 8.0f ? 2 : static_cast<int> (std::ceil (0.25f * juce::jmin (periods, 80.0f)));
    peakWindowSegments = juce::jmin (window, static_cast<int> (segmentPeaks.size()));
}

void KorvaneAudioProcessor::updateReleaseLengths (float releaseMs)
{
    if (juce::exactlyEqual (releaseMs, lastRelease))
        return;

    lastRelease = releaseMs;
    // 3 ms more than the knob says, so a release of 0 still closes without a click.
    releaseSamples = juce::jmax (1, nearest ((releaseMs + 3.0f) * 0.001f * currentSampleRate));
    tailReleaseSamples = juce::jmax (1, nearest (((releaseMs + 3.0f) + 150.0f) * 0.001f * currentSampleRate));
}

//==============================================================================
void KorvaneAudioProcessor::processCore (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), numChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numChannels == 0 || delayBuffer.getNumSamples() == 0 || envelopeHistory.empty() || segmentPeaks.empty())
        return;

    const bool stereo = numChannels >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    BlockValues block;
    const auto threshold = finiteOr (raw.threshold->load(), -24.0f);
    block.thresholdGain = gainFromDb (threshold);
    block.floorGain = gainFromDb (juce::jmax (threshold - 20.0f, -72.0f));
    block.openSamples = juce::jmax (1, nearest (finiteOr (raw.open->load(), 80.0f) * 0.001f * currentSampleRate));
    block.retriggerSamples = juce::jmax (0, nearest (finiteOr (raw.retrigger->load(), 70.0f) * 0.001f * currentSampleRate));
    block.riseGain = std::pow (10.0f, -0.05f * riseDbFor (finiteOr (raw.sensitivity->load(), 50.0f)));
    updateDetectorFilter (finiteOr (raw.hpf->load(), 30.0f));
    updateReleaseLengths (finiteOr (raw.release->load(), 20.0f));
    block.depthFloor = 1.0f - 0.01f * finiteOr (raw.depth->load(), 100.0f);
    block.outputTarget = gainFromDb (finiteOr (raw.output->load(), 0.0f));
    const bool tailOn = raw.tail->load() > 0.5f;
    block.bypassTarget = bypassed ? 1.0f : (raw.bypass->load() > 0.5f ? 1.0f : 0.0f);
    const bool sideOnly = stereo && std::lround (raw.target->load()) == 1;
    const bool listenOn = sideOnly && raw.listen->load() > 0.5f;

    block.attackStep = 1.0f / static_cast<float> (attackSamples);
    block.releaseStep = 1.0f / static_cast<float> (releaseSamples);
    block.tailReleaseStep = 1.0f / static_cast<float> (tailOn ? tailReleaseSamples : releaseSamples);

    if (numSamples > 0)
        block.outputStep = (block.outputTarget - outputGain) / static_cast<float> (numSamples);

    const auto route = ! stereo ? Route::mono : ! sideOnly ? Route::stereo : ! listenOn ? Route::sideOnly : Route::sideListen;

    // The look-ahead delay, the detector sections, the trigger envelope with
    // its history and running minimum, and the display envelope depend on
    // nothing but the input, so they run ahead over a stretch into stack
    // scratch; the main loop then makes no per-sample call and keeps its state
    // in registers. Every value is the same as in one interleaved loop. The
    // history written ahead must not reach the look-ahead's worth of slots
    // that an onset search reads back from a hit, which bounds the stretch
    // at very low rates.
    const auto stretch = juce::jmin (Stretch::length, historyLength - lookaheadSamples + 1);
    Stretch scratch;

    for (int start = 0; start < numSamples; start += stretch)
    {
        const auto n = juce::jmin (stretch, numSamples - start);
        auto* l = left + start;
        auto* r = stereo ? right + start : nullptr;
        runLookaheadAndFilters (l, r, n, scratch);

        // With the crossfade at rest bypassMix cannot move during the stretch.
        const bool settled = juce::exactlyEqual (bypassMix, block.bypassTarget);

        switch (route)
        {
            case Route::mono:       settled ? runSamples<Route::mono, true> (l, r, n, block, scratch)
                                            : runSamples<Route::mono, false> (l, r, n, block, scratch); break;
            case Route::stereo:     settled ? runSamples<Route::stereo, true> (l, r, n, block, scratch)
                                            : runSamples<Route::stereo, false> (l, r, n, block, scratch); break;
            case Route::sideOnly:   settled ? runSamples<Route::sideOnly, true> (l, r, n, block, scratch)
                                            : runSamples<Route::sideOnly, false> (l, r, n, block, scratch); break;
            case Route::sideListen: settled ? runSamples<Route::sideListen, true> (l, r, n, block, scratch)
                                            : runSamples<Route::sideListen, false> (l, r, n, block, scratch); break;
        }

        if (pendingHitCount > 0)
            trackHitPeaks (scratch, n);
    }

    outputGain = block.outputTarget;
}

// The part of the per-sample sequence that depends on the input alone: the
// look-ahead delay, the trigger section and its peak envelope, the envelope's
// history and its running minimum, and the display section with its envelope.
void KorvaneAudioProcessor::runLookaheadAndFilters (const float* left, const float* right, int numSamples, Stretch& out) noexcept
{
    // Non-finite input becomes exact zeros before the delay and the detector,
    // which hears the mean of the two channels.
    float clean0[Stretch::length], clean1[Stretch::length], detectorInput[Stretch::length];
    for (int i = 0; i < numSamples; ++i)
        clean0[i] = finiteOrZero (left[i]);
    if (right != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
            clean1[i] = finiteOrZero (right[i]);
        for (int i = 0; i < numSamples; ++i)
            detectorInput[i] = 0.5f * (clean0[i] + clean1[i]);
    }
    else
    {
        std::copy (clean0, clean0 + numSamples, clean1);
        std::copy (clean0, clean0 + numSamples, detectorInput);
    }

    delayStretch (delayBuffer.getWritePointer (0), lookaheadSamples, delayIndex, clean0, out.delayed0, numSamples);
    delayStretch (delayBuffer.getWritePointer (1), lookaheadSamples, delayIndex, clean1, out.delayed1, numSamples);
    delayIndex = (delayIndex + numSamples) % lookaheadSamples;

    // Both sections are second order: the framework's processSample loops over
    // a runtime order and checks it on every call, so its recurrence is written
    // out here, term for term and in the same order, with the state in locals.
    const auto* tc = triggerFilter.coefficients->getRawCoefficients();
    const auto* dc = displayFilter.coefficients->getRawCoefficients();
    const auto tb0 = tc[0], tb1 = tc[1], tb2 = tc[2], ta1 = tc[3], ta2 = tc[4];
    const auto db0 = dc[0], db1 = dc[1], db2 = dc[2], da1 = dc[3], da2 = dc[4];
    auto t0 = triggerFilterStates[0], t1 = triggerFilterStates[1];
    auto u0 = displayFilterStates[0], u1 = displayFilterStates[1];

    auto* history = envelopeHistory.data();
    auto* queueLevels = minimumQueueLevels.data();
    auto* queueStamps = minimumQueueStamps.data();
    const auto historySize = historyLength;
    const auto envelopeCoeff = envelopeReleaseCoeff;
    const auto lowPassCoeff = displayLowPassCoeff;
    auto envelope = triggerEnvelope;
    auto displayEnv = displayEnvelope;
    auto lowPass = displayLowPass;
    auto historyPos = historyIndex;
    auto queueHead = minimumQueueHead;
    auto queueCount = minimumQueueCount;
    auto stamp = sampleCounter;
    out.firstHistorySlot = historyPos;
    out.firstStamp = stamp;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = detectorInput[i];
        const auto y = (tb0 * x) + t0;
        t0 = (tb1 * x) - (ta1 * y) + t1;
        t1 = (tb2 * x) - (ta2 * y);

        const auto y2 = (db0 * y) + u0;
        u0 = (db1 * y) - (da1 * y2) + u1;
        u1 = (db2 * y) - (da2 * y2);

        // Detector: a peak envelope with instant attack.
        const auto a = std::abs (y);
        if (a > envelope)
            envelope = a;
        else
            envelope += (a - envelope) * envelopeCoeff;
        out.envelope[i] = envelope;

        // Display envelope: the second section makes a fourth-order high-pass,
        // the one-pole a further 160 Hz high-pass.
        lowPass += (y2 - lowPass) * lowPassCoeff;
        const auto e = std::abs (y2 - lowPass);
        if (e > displayEnv)
            displayEnv = e;
        else
            displayEnv += (e - displayEnv) * envelopeCoeff;
        out.displayEnvelope[i] = displayEnv;

        history[historyPos] = envelope;
        if (++historyPos == historySize)
            historyPos = 0;

        // Minimum of the envelope over the last historyLength samples, as a
        // monotonic queue: amortised constant time per sample.
        while (queueCount > 0 && queueStamps[queueHead] <= stamp - historySize)
        {
            if (++queueHead == historySize)
                queueHead = 0;
            --queueCount;
        }
        while (queueCount > 0)
        {
            auto back = queueHead + queueCount - 1;
            if (back >= historySize)
                back -= historySize;
            if (queueLevels[back] < envelope)
                break;
            --queueCount;
        }
        {
            auto slot = queueHead + queueCount;
            if (slot >= historySize)
                slot -= historySize;
            queueLevels[slot] = envelope;
            queueStamps[slot] = stamp;
            ++queueCount;
        }
        ++stamp;
        out.lowestEnvelope[i] = queueLevels[queueHead];
    }

    triggerFilterStates[0] = t0;
    triggerFilterStates[1] = t1;
    displayFilterStates[0] = u0;
    displayFilterStates[1] = u1;
    triggerEnvelope = envelope;
    displayEnvelope = displayEnv;
    displayLowPass = lowPass;
    historyIndex = historyPos;
    minimumQueueHead = queueHead;
    minimumQueueCount = queueCount;
    sampleCounter = stamp;
}

//==============================================================================
// The per-sample sequence. The state is copied into locals for the block and
// written back after it: the output stores go through float pointers, and the
// compiler could not otherwise keep a single float member in a register.
template <KorvaneAudioProcessor::Route route, bool bypassSettled>
void KorvaneAudioProcessor::runSamples (float* left, float* right, int numSamples, const BlockValues& block,
                                        const Stretch& scratch) noexcept
{
    constexpr bool stereo = route != Route::mono;

    auto* segments = segmentPeaks.data();
    const auto numSegments = static_cast<int> (segmentPeaks.size());

    const auto historySize = historyLength;
    const auto segmentLength = samplesPerSegment;
    const auto pointLength = samplesPerUiPoint;
    const auto c = crossoverCoeff;
    const auto depthFloor = block.depthFloor;
    const auto openRange = 1.0f - depthFloor;

    auto state = gateState;
    auto counter = gateCounter;
    auto gain = gateGain;
    auto tail = tailGain;
    auto segmentCount = segmentCounter;
    auto segmentWrite = segmentWriteIndex;
    auto segmentMax = segmentPeak;
    auto pointCount = uiSampleCounter;
    auto levelPeak = uiLevelPeak;
    auto gainPeak = uiGainPeak;
    auto hit = uiHit;
    auto holdOff = retriggerCounter;
    auto p0 = shelfStates[0], q0 = shelfStates[1], p1 = shelfStates[2], q1 = shelfStates[3];
    auto k = shelfAmount;
    auto outGain = outputGain;
    auto mix = bypassMix;

    // The loop runs in stretches that end where a display point is due, so
    // the FIFO is touched between stretches and never inside the inner loop.
    for (int runStart = 0; runStart < numSamples;)
    {
        const auto runEnd = runStart + juce::jmin (numSamples - runStart, juce::jmax (1, pointLength - pointCount));

        for (int i = runStart; i < runEnd; ++i)
        {
            // Out of the look-ahead delay (run ahead).
            const auto d0 = scratch.delayed0[i];
            const auto d1 = scratch.delayed1[i];

            // Detector and display envelopes (run ahead).
            const auto envelope = scratch.envelope[i];
            const auto displayEnv = scratch.displayEnvelope[i];

            // Display peaks.
            segmentMax = juce::jmax (segmentMax, displayEnv);
            if (++segmentCount >= segmentLength)
            {
                segmentCount = 0;
                segments[segmentWrite] = segmentMax;
                if (++segmentWrite == numSegments)
                    segmentWrite = 0;
                segmentMax = 0.0f;
            }
            levelPeak = juce::jmax (levelPeak, displayEnv);

            // The hold-off counts from the last accepted hit.
            bool armed = true;
            if (holdOff > 0)
            {
                armed = holdOff == 1;
                --holdOff;
            }

            float target = 0.0f;
            if (state == 0)
            {
                if (armed && envelope >= block.thresholdGain && envelope * block.riseGain >= scratch.lowestEnvelope[i])
                {
                    auto h = scratch.firstHistorySlot + i;
                    if (h >= historySize)
                        h -= historySize;
                    int onsetBack = 0;
                    const auto wait = scheduleOpening (h, envelope, block, onsetBack);
                    noteHit (scratch.firstStamp + i - onsetBack, envelope);
                    if (wait <= 0)
                    {
                        state = 2;
                        counter = block.openSamples;
                        target = 1.0f;
                    }
                    else
                    {
                        state = 1;
                        counter = wait;
                    }
                    holdOff = block.retriggerSamples;
                    hit = true;
                }
            }
            else if (state == 1)
            {
                if (counter-- <= 1)
                {
                    state = 2;
                    counter = block.openSamples;
                    target = 1.0f;
                }
            }
            else
            {
                if (counter-- > 1)
                    target = 1.0f;
                else
                    state = 0;
            }

            if (target > gain)
                gain = juce::jmin (1.0f, gain + block.attackStep);
            else if (gain > target)
                gain = juce::jmax (0.0f, gain - block.releaseStep);

            // Display point: accumulated here, published after the stretch.
            gainPeak = juce::jmax (gainPeak, gain);

            // Gain stage. The band above the crossover follows the slower tail
            // gain; the shelf takes the lows down to the gate's own gain.
            const auto g = gain;
            if (g >= tail)
                tail = g;
            else
                tail = juce::jmax (g, tail - block.tailReleaseStep);

            const auto v = depthFloor + openRange * tail;

            if (g >= tail)
                k = 0.0f;
            else if (v > 1.0e-6f)
                k = 1.0f - std::sqrt ((depthFloor + openRange * g * g / tail) / v);

            const auto shelf = [c, k] (float x, float& p, float& q) noexcept
            {
                p += c * (x - p);
                const auto low = x - k * p;
                q += c * (low - q);
                return low - k * q;
            };

            float wet0, wet1 = 0.0f, dry0 = d0, dry1 = d1;

            if constexpr (route == Route::mono)
            {
                wet0 = v * shelf (d0, p0, q0);
            }
            else if constexpr (route == Route::stereo)
            {
                wet0 = v * shelf (d0, p0, q0);
                wet1 = v * shelf (d1, p1, q1);
            }
            else
            {
                const auto side = 0.5f * (d0 - d1);
                const auto sideGated = v * shelf (side, p0, q0);

                if constexpr (route == Route::sideOnly)
                {
                    const auto mid = 0.5f * (d0 + d1);
                    wet0 = mid + sideGated;
                    wet1 = mid - sideGated;
                }
                else
                {
                    wet0 = sideGated;
                    wet1 = -sideGated;
                    dry0 = side;
                    dry1 = -side;
                }
            }

            outGain += block.outputStep;
            wet0 *= outGain;
            wet1 *= outGain;

            if constexpr (! bypassSettled)
            {
                if (block.bypassTarget > mix)
                    mix = juce::jmin (block.bypassTarget, mix + bypassStep);
                else if (mix > block.bypassTarget)
                    mix = juce::jmax (block.bypassTarget, mix - bypassStep);
            }

            // Fully bypassed is the delayed input itself, bit for bit.
            if (mix >= 1.0f)
            {
                left[i] = dry0;
                if constexpr (stereo)
                    right[i] = dry1;
            }
            else
            {
                left[i] = wet0 + mix * (dry0 - wet0);
                if constexpr (stereo)
                    right[i] = wet1 + (dry1 - wet1) * mix;
            }
        }

        pointCount += runEnd - runStart;
        if (pointCount >= pointLength)
        {
            publishUiPoint (levelPeak, gainPeak, hit, segmentWrite);
            pointCount = 0;
            levelPeak = 0.0f;
            gainPeak = 0.0f;
            hit = false;
        }
        runStart = runEnd;
    }

    gateState = state;
    gateCounter = counter;
    gateGain = gain;
    tailGain = tail;
    segmentCounter = segmentCount;
    segmentWriteIndex = segmentWrite;
    segmentPeak = segmentMax;
    uiSampleCounter = pointCount;
    uiLevelPeak = levelPeak;
    uiGainPeak = gainPeak;
    uiHit = hit;
    retriggerCounter = holdOff;
    shelfStates[0] = p0;
    shelfStates[1] = q0;
    shelfStates[2] = p1;
    shelfStates[3] = q1;
    shelfAmount = k;
    outputGain = outGain;
    bypassMix = mix;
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
