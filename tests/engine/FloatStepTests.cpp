// The gate's falling gain and tail are runs of one float subtraction after
// another; the engine works a run out from the bit patterns instead. Every
// value must be the one the subtractions give, bit for bit, wherever the
// run crosses a binade, meets a step that rounds to even, or leaves the
// normal range, with and without the flush-to-zero mode the audio thread runs in.

#include "processor/FloatSteps.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    // The first run (if any) where descend differs from the subtractions, as text.
    std::string firstDifference (float start, float step, int count)
    {
        std::vector<float> expected ((size_t) count), got ((size_t) count + 1, 123.0f);
        volatile float x = start; // one subtraction at a time, as the engine's loop did
        for (auto& e : expected)
            e = x = x - step;

        korvane::descend (start, step, got.data(), count);
        for (int k = 0; k < count; ++k)
            if (std::memcmp (&expected[(size_t) k], &got[(size_t) k], sizeof (float)) != 0)
            {
                char text[160];
                std::snprintf (text, sizeof text, "start %a, step %a: value %d is %a, the subtractions give %a", (double) start,
                               (double) step, k, (double) got[(size_t) k], (double) expected[(size_t) k]);
                return text;
            }
        if (! juce::exactlyEqual (got[(size_t) count], 123.0f))
            return "wrote past the end";
        return {};
    }

    struct Case
    {
        const char* what;
        float start, step;
        int count;
    };

    const float spacingAtOne = std::numeric_limits<float>::epsilon() / 2.0f; // below 1.0

    const Case cases[] = {
        { "a release of 203 ms at 48 kHz from full gain to below 0", 1.0f, 1.0f / 9744.0f, 10000 },
        { "a tail of 353 ms at 44.1 kHz", 1.0f, 1.0f / 15567.0f, 16000 },
        { "a release of 1 sample", 1.0f, 1.0f, 3 },
        { "a release at 8 kHz from part way", 0.37f, 1.0f / 27.0f, 40 },
        { "a long release at 192 kHz", 0.9f, 1.0f / 220000.0f, 250000 },
        { "from the bottom of a binade", 0.5f, 1.0f / 1000.0f, 600 },
        { "from one spacing above a bottom", 0.5f + spacingAtOne, spacingAtOne / 4.0f, 50 },
        { "a run that would land on a binade's bottom, where the finer grid rounds", 0.5f + 4.0f * spacingAtOne,
          2.3f * spacingAtOne, 10 },
        { "a step that ties half way between spacings (rounds to even)", 0.75f, 1.5f * spacingAtOne, 200 },
        { "a step of a whole number of spacings and a half", 0.9f, 7.5f * spacingAtOne, 200 },
        { "a step below half a spacing leaves x as it is", 0.8f, spacingAtOne / 3.0f, 100 },
        { "a step of exactly half a spacing", 0.8f, spacingAtOne / 2.0f, 100 },
        { "a step larger than the start", 0.001f, 0.01f, 20 },
        { "down through zero into negatives", 0.01f, 0.001f, 40 },
        { "from zero", 0.0f, 0.001f, 10 },
        { "from a small normal value into denormals", 4.0e-38f, 1.0e-38f, 10 },
        { "a denormal step", 1.0e-30f, 1.0e-40f, 10 },
        { "a zero step", 0.6f, 0.0f, 10 },
        { "a negative step", 0.6f, -0.01f, 100 },
        { "near the largest float", 3.0e38f, 1.0e31f, 100 },
        { "an infinite start", std::numeric_limits<float>::infinity(), 0.01f, 5 },
        { "an infinite step", 0.5f, std::numeric_limits<float>::infinity(), 5 },
        { "a NaN start", std::numeric_limits<float>::quiet_NaN(), 0.01f, 5 },
        { "a NaN step", 0.5f, std::numeric_limits<float>::quiet_NaN(), 5 },
        { "one value", 0.3f, 0.01f, 1 },
        { "no values", 0.3f, 0.01f, 0 },
    };

    void expectAllCases()
    {
        for (const auto& c : cases)
            EXPECT_EQ (firstDifference (c.start, c.step, c.count), "") << c.what;

        // Starts and steps as the gate meets them (a gain or tail part way
        // down, a step of one over a length in samples) and arbitrary ones.
        std::mt19937 random (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (int i = 0; i < 3000; ++i)
        {
            const auto start = i % 4 == 0 ? std::ldexp (1.0f, -static_cast<int> (random() % 24)) : unit (random);
            const auto step = i % 2 == 0 ? 1.0f / static_cast<float> (1 + random() % 100000)
                                         : std::ldexp (unit (random), -static_cast<int> (random() % 40));
            const auto result = firstDifference (start, step, 1 + static_cast<int> (random() % 3000));
            EXPECT_EQ (result, "");
            if (! result.empty())
                break;
        }
    }
}

TEST (FloatSteps, DescendGivesTheSubtractionsValues)
{
    expectAllCases();
}

TEST (FloatSteps, DescendGivesTheSubtractionsValuesWithDenormalsFlushed)
{
    const juce::ScopedNoDenormals flushed;
    expectAllCases();
}
