// The silence path: once the engine has come to rest on digital silence a
// block is only counted, not computed. Held to the full loop bit for bit, on
// tracks where hits alternate with silences long enough for the engine to
// rest, across block sizes, rates and settings.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace engine_test;
using UiPoint = KorvaneAudioProcessor::UiPoint;

namespace
{

    using Run = RunWithPoints;

    Run renderWithPoints (const Signal& input, double rate, Params params, int blockSize, bool silencePath,
                          int keyChannels = 0)
    {
        return engine_test::renderWithPoints (input, rate, params, blockSize, keyChannels, [&] (KorvaneAudioProcessor& proc)
        {
            KorvaneProcessorProbe::allowSilencePath (proc, silencePath);
        });
    }

    // Snares over a noise floor, then digital silence, a few times over. The
    // envelopes take about 1.7 s to decay from a hit to where they stay on
    // silence, so each silence lasts well beyond that.
    Signal hitsAndSilences (int channels, double rate)
    {
        const auto length = static_cast<int> (9.0 * rate);
        auto s = silence (channels, length);
        const auto floor = noise (channels, static_cast<int> (rate), 0.002f, 5);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (floor[(size_t) ch].begin(), floor[(size_t) ch].end(), s[(size_t) ch].begin());
        for (const auto at : { 0.05, 0.3, 0.55, 3.5, 3.75, 6.5 })
            addSnare (s, static_cast<int> (at * rate), 0.6f, rate, static_cast<int64_t> (at * 100));
        if (channels == 2) // some side signal, so "Side Only" has something to gate
            for (auto& x : s[1])
                x *= 0.8f;
        return s;
    }
}

TEST (SilencePath, GivesTheFullLoopsOutputAndDisplayPoints)
{
    struct Setting
    {
        const char* name;
        Params params;
        int channels;
        int keyChannels = 0;
        bool takesPath = true;
    };
    const Setting settings[] = {
        { "defaults", {}, 2 },
        { "tail, Side Only, release 200", { { "tail", 1.0f }, { "target", 1.0f }, { "release", 200.0f } }, 2 },
        { "listen, bypassed", { { "target", 1.0f }, { "listen", 1.0f }, { "bypass", 1.0f } }, 2 },
        { "depth 40, output -12, hpf 1000", { { "depth", 40.0f }, { "output", -12.0f }, { "hpf", 1000.0f }, { "retrigger", 200.0f } }, 2 },
        { "mono, tail", { { "tail", 1.0f }, { "release", 400.0f } }, 1 },
        { "low-pass 3000", { { "lpf", 3000.0f } }, 2 },
        // The key hits once where the main input has long been silent: the
        // detector hears it, so those blocks are not silence.
        { "stereo key, low-pass 5000", { { "key", 1.0f }, { "lpf", 5000.0f } }, 2, 2 },
        { "mono key", { { "key", 1.0f } }, 2, 1 },
        // Key listen plays a delay line of its own and always takes the loop.
        { "key listen", { { "key", 1.0f }, { "keylisten", 1.0f } }, 2, 2, false },
    };

    for (const auto rate : { 44100.0, 96000.0 })
        for (const auto& setting : settings)
        {
            auto input = hitsAndSilences (setting.channels, rate);
            if (setting.keyChannels > 0)
            {
                auto key = silence (setting.keyChannels, static_cast<int> (input[0].size()));
                addSnare (key, static_cast<int> (8.5 * rate), 0.6f, rate, 850);
                input.insert (input.end(), key.begin(), key.end());
            }
            for (const auto blockSize : { 1, 7, 32, 512, 4096 })
            {
                SCOPED_TRACE (testing::Message() << setting.name << ", " << rate << " Hz, blocks of " << blockSize);
                const auto full = renderWithPoints (input, rate, setting.params, blockSize, false, setting.keyChannels);
                const auto fast = renderWithPoints (input, rate, setting.params, blockSize, true, setting.keyChannels);

                EXPECT_EQ (full.silentBlocks, 0);
                // About 2.3 s of the silences are at rest.
                if (! setting.takesPath)
                    EXPECT_EQ (fast.silentBlocks, 0);
                else
                    EXPECT_GT (fast.silentBlocks * blockSize, static_cast<int64_t> (1.5 * rate));
                expectSameBits (full.output, fast.output);
                expectSamePoints (full.points, fast.points);
            }
        }
}

TEST (SilencePath, NotTakenForNearSilenceOrAMovingCrossfade)
{
    const auto rate = 48000.0;
    struct Row
    {
        const char* what;
        Signal input;
    };

    // A tiny value or a negative zero is not digital silence, and a running
    // crossfade is not rest.
    auto tiny = silence (2, 4096);
    for (auto& x : tiny[0])
        x = 1.0e-30f;
    auto negativeZero = silence (2, 4096);
    negativeZero[1][100] = -0.0f;

    const Row rows[] = { { "tiny values", tiny }, { "a negative zero", negativeZero } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto proc = makePrepared (rate);
        render (*proc, row.input, 4096);
        EXPECT_EQ (KorvaneProcessorProbe (*proc).silentBlocks(), 0);
    }

    // Switching bypass on over silence: the crossfade moves for 720 samples.
    auto proc = makePrepared (rate);
    setParam (*proc, "bypass", 1.0f);
    render (*proc, silence (2, 512), 512);
    EXPECT_EQ (KorvaneProcessorProbe (*proc).silentBlocks(), 0);
    render (*proc, silence (2, 512), 512);
    EXPECT_EQ (KorvaneProcessorProbe (*proc).silentBlocks(), 0);
    render (*proc, silence (2, 512), 512);
    EXPECT_EQ (KorvaneProcessorProbe (*proc).silentBlocks(), 1);
}
