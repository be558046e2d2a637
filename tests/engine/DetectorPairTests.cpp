// The detector's paired loop, which runs the trigger and display sections in
// two lanes of the same vector operations, held bit for bit to the detector
// run one sample at a time: outputs, display points and hits, across rates,
// block sizes and settings, and on input so loud that the filters overflow
// into infinities and NaNs.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace engine_test;

namespace
{
    // Snares and toms over a noise floor, ringing tones and a stretch of silence.
    Signal drums (int channels, double rate)
    {
        const auto length = static_cast<int> (2.0 * rate);
        auto s = noise (channels, length, 0.003f, 11);
        for (const auto at : { 0.02, 0.31, 0.33, 0.9, 1.45 })
            addSnare (s, static_cast<int> (at * rate), 0.7f, rate, static_cast<int64_t> (at * 1000));
        addSine (s, static_cast<int> (0.6 * rate), static_cast<int> (0.2 * rate), 0.5f, 90.0, rate);
        addSine (s, static_cast<int> (1.1 * rate), static_cast<int> (0.1 * rate), 0.3f, 2500.0, rate, 0);
        for (int ch = 0; ch < channels; ++ch)
            std::fill (s[(size_t) ch].begin() + static_cast<int> (1.6 * rate), s[(size_t) ch].begin() + static_cast<int> (1.8 * rate), 0.0f);
        return s;
    }

    RunWithPoints renderWithPairs (const Signal& input, double rate, Params params, int blockSize, bool paired, int keyChannels)
    {
        return renderWithPoints (input, rate, params, blockSize, keyChannels, [&] (KorvaneAudioProcessor& proc)
        {
            KorvaneProcessorProbe::allowPairedDetector (proc, paired);
        });
    }
}

TEST (DetectorPairs, GiveTheSingleSampleDetectorsOutputAndDisplayPoints)
{
    struct Setting
    {
        const char* name;
        Params params;
        int channels;
        int keyChannels = 0;
    };
    const Setting settings[] = {
        { "defaults", {}, 2 },
        { "mono, hpf 20, sensitivity 100, threshold -60", { { "hpf", 20.0f }, { "sensitivity", 100.0f }, { "threshold", -60.0f } }, 1 },
        { "hpf 1000, tail, Side Only", { { "hpf", 1000.0f }, { "tail", 1.0f }, { "target", 1.0f } }, 2 },
        // One channel's shelf rides in the pairs' spare lanes.
        { "mono, tail, release 200, depth 60", { { "tail", 1.0f }, { "release", 200.0f }, { "depth", 60.0f } }, 1 },
        { "tail, side listen", { { "tail", 1.0f }, { "target", 1.0f }, { "listen", 1.0f } }, 2 },
        // Key listen plays the detection signal, which the pairs produce too.
        { "key listen", { { "key", 1.0f }, { "keylisten", 1.0f } }, 2, 2 },
        { "mono key", { { "key", 1.0f } }, 2, 1 },
    };

    for (const auto rate : { 8000.0, 44100.0, 96000.0 })
        for (const auto& setting : settings)
        {
            auto input = drums (setting.channels, rate);
            if (setting.keyChannels > 0)
            {
                const auto key = drums (setting.keyChannels, rate);
                input.insert (input.end(), key.begin(), key.end());
            }
            for (const auto blockSize : { 1, 7, 33, 512, 4096 })
            {
                SCOPED_TRACE (testing::Message() << setting.name << ", " << rate << " Hz, blocks of " << blockSize);
                const auto single = renderWithPairs (input, rate, setting.params, blockSize, false, setting.keyChannels);
                const auto paired = renderWithPairs (input, rate, setting.params, blockSize, true, setting.keyChannels);
                expectSameBits (single.output, paired.output);
                expectSamePoints (single.points, paired.points);
            }
        }
}

// Near the largest float the channels' mean would overflow and the filters
// ring up to infinity and NaN; the detector hears such samples as silence, so
// the pairs and the single-sample detector stay equal and finite through them.
TEST (DetectorPairs, StayEqualAndFiniteThroughSamplesNearTheLargestFloat)
{
    const auto rate = 48000.0;
    auto input = drums (2, rate);
    for (int i = 0; i < 64; ++i)
        for (auto& channel : input)
            channel[(size_t) (20000 + i)] = (i % 2 == 0 ? 3.0e38f : -3.0e38f);

    for (const auto blockSize : { 1, 64, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        const auto single = renderWithPairs (input, rate, {}, blockSize, false, 0);
        const auto paired = renderWithPairs (input, rate, {}, blockSize, true, 0);
        expectSameBits (single.output, paired.output);
        expectSamePoints (single.points, paired.points);

        // The noise floor that showed before the burst shows again after it:
        // envelopes gone NaN would show nothing, for good.
        ASSERT_GT (paired.points.size(), 100u);
        EXPECT_GT (paired.points[5].level, 0.0f);
        EXPECT_GT (paired.points[70].level, 0.0f);
        EXPECT_TRUE (std::isfinite (paired.points[70].level));
    }
}
