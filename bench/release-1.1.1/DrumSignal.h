#pragma once

// The material every benchmark plays: snare-like decaying noise bursts with a
// body tone, every 250 ms, over noise at about -50 dB; 1 s of stereo at 48 kHz,
// which stays in the cache as a buffer a host has just written would.
// Header-only on JUCE's core alone, so the host benchmark, which must not link
// the plug-in's code, plays the very same samples as the engine benchmark.

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace korvane::bench
{
inline constexpr double rate = 48000.0;

inline const std::vector<std::vector<float>>& drumSignal()
{
    static const auto signal = []
    {
        constexpr int signalSeconds = 1;
        const auto length = (int) rate * signalSeconds;
        std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) length));
        juce::Random random (1);
        for (int n = 0; n < length; ++n)
        {
            const auto t = (double) (n % (int) (0.25 * rate)) / rate;
            const auto body = std::sin (juce::MathConstants<double>::twoPi * 190.0 * t) * std::exp (-t / 0.04);
            const auto envelope = std::exp (-t / 0.06);
            for (auto& ch : s)
                ch[(size_t) n] = (float) (0.003 * (2.0 * random.nextDouble() - 1.0)
                                          + 0.4 * body + 0.4 * envelope * (2.0 * random.nextDouble() - 1.0));
        }
        return s;
    }();
    return signal;
}

// Copies the signal block by block into a buffer, looping at its end.
template <typename Buffer>
struct DrumSource
{
    DrumSource (int channels, int blockSizeToUse) : buffer (channels, blockSizeToUse), blockSize (blockSizeToUse) {}

    void next()
    {
        const auto& s = drumSignal();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            std::copy_n (s[(size_t) ch].data() + position, blockSize, buffer.getWritePointer (ch));
        position += blockSize;
        if (position + blockSize > (int) s[0].size())
            position = 0;
    }

    Buffer buffer;
    int blockSize;
    int position = 0;
};
} // namespace korvane::bench
