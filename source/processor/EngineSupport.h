#pragma once

// What the engine's files share: the small numeric helpers, and the step
// functions that every path of the engine runs (the detector's sections and
// envelopes, the gain stage for one sample). Included by the engine's .cpp
// files only.

#include "PluginProcessor.h"
#include "ParameterIds.h"
#include "FloatSteps.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace korvane::engine
{
    // Times and rates are formed in 32-bit float and rounded half away from zero.
    inline int nearest (float x) noexcept { return static_cast<int> (std::lround (x)); }

    inline float gainFromDb (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

    // The same test as std::isfinite (NaN fails the comparison), written so
    // the compiler can vectorise a loop of it.
    inline float finiteOrZero (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

    // No audio comes near this level (+60 dBFS): a sample above it is a fault
    // upstream, such as an overflowing plug-in or a corrupt file. The detector
    // hears it as silence, as it does a non-finite sample: a finite 3e38 would
    // overflow its filters into NaN for good, and even 1e30 would hold its
    // envelope up for over a second. The audio path still passes it on.
    inline constexpr float wildLevel = 1024.0f;
    inline float detectableOrZero (float x) noexcept { return std::abs (x) <= wildLevel ? x : 0.0f; }

    // What the detector hears of one channel or two (their mean), wild
    // samples as silence.
    inline void detectorShare (const float* first, const float* second, float* out, int numSamples) noexcept
    {
        if (second != nullptr)
            for (int i = 0; i < numSamples; ++i)
                out[i] = 0.5f * (detectableOrZero (first[i]) + detectableOrZero (second[i]));
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = detectableOrZero (first[i]);
    }

    // One stretch through a ring of `length` samples read and written at
    // `pos`: out[i] is the input `length` samples earlier. Block copies, so
    // the per-sample loop carries no delay-line index.
    inline void delayStretch (float* ring, int length, int pos, const float* in, float* out, int n) noexcept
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

    // The choice a two-entry list parameter holds: 1 when its value rounds to 1
    // (as std::lround does, halves away from zero), without a library call on
    // every block. NaN and infinities are not 1.
    inline bool isSecondChoice (float x) noexcept { return x >= 0.5f && x < 1.5f; }

    // A broken host can send a NaN normalised value, which no range clamps. It
    // counts as the parameter's default, so it never reaches the output or the
    // detector filters, whose state it would poison until the next prepare.
    inline float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }

    // 20 dB at sensitivity 0, 10 dB at 50, 3 dB at 100, linear in between.
    inline float riseDbFor (float sensitivity) noexcept
    {
        const auto s = juce::jlimit (0.0f, 100.0f, sensitivity);
        return s <= 50.0f ? 20.0f + (10.0f * s) / -50.0f
                          : 10.0f + (7.0f * (s - 50.0f)) / -50.0f;
    }

    inline constexpr float onsetRatio = 1.4125376f; // 3 dB above the run's lowest envelope

    inline bool allBitsOf (float value, const float* x, int n) noexcept
    {
        uint32_t v, differ = 0;
        std::memcpy (&v, &value, sizeof v);
        for (int i = 0; i < n; ++i)
        {
            uint32_t b;
            std::memcpy (&b, x + i, sizeof b);
            differ |= b ^ v;
        }
        return differ == 0;
    }

    // Exact zeros only: a negative zero or a denormal takes the full loop.
    inline bool isDigitalSilence (const float* x, int n) noexcept { return allBitsOf (0.0f, x, n); }

    inline constexpr float noMinimum = std::numeric_limits<float>::infinity();

    // The highest of x[0..n), passing over NaNs as a chain of jmax does, or
    // -inf for none. SSE's max takes the same branch per lane (x > m ? x : m),
    // and the envelopes it runs on are never -0, so lanes cannot tie on a sign.
    inline float peakOf (const float* x, int n) noexcept
    {
        auto peak = -std::numeric_limits<float>::infinity();
        int i = 0;
       #if KORVANE_SSE2
        if (n >= 8)
        {
            auto lanes = _mm_set1_ps (peak);
            for (; i + 4 <= n; i += 4)
                lanes = _mm_max_ps (_mm_loadu_ps (x + i), lanes);
            float folded[4];
            _mm_storeu_ps (folded, lanes);
            for (auto lane : folded)
                peak = juce::jmax (peak, lane);
        }
       #endif
        for (; i < n; ++i)
            peak = juce::jmax (peak, x[i]);
        return peak;
    }

    // A ring of envelopes has just been written through: for every slot, the
    // minimum from it to the end of the ring, laterMinima[size] being +inf.
    // The coming cycle reads the part of its window that is still the old
    // cycle's from here. Slots from `from` on already hold their minimum.
    inline void scanLaterMinima (const float* history, float* laterMinima, int from) noexcept
    {
        auto m = laterMinima[from];
        int slot = from;
       #if KORVANE_SSE2
        // Four slots at a time: each lane's minimum with the lanes above it,
        // then with the minimum carried from the slots after them. A minimum
        // is the same value whatever the order it is taken in; only a NaN
        // could tell, and an envelope that turned NaN stays NaN and never hits.
        auto carried = _mm_set1_ps (m);
        for (; slot >= 4; slot -= 4)
        {
            auto v = _mm_loadu_ps (history + slot - 4);
            v = _mm_min_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 2, 1)));
            v = _mm_min_ps (v, _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 2)));
            v = _mm_min_ps (v, carried);
            _mm_storeu_ps (laterMinima + slot - 4, v);
            carried = _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 0, 0, 0));
        }
        m = _mm_cvtss_f32 (carried);
       #endif
        while (--slot >= 0)
        {
            m = juce::jmin (m, history[slot]);
            laterMinima[slot] = m;
        }
    }

    template <typename Record>
    inline bool sameBits (const Record& a, const Record& b) noexcept
    {
        // Records of floats alone, so no padding bytes take part.
        static_assert (std::is_trivially_copyable_v<Record> && sizeof (Record) % sizeof (float) == 0);
        return std::memcmp (&a, &b, sizeof (Record)) == 0;
    }
} // namespace korvane::engine

//==============================================================================
// Every section is second order: the framework's processSample loops over a
// runtime order and checks it on every call, so its recurrence is written out
// here, term for term and in the same order. The trigger side (its section,
// the optional low-pass and the peak envelope) and the display side are two
// steps, because the paired loop runs them a sample apart.
template <bool withLowPass>
inline float KorvaneAudioProcessor::triggerStep (float x, DetectorState& s, const DetectorCoefficients& k) noexcept
{
    auto y = (k.tb0 * x) + s.t0;
    s.t0 = (k.tb1 * x) - (k.ta1 * y) + s.t1;
    s.t1 = (k.tb2 * x) - (k.ta2 * y);

    if constexpr (withLowPass)
    {
        const auto high = y;
        y = (k.lb0 * high) + s.v0;
        s.v0 = (k.lb1 * high) - (k.la1 * y) + s.v1;
        s.v1 = (k.lb2 * high) - (k.la2 * y);
    }

    // Detector: a peak envelope with instant attack.
    const auto a = std::abs (y);
    if (a > s.envelope)
        s.envelope = a;
    else
        s.envelope += (a - s.envelope) * k.envelopeRelease;

    return y;
}

inline void KorvaneAudioProcessor::displayStep (float y, DetectorState& s, const DetectorCoefficients& k) noexcept
{
    const auto y2 = (k.db0 * y) + s.u0;
    s.u0 = (k.db1 * y) - (k.da1 * y2) + s.u1;
    s.u1 = (k.db2 * y) - (k.da2 * y2);

    // Display envelope: the second section makes a fourth-order high-pass,
    // the one-pole a further 160 Hz high-pass.
    s.lowPass += (y2 - s.lowPass) * k.lowPass;
    const auto e = std::abs (y2 - s.lowPass);
    if (e > s.displayEnvelope)
        s.displayEnvelope = e;
    else
        s.displayEnvelope += (e - s.displayEnvelope) * k.envelopeRelease;
}

template <bool withLowPass>
inline float KorvaneAudioProcessor::detectorStep (float x, DetectorState& s, const DetectorCoefficients& k) noexcept
{
    const auto y = triggerStep<withLowPass> (x, s, k);
    displayStep (y, s, k);
    return y;
}

//==============================================================================
// The gain stage for one sample: tail gain, shelf, target, output gain and the
// bypass crossfade. The band above the crossover follows the slower tail gain;
// the shelf takes the lows down to the gate's own gain.
template <KorvaneAudioProcessor::Route route>
inline void KorvaneAudioProcessor::gainStageWet (float d0, float d1, float detection, float g, GainState& s,
                                                 const GainConstants& k, float& wet0, float& wet1) noexcept
{
    constexpr bool keyListen = route == Route::keyListenMono || route == Route::keyListenStereo;

    // The tail follows the gain up at once and falls by its step: at or above
    // the tail the gain also exceeds the tail less the (non-negative) step.
    s.tail = juce::jmax (g, s.tail - k.tailReleaseStep);

    const auto v = k.depthFloor + k.openRange * s.tail;

    if (g >= s.tail)
        s.k = 0.0f;
    else if (v > 1.0e-6f)
        s.k = 1.0f - std::sqrt ((k.depthFloor + k.openRange * g * g / s.tail) / v);

    const auto shelf = [c = k.crossover, amount = s.k] (float x, float& p, float& q) noexcept
    {
        p += c * (x - p);
        const auto low = x - amount * p;
        q += c * (low - q);
        return low - amount * q;
    };

    wet1 = 0.0f;

    if constexpr (route == Route::mono)
    {
        wet0 = v * shelf (d0, s.p0, s.q0);
    }
    else if constexpr (route == Route::stereo)
    {
        wet0 = v * shelf (d0, s.p0, s.q0);
        wet1 = v * shelf (d1, s.p1, s.q1);
    }
    else if constexpr (keyListen)
    {
        // What the detector hears, at its own level: no gate, no output gain.
        juce::ignoreUnused (v);
        wet0 = detection;
        wet1 = wet0;
    }
    else
    {
        const auto side = 0.5f * (d0 - d1);
        const auto sideGated = v * shelf (side, s.p0, s.q0);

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
        }
    }

    s.outGain += k.outputStep;
    if constexpr (! keyListen)
    {
        wet0 *= s.outGain;
        wet1 *= s.outGain;
    }
}

template <KorvaneAudioProcessor::Route route, bool bypassSettled>
inline void KorvaneAudioProcessor::gainStageStep (float d0, float d1, float detection, float g, GainState& s,
                                                  const GainConstants& k, float& out0, float& out1) noexcept
{
    float wet0, wet1;
    gainStageWet<route> (d0, d1, detection, g, s, k, wet0, wet1);

    // Side listen crossfades with the side signal.
    auto dry0 = d0, dry1 = d1;
    if constexpr (route == Route::sideListen)
    {
        dry0 = 0.5f * (d0 - d1);
        dry1 = -dry0;
    }

    if constexpr (! bypassSettled)
    {
        if (k.bypassTarget > s.mix)
            s.mix = juce::jmin (k.bypassTarget, s.mix + k.bypassStep);
        else if (s.mix > k.bypassTarget)
            s.mix = juce::jmax (k.bypassTarget, s.mix - k.bypassStep);
    }

    // Fully bypassed is the delayed input itself, bit for bit.
    if (s.mix >= 1.0f)
    {
        out0 = dry0;
        out1 = dry1;
    }
    else
    {
        out0 = wet0 + s.mix * (dry0 - wet0);
        out1 = wet1 + (dry1 - wet1) * s.mix;
    }
}

//==============================================================================
// The detector's and the gain stage's coefficients and states as the steps
// take them, read from and written back to the engine's members around a run.
inline KorvaneAudioProcessor::DetectorCoefficients KorvaneAudioProcessor::detectorCoefficients() const noexcept
{
    const auto* tc = triggerFilter.coefficients->getRawCoefficients();
    const auto* dc = displayFilter.coefficients->getRawCoefficients();
    const auto* lc = lowPassCoefficients;
    return { tc[0], tc[1], tc[2], tc[3], tc[4], lc[0], lc[1], lc[2], lc[3], lc[4],
             dc[0], dc[1], dc[2], dc[3], dc[4], envelopeReleaseCoeff, displayLowPassCoeff };
}

inline KorvaneAudioProcessor::DetectorState KorvaneAudioProcessor::detectorState() const noexcept
{
    return { triggerFilterStates[0], triggerFilterStates[1], lowPassStates[0], lowPassStates[1],
             displayFilterStates[0], displayFilterStates[1], triggerEnvelope, displayEnvelope, displayLowPass };
}

inline void KorvaneAudioProcessor::setDetectorState (const DetectorState& s) noexcept
{
    triggerFilterStates[0] = s.t0;
    triggerFilterStates[1] = s.t1;
    lowPassStates[0] = s.v0;
    lowPassStates[1] = s.v1;
    displayFilterStates[0] = s.u0;
    displayFilterStates[1] = s.u1;
    triggerEnvelope = s.envelope;
    displayEnvelope = s.displayEnvelope;
    displayLowPass = s.lowPass;
}

inline KorvaneAudioProcessor::GainConstants KorvaneAudioProcessor::gainConstants (const BlockValues& block) const noexcept
{
    return { crossoverCoeff, block.depthFloor, 1.0f - block.depthFloor, block.tailReleaseStep,
             block.outputStep, block.bypassTarget, bypassStep };
}

inline KorvaneAudioProcessor::GainState KorvaneAudioProcessor::gainState() const noexcept
{
    return { tailGain, shelfAmount, shelfStates[0], shelfStates[1], shelfStates[2], shelfStates[3], outputGain, bypassMix };
}

inline void KorvaneAudioProcessor::setGainState (const GainState& s) noexcept
{
    tailGain = s.tail;
    shelfAmount = s.k;
    shelfStates[0] = s.p0;
    shelfStates[1] = s.q0;
    shelfStates[2] = s.p1;
    shelfStates[3] = s.q1;
    outputGain = s.outGain;
    bypassMix = s.mix;
}

inline KorvaneAudioProcessor::GateRun KorvaneAudioProcessor::gateRun() const noexcept
{
    return { gateState, gateCounter, retriggerCounter, gateGain, uiHit, tailGain };
}

inline void KorvaneAudioProcessor::setGateRun (const GateRun& run) noexcept
{
    gateState = run.state;
    gateCounter = run.counter;
    retriggerCounter = run.holdOff;
    gateGain = run.gain;
    uiHit = run.hit;
}

inline KorvaneAudioProcessor::DisplayRun KorvaneAudioProcessor::displayRun() const noexcept
{
    return { segmentCounter, segmentWriteIndex, uiSampleCounter, segmentPeak, uiLevelPeak, uiGainPeak };
}

inline void KorvaneAudioProcessor::setDisplayRun (const DisplayRun& run) noexcept
{
    segmentCounter = run.segmentCount;
    segmentWriteIndex = run.segmentWrite;
    uiSampleCounter = run.pointCount;
    segmentPeak = run.segmentMax;
    uiLevelPeak = run.levelPeak;
    uiGainPeak = run.gainPeak;
}

//==============================================================================
// One sample of the gate. The hold-off counts from the last accepted hit; an
// idle gate takes a hit where the envelope reaches the threshold and has
// risen enough above its minimum; a pending one opens when its wait is over;
// an open one closes when its open time is over. The gain then ramps toward
// the state's target: up by the attack step, down by the release step.
inline void KorvaneAudioProcessor::stepGate (GateRun& run, bool hitHere, float envelope, int historySlot,
                                             int64_t stamp, const BlockValues& block, bool fromNote) noexcept
{
    bool armed = true;
    if (run.holdOff > 0)
    {
        armed = run.holdOff == 1;
        --run.holdOff;
    }

    float target = 0.0f;
    if (run.state == gateIdle)
    {
        if (armed && hitHere)
        {
            // Through locals: were the record's address to escape into the
            // call, every float store of the caller's loop could alias it.
            int state = run.state, counter = run.counter;
            if (takeHitAt (historySlot, stamp, envelope, block, state, counter, fromNote))
                target = 1.0f;
            run.state = state;
            run.counter = counter;
            run.holdOff = block.retriggerSamples;
            run.hit = true;
        }
    }
    else if (run.state == gatePending)
    {
        if (run.counter-- <= 1)
        {
            run.state = gateOpen;
            run.counter = block.openSamples;
            target = 1.0f;
        }
    }
    else
    {
        if (run.counter-- > 1)
            target = 1.0f;
        else
            run.state = gateIdle;
    }

    if (target > run.gain)
        run.gain = juce::jmin (1.0f, run.gain + block.attackStep);
    else if (run.gain > target)
        run.gain = juce::jmax (0.0f, run.gain - block.releaseStep);
}
