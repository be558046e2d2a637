#include "OnsetRefiner.h"

#include <algorithm>
#include <cmath>

namespace korvane::render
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

float magnitude (float sample) noexcept
{
    return std::isfinite (sample) ? std::abs (sample) : 0.0f;
}
} // namespace

OnsetRefiner::OnsetRefiner (double sampleRate, int maxBlockSize)
    : searchSpan (samplesFor (0.005, sampleRate)),
      riseLength (samplesFor (0.0005, sampleRate)),
      backgroundLength (samplesFor (0.002, sampleRate)),
      peakLength (samplesFor (0.005, sampleRate))
{
    // A block, the look-ahead and the peak window the processor waits for
    // before it publishes a hit, and the search span and background before the
    // onset, with room to spare.
    const auto needed = (juce::int64) maxBlockSize + samplesFor (0.2, sampleRate);
    juce::int64 size = 1;
    while (size < needed)
        size <<= 1;
    attack.assign ((size_t) size, 0.0f);
    level.assign ((size_t) size, 0.0f);
    mask = size - 1;

    // Second-order Butterworth high-pass (the cookbook's form).
    const auto cutoff = std::min (1000.0, 0.45 * sampleRate);
    const auto w0 = juce::MathConstants<double>::twoPi * cutoff / sampleRate;
    const auto alpha = std::sin (w0) / juce::MathConstants<double>::sqrt2; // Q = 1/sqrt(2)
    const auto cosw = std::cos (w0);
    const auto a0 = 1.0 + alpha;
    b0 = (float) ((1.0 + cosw) / 2.0 / a0);
    b1 = (float) (-(1.0 + cosw) / a0);
    b2 = b0;
    a1 = (float) (-2.0 * cosw / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}

void OnsetRefiner::push (const float* const* source, int sourceChannels, const float* const* input, int inputChannels,
                         int numSamples)
{
    if ((int) highPass.size() < sourceChannels)
        highPass.resize ((size_t) sourceChannels);

    for (int i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;
        for (int ch = 0; ch < sourceChannels; ++ch)
        {
            auto& s = highPass[(size_t) ch];
            const auto x = std::isfinite (source[ch][i]) ? source[ch][i] : 0.0f;
            const auto y = b0 * x + s.z1;
            s.z1 = b1 * x - a1 * y + s.z2;
            s.z2 = b2 * x - a2 * y;
            peak = std::max (peak, std::abs (y));
        }

        auto in = 0.0f;
        for (int ch = 0; ch < inputChannels; ++ch)
            in = std::max (in, magnitude (input[ch][i]));

        const auto slot = (size_t) ((written + i) & mask);
        attack[slot] = peak;
        level[slot] = in;
    }
    written += numSamples;
}

// Positions outside what the rings hold (before the file, after what was
// pushed, or already overwritten) read as silence.
float OnsetRefiner::peakIn (const std::vector<float>& ring, juce::int64 from, int length) const noexcept
{
    const auto oldest = std::max<juce::int64> (0, written - (juce::int64) ring.size());
    auto peak = 0.0f;
    for (auto position = std::max (from, oldest); position < std::min (from + length, written); ++position)
        peak = std::max (peak, ring[(size_t) (position & mask)]);
    return peak;
}

juce::int64 OnsetRefiner::refine (juce::int64 onset, juce::int64 notBefore) const
{
    const auto first = std::max (onset - searchSpan, notBefore);
    const auto last = onset + searchSpan;
    const auto loudEnough = peakIn (attack, first, (int) (last - first) + riseLength) * minimumShare;

    // The earliest of the largest jumps (a position up to half a millisecond
    // before the attack's first sample can already see its peak, so the start
    // is that close); no jump at all (silence) keeps the gate's onset.
    auto best = onset;
    auto bestRise = 0.0f;
    for (auto at = first; at <= last; ++at)
    {
        const auto risen = peakIn (attack, at, riseLength);
        if (risen < loudEnough)
            continue;
        if (const auto r = risen / std::max (quietest, peakIn (attack, at - backgroundLength, backgroundLength)); r > bestRise)
        {
            best = at;
            bestRise = r;
        }
    }
    return std::max (best, notBefore);
}

float OnsetRefiner::peakFrom (juce::int64 position) const
{
    return peakIn (level, position, peakLength);
}

} // namespace korvane::render
