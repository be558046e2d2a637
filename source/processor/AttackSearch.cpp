#include "AttackSearch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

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
} // namespace

void AttackSearch::prepare (double sampleRate)
{
    // The gate's onset comes early more often and farther than late (a hi-hat
    // or a kick before a ghost note pulls it there), and a note must leave no
    // later than the onset it is placed on: the reach back and ahead share
    // the engine's 10 ms look-ahead.
    riseLength = samplesFor (0.0005, sampleRate);
    searchBack = samplesFor (0.0035, sampleRate);
    searchAhead = std::max (0, samplesFor (0.010, sampleRate) - searchBack - riseLength);
    backgroundLength = samplesFor (0.002, sampleRate);
    warmUp = samplesFor (0.001, sampleRate); // the high-pass settles from rest
    pastTheHit = samplesFor (0.002, sampleRate);
    blockLength = samplesFor (0.00025, sampleRate);
    blockLevel.assign ((size_t) reachBlocks + 8, 0.0f);
    const auto length = (size_t) (lookBack() + lookAhead() + 1);
    for (auto* v : { &attack, &riseMax, &backgroundMax, &spans, &left, &right })
        v->assign (length, 0.0f);

    // Second-order Butterworth high-pass at 700 Hz (the cookbook's form): a
    // stick's crack and a beater's click are there, and a snare's first
    // rise, which above 1 kHz can hide under a hi-hat's bleed; a kick's body
    // is not.
    const auto cutoff = std::min (700.0, 0.45 * sampleRate);
    const auto w0 = juce::MathConstants<double>::twoPi * cutoff / sampleRate;
    const auto alpha = std::sin (w0) / juce::MathConstants<double>::sqrt2;
    const auto cosw = std::cos (w0);
    const auto a0 = 1.0 + alpha;
    b0 = (float) ((1.0 + cosw) / 2.0 / a0);
    b1 = (float) (-(1.0 + cosw) / a0);
    b2 = b0;
    a1 = (float) (-2.0 * cosw / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}

int64_t AttackSearch::find (const RecentInput& input, int64_t gateOnset, int64_t takenAt, int64_t notBefore) noexcept
{
    if (attack.empty())
        return std::max (gateOnset, notBefore);

    // The stroke has begun by the time the gate takes it: the search reaches
    // past that only by a stroke's first click before its crack.
    const auto last = std::min (gateOnset + searchAhead, std::max (gateOnset, takenAt) + pastTheHit);

    // The window's attack signal, from rest warmUp samples before it is read.
    const auto windowStart = gateOnset - lookBack();
    const auto length = (int) (last + riseLength - windowStart);
    input.read (windowStart, length, left.data(), right.data());
    // Coefficients and buffers in locals: the stores to the attack signal
    // could otherwise alias the members, reloaded every sample.
    const auto k0 = b0, k1 = b1, k2 = b2, j1 = a1, j2 = a2;
    const auto* __restrict inLeft = left.data();
    const auto* __restrict inRight = right.data();
    auto* __restrict out = attack.data();
    float l1 = 0.0f, l2 = 0.0f, r1 = 0.0f, r2 = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const auto x = inLeft[i], y = inRight[i];
        const auto u = k0 * x + l1, v = k0 * y + r1;
        l1 = k1 * x - j1 * u + l2;
        l2 = k2 * x - j2 * u;
        r1 = k1 * y - j1 * v + r2;
        r2 = k2 * y - j2 * v;
        out[i] = std::max (std::abs (u), std::abs (v));
    }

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

    // The stroke's start: a stroke's first click can come up to 2 ms before
    // its crack, and a slow attack rises only a few dB each quarter
    // millisecond. In quarter-millisecond blocks back from the end of the
    // jump's rise, up to 2 ms before the jump: the block that rises the
    // farthest above the 2 ms before it, as long as the level from it up to
    // the jump never falls back to that background. A hi-hat's bleed just
    // before a stroke rises less far out of its quiet than the stroke out of
    // the bleed.
    const auto end = best + riseLength;
    const auto blocks = std::min ((int) ((end - first) / blockLength), reachBlocks);
    const auto levelOf = [&] (int k)
    {
        auto level = 0.0f;
        for (auto s = end - (k + 1) * blockLength; s < end - k * blockLength; ++s)
            level = std::max (level, at (attack, s));
        return level;
    };
    for (int k = 0; k < blocks + 8; ++k)
        blockLevel[(size_t) k] = levelOf (k);

    auto chosen = 0;
    auto background = 0.0f, clearest = 0.0f, since = blockLevel[0];
    for (int k = 0; k < std::max (1, blocks); ++k)
    {
        since = std::min (since, blockLevel[(size_t) k]);
        const auto before = std::max (quietest, *std::max_element (blockLevel.begin() + k + 1, blockLevel.begin() + k + 9));
        if (since > before && blockLevel[(size_t) k] / before >= clearest)
        {
            chosen = k;
            background = before;
            clearest = blockLevel[(size_t) k] / before;
        }
    }
    if (! (clearest > 0.0f))
        background = std::max (quietest, backgroundBefore (best));

    // Its first sample above anything in that background.
    auto start = std::max (first, end - (chosen + 1) * blockLength);
    while (start < end - chosen * blockLength - 1 && ! (at (attack, start) > background))
        ++start;
    return std::max (start, notBefore);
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
