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

// A jump that stays 12 dB below the loudest attack near the onset is another,
// quieter sound (a hi-hat's bleed, a grace note), however sharp it is.
constexpr float minimumShare = 0.25f;

// A stroke's first samples stand this far above the background (6 dB): a
// noise floor's own peaks rarely do.
constexpr float aboveBackground = 2.0f;
} // namespace

void AttackSearch::prepare (double sampleRate)
{
    searchBack = samplesFor (0.005, sampleRate);
    searchAhead = samplesFor (0.004, sampleRate);
    riseLength = samplesFor (0.0005, sampleRate);
    backgroundLength = samplesFor (0.002, sampleRate);
    gapLength = samplesFor (0.0002, sampleRate);
    warmUp = samplesFor (0.002, sampleRate); // the high-pass settles from rest
    attack.assign ((size_t) (lookBack() + lookAhead() + 1), 0.0f);

    // Second-order Butterworth high-pass at 1 kHz (the cookbook's form): a
    // stick's crack and a beater's click are there; a kick's body is not.
    const auto cutoff = std::min (1000.0, 0.45 * sampleRate);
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

int64_t AttackSearch::find (const RecentInput& input, int64_t gateOnset, int64_t notBefore) noexcept
{
    if (attack.empty())
        return std::max (gateOnset, notBefore);

    // The window's attack signal, from rest warmUp samples before it is read.
    const auto windowStart = gateOnset - lookBack();
    const auto length = (int) attack.size();
    float z[2][2] {};
    for (int i = 0; i < length; ++i)
    {
        auto peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = input.at (ch, windowStart + i);
            const auto y = b0 * x + z[ch][0];
            z[ch][0] = b1 * x - a1 * y + z[ch][1];
            z[ch][1] = b2 * x - a2 * y;
            peak = std::max (peak, std::abs (y));
        }
        attack[(size_t) i] = peak;
    }

    const auto peakOver = [this, windowStart, length] (int64_t from, int n)
    {
        auto p = 0.0f;
        for (auto s = std::max (from, windowStart + warmUp); s < std::min (from + n, windowStart + length); ++s)
            p = std::max (p, attack[(size_t) (s - windowStart)]);
        return p;
    };

    const auto first = std::max (gateOnset - searchBack, notBefore);
    const auto last = gateOnset + searchAhead;
    if (first > last)
        return notBefore;
    const auto loudEnough = peakOver (first, (int) (last - first) + riseLength) * minimumShare;

    // The main jump: the earliest of the largest rises against the background
    // before them. No jump at all (silence) keeps the gate's onset.
    auto best = gateOnset;
    auto bestRise = 0.0f;
    for (auto at = first; at <= last; ++at)
    {
        const auto risen = peakOver (at, riseLength);
        if (risen < loudEnough || ! (risen > 0.0f))
            continue;
        if (const auto r = risen / std::max (quietest, peakOver (at - backgroundLength, backgroundLength)); r > bestRise)
        {
            best = at;
            bestRise = r;
        }
    }
    if (! (bestRise > 0.0f))
        return std::max (gateOnset, notBefore);

    // The jump's rise window may begin up to its length before the stroke
    // (every such position sees the same rise), and the stroke's first
    // samples may come before the steepest part: its start is where its level
    // first stands out of the background before the jump.
    const auto loud = aboveBackground * std::max (quietest, peakOver (best - backgroundLength, backgroundLength));

    // Back from the jump over the stroke's samples above that; its zero
    // crossings leave gaps shorter than gapLength.
    auto start = best;
    for (auto at = best + riseLength - 1, lastLoud = at; at >= first && lastLoud - at <= gapLength; --at)
        if (attack[(size_t) (at - windowStart)] > loud)
            start = lastLoud = at;
    return std::max (start, notBefore);
}
} // namespace korvane
