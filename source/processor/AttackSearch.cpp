#include "AttackSearch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane
{
namespace
{
int samplesFor (double seconds, double sampleRate)
{
    return std::max (1, (int) std::lround (seconds * sampleRate));
}

// A background below this counts as this quiet, so a stroke out of digital
// silence still starts where its first samples rise.
constexpr float quietest = 1.0e-5f; // -100 dBFS

// A jump that stays 9 dB below the loudest attack near the onset is another,
// quieter sound (a hi-hat's bleed, a grace note), however sharp it is.
constexpr float minimumShare = 0.35f;

// The walk back from the jump (see find) goes on while no block is more than
// 4.5 dB above the quietest after it (a stroke's rise is not smooth). A
// block there starts the stroke if it stands 1.5 dB clear of the 2 ms before
// it and, further back than the block before the crack's (which holds the
// start of a stroke that rises at once), lies at least 6 dB under the crack's
// block: a stroke's own rise, not a plateau of another sound.
constexpr float stillFalling = 1.68f, standsClear = 1.19f, risesToTheCrack = 2.0f;

// A crack that stands 10 dB clear of what was before it above 700 Hz tells a
// bleed before it from the stroke's own rise: a block whose rise there is
// under 30 % of the crack's (in decibels) is the bleed's.
constexpr float crackStandsOut = 3.16f, crackShare = 0.3f;

// From 60 Hz up, a head's push before its crack is within 15 dB of it; a
// hi-hat's bleed that starts just before a ghost note is farther down (and,
// broadband, it does not step below the crack there, as the bleed guard
// needs).
constexpr float wideBelowTheCrack = 5.6f;

} // namespace

// Second-order Butterworth (the cookbook's form).
AttackSearch::Biquad AttackSearch::butterworth (double cutoff, double sampleRate, bool highPass)
{
    const auto w0 = juce::MathConstants<double>::twoPi * std::min (cutoff, 0.45 * sampleRate) / sampleRate;
    const auto alpha = std::sin (w0) / juce::MathConstants<double>::sqrt2;
    const auto cosw = std::cos (w0);
    const auto a0 = 1.0 + alpha;
    const auto k = (highPass ? 1.0 + cosw : 1.0 - cosw) / 2.0;
    Biquad f;
    f.b0 = (float) (k / a0);
    f.b1 = (float) ((highPass ? -2.0 : 2.0) * k / a0);
    f.b2 = f.b0;
    f.a1 = (float) (-2.0 * cosw / a0);
    f.a2 = (float) ((1.0 - alpha) / a0);
    return f;
}

// The coefficients and buffers come in as locals and restricted pointers: the
// stores to `out` could otherwise alias them, reloaded every sample.
void AttackSearch::plainHighPassMagnitude (Biquad f, const float* __restrict inLeft, const float* __restrict inRight,
                                           int n, float* __restrict out) noexcept
{
    float l1 = 0.0f, l2 = 0.0f, r1 = 0.0f, r2 = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto x = inLeft[i], y = inRight[i];
        const auto u = f.b0 * x + l1, v = f.b0 * y + r1;
        l1 = f.b1 * x - f.a1 * u + l2;
        l2 = f.b2 * x - f.a2 * u;
        r1 = f.b1 * y - f.a1 * v + r2;
        r2 = f.b2 * y - f.a2 * v;
        out[i] = std::max (std::abs (u), std::abs (v));
    }
}

#if KORVANE_SSE2
namespace
{
// Lanes: f on the left and right channels, then g on them. Each lane does the
// plain loop's operations in its order, and SSE's max(b, a) is
// std::max (a, b) (a NaN included), so every output is the plain one.
template <bool withG>
void highPassLanes (AttackSearch::Biquad f, AttackSearch::Biquad g, const float* __restrict inLeft,
                    const float* __restrict inRight, int n, float* __restrict outF, float* __restrict outG) noexcept
{
    using Biquad = AttackSearch::Biquad;
    const auto coefficients = [&f, &g] (float Biquad::*c) { return _mm_setr_ps (f.*c, f.*c, g.*c, g.*c); };
    const auto b0 = coefficients (&Biquad::b0), b1 = coefficients (&Biquad::b1), b2 = coefficients (&Biquad::b2);
    const auto a1 = coefficients (&Biquad::a1), a2 = coefficients (&Biquad::a2);
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps();
    for (int i = 0; i < n; ++i)
    {
        const auto pair = _mm_unpacklo_ps (_mm_load_ss (inLeft + i), _mm_load_ss (inRight + i));
        const auto x = _mm_movelh_ps (pair, pair);
        const auto u = _mm_add_ps (_mm_mul_ps (b0, x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, u)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, u));
        const auto m = _mm_and_ps (u, magnitude);
        const auto larger = _mm_max_ps (_mm_shuffle_ps (m, m, _MM_SHUFFLE (2, 3, 0, 1)), m);
        _mm_store_ss (outF + i, larger);
        if constexpr (withG)
            _mm_store_ss (outG + i, _mm_movehl_ps (larger, larger));
    }
}
} // namespace
#endif

void AttackSearch::highPassMagnitude (Biquad f, const float* inLeft, const float* inRight, int n, float* out) noexcept
{
   #if KORVANE_SSE2
    highPassLanes<false> (f, f, inLeft, inRight, n, out, nullptr);
   #else
    plainHighPassMagnitude (f, inLeft, inRight, n, out);
   #endif
}

void AttackSearch::highPassMagnitudes (Biquad f, Biquad g, const float* inLeft, const float* inRight, int n,
                                       float* outF, float* outG) noexcept
{
   #if KORVANE_SSE2
    highPassLanes<true> (f, g, inLeft, inRight, n, outF, outG);
   #else
    plainHighPassMagnitude (f, inLeft, inRight, n, outF);
    plainHighPassMagnitude (g, inLeft, inRight, n, outG);
   #endif
}

void AttackSearch::prepare (double sampleRate)
{
    // The gate's onset comes early more often and farther than late (a hi-hat
    // or a kick before a ghost note pulls it there, by up to 7.5 ms). A note
    // leaves a look-ahead (10 ms) after the onset it is placed on, so a hit
    // taken late and searched up to 8 ms past the gate's onset keeps an
    // attack back to 1.5 ms before that onset; one taken early, the 3.5 ms.
    riseLength = samplesFor (0.0005, sampleRate);
    searchBack = samplesFor (0.0035, sampleRate);
    searchAhead = samplesFor (0.008, sampleRate);
    backgroundLength = samplesFor (0.002, sampleRate);
    warmUp = samplesFor (0.001, sampleRate); // the high-pass settles from rest
    pastTheHit = samplesFor (0.002, sampleRate);
    blockLength = samplesFor (0.00025, sampleRate);
    blockLevel.assign ((size_t) reachBlocks + 8, 0.0f);
    crackLevel.assign ((size_t) reachBlocks + 8, 0.0f);
    const auto length = (size_t) (lookBack() + lookAhead() + 1);
    for (auto* v : { &body, &wideBody, &attack, &riseMax, &backgroundMax, &spans, &left, &right })
        v->assign (length, 0.0f);

    // Second-order Butterworth high-pass at 700 Hz (the cookbook's form): a
    // stick's crack and a beater's click are there, and a snare's first
    // rise, which above 1 kHz can hide under a hi-hat's bleed; a kick's body
    // is not.
    hp700 = butterworth (700.0, sampleRate);
    // The walk back's band, Butterworth too: a snare's body and its first
    // rise are in it, a kick's body (60 Hz) is 25 dB down.
    hpBody = butterworth (250.0, sampleRate);
    // And the wide band, for a stroke that pushes the head before its crack.
    hpWide = butterworth (60.0, sampleRate);
}

int64_t AttackSearch::readsUpTo (int64_t gateOnset, int64_t takenAt) const noexcept
{
    // The stroke has begun by the time the gate takes it: the search reaches
    // past that only by a stroke's first click before its crack.
    return std::min (gateOnset + searchAhead, std::max (gateOnset, takenAt) + pastTheHit) + riseLength;
}

int64_t AttackSearch::find (const RecentInput& input, int64_t gateOnset, int64_t takenAt, int64_t notBefore) noexcept
{
    if (attack.empty())
        return std::max (gateOnset, notBefore);

    const auto last = readsUpTo (gateOnset, takenAt) - riseLength;

    // The window's attack signal, from rest warmUp samples before it is read.
    const auto windowStart = gateOnset - lookBack();
    const auto length = (int) (last + riseLength - windowStart);
    input.read (windowStart, length, left.data(), right.data());
    highPassMagnitude (hp700, left.data(), right.data(), length, attack.data());

    // The samples the filter spends settling count as silence.
    std::fill (attack.begin(), attack.begin() + warmUp, 0.0f);
    runningMaxima (length);
    const auto at = [windowStart] (const std::vector<float>& v, int64_t stamp) { return v[(size_t) (stamp - windowStart)]; };
    const auto backgroundBefore = [&] (int64_t stamp) { return at (backgroundMax, stamp - backgroundLength); };

    const auto first = std::max (gateOnset - searchBack, notBefore);
    if (first > last)
        return notBefore;
    auto loudest = 0.0f;
    for (auto s = first; s <= last; ++s)
        loudest = std::max (loudest, at (riseMax, s));
    const auto loudEnough = loudest * minimumShare;

    // The main jump: the earliest of the largest rises against the background
    // before them. No jump at all (silence) keeps the gate's onset.
    auto best = gateOnset;
    auto bestRise = 0.0f;
    for (auto s = first; s <= last; ++s)
    {
        const auto risen = at (riseMax, s);
        if (risen < loudEnough || ! (risen > 0.0f))
            continue;
        if (const auto r = risen / std::max (quietest, backgroundBefore (s)); r > bestRise)
        {
            best = s;
            bestRise = r;
        }
    }
    if (! (bestRise > 0.0f))
        return std::max (gateOnset, notBefore);

    // The stroke's start. A slow snare's first millisecond or two is mostly
    // below 700 Hz, where a hi-hat's bleed is weak: it is read in a band from
    // 250 Hz up, in quarter-millisecond blocks back from the end of the jump's
    // rise. Some snares push the head first, a millisecond of sound mostly
    // below 250 Hz before the crack; so the walk is also read from 60 Hz up
    // (a kick's body is there too, but it swells over several milliseconds
    // and ends the walk), and the earlier of the two starts holds.
    const auto end = best + riseLength;
    const auto blocks = std::max (1, std::min ((int) ((end - first) / blockLength), reachBlocks));
    for (int k = 0; k < blocks + 8; ++k)
    {
        auto high = 0.0f;
        for (auto s = std::max (windowStart, end - (k + 1) * blockLength); s < end - k * blockLength; ++s)
            high = std::max (high, at (attack, s));
        crackLevel[(size_t) k] = high;
    }
    // Both bands over the same samples, from rest warmUp samples before the
    // blocks the walks read.
    const auto bodyStart = std::max (windowStart, end - (int64_t) (blocks + 8) * blockLength - warmUp);
    const auto bodyLength = (int) (end - bodyStart);
    highPassMagnitudes (hpBody, hpWide, left.data() + (bodyStart - windowStart), right.data() + (bodyStart - windowStart),
                        bodyLength, body.data(), wideBody.data());
    // The samples the filters spend settling count as silence.
    std::fill (body.begin(), body.begin() + std::min (bodyLength, warmUp), 0.0f);
    std::fill (wideBody.begin(), wideBody.begin() + std::min (bodyLength, warmUp), 0.0f);
    const auto start = std::min (walkBack (body, bodyStart, end, blocks, first, std::numeric_limits<float>::max()),
                                 walkBack (wideBody, bodyStart, end, blocks, first, wideBelowTheCrack));
    return std::max (start, notBefore);
}

// Back from the jump while the level in `band` keeps falling (a sound that
// decays into the stroke rises going back and ends the walk), the earliest
// block that stands clear of the 2 ms before it, with the level from it up to
// the jump never back down there and no more than `belowTheCrack` under
// the jump's block; then its first sample above that 2 ms. crackLevel holds
// the blocks' peaks above 700 Hz.
int64_t AttackSearch::walkBack (const std::vector<float>& band, int64_t bodyStart, int64_t end, int blocks, int64_t first,
                                float belowTheCrack) noexcept
{
    // The samples the filters spend settling hold silence (see find).
    const auto inBody = [&] (int64_t stamp) { return band[(size_t) (stamp - bodyStart)]; };

    for (int k = 0; k < blocks + 8; ++k)
    {
        auto low = 0.0f;
        for (auto s = std::max (bodyStart, end - (k + 1) * blockLength); s < end - k * blockLength; ++s)
            low = std::max (low, band[(size_t) (s - bodyStart)]);
        blockLevel[(size_t) k] = low;
    }
    const auto before = [] (const std::vector<float>& level, int k)
    { return std::max (quietest, *std::max_element (level.begin() + k + 1, level.begin() + k + 9)); };

    auto reach = 1;
    for (auto lowest = blockLevel[0]; reach < blocks && blockLevel[(size_t) reach] <= lowest * stillFalling; ++reach)
        lowest = std::min (lowest, blockLevel[(size_t) reach]);

    // A hi-hat's or a kick's bleed that starts just before a stroke rises out
    // of its quiet too, below 700 Hz as well, and the crack then steps out of
    // the bleed (a slow stroke's own rise has no such step). Above 700 Hz the
    // crack rises far farther out of the bleed than the bleed out of its
    // quiet.
    const auto crackSteps = blockLevel[0] > before (blockLevel, 0) * standsClear;
    const auto crackClearance = crackLevel[0] / before (crackLevel, 0);
    const auto bleedBelow = crackSteps && crackClearance >= crackStandsOut ? std::pow (crackClearance, crackShare) : 0.0f;
    auto chosen = 0;
    auto background = before (blockLevel, 0);
    auto sinceLow = blockLevel[0], sinceHigh = crackLevel[0];
    for (int k = 0; k < reach; ++k)
    {
        sinceLow = std::min (sinceLow, blockLevel[(size_t) k]);
        sinceHigh = std::min (sinceHigh, crackLevel[(size_t) k]);
        const auto lowBefore = before (blockLevel, k);
        if (sinceLow > lowBefore * standsClear && sinceHigh / before (crackLevel, k) >= bleedBelow
            && (k < 2 || blockLevel[0] >= blockLevel[(size_t) k] * risesToTheCrack)
            && blockLevel[(size_t) k] * belowTheCrack >= blockLevel[0])
        {
            chosen = k;
            background = lowBefore;
        }
    }

    auto start = std::max (first, end - (chosen + 1) * blockLength);
    while (start < end - chosen * blockLength - 1 && ! (inBody (start) > background))
        ++start;
    return start;
}

// riseMax[i] and backgroundMax[i] are the largest of attack[i .. i + width)
// for their widths, or of what the window holds of it. spans[i] holds the
// largest over [i, i + 2^k) after k doublings, and each width takes the spans
// of its binary digits end to end: every pass is a plain loop the compiler
// vectorises, which the one running maximum of a sliding window is not.
void AttackSearch::runningMaxima (int n) noexcept
{
    std::copy (attack.begin(), attack.begin() + n, spans.begin());
    std::fill (riseMax.begin(), riseMax.begin() + n, 0.0f); // the attack signal is never negative
    std::fill (backgroundMax.begin(), backgroundMax.begin() + n, 0.0f);

    const auto take = [n, this] (std::vector<float>& out, int offset)
    {
        for (int i = 0; i + offset < n; ++i)
            out[(size_t) i] = std::max (out[(size_t) i], spans[(size_t) (i + offset)]);
    };

    int riseCovered = 0, backgroundCovered = 0;
    for (int span = 1; span <= std::max (riseLength, backgroundLength); span *= 2)
    {
        if ((riseLength & span) != 0)
        {
            take (riseMax, riseCovered);
            riseCovered += span;
        }
        if ((backgroundLength & span) != 0)
        {
            take (backgroundMax, backgroundCovered);
            backgroundCovered += span;
        }
        for (int i = 0; i + span < n; ++i)
            spans[(size_t) i] = std::max (spans[(size_t) i], spans[(size_t) (i + span)]);
    }
}

} // namespace korvane
