// The gate engine: look-ahead delay, detector, hit rule, gate state machine
// and gain ramp, run sample by sample together with the display producer and
// the gain stage. Everything here runs on the audio thread except
// prepareToPlay; nothing allocates, locks or waits once prepareToPlay is done.

#include "PluginProcessor.h"
#include "ParameterIds.h"
#include "FloatSteps.h"
#include "ScopedDenormalsOff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Simd.h"

namespace
{
    // Times and rates are formed in 32-bit float and rounded half away from zero.
    int nearest (float x) noexcept { return static_cast<int> (std::lround (x)); }

    float gainFromDb (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

    // The same test as std::isfinite (NaN fails the comparison), written so
    // the compiler can vectorise a loop of it.
    float finiteOrZero (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

    // No audio comes near this level (+60 dBFS): a sample above it is a fault
    // upstream, such as an overflowing plug-in or a corrupt file. The detector
    // hears it as silence, as it does a non-finite sample: a finite 3e38 would
    // overflow its filters into NaN for good, and even 1e30 would hold its
    // envelope up for over a second. The audio path still passes it on.
    constexpr float wildLevel = 1024.0f;
    float detectableOrZero (float x) noexcept { return std::abs (x) <= wildLevel ? x : 0.0f; }

    // What the detector hears of one channel or two (their mean), wild
    // samples as silence.
    void detectorShare (const float* first, const float* second, float* out, int numSamples) noexcept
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

    // The choice a two-entry list parameter holds: 1 when its value rounds to 1
    // (as std::lround does, halves away from zero), without a library call on
    // every block. NaN and infinities are not 1.
    bool isSecondChoice (float x) noexcept { return x >= 0.5f && x < 1.5f; }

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

    bool allBitsOf (float value, const float* x, int n) noexcept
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
    bool isDigitalSilence (const float* x, int n) noexcept { return allBitsOf (0.0f, x, n); }

    constexpr float noMinimum = std::numeric_limits<float>::infinity();

    // The highest of x[0..n), passing over NaNs as a chain of jmax does, or
    // -inf for none. SSE's max takes the same branch per lane (x > m ? x : m),
    // and the envelopes it runs on are never -0, so lanes cannot tie on a sign.
    float peakOf (const float* x, int n) noexcept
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
    void scanLaterMinima (const float* history, float* laterMinima, int from) noexcept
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
    bool sameBits (const Record& a, const Record& b) noexcept
    {
        // Records of floats alone, so no padding bytes take part.
        static_assert (std::is_trivially_copyable_v<Record> && sizeof (Record) % sizeof (float) == 0);
        return std::memcmp (&a, &b, sizeof (Record)) == 0;
    }
}

#if KORVANE_SSE2
// The detector without the low-pass, two sections at a time: the display
// section hears the trigger section's output, so it runs one sample behind it
// in the second lane of the same vector operations, which give each lane the
// very result of the scalar operation. The first sample's trigger step and the
// last sample's display step run alone. It steps on demand, so that its loop
// can share another one's: it waits on its filters' previous samples, and so
// does the shelf, which then fills those waits.
namespace
{
    // One sample into the envelope history and its running minimum: the
    // minimum over the last historyLength samples is that of the whole ring,
    // the slots of this cycle up to here and those the last cycle left after
    // it. No branch but the wrap, once per 30 ms.
    struct HistoryWriter
    {
        float* history;
        float* later;
        float* lowest;
        int size, pos;
        float cycleLowest;

        void write (int i, float envelope) noexcept
        {
            history[pos] = envelope;
            cycleLowest = juce::jmin (cycleLowest, envelope);
            lowest[i] = juce::jmin (cycleLowest, later[pos + 1]);
            if (++pos == size)
            {
                pos = 0;
                cycleLowest = noMinimum;
                scanLaterMinima (history, later, size);
            }
        }
    };
}

template <bool keepDetection, bool withHistory>
struct KorvaneAudioProcessor::PairedDetector
{
    __m128 b0, b1, b2, a1, a2, release, lowPassCoeff, displayLane, magnitude;
    __m128 s0, s1, lowPass, envelopes, sections; // sections: this sample's trigger output, the last one's display output
    const float* input;
    float* envelope;
    float* displayEnvelope;
    float* detection;
    float* lowestEnvelope;
    HistoryWriter history; // with the history kept step by step: a loop that waits on its filters has room for it
    int next, numSamples;

    void step() noexcept { stepCarrying<false> (_mm_setzero_ps(), lowPassCoeff, displayLane); }

    // A step whose display one-pole also runs two one-poles of the same form
    // in its spare lanes: their inputs are spare's lanes 0 and 2, their
    // coefficients and kept lanes come with coefficients and keep. Returns the
    // one-pole's input, (the pair's, spare's lane 0, spare's lane 2).
    template <bool carrying>
    __m128 stepCarrying (__m128 spare, __m128 coefficients, __m128 keep) noexcept
    {
        const auto i = next++;
        // (input, last trigger output, 0, last display output): the lanes
        // above the pair have zero coefficients.
        const auto x = _mm_unpacklo_ps (_mm_load_ss (input + i), sections);
        sections = _mm_add_ps (_mm_mul_ps (b0, x), s0);
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, sections)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, sections));
        const auto onePoleIn = carrying ? _mm_shuffle_ps (sections, spare, _MM_SHUFFLE (2, 0, 1, 0)) : sections;
        lowPass = _mm_and_ps (_mm_add_ps (lowPass, _mm_mul_ps (_mm_sub_ps (onePoleIn, lowPass), coefficients)), keep);

        // Instant attack, else the release, as the higher of the two: with
        // a release coefficient below 1/2 the released value lies between
        // the level and the envelope, so it is below the level exactly when
        // the level is above the envelope, and a NaN in it passes on as the
        // branch would pass it. No branch to mispredict on a ringing drum.
        const auto level = _mm_and_ps (_mm_sub_ps (sections, lowPass), magnitude);
        envelopes = _mm_max_ps (level, _mm_add_ps (envelopes, _mm_mul_ps (_mm_sub_ps (level, envelopes), release)));

        const auto trigger = _mm_cvtss_f32 (envelopes);
        envelope[i] = trigger;
        if constexpr (withHistory)
            history.write (i, trigger);
        displayEnvelope[i - 1] = _mm_cvtss_f32 (_mm_shuffle_ps (envelopes, envelopes, _MM_SHUFFLE (1, 1, 1, 1)));
        if constexpr (keepDetection)
            detection[i] = _mm_cvtss_f32 (sections);
        return onePoleIn;
    }

    void stepTo (int end) noexcept
    {
        while (next < end)
            step();
    }

    // Up to four steps, the usual four without a test between them.
    void stepFour() noexcept
    {
        if (next + 4 <= numSamples)
        {
            step();
            step();
            step();
            step();
        }
        else
        {
            stepTo (numSamples);
        }
    }
};
#endif

// The envelope history and its minima for a whole stretch of envelopes at
// once (the minimum over the last historyLength samples is that of the whole
// ring: the slots of this cycle up to each sample and those the last cycle
// left after it), four samples at a time as a running minimum. Envelopes are
// never -0, and a NaN one never makes a hit, so the order the minima are
// taken in does not matter.
void KorvaneAudioProcessor::keepEnvelopeHistory (const float* envelope, float* lowest, int numSamples) noexcept
{
    auto* history = envelopeHistory.data();
    auto* later = laterMinima.data();
    auto pos = historyIndex;
    auto cycleLowest = cycleMinimum;

    for (int done = 0; done < numSamples;)
    {
        const auto n = juce::jmin (numSamples - done, historyLength - pos);
        const auto* e = envelope + done;
        auto* h = history + pos;
        const auto* l = later + pos + 1;
        auto* o = lowest + done;
        int i = 0;

       #if KORVANE_SSE2
        const auto infinityBelow1 = _mm_castsi128_ps (_mm_setr_epi32 (0x7f800000, 0, 0, 0));
        const auto infinityBelow2 = _mm_castsi128_ps (_mm_setr_epi32 (0x7f800000, 0x7f800000, 0, 0));
        auto carried = _mm_set1_ps (cycleLowest);
        for (; i + 4 <= n; i += 4)
        {
            const auto v = _mm_loadu_ps (e + i);
            _mm_storeu_ps (h + i, v);
            auto m = _mm_min_ps (v, _mm_or_ps (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 4)), infinityBelow1));
            m = _mm_min_ps (m, _mm_or_ps (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (m), 8)), infinityBelow2));
            m = _mm_min_ps (m, carried);
            carried = _mm_shuffle_ps (m, m, _MM_SHUFFLE (3, 3, 3, 3));
            _mm_storeu_ps (o + i, _mm_min_ps (m, _mm_loadu_ps (l + i)));
        }
        cycleLowest = _mm_cvtss_f32 (carried);
       #endif

        for (; i < n; ++i)
        {
            h[i] = e[i];
            cycleLowest = juce::jmin (cycleLowest, e[i]);
            o[i] = juce::jmin (cycleLowest, l[i]);
        }

        done += n;
        pos += n;
        if (pos == historyLength)
        {
            pos = 0;
            cycleLowest = noMinimum;
            scanLaterMinima (history, later, historyLength);
        }
    }

    historyIndex = pos;
    cycleMinimum = cycleLowest;
}

//==============================================================================
void KorvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto sr = static_cast<float> (sampleRate);
    currentSampleRate = sr;
    gateState = gateIdle;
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
    // As if a cycle of silence came before: the 30 ms minimum starts at zero.
    laterMinima.assign (historySize + 1, 0.0f);
    laterMinima.back() = noMinimum;
    cycleMinimum = noMinimum;
    historyAtRest = false;
    delayIndex = 0;
    quietSamples = lookaheadSamples; // the delay line was just cleared
    wildAudioSamples = 0;
    historyIndex = 0;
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
    derivedFrom = {}; // the sample rate may have changed
    updateDetectorFilter (finiteOr (raw.hpf->load(), 30.0f));
    updateReleaseLengths (finiteOr (raw.release->load(), 20.0f));

    lastLpf = -1.0f;
    lowPassActive = false;
    updateLowPass (finiteOr (raw.lpf->load(), korvane::param::lpfOff));
    lowPassStates[0] = lowPassStates[1] = 0.0f;
    detectionDelay.assign (static_cast<size_t> (lookaheadSamples), 0.0f);
    keyListenActive = false;
}

void KorvaneAudioProcessor::updateLowPass (float lpfHz)
{
    if (juce::exactlyEqual (lpfHz, lastLpf))
        return;

    lastLpf = lpfHz;

    // At "Off" the section leaves the chain, so the detector is what it was
    // without one; coming back, it starts from rest rather than from an old signal.
    const bool active = lpfHz < korvane::param::lpfOff;
    if (active && ! lowPassActive)
        lowPassStates[0] = lowPassStates[1] = 0.0f;
    lowPassActive = active;
    if (! active)
        return;

    // Second-order Butterworth low-pass by the bilinear transform; kept below
    // Nyquist, where the warped frequency would run off to infinity.
    const auto sqrt2 = juce::MathConstants<float>::sqrt2;
    const auto f = juce::jmin (lpfHz, 0.45f * currentSampleRate);
    const auto c = std::tan (juce::MathConstants<float>::pi * f / currentSampleRate);
    const auto n = 1.0f / (1.0f + sqrt2 * c + c * c);
    auto* k = lowPassCoefficients;
    k[0] = c * c * n;
    k[1] = 2.0f * k[0];
    k[2] = k[0];
    k[3] = 2.0f * n * (c * c - 1.0f);
    k[4] = n * (1.0f - sqrt2 * c + c * c);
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
    const korvane::ScopedDenormalsOff noDenormals;

    const auto numSamples = buffer.getNumSamples();
    auto numChannels = buffer.getNumChannels();

    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), numChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    // The key bus's channels follow the main input's. A host that hands over
    // fewer channels than the layout names has given no key.
    DetectorSource key;
    const auto keyChannels = getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0;
    if (keyChannels > 0)
    {
        const auto firstKey = getChannelCountOfBus (true, 0);
        if (firstKey > 0 && numChannels >= firstKey + keyChannels)
        {
            key.key0 = buffer.getReadPointer (firstKey);
            key.key1 = keyChannels > 1 ? buffer.getReadPointer (firstKey + 1) : nullptr;
        }
        numChannels = juce::jmin (numChannels, firstKey);
    }

    // Without a key the detector falls back to the main input, and says so.
    const bool wantsKey = isSecondChoice (raw.key->load());
    keyMissing.store (wantsKey && key.key0 == nullptr, std::memory_order_relaxed);
    if (! wantsKey)
        key = {};

    if (numChannels == 0 || delayBuffer.getNumSamples() == 0 || envelopeHistory.empty() || segmentPeaks.empty())
        return;

    const bool stereo = numChannels >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // The values behind a pow or a rounding are worked out again only when
    // their parameter moved: at small blocks they would cost more than the audio.
    auto& block = blockValues;
    if (const auto threshold = finiteOr (raw.threshold->load(), -24.0f); ! juce::exactlyEqual (threshold, derivedFrom.threshold))
    {
        derivedFrom.threshold = threshold;
        block.thresholdGain = gainFromDb (threshold);
        block.floorGain = gainFromDb (juce::jmax (threshold - 20.0f, -72.0f));
    }
    if (const auto open = finiteOr (raw.open->load(), 80.0f); ! juce::exactlyEqual (open, derivedFrom.open))
    {
        derivedFrom.open = open;
        block.openSamples = juce::jmax (1, nearest (open * 0.001f * currentSampleRate));
    }
    if (const auto retrigger = finiteOr (raw.retrigger->load(), 70.0f); ! juce::exactlyEqual (retrigger, derivedFrom.retrigger))
    {
        derivedFrom.retrigger = retrigger;
        block.retriggerSamples = juce::jmax (0, nearest (retrigger * 0.001f * currentSampleRate));
    }
    if (const auto sensitivity = finiteOr (raw.sensitivity->load(), 50.0f); ! juce::exactlyEqual (sensitivity, derivedFrom.sensitivity))
    {
        derivedFrom.sensitivity = sensitivity;
        block.riseGain = std::pow (10.0f, -0.05f * riseDbFor (sensitivity));
    }
    updateDetectorFilter (finiteOr (raw.hpf->load(), 30.0f));
    updateReleaseLengths (finiteOr (raw.release->load(), 20.0f));
    block.depthFloor = 1.0f - 0.01f * finiteOr (raw.depth->load(), 100.0f);
    if (const auto output = finiteOr (raw.output->load(), 0.0f); ! juce::exactlyEqual (output, derivedFrom.output))
    {
        derivedFrom.output = output;
        block.outputTarget = gainFromDb (output);
    }
    block.outputStep = 0.0f;
    const bool tailOn = raw.tail->load() > 0.5f;
    block.bypassTarget = bypassed ? 1.0f : (raw.bypass->load() > 0.5f ? 1.0f : 0.0f);
    const bool sideOnly = stereo && isSecondChoice (raw.target->load());
    const bool listenOn = sideOnly && raw.listen->load() > 0.5f;
    updateLowPass (finiteOr (raw.lpf->load(), korvane::param::lpfOff));

    // Key listen starts from silence rather than from what its look-ahead held
    // when it was last on.
    const bool keyListenOn = raw.keylisten->load() > 0.5f;
    if (keyListenOn && ! keyListenActive)
        std::fill (detectionDelay.begin(), detectionDelay.end(), 0.0f);
    keyListenActive = keyListenOn;

    block.attackStep = 1.0f / static_cast<float> (attackSamples);
    block.releaseStep = 1.0f / static_cast<float> (releaseSamples);
    block.tailReleaseStep = 1.0f / static_cast<float> (tailOn ? tailReleaseSamples : releaseSamples);

    if (numSamples > 0)
        block.outputStep = (block.outputTarget - outputGain) / static_cast<float> (numSamples);

    const auto route = keyListenOn ? (stereo ? Route::keyListenStereo : Route::keyListenMono)
                     : ! stereo    ? Route::mono
                     : ! sideOnly  ? Route::stereo
                     : ! listenOn  ? Route::sideOnly
                                   : Route::sideListen;

    // A silent track costs almost nothing once the engine has come to rest.
    // The delay line holds nothing but zeros once a look-ahead's worth of them
    // went in. The detector must hear exact zeros too, so a key in use must be
    // silent; key listen plays its own delay line and always takes the loop.
    if (isDigitalSilence (left, numSamples) && (right == nullptr || isDigitalSilence (right, numSamples)))
    {
        const bool delayLineSilent = quietSamples >= lookaheadSamples;
        quietSamples = numSamples >= lookaheadSamples - quietSamples ? lookaheadSamples : quietSamples + numSamples;
        const bool detectorSilent = ! keyListenOn
                                    && (key.key0 == nullptr
                                        || (isDigitalSilence (key.key0, numSamples)
                                            && (key.key1 == nullptr || isDigitalSilence (key.key1, numSamples))));
        if (delayLineSilent && detectorSilent && numSamples > 0 && uses (silencePath)
            && runSilence (left, right, numSamples, block, route))
        {
            ++silentBlocks;
            wildAudioSamples = juce::jmax (0, wildAudioSamples - numSamples);
            outputGain = block.outputTarget;
            return;
        }
    }
    else
    {
        quietSamples = 0;
    }

    // The loop below writes the envelope history.
    historyAtRest = false;

    // The look-ahead delay, the detector sections, the trigger envelope with
    // its history and running minimum, and the display envelope depend on
    // nothing but the input, so they run ahead over a stretch into stack
    // scratch; the main loop then makes no per-sample call and keeps its state
    // in registers. Every value is the same as in one interleaved loop. The
    // history written ahead must not reach the look-ahead's worth of slots
    // that an onset search reads back from a hit, which bounds the stretch
    // at very low rates.
    // With the tail on, most stretches' shelves ride beside the next
    // stretch's detector, and shorter stretches leave less of either alone.
    const auto tailReleases = ! juce::exactlyEqual (block.tailReleaseStep, block.releaseStep);
    const auto stretch = juce::jmin (tailReleases && uses (shortTailStretches) ? Stretch::length / 2 : Stretch::length,
                                     historyLength - lookaheadSamples + 1);
    Stretch scratches[2];

    // While the gain pass shelves a stretch, the next stretch's detector can
    // run alongside it when the detector runs in pairs. It writes the envelope
    // history only when it finishes, after this stretch's onset searches, as
    // it would have running on its own, and in a pass of its own: the loop it
    // shares is busy enough to feel those stores.
   #if KORVANE_SSE2
    const bool detectAhead = uses (detectorBesideShelf) && uses (gatePasses) && pairsServe() && ! keyListenOn;
    AheadDetector ahead;
    DetectorState aheadState;
   #endif
    bool detected = false;

    for (int start = 0, index = 0; start < numSamples; start += stretch, ++index)
    {
        auto& scratch = scratches[index & 1];
        const auto n = juce::jmin (stretch, numSamples - start);
        auto* l = left + start;
        auto* r = stereo ? right + start : nullptr;

        // The detector's chain is chosen once per stretch, never per sample.
        const auto keyAt = [&key] (int from) noexcept
        {
            return key.key0 == nullptr ? DetectorSource {}
                                       : DetectorSource { key.key0 + from, key.key1 != nullptr ? key.key1 + from : nullptr };
        };

        // With the crossfade at rest bypassMix cannot move during the stretch.
        const bool settled = juce::exactlyEqual (bypassMix, block.bypassTarget);

        if (! detected)
        {
           #if KORVANE_SSE2
            const bool flat = uses (shelfInDetector) && uses (gatePasses) && settled
                              && juce::exactlyEqual (block.tailReleaseStep, block.releaseStep)
                              && juce::exactlyEqual (tailGain, gateGain);
            using FlatShelf = Stretch::FlatShelf;
            scratch.flatShelf = ! flat                    ? FlatShelf::none
                              : route == Route::stereo    ? FlatShelf::channels
                              : route == Route::mono      ? FlatShelf::mono
                              : route == Route::sideOnly || route == Route::sideListen ? FlatShelf::side
                                                          : FlatShelf::none;
           #endif

            const auto stretchKey = keyAt (start);
            if (lowPassActive)
                keyListenOn ? runLookaheadAndFilters<true, true> (l, r, stretchKey, n, scratch)
                            : runLookaheadAndFilters<true, false> (l, r, stretchKey, n, scratch);
            else
                keyListenOn ? runLookaheadAndFilters<false, true> (l, r, stretchKey, n, scratch)
                            : runLookaheadAndFilters<false, false> (l, r, stretchKey, n, scratch);
        }
        detected = false;

       #if KORVANE_SSE2
        // A shelf that rode in this stretch's own detector leaves nothing to ride along.
        const auto next = start + stretch;
        if (detectAhead && settled && scratch.flatShelf == Stretch::FlatShelf::none && next < numSamples)
        {
            startAhead (left + next, stereo ? right + next : nullptr, keyAt (next), juce::jmin (stretch, numSamples - next),
                        scratches[(index + 1) & 1], ahead, aheadState);
            detectorAlongside = &ahead;
        }
       #endif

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
            case Route::keyListenMono:
                settled ? runSamples<Route::keyListenMono, true> (l, r, n, block, scratch)
                        : runSamples<Route::keyListenMono, false> (l, r, n, block, scratch); break;
            case Route::keyListenStereo:
                settled ? runSamples<Route::keyListenStereo, true> (l, r, n, block, scratch)
                        : runSamples<Route::keyListenStereo, false> (l, r, n, block, scratch); break;
        }

       #if KORVANE_SSE2
        if (detectorAlongside != nullptr)
        {
            finishAhead (ahead, aheadState);
            detectorAlongside = nullptr;
            detected = true;
        }
       #endif

        if (pendingHitCount > 0)
            trackHitPeaks (scratch, n);

        if (wildAudioSamples > 0)
        {
            containWildAudio (l, r, n);
            wildAudioSamples = juce::jmax (0, wildAudioSamples - n);
        }
    }

    outputGain = block.outputTarget;
}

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

KorvaneAudioProcessor::DetectorCoefficients KorvaneAudioProcessor::detectorCoefficients() const noexcept
{
    const auto* tc = triggerFilter.coefficients->getRawCoefficients();
    const auto* dc = displayFilter.coefficients->getRawCoefficients();
    const auto* lc = lowPassCoefficients;
    return { tc[0], tc[1], tc[2], tc[3], tc[4], lc[0], lc[1], lc[2], lc[3], lc[4],
             dc[0], dc[1], dc[2], dc[3], dc[4], envelopeReleaseCoeff, displayLowPassCoeff };
}

KorvaneAudioProcessor::DetectorState KorvaneAudioProcessor::detectorState() const noexcept
{
    return { triggerFilterStates[0], triggerFilterStates[1], lowPassStates[0], lowPassStates[1],
             displayFilterStates[0], displayFilterStates[1], triggerEnvelope, displayEnvelope, displayLowPass };
}

void KorvaneAudioProcessor::setDetectorState (const DetectorState& s) noexcept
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

// One stretch of input through the look-ahead delay line, cleaned on the way
// in (non-finite samples become exact zeros), and the detector's share of it:
// the mean of the two channels, or the one channel. out[i] is the clean input
// `length` samples earlier; each slot is read before it is written, so a
// stretch longer than the line reads back what it wrote a line earlier.
// Returns whether a sample was above the wild level (an infinity too), which
// the detector's share then still holds.
template <bool stereo>
bool KorvaneAudioProcessor::delayCleanStretch (float* ring0, float* ring1, int length, int pos,
                                               const float* in0, const float* in1, float* out0, float* out1,
                                               float* detectorInput, int numSamples) noexcept
{
    auto loudest = 0.0f;

    for (int done = 0; done < numSamples;)
    {
        const auto n = juce::jmin (numSamples - done, length - pos);
        float* __restrict r0 = ring0 + pos;
        float* __restrict r1 = ring1 + pos;
        const float* __restrict x0 = in0 + done;
        const float* __restrict x1 = in1 + done;
        float* __restrict y0 = out0 + done;
        float* __restrict y1 = out1 + done;
        float* __restrict d = detectorInput + done;

        int i = 0;
       #if KORVANE_SSE2
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
        auto loudestLanes = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4)
        {
            const auto v0 = _mm_loadu_ps (x0 + i);
            const auto v1 = stereo ? _mm_loadu_ps (x1 + i) : v0;
            const auto a0 = _mm_and_ps (v0, magnitude);
            const auto a1 = _mm_and_ps (v1, magnitude);
            const auto c0 = _mm_and_ps (v0, _mm_cmple_ps (a0, largest));
            const auto c1 = stereo ? _mm_and_ps (v1, _mm_cmple_ps (a1, largest)) : c0;
            // SSE's max returns its second operand for a NaN, which so counts for nothing.
            loudestLanes = _mm_max_ps (a1, _mm_max_ps (a0, loudestLanes));
            _mm_storeu_ps (y0 + i, _mm_loadu_ps (r0 + i));
            _mm_storeu_ps (y1 + i, _mm_loadu_ps (r1 + i));
            _mm_storeu_ps (r0 + i, c0);
            _mm_storeu_ps (r1 + i, c1);
            _mm_storeu_ps (d + i, stereo ? _mm_mul_ps (_mm_set1_ps (0.5f), _mm_add_ps (c0, c1)) : c0);
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, loudestLanes);
        loudest = juce::jmax (loudest, juce::jmax (lanes[0], lanes[1]), juce::jmax (lanes[2], lanes[3]));
       #endif
        for (; i < n; ++i)
        {
            const auto c0 = finiteOrZero (x0[i]);
            const auto c1 = stereo ? finiteOrZero (x1[i]) : c0;
            loudest = juce::jmax (loudest, std::abs (x0[i]), std::abs (x1[i])); // a NaN loses every comparison
            y0[i] = r0[i];
            y1[i] = r1[i];
            r0[i] = c0;
            r1[i] = c1;
            d[i] = stereo ? 0.5f * (c0 + c1) : c0;
        }

        done += n;
        pos = pos + n == length ? 0 : pos + n;
    }

    return loudest > wildLevel;
}

#if KORVANE_SSE2
template <bool keepDetection, bool withHistory>
forcedinline KorvaneAudioProcessor::PairedDetector<keepDetection, withHistory>
    KorvaneAudioProcessor::startPairs (Stretch& out, const float* input, int numSamples, DetectorState& state,
                                       const DetectorCoefficients& k, float* detection) noexcept
{
    out.firstHistorySlot = historyIndex;
    out.firstStamp = sampleCounter;
    HistoryWriter history { envelopeHistory.data(), laterMinima.data(), out.lowestEnvelope, historyLength,
                            historyIndex, cycleMinimum };

    const auto y = triggerStep<false> (input[0], state, k);
    if constexpr (keepDetection)
        detection[0] = y;
    out.envelope[0] = state.envelope;
    if constexpr (withHistory)
        history.write (0, state.envelope);

    const auto pair = [] (float trigger, float display) noexcept { return _mm_setr_ps (trigger, display, 0.0f, 0.0f); };
    return { pair (k.tb0, k.db0), pair (k.tb1, k.db1), pair (k.tb2, k.db2), pair (k.ta1, k.da1), pair (k.ta2, k.da2),
             pair (k.envelopeRelease, k.envelopeRelease),
             pair (0.0f, k.lowPass),
             // The one-pole belongs to the display lane alone: the trigger
             // lane's level is |y - 0|, which is |y| whatever y is.
             _mm_castsi128_ps (_mm_setr_epi32 (0, -1, 0, 0)),
             _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)),
             pair (state.t0, state.u0), pair (state.t1, state.u1), pair (0.0f, state.lowPass),
             pair (state.envelope, state.displayEnvelope), _mm_set_ss (y),
             input, out.envelope, out.displayEnvelope, detection, out.lowestEnvelope, history, 1, numSamples };
}

// The rest of the stretch, the last display step, the state handed back and
// the envelope history written.
template <bool keepDetection, bool withHistory>
forcedinline void KorvaneAudioProcessor::finishPairs (PairedDetector<keepDetection, withHistory>& detector, DetectorState& state,
                                         const DetectorCoefficients& k) noexcept
{
    auto run = detector; // a copy held here stays in registers
    run.stepTo (run.numSamples);

    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], run.s0);
    _mm_store_ps (lanes[1], run.s1);
    _mm_store_ps (lanes[2], run.lowPass);
    _mm_store_ps (lanes[3], run.envelopes);
    state.t0 = lanes[0][0];
    state.u0 = lanes[0][1];
    state.t1 = lanes[1][0];
    state.u1 = lanes[1][1];
    state.lowPass = lanes[2][1];
    state.envelope = lanes[3][0];
    state.displayEnvelope = lanes[3][1];

    displayStep (_mm_cvtss_f32 (run.sections), state, k);
    run.displayEnvelope[run.numSamples - 1] = state.displayEnvelope;

    if constexpr (withHistory)
    {
        historyIndex = run.history.pos;
        cycleMinimum = run.history.cycleLowest;
    }
    else
    {
        keepEnvelopeHistory (run.envelope, run.lowestEnvelope, run.numSamples);
    }
    sampleCounter += run.numSamples;
}

// The next stretch's detector, started so that it can run alongside this
// stretch's shelf, and finished after it.
void KorvaneAudioProcessor::startAhead (const float* left, const float* right, DetectorSource key, int numSamples,
                                        Stretch& out, AheadDetector& ahead, DetectorState& state) noexcept
{
    feedStretch (left, right, key, numSamples, out);
    out.flatShelf = Stretch::FlatShelf::none; // the gain pass shelves this one
    state = detectorState();
    ahead = startPairs<false, false> (out, out.detectorInput, numSamples, state, detectorCoefficients(), nullptr);
}

void KorvaneAudioProcessor::finishAhead (AheadDetector& ahead, DetectorState& state) noexcept
{
    finishPairs (ahead, state, detectorCoefficients());
    setDetectorState (state);
}
#endif

// Whether the paired detector serves: not through the low-pass, and at every
// rate from 72 Hz up (the release coefficient below 1/2).
bool KorvaneAudioProcessor::pairsServe() const noexcept
{
   #if KORVANE_SSE2
    return uses (pairedDetector) && ! lowPassActive && envelopeReleaseCoeff < 0.5f;
   #else
    return false;
   #endif
}

// The input of one stretch: through the look-ahead delay line into the
// stretch, and what the detector hears, the main input or the key.
void KorvaneAudioProcessor::feedStretch (const float* left, const float* right, DetectorSource key, int numSamples,
                                         Stretch& out) noexcept
{
    // Non-finite input becomes exact zeros before the delay and the detector,
    // which hears the mean of the two channels.
    auto* detectorInput = out.detectorInput;
    const auto wild = right != nullptr
        ? delayCleanStretch<true> (delayBuffer.getWritePointer (0), delayBuffer.getWritePointer (1), lookaheadSamples,
                                   delayIndex, left, right, out.delayed0, out.delayed1, detectorInput, numSamples)
        : delayCleanStretch<false> (delayBuffer.getWritePointer (0), delayBuffer.getWritePointer (1), lookaheadSamples,
                                    delayIndex, left, left, out.delayed0, out.delayed1, detectorInput, numSamples);
    delayIndex = (delayIndex + numSamples) % lookaheadSamples;

    // Wild samples come out of the delay line within this stretch and the
    // look-ahead, and the stretch fed ahead may come out before this one.
    if (wild)
        wildAudioSamples = juce::jmax (wildAudioSamples, numSamples + lookaheadSamples + Stretch::length);

    // The key replaces the main input in the detector only; the audio path
    // and its look-ahead stay on the main input. A main input that held a
    // wild sample is rare enough to take a second pass.
    if (key.key0 != nullptr)
        detectorShare (key.key0, key.key1, detectorInput, numSamples);
    else if (wild)
        detectorShare (left, right, detectorInput, numSamples);
}

// The part of the per-sample sequence that depends on the input alone: the
// look-ahead delay, the trigger section and its peak envelope, the envelope's
// history and its running minimum, and the display section with its envelope.
// The detector hears the main input or the key, through its high-pass and,
// below "Off", its low-pass; key listen keeps what it hears.
template <bool withLowPass, bool keepDetection>
void KorvaneAudioProcessor::runLookaheadAndFilters (const float* left, const float* right, DetectorSource key,
                                                    int numSamples, Stretch& out) noexcept
{
    const auto delayPosition = delayIndex;
    feedStretch (left, right, key, numSamples, out);

    const auto detector = detectorCoefficients();
    auto state = detectorState();
    float detection[keepDetection ? Stretch::length : 1];

   #if KORVANE_SSE2
    if (! withLowPass && pairsServe())
    {
        auto run = startPairs<keepDetection, true> (out, out.detectorInput, numSamples, state, detector, detection);
        if (out.flatShelf != Stretch::FlatShelf::none)
            rideFlatShelf (out, run);
        finishPairs (run, state, detector);
    }
    else
   #endif
    {
        // The gate pass shelves for itself.
        out.flatShelf = Stretch::FlatShelf::none;
        out.firstHistorySlot = historyIndex;
        out.firstStamp = sampleCounter;

        // Minimum of the envelope over the last historyLength samples, which
        // is the whole ring: the slots of this cycle up to here and those the
        // last cycle left after it. No branch but the wrap, once per 30 ms.
        // The loop waits on its filters' previous samples, so this work rides
        // along in it for free.
        auto* history = envelopeHistory.data();
        auto* later = laterMinima.data();
        auto historyPos = historyIndex;
        auto cycleLowest = cycleMinimum;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = detectorStep<withLowPass> (out.detectorInput[i], state, detector);
            if constexpr (keepDetection)
                detection[i] = y;
            const auto envelope = state.envelope;
            out.envelope[i] = envelope;
            out.displayEnvelope[i] = state.displayEnvelope;

            history[historyPos] = envelope;
            cycleLowest = juce::jmin (cycleLowest, envelope);
            out.lowestEnvelope[i] = juce::jmin (cycleLowest, later[historyPos + 1]);
            if (++historyPos == historyLength)
            {
                historyPos = 0;
                cycleLowest = noMinimum;
                scanLaterMinima (history, later, historyLength);
            }
        }
        historyIndex = historyPos;
        cycleMinimum = cycleLowest;
        sampleCounter += numSamples;
    }

    setDetectorState (state);

    if constexpr (keepDetection)
        delayStretch (detectionDelay.data(), lookaheadSamples, delayPosition, detection, out.detection, numSamples);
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

// The crossfade of gainStageStep with its mix at rest, as passes the compiler
// can vectorise: the same operations on each sample.
template <KorvaneAudioProcessor::Route route>
void KorvaneAudioProcessor::crossfadeStretch (const float* d0, const float* d1, const float* wet0, const float* wet1,
                                              float mix, float* out0, float* out1, int n) noexcept
{
    constexpr bool stereo = route != Route::mono && route != Route::keyListenMono;

    if constexpr (route == Route::sideListen)
    {
        if (mix >= 1.0f)
        {
            for (int i = 0; i < n; ++i)
                out0[i] = 0.5f * (d0[i] - d1[i]);
            for (int i = 0; i < n; ++i)
                out1[i] = -out0[i];
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const auto side = 0.5f * (d0[i] - d1[i]);
                out0[i] = wet0[i] + mix * (side - wet0[i]);
                out1[i] = wet1[i] + (-side - wet1[i]) * mix;
            }
        }
    }
    else if (mix >= 1.0f)
    {
        std::copy (d0, d0 + n, out0);
        if constexpr (stereo)
            std::copy (d1, d1 + n, out1);
    }
    else
    {
        for (int i = 0; i < n; ++i)
            out0[i] = wet0[i] + mix * (d0[i] - wet0[i]);
        if constexpr (stereo)
            for (int i = 0; i < n; ++i)
                out1[i] = wet1[i] + (d1[i] - wet1[i]) * mix;
    }
}

// Output that carried a wild sample. The sample itself passes, but with the
// output gain or a mid/side sum it can overflow, and nothing non-finite may
// leave: an overflow keeps its sign at the largest float, a NaN becomes 0. A
// shelf state that took such a sample starts again from rest, rather than
// ringing down from it for longer than the gate's own release or overflowing.
void KorvaneAudioProcessor::containWildAudio (float* left, float* right, int numSamples) noexcept
{
    const auto largest = std::numeric_limits<float>::max();
    const auto contain = [largest] (float x) noexcept
    {
        return std::abs (x) <= largest ? x : (x > 0.0f ? largest : (x < 0.0f ? -largest : 0.0f));
    };

    for (int i = 0; i < numSamples; ++i)
        left[i] = contain (left[i]);
    if (right != nullptr)
        for (int i = 0; i < numSamples; ++i)
            right[i] = contain (right[i]);

    for (auto& state : shelfStates)
        if (! (std::abs (state) <= wildLevel))
            state = 0.0f;
}

KorvaneAudioProcessor::GainConstants KorvaneAudioProcessor::gainConstants (const BlockValues& block) const noexcept
{
    return { crossoverCoeff, block.depthFloor, 1.0f - block.depthFloor, block.tailReleaseStep,
             block.outputStep, block.bypassTarget, bypassStep };
}

KorvaneAudioProcessor::GainState KorvaneAudioProcessor::gainState() const noexcept
{
    return { tailGain, shelfAmount, shelfStates[0], shelfStates[1], shelfStates[2], shelfStates[3], outputGain, bypassMix };
}

void KorvaneAudioProcessor::setGainState (const GainState& s) noexcept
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

    auto state = gateState;
    auto counter = gateCounter;
    auto gain = gateGain;
    auto segmentCount = segmentCounter;
    auto segmentWrite = segmentWriteIndex;
    auto segmentMax = segmentPeak;
    auto pointCount = uiSampleCounter;
    auto levelPeak = uiLevelPeak;
    auto gainPeak = uiGainPeak;
    auto hit = uiHit;
    auto holdOff = retriggerCounter;
    auto stage = gainState();
    // With the crossfade at rest the loop writes the wet signal, and the
    // crossfade runs over the stretch after it.
    const bool wetArrays = bypassSettled && ! inPasses;
    float wet0[bypassSettled ? Stretch::length : 1], wet1[bypassSettled && stereo ? Stretch::length : 1];
    alignas (16) float gateGains[passesServe ? Stretch::length : 1], tails[passesServe ? Stretch::length : 1];
    // The tail moves with the gain when it starts level with it and falls by
    // the same step (always so with the tail off): the shelf is then flat.
    const bool tailFollowsGain = juce::exactlyEqual (block.tailReleaseStep, block.releaseStep)
                                 && juce::exactlyEqual (stage.tail, gain);

    // The loop runs in stretches that end where a display point is due, so
    // the FIFO is touched between stretches and never inside the inner loop.
    for (int runStart = 0; runStart < numSamples;)
    {
        const auto runEnd = runStart + juce::jmin (numSamples - runStart, juce::jmax (1, pointLength - pointCount));

        // Display peaks, which depend on the input alone: a pass per segment
        // piece rather than a step in the gate's loop.
        for (int i = runStart; i < runEnd;)
        {
            const auto step = juce::jmin (runEnd - i, segmentLength - segmentCount);
            const auto peak = peakOf (scratch.displayEnvelope + i, step);
            segmentMax = juce::jmax (segmentMax, peak);
            levelPeak = juce::jmax (levelPeak, peak);
            i += step;
            segmentCount += step;
            if (segmentCount >= segmentLength)
            {
                segmentCount = 0;
                segments[segmentWrite] = segmentMax;
                if (++segmentWrite == numSegments)
                    segmentWrite = 0;
                segmentMax = 0.0f;
            }
        }

        if (inPasses)
        {
            GateRun run { state, counter, holdOff, gain, hit, stage.tail };
            if (tailFollowsGain)
                runGate<false> (runStart, runEnd, block, scratch, run, gateGains, tails);
            else
                runGate<true> (runStart, runEnd, block, scratch, run, gateGains, tails);
            state = run.state;
            counter = run.counter;
            holdOff = run.holdOff;
            gain = run.gain;
            hit = run.hit;
            stage.tail = run.tail;
            gainPeak = juce::jmax (gainPeak, peakOf (gateGains + runStart, runEnd - runStart));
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

                // The hold-off counts from the last accepted hit.
                bool armed = true;
                if (holdOff > 0)
                {
                    armed = holdOff == 1;
                    --holdOff;
                }

                float target = 0.0f;
                if (state == gateIdle)
                {
                    if (armed && envelope >= block.thresholdGain && envelope * block.riseGain >= scratch.lowestEnvelope[i])
                    {
                        if (takeHit (i, scratch, block, state, counter))
                            target = 1.0f;
                        holdOff = block.retriggerSamples;
                        hit = true;
                    }
                }
                else if (state == gatePending)
                {
                    if (counter-- <= 1)
                    {
                        state = gateOpen;
                        counter = block.openSamples;
                        target = 1.0f;
                    }
                }
                else
                {
                    if (counter-- > 1)
                        target = 1.0f;
                    else
                        state = gateIdle;
                }

                if (target > gain)
                    gain = juce::jmin (1.0f, gain + block.attackStep);
                else if (gain > target)
                    gain = juce::jmax (0.0f, gain - block.releaseStep);

                // Display point: accumulated here, published after the stretch.
                gainPeak = juce::jmax (gainPeak, gain);

                float out0, out1;
                float detection = 0.0f;
                if constexpr (keyListen)
                    detection = scratch.detection[i];
                if constexpr (bypassSettled)
                {
                    gainStageWet<route> (d0, d1, detection, gain, stage, gains, out0, out1);
                    wet0[i] = out0;
                    if constexpr (stereo)
                        wet1[i] = out1;
                }
                else
                {
                    gainStageStep<route, false> (d0, d1, detection, gain, stage, gains, out0, out1);
                    left[i] = out0;
                    if constexpr (stereo)
                        right[i] = out1;
                }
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

    if (inPasses)
        gainStagePasses<route> (gateGains, tailFollowsGain ? nullptr : tails, scratch, numSamples, stage, gains, left, right,
                                detectorAlongside);

    gateState = state;
    gateCounter = counter;
    gateGain = gain;
    segmentCounter = segmentCount;
    segmentWriteIndex = segmentWrite;
    segmentPeak = segmentMax;
    uiSampleCounter = pointCount;
    uiLevelPeak = levelPeak;
    uiGainPeak = gainPeak;
    uiHit = hit;
    retriggerCounter = holdOff;
    setGainState (stage);

    if (wetArrays)
        crossfadeStretch<route> (scratch.delayed0, scratch.delayed1, wet0, wet1, stage.mix, left, right, numSamples);
}

// A hit taken on sample i of the stretch: the opening is scheduled and the hit
// noted, and the gate waits for the opening or opens at once. True when it opens.
bool KorvaneAudioProcessor::takeHit (int i, const Stretch& scratch, const BlockValues& block, int& state,
                                     int& counter) noexcept
{
    const auto envelope = scratch.envelope[i];
    auto h = scratch.firstHistorySlot + i;
    if (h >= historyLength)
        h -= historyLength;
    int onsetBack = 0;
    const auto wait = scheduleOpening (h, envelope, block, onsetBack);
    noteHit (scratch.firstStamp + i - onsetBack, envelope);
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

#if KORVANE_SSE2
namespace
{
    template <int lane>
    __m128 broadcast (__m128 x) noexcept { return _mm_shuffle_ps (x, x, _MM_SHUFFLE (lane, lane, lane, lane)); }

    // a where the mask is set, else b.
    __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

    // The same arithmetic on one sample or on four lanes, so the whole
    // vectors and the last few samples of a stretch share one formula.
    float add (float a, float b) noexcept { return a + b; }
    float sub (float a, float b) noexcept { return a - b; }
    float mul (float a, float b) noexcept { return a * b; }
    float neg (float a) noexcept { return -a; }
    __m128 add (__m128 a, __m128 b) noexcept { return _mm_add_ps (a, b); }
    __m128 sub (__m128 a, __m128 b) noexcept { return _mm_sub_ps (a, b); }
    __m128 mul (__m128 a, __m128 b) noexcept { return _mm_mul_ps (a, b); }
    __m128 neg (__m128 a) noexcept { return _mm_xor_ps (a, _mm_set1_ps (-0.0f)); }
}

// The shelf with its amount at 0 over a stretch, a sample at a time beside the
// detector's steps, whose chains leave the loop time to spare: the same
// one-poles as shelfPass's (0 * p and 0 * q included, for their signed zeros).
template <bool keepDetection>
forcedinline void KorvaneAudioProcessor::rideFlatShelf (Stretch& out, PairedDetector<keepDetection, true>& detector) noexcept
{
    const auto c = _mm_set1_ps (crossoverCoeff);
    const auto zero = _mm_setzero_ps();
    const auto half = _mm_set_ss (0.5f);
    auto p = _mm_setr_ps (shelfStates[0], shelfStates[2], 0.0f, 0.0f);
    auto q = _mm_setr_ps (shelfStates[1], shelfStates[3], 0.0f, 0.0f);
    auto* shelved = out.shelved;
    auto run = detector; // a copy held here stays in registers

    const auto ride = [&] (auto kindConstant) noexcept
    {
        constexpr auto kind = decltype (kindConstant)::value;
        for (int i = 0; i < run.numSamples; ++i)
        {
            if (i > 0)
                run.step();
            const auto d0 = _mm_load_ss (out.delayed0 + i);
            __m128 x;
            if constexpr (kind == Stretch::FlatShelf::channels)
                x = _mm_unpacklo_ps (d0, _mm_load_ss (out.delayed1 + i));
            else if constexpr (kind == Stretch::FlatShelf::side)
                x = _mm_mul_ss (half, _mm_sub_ss (d0, _mm_load_ss (out.delayed1 + i)));
            else
                x = d0;
            p = _mm_add_ps (p, _mm_mul_ps (c, _mm_sub_ps (x, p)));
            const auto low = _mm_sub_ps (x, _mm_mul_ps (zero, p));
            q = _mm_add_ps (q, _mm_mul_ps (c, _mm_sub_ps (low, q)));
            const auto shelf = _mm_sub_ps (low, _mm_mul_ps (zero, q));
            if constexpr (kind == Stretch::FlatShelf::channels)
                _mm_storel_pi (reinterpret_cast<__m64*> (shelved + 2 * i), shelf);
            else
                _mm_store_ss (shelved + i, shelf);
        }
    };

    using Kind = Stretch::FlatShelf;
    if (out.flatShelf == Kind::channels)
        ride (std::integral_constant<Kind, Kind::channels>());
    else if (out.flatShelf == Kind::side)
        ride (std::integral_constant<Kind, Kind::side>());
    else
        ride (std::integral_constant<Kind, Kind::mono>());

    detector = run;
    // The second channel's states belong to the stereo route alone: the side
    // and mono shelves leave them where that route left them.
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, p);
    shelfStates[0] = lanes[0];
    if (out.flatShelf == Kind::channels)
        shelfStates[2] = lanes[1];
    _mm_store_ps (lanes, q);
    shelfStates[1] = lanes[0];
    if (out.flatShelf == Kind::channels)
        shelfStates[3] = lanes[1];
}

// The tail, the shelf amount k and the shelf recurrences over a stretch, in
// groups of four samples: the tail's chain and the shelf's two one-poles are
// serial, while k (two divisions and a root) is worked out for four samples
// at once, as the lanes give the scalar results exactly. k runs `lead` groups
// ahead of the shelf, so the shelf never waits for its divisions. The shelf
// runs in SSE lanes, one per channel in stereo; what it returns is written to
// shelved[] (interleaved in stereo) and the tail to tails[], for the output pass.
template <KorvaneAudioProcessor::Route route, bool tailFollowsGain, bool withAhead>
void KorvaneAudioProcessor::shelfPass (const float* gains, const float* tails, const Stretch& scratch, int numSamples,
                                       GainState& s, const GainConstants& k, float* shelved,
                                       AheadDetector* aheadDetector) noexcept
{
    constexpr bool pairs = route == Route::stereo;
    constexpr bool sideOnly = route == Route::sideOnly || route == Route::sideListen;
    constexpr int lead = 2;

    const auto c = _mm_set1_ps (k.crossover);
    const auto one = _mm_set1_ps (1.0f);
    const auto half = _mm_set1_ps (0.5f);
    const auto depthFloor = _mm_set1_ps (k.depthFloor);
    const auto openRange = _mm_set1_ps (k.openRange);
    const auto smallest = _mm_set1_ps (1.0e-6f);
    auto p = _mm_setr_ps (s.p0, s.p1, 0.0f, 0.0f);
    auto q = _mm_setr_ps (s.q0, s.q1, 0.0f, 0.0f);
    auto lastK = s.k;
    alignas (16) float amounts[Stretch::length];

    // k of `count` samples from i; g and t read four.
    const auto amountGroup = [&] (auto countConstant, int i, const float* g, const float* t) noexcept
    {
        constexpr int count = decltype (countConstant)::value;
        const auto tail4 = _mm_loadu_ps (t);

        // Flat (k = 0) where the gain is at the tail; kept from the sample
        // before where the closed level is too low to divide by. A wholly
        // flat group (the gate open, or closed with the tail at rest) takes
        // no division.
        const auto g4 = _mm_loadu_ps (g);
        const auto flat = _mm_cmpge_ps (g4, tail4);
        if (_mm_movemask_ps (flat) == 15)
        {
            _mm_store_ps (amounts + i, _mm_setzero_ps());
            lastK = 0.0f;
            return;
        }
        const auto v = _mm_add_ps (depthFloor, _mm_mul_ps (openRange, tail4));
        const auto above = _mm_cmpgt_ps (v, smallest);
        // Lanes that take no quotient divide by 1, so no lane raises a flag.
        const auto divisor = select (flat, one, tail4);
        const auto level = _mm_add_ps (depthFloor, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (openRange, g4), g4), divisor));
        const auto ratio = _mm_div_ps (level, select (above, v, one));
        _mm_store_ps (amounts + i, _mm_andnot_ps (flat, _mm_sub_ps (one, _mm_sqrt_ps (ratio))));
        if (const auto taken = _mm_movemask_ps (_mm_or_ps (flat, above)); taken != 15)
            for (int j = 0; j < count; ++j)
                if (((taken >> j) & 1) == 0)
                    amounts[i + j] = j == 0 ? lastK : amounts[i + j - 1];
        lastK = amounts[i + count - 1];
    };

    // The shelf over `count` samples from i; x0 and x1 read four.
    const auto shelfGroup = [&] (auto countConstant, int i, const float* x0, const float* x1) noexcept
    {
        constexpr int count = decltype (countConstant)::value;

        __m128 x[4];
        if constexpr (pairs)
        {
            const auto a = _mm_loadu_ps (x0), b = _mm_loadu_ps (x1);
            const auto low = _mm_unpacklo_ps (a, b), high = _mm_unpackhi_ps (a, b);
            x[0] = low;
            x[1] = _mm_movehl_ps (low, low);
            x[2] = high;
            x[3] = _mm_movehl_ps (high, high);
        }
        else
        {
            auto a = _mm_loadu_ps (x0);
            if constexpr (sideOnly)
                a = _mm_mul_ps (half, _mm_sub_ps (a, _mm_loadu_ps (x1)));
            x[0] = a;
            x[1] = broadcast<1> (a);
            x[2] = _mm_movehl_ps (a, a);
            x[3] = broadcast<3> (a);
        }

        for (int j = 0; j < count; ++j)
        {
            const auto amount = tailFollowsGain ? _mm_setzero_ps() : _mm_load1_ps (amounts + i + j);
            p = _mm_add_ps (p, _mm_mul_ps (c, _mm_sub_ps (x[j], p)));
            const auto low = _mm_sub_ps (x[j], _mm_mul_ps (amount, p));
            q = _mm_add_ps (q, _mm_mul_ps (c, _mm_sub_ps (low, q)));
            const auto out = _mm_sub_ps (low, _mm_mul_ps (amount, q));
            if constexpr (pairs)
                _mm_storel_pi (reinterpret_cast<__m64*> (shelved + 2 * (i + j)), out);
            else
                _mm_store_ss (shelved + i + j, out);
        }
    };

    const auto* d0 = scratch.delayed0;
    const auto* d1 = scratch.delayed1;
    const auto whole = numSamples / 4 * 4;
    const auto rest = numSamples - whole;

    // The last samples from copies padded to four: gains and tails of 1 take
    // the flat branch there.
    float lastGains[4] = { 1.0f, 1.0f, 1.0f, 1.0f }, lastTails[4] = { 1.0f, 1.0f, 1.0f, 1.0f }, last0[4] {}, last1[4] {};
    std::copy (gains + whole, gains + numSamples, lastGains);
    if constexpr (! tailFollowsGain)
        std::copy (tails + whole, tails + numSamples, lastTails);
    std::copy (d0 + whole, d0 + numSamples, last0);
    std::copy (d1 + whole, d1 + numSamples, last1);
    // Calls f with the number of the last samples as a constant.
    const auto forRest = [rest] (auto&& f)
    {
        if (rest == 1)
            f (std::integral_constant<int, 1>());
        else if (rest == 2)
            f (std::integral_constant<int, 2>());
        else if (rest == 3)
            f (std::integral_constant<int, 3>());
    };

    int ahead = 0;
    if constexpr (! tailFollowsGain)
        for (; ahead < lead * 4 && ahead < whole; ahead += 4)
            amountGroup (std::integral_constant<int, 4>(), ahead, gains + ahead, tails + ahead);

    // The next stretch's detector, if it came along, steps four samples per
    // group: the two loops wait on different chains, so each fills the
    // other's waits. A copy held here stays in registers.
    AheadDetector detector;
    if constexpr (withAhead)
        detector = *aheadDetector;
    else
        juce::ignoreUnused (aheadDetector);

    int i = 0;
    const auto amountsAhead = [&] () noexcept
    {
        if constexpr (! tailFollowsGain)
        {
            if (ahead < whole)
            {
                amountGroup (std::integral_constant<int, 4>(), ahead, gains + ahead, tails + ahead);
                ahead += 4;
            }
        }
    };

    // One channel's shelf rides in the spare lanes of the detector's display
    // one-pole, which has the same form: p in lane 2, q in lane 3 two samples
    // behind, so that its input (this stretch's low two samples back) is
    // ready in time. Then low = x - k p and the output two samples back,
    // low - k q, come from one multiply and one subtraction. Every lane does
    // the very operations of the shelf on its own.
    if constexpr (withAhead && ! pairs)
    {
        if (whole >= 4 && detector.next + 4 <= detector.numSamples)
        {
            const auto coefficients = _mm_movelh_ps (detector.lowPassCoeff, _mm_set1_ps (k.crossover));
            const auto keep = _mm_castsi128_ps (_mm_setr_epi32 (0, -1, -1, -1));
            const auto laneThree = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, 0, -1));
            detector.lowPass = _mm_movelh_ps (detector.lowPass, _mm_unpacklo_ps (p, q));
            auto lowBefore = _mm_setzero_ps(), lowLast = _mm_setzero_ps(); // lane 2: low two samples and one sample back
            auto lastAmounts = _mm_setzero_ps();

            for (; i < whole && detector.next + 4 <= detector.numSamples; i += 4)
            {
                amountsAhead();

                auto x = _mm_loadu_ps (d0 + i);
                if constexpr (sideOnly)
                    x = _mm_mul_ps (half, _mm_sub_ps (x, _mm_loadu_ps (d1 + i)));
                const __m128 xs[4] = { x, _mm_shuffle_ps (x, x, 1), _mm_movehl_ps (x, x), _mm_shuffle_ps (x, x, 3) };

                // (k of this sample, k two samples back) in lanes 2 and 3.
                __m128 kPairs[4];
                if constexpr (tailFollowsGain)
                {
                    kPairs[0] = kPairs[1] = kPairs[2] = kPairs[3] = _mm_setzero_ps();
                }
                else
                {
                    const auto now = _mm_load_ps (amounts + i);
                    const auto back = _mm_shuffle_ps (lastAmounts, now, _MM_SHUFFLE (1, 0, 3, 2));
                    const auto low = _mm_unpacklo_ps (now, back), high = _mm_unpackhi_ps (now, back);
                    kPairs[0] = _mm_movelh_ps (low, low);
                    kPairs[1] = low;
                    kPairs[2] = _mm_movelh_ps (high, high);
                    kPairs[3] = high;
                    lastAmounts = now;
                }

                __m128 outs[4];
                const auto fusedStep = [&] (int j, auto holdConstant) noexcept
                {
                    const auto before = detector.lowPass;
                    const auto in = detector.template stepCarrying<true> (_mm_move_ss (lowBefore, xs[j]), coefficients, keep);
                    // The first two samples' q was worked out in the stretch before.
                    if constexpr (decltype (holdConstant)::value)
                        detector.lowPass = select (laneThree, before, detector.lowPass);
                    const auto t = _mm_sub_ps (in, _mm_mul_ps (kPairs[j], detector.lowPass));
                    lowBefore = lowLast;
                    lowLast = t;
                    outs[j] = t;
                };
                if (i == 0)
                {
                    fusedStep (0, std::true_type());
                    fusedStep (1, std::true_type());
                }
                else
                {
                    fusedStep (0, std::false_type());
                    fusedStep (1, std::false_type());
                }
                fusedStep (2, std::false_type());
                fusedStep (3, std::false_type());

                // Lane 3 of each: the output two samples back.
                const auto first = _mm_unpackhi_ps (outs[0], outs[1]), second = _mm_unpackhi_ps (outs[2], outs[3]);
                _mm_storeu_ps (shelved + i - 2, _mm_movehl_ps (second, first));
            }

            // The last two samples' q and output, and the shelf's state back in lane 0.
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, detector.lowPass);
            auto qLast = lanes[3];
            const auto pLast = lanes[2];
            const float lows[2] = { _mm_cvtss_f32 (_mm_movehl_ps (lowBefore, lowBefore)),
                                    _mm_cvtss_f32 (_mm_movehl_ps (lowLast, lowLast)) };
            for (int j = 0; j < 2; ++j)
            {
                const auto amount = tailFollowsGain ? 0.0f : amounts[i - 2 + j];
                qLast = qLast + (lows[j] - qLast) * k.crossover;
                shelved[i - 2 + j] = lows[j] - amount * qLast;
            }
            p = _mm_set_ss (pLast);
            q = _mm_set_ss (qLast);
        }
    }

    for (; i < whole; i += 4)
    {
        if constexpr (withAhead)
            detector.stepFour();
        amountsAhead();
        shelfGroup (std::integral_constant<int, 4>(), i, d0 + i, d1 + i);
    }

    if constexpr (! tailFollowsGain)
        forRest ([&] (auto count) { amountGroup (count, whole, lastGains, lastTails); });
    forRest ([&] (auto count) { shelfGroup (count, whole, last0, last1); });

    if constexpr (withAhead)
        *aheadDetector = detector;

    // The second lane is the right channel's in stereo; otherwise those
    // states stay where the stereo route left them.
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, p);
    s.p0 = lanes[0];
    if constexpr (pairs)
        s.p1 = lanes[1];
    _mm_store_ps (lanes, q);
    s.q0 = lanes[0];
    if constexpr (pairs)
        s.q1 = lanes[1];
    if constexpr (tailFollowsGain)
    {
        s.tail = gains[numSamples - 1];
        s.k = 0.0f;
    }
    else
    {
        s.k = lastK;
    }
}

// The gain stage of gainStageStep over a stretch with the bypass crossfade at
// rest: the serial part (tail, k, shelf) in shelfPass, then the level v, the
// output gain, the channels and the crossfade four samples at a time.
template <KorvaneAudioProcessor::Route route>
void KorvaneAudioProcessor::gainStagePasses (const float* gains, const float* tails, const Stretch& scratch,
                                             int numSamples, GainState& s, const GainConstants& k, float* left,
                                             float* right, AheadDetector* ahead) noexcept
{
    constexpr bool pairs = route == Route::stereo;
    const auto n = numSamples;

    // No tails: the tail is the gain.
    // Two slots before the stretch take the riding shelf's first two outputs,
    // which belong to the stretch before.
    alignas (16) float shelvedSpace[pairs ? 2 * Stretch::length : Stretch::length + 4];
    auto* shelvedHere = pairs ? shelvedSpace : shelvedSpace + 4;
    const float* shelved = shelvedHere;
    if (scratch.flatShelf != Stretch::FlatShelf::none)
    {
        // Shelved beside the detector; the tail is the gain and k is 0.
        shelved = scratch.shelved;
        s.tail = gains[n - 1];
        s.k = 0.0f;
        tails = gains;
    }
    else if (tails == nullptr)
    {
        ahead != nullptr ? shelfPass<route, true, true> (gains, gains, scratch, n, s, k, shelvedHere, ahead)
                         : shelfPass<route, true, false> (gains, gains, scratch, n, s, k, shelvedHere, ahead);
        tails = gains;
    }
    else
    {
        ahead != nullptr ? shelfPass<route, false, true> (gains, tails, scratch, n, s, k, shelvedHere, ahead)
                         : shelfPass<route, false, false> (gains, tails, scratch, n, s, k, shelvedHere, ahead);
    }

    // The output gain steps once per sample; with no step it stays put (a
    // zero step leaves any gain but -0 as it is, and the gain is never -0).
    alignas (16) float outGains[Stretch::length];
    const bool outGainMoves = ! juce::exactlyEqual (k.outputStep, 0.0f) || std::signbit (s.outGain);
    if (outGainMoves)
        for (int i = 0; i < n; ++i)
            outGains[i] = s.outGain += k.outputStep;

    const auto* d0 = scratch.delayed0;
    const auto* d1 = scratch.delayed1;
    const auto mix = s.mix;
    if (mix >= 1.0f)
    {
        // Fully bypassed: the stage ran for its state alone.
        crossfadeStretch<route> (d0, d1, nullptr, nullptr, mix, left, right, n);
        return;
    }

    // wet = v * shelf, then the output gain; then the crossfade with the dry.
    const auto out = [&] (auto v, auto s0, auto s1, auto og, auto x0, auto x1, auto half, auto m, auto& o0, auto& o1) noexcept
    {
        if constexpr (route == Route::mono)
        {
            const auto w0 = mul (mul (v, s0), og);
            o0 = add (w0, mul (m, sub (x0, w0)));
        }
        else if constexpr (route == Route::stereo)
        {
            const auto w0 = mul (mul (v, s0), og);
            const auto w1 = mul (mul (v, s1), og);
            o0 = add (w0, mul (m, sub (x0, w0)));
            o1 = add (w1, mul (sub (x1, w1), m));
        }
        else if constexpr (route == Route::sideOnly)
        {
            const auto sideGated = mul (v, s0);
            const auto mid = mul (half, add (x0, x1));
            const auto w0 = mul (add (mid, sideGated), og);
            const auto w1 = mul (sub (mid, sideGated), og);
            o0 = add (w0, mul (m, sub (x0, w0)));
            o1 = add (w1, mul (sub (x1, w1), m));
        }
        else
        {
            const auto sideGated = mul (v, s0);
            const auto w0 = mul (sideGated, og);
            const auto w1 = mul (neg (sideGated), og);
            const auto side = mul (half, sub (x0, x1));
            o0 = add (w0, mul (m, sub (side, w0)));
            o1 = add (w1, mul (sub (neg (side), w1), m));
        }
    };

    const auto depthFloor4 = _mm_set1_ps (k.depthFloor), openRange4 = _mm_set1_ps (k.openRange);
    const auto outGain4 = _mm_set1_ps (s.outGain), half4 = _mm_set1_ps (0.5f), mix4 = _mm_set1_ps (mix);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto v = _mm_add_ps (depthFloor4, _mm_mul_ps (openRange4, _mm_loadu_ps (tails + i)));
        const auto og = outGainMoves ? _mm_load_ps (outGains + i) : outGain4;
        __m128 s0, s1 = _mm_setzero_ps();
        if constexpr (pairs)
        {
            const auto a = _mm_loadu_ps (shelved + 2 * i), b = _mm_loadu_ps (shelved + 2 * i + 4);
            s0 = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            s1 = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        }
        else
        {
            s0 = _mm_loadu_ps (shelved + i);
        }
        __m128 o0, o1;
        out (v, s0, s1, og, _mm_loadu_ps (d0 + i), _mm_loadu_ps (d1 + i), half4, mix4, o0, o1);
        _mm_storeu_ps (left + i, o0);
        if constexpr (route != Route::mono)
            _mm_storeu_ps (right + i, o1);
    }
    for (; i < n; ++i)
    {
        const auto v = k.depthFloor + k.openRange * tails[i];
        const auto og = outGainMoves ? outGains[i] : s.outGain;
        const auto s0 = pairs ? shelved[2 * i] : shelved[i];
        const auto s1 = pairs ? shelved[2 * i + 1] : 0.0f;
        float o0, o1;
        out (v, s0, s1, og, d0[i], d1[i], 0.5f, mix, o0, o1);
        left[i] = o0;
        if constexpr (route != Route::mono)
            right[i] = o1;
    }
}
#endif

// A block of exact zeros into an engine at rest: every recurrence of the
// detector and the gain stage maps its state onto itself for a zero input
// (one step of the same code shows it), the gate is closed with no hit
// possible, and the delay line holds only zeros. Every sample of the block
// would then give the same output and leave the state as it found it, so what
// is left to do is the counting: the clocks, the envelope history and its
// minima, the display's segments and points. No hit event is still gathering its peak: at rest the last one was
// published long ago. Returns false, having changed nothing, when the engine
// is not at rest.
bool KorvaneAudioProcessor::runSilence (float* left, float* right, int numSamples, const BlockValues& block, Route route) noexcept
{
    const auto envelope = triggerEnvelope;
    if (gateState != gateIdle || ! juce::exactlyEqual (gateGain, 0.0f) || envelope >= block.thresholdGain
        || historyLength < 2 || ! juce::exactlyEqual (bypassMix, block.bypassTarget) || pendingHitCount != 0)
        return false;

    const auto detectorBefore = detectorState();
    auto detector = detectorBefore;
    if (lowPassActive)
        detectorStep<true> (0.0f, detector, detectorCoefficients());
    else
        detectorStep<false> (0.0f, detector, detectorCoefficients());
    if (! sameBits (detector, detectorBefore))
        return false;

    const auto stageBefore = gainState();
    auto stage = stageBefore;
    const auto gains = gainConstants (block);
    float out0 = 0.0f, out1 = 0.0f;
    switch (route)
    {
        case Route::mono:       gainStageStep<Route::mono, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::stereo:     gainStageStep<Route::stereo, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::sideOnly:   gainStageStep<Route::sideOnly, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::sideListen: gainStageStep<Route::sideListen, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::keyListenMono:
        case Route::keyListenStereo: return false; // plays its own delay line, which the check does not cover
    }
    if (! sameBits (stage, stageBefore))
        return false;

    // The block came in as exact +0s, so where the stage rests at +0 the
    // buffer already holds its output.
    if (! allBitsOf (0.0f, &out0, 1))
        std::fill (left, left + numSamples, out0);
    if (right != nullptr && ! allBitsOf (0.0f, &out1, 1))
        std::fill (right, right + numSamples, out1);

    delayIndex = static_cast<int> ((static_cast<int64_t> (delayIndex) + numSamples) % lookaheadSamples);

    // The history takes the resting envelope, and its minima change as the
    // loop would change them: the minimum of a run of one value is that value,
    // so only the old slots before the run need the scan at a wrap.
    // Once a whole ring of it went in, every slot and every minimum already
    // holds it, and only the clocks move.
    if (historyAtRest && ! sameBits (envelope, historyRestingEnvelope))
        historyAtRest = false;
    if (historyAtRest)
    {
        for (int remaining = numSamples; remaining > 0;)
        {
            const auto step = juce::jmin (remaining, historyLength - historyIndex);
            cycleMinimum = juce::jmin (cycleMinimum, envelope);
            historyIndex += step;
            remaining -= step;
            if (historyIndex == historyLength)
            {
                historyIndex = 0;
                cycleMinimum = noMinimum;
            }
        }
        sampleCounter += numSamples;
    }
    else
    {
        auto* history = envelopeHistory.data();
        auto* later = laterMinima.data();
        const auto restingLowest = juce::jmin (noMinimum, envelope);
        int written = 0; // since the last wrap, or the block's start
        for (int remaining = numSamples; remaining > 0;)
        {
            const auto step = juce::jmin (remaining, historyLength - historyIndex);
            std::fill (history + historyIndex, history + historyIndex + step, envelope);
            cycleMinimum = juce::jmin (cycleMinimum, envelope);
            historyIndex += step;
            written += step;
            remaining -= step;
            if (historyIndex == historyLength)
            {
                historyIndex = 0;
                cycleMinimum = noMinimum;
                // A later wrap in this block would write the minima over again.
                if (remaining < historyLength)
                {
                    // Old slots that rested at the same envelope need no scan either.
                    auto from = juce::jmax (0, historyLength - written);
                    if (allBitsOf (envelope, history, from))
                    {
                        from = 0;
                        historyAtRest = true;
                        historyRestingEnvelope = envelope;
                    }
                    std::fill (later + from, later + historyLength, restingLowest);
                    scanLaterMinima (history, later, from);
                }
                written = 0;
            }
        }
        sampleCounter += numSamples;
    }

    retriggerCounter = juce::jmax (0, retriggerCounter - numSamples);

    // The display: the resting level and gain go into every segment and point,
    // which complete on the same samples as in the loop.
    const auto level = displayEnvelope;
    const auto numSegments = static_cast<int> (segmentPeaks.size());
    for (int remaining = numSamples; remaining > 0;)
    {
        const auto step = juce::jmin (remaining, samplesPerSegment - segmentCounter, samplesPerUiPoint - uiSampleCounter);
        segmentPeak = juce::jmax (segmentPeak, level);
        uiLevelPeak = juce::jmax (uiLevelPeak, level);
        uiGainPeak = juce::jmax (uiGainPeak, gateGain);

        segmentCounter += step;
        if (segmentCounter >= samplesPerSegment)
        {
            segmentCounter = 0;
            segmentPeaks[(size_t) segmentWriteIndex] = segmentPeak;
            if (++segmentWriteIndex == numSegments)
                segmentWriteIndex = 0;
            segmentPeak = 0.0f;
        }

        uiSampleCounter += step;
        if (uiSampleCounter >= samplesPerUiPoint)
        {
            publishUiPoint (uiLevelPeak, uiGainPeak, uiHit, segmentWriteIndex);
            uiSampleCounter = 0;
            uiLevelPeak = 0.0f;
            uiGainPeak = 0.0f;
            uiHit = false;
        }
        remaining -= step;
    }

    return true;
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
