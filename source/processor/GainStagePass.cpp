// The gain stage over a stretch: the bypass crossfade as passes, the output's
// guard against wild samples, and, with the crossfade at rest, the tail and
// shelf recurrences in SSE lanes followed by the output pass.

#include "EngineSupport.h"

using namespace korvane::engine;
#include "PairedDetector.h"

#if KORVANE_SSE2
using namespace korvane::simd;
#endif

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

#if KORVANE_SSE2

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

#define KORVANE_GAIN_STAGE_PASSES(route) \
    template void KorvaneAudioProcessor::gainStagePasses<KorvaneAudioProcessor::Route::route> (const float*, const float*, const Stretch&, int, GainState&, const GainConstants&, float*, float*, AheadDetector*) noexcept;
KORVANE_GAIN_STAGE_PASSES (mono)
KORVANE_GAIN_STAGE_PASSES (stereo)
KORVANE_GAIN_STAGE_PASSES (sideOnly)
KORVANE_GAIN_STAGE_PASSES (sideListen)
#undef KORVANE_GAIN_STAGE_PASSES
#endif

#define KORVANE_CROSSFADE(route) \
    template void KorvaneAudioProcessor::crossfadeStretch<KorvaneAudioProcessor::Route::route> (const float*, const float*, const float*, const float*, float, float*, float*, int) noexcept;
KORVANE_CROSSFADE (mono)
KORVANE_CROSSFADE (stereo)
KORVANE_CROSSFADE (sideOnly)
KORVANE_CROSSFADE (sideListen)
KORVANE_CROSSFADE (keyListenMono)
KORVANE_CROSSFADE (keyListenStereo)
#undef KORVANE_CROSSFADE
