#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace korvane::render
{

/** Places each hit of a hit map on the start of its attack.

    The gate's onset search reads the detector's envelope: a sound that starts
    a few milliseconds before a stroke (a hi-hat, a kick) pulls it early, and a
    soft stroke reaches it a couple of milliseconds late. The file's own samples
    show the attack sharply: it is where the level above 1 kHz (a stick's crack
    and a beater's click are there; a kick's body and other low sound are not)
    jumps most against the 2 ms before it, among the jumps that come within
    12 dB of the loudest attack there. The tool has those samples, so it looks
    within 5 ms of the gate's onset for that jump. The gate's audio does not
    depend on any of this.

    Fed in file order with the detector's source (IN, or the key) and with IN;
    it keeps the last stretch of both, long enough for the hits the processor
    publishes after each block. */
class OnsetRefiner
{
public:
    OnsetRefiner (double sampleRate, int maxBlockSize);

    /** The next numSamples of the detector's source and of IN (the same
        positions). Non-finite samples count as silence. */
    void push (const float* const* source, int sourceChannels, const float* const* input, int inputChannels,
               int numSamples);

    /** The attack's start within the search span of the gate's onset, never
        before notBefore (so hits stay in order); the gate's onset if nothing
        there jumps. */
    juce::int64 refine (juce::int64 onset, juce::int64 notBefore) const;

    /** IN's sample peak over the 5 ms from position, both channels. */
    float peakFrom (juce::int64 position) const;

private:
    float peakIn (const std::vector<float>& ring, juce::int64 from, int length) const noexcept;

    int searchSpan = 0, riseLength = 0, backgroundLength = 0, peakLength = 0;
    std::vector<float> attack, level; // rings: |IN above 1 kHz| and |IN|, channels' peak per sample
    juce::int64 mask = 0, written = 0;

    struct HighPass
    {
        float z1 = 0.0f, z2 = 0.0f;
    };
    std::vector<HighPass> highPass;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

} // namespace korvane::render
