// The tool converts samples for integer formats itself; the files must stay
// byte for byte what JUCE's own float path writes, at every bit depth.

#include "SampleConversion.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

TEST (SampleConversion, WritesTheSameBytesAsTheWritersOwnFloatPath)
{
    // Clipping and its edges, the largest values below full scale, the
    // smallest, signed zeros, infinities, a NaN, then a noisy stretch with a
    // ragged end (length not a multiple of four).
    const auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples { 1.0f, -1.0f, 1.5f, -1.5f, std::nextafter (1.0f, 0.0f), std::nextafter (-1.0f, 0.0f),
                                 1.0e-9f, -1.0e-9f, 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                 0.5f / 8388608.0f, 1.5f / 8388608.0f, 0.5f / 32768.0f, -0.5f / 32768.0f, 0.3f };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-1.1f, 1.1f);
    for (int i = 0; i < 4001; ++i)
        samples.push_back (level (random));
    const auto n = (int) samples.size();

    std::vector<int> integers ((size_t) n);
    korvane::render::toWriterIntegers (samples.data(), integers.data(), n);

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    for (auto* format : { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &flac })
        for (const auto bits : { 16, 24 })
        {
            SCOPED_TRACE (format->getFormatName() + " " + juce::String (bits) + "-bit");
            juce::MemoryBlock viaFloats, viaIntegers;
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format->createWriterFor (new juce::MemoryOutputStream (viaFloats, false), 48000.0, 1, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                const float* channels[] = { samples.data(), nullptr };
                ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, n));
            }
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format->createWriterFor (new juce::MemoryOutputStream (viaIntegers, false), 48000.0, 1, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                const int* channels[] = { integers.data(), nullptr };
                ASSERT_TRUE (writer->write (channels, n));
            }
            EXPECT_GT (viaFloats.getSize(), (size_t) n);
            EXPECT_TRUE (viaFloats == viaIntegers);
        }
}
