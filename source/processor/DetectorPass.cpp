// The detector's pass over a stretch: the look-ahead delay line, the
// detector's sections and envelopes, the envelope history with its running
// minimum, and the key-listen delay. It depends on the input alone, so it
// runs ahead of the gate over the whole stretch.

#include "EngineSupport.h"

using namespace korvane::engine;
#include "PairedDetector.h"

#if KORVANE_SSE2
using namespace korvane::simd;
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

#if KORVANE_SSE2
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
#endif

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

template void KorvaneAudioProcessor::runLookaheadAndFilters<false, false> (const float*, const float*, DetectorSource, int, Stretch&) noexcept;
template void KorvaneAudioProcessor::runLookaheadAndFilters<false, true> (const float*, const float*, DetectorSource, int, Stretch&) noexcept;
template void KorvaneAudioProcessor::runLookaheadAndFilters<true, false> (const float*, const float*, DetectorSource, int, Stretch&) noexcept;
template void KorvaneAudioProcessor::runLookaheadAndFilters<true, true> (const float*, const float*, DetectorSource, int, Stretch&) noexcept;
