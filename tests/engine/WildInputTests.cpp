// Input no audio reaches (huge finite samples, infinities, NaN, alone or in
// bursts) must not break the gate for longer than the opening it lands in:
// once the input is back to normal, the output is again that of the same
// track without them, and nothing non-finite ever comes out.

#include "EngineTestSupport.h"

#include <cfloat>
#include <cstdio>
#include <map>
#include <string>

using namespace engine_test;

namespace
{
    constexpr double rate = 48000.0;

    // Four snare strokes over a quiet floor that differs between the channels.
    Signal snareTrack()
    {
        auto s = noise (2, static_cast<int> (1.6 * rate), 0.001f, 11);
        const int strokes[] = { 4800, 21600, 38400, 55200 };
        for (int i = 0; i < 4; ++i)
            addSnare (s, strokes[i], i == 2 ? 0.2f : 0.6f, rate, 100 + i);
        return s;
    }

    constexpr int stroke = 21600; // the stroke the wild samples land around

    struct Wild
    {
        const char* name;
        float value;
        bool alternating; // the sign flips from sample to sample, and the right channel's is the left's flipped
    };

    const Wild wildValues[] = {
        { "3e38", 3.0e38f, false },
        { "FLT_MAX", FLT_MAX, false },
        { "-FLT_MAX", -FLT_MAX, false },
        { "+-FLT_MAX", FLT_MAX, true },
        { "1e37", 1.0e37f, false },
        { "1e30", 1.0e30f, false },
        { "+inf", std::numeric_limits<float>::infinity(), false },
        { "-inf", -std::numeric_limits<float>::infinity(), false },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), false },
    };

    // Where the wild samples land, against the stroke's onset, and how many.
    struct Landing
    {
        const char* name;
        int offset;
        int length;
    };

    const Landing landings[] = {
        { "silence", -7200, 3 },         // 150 ms before the stroke, the gate shut
        { "attack", 0, 3 },              // the stroke's first samples
        { "open time", 1920, 256 },      // a burst 40 ms into the 80 ms opening
        { "release", 3840 + 480, 3 },    // 10 ms into the 23 ms closing ramp
    };

    struct Setting
    {
        const char* name;
        Params params;
        int closingSamples; // the release's ramp: 20 ms and 3, and with the soft tail 150 ms more
    };

    const Setting settings[] = {
        { "stereo, tail off", { { "threshold", -30.0f }, { "open", 80.0f }, { "release", 20.0f } }, 1104 },
        { "Side Only, tail on, +12 dB, depth 80%",
          { { "threshold", -30.0f }, { "open", 80.0f }, { "release", 20.0f }, { "tail", 1.0f }, { "target", 1.0f },
            { "output", 12.0f }, { "depth", 80.0f } },
          8304 },
    };
}

TEST (WildInput, GateIsBackToTheCleanOutputWithinFiftyMillisecondsPlusOpenAndRelease)
{
    const auto clean = snareTrack();
    const int lookahead = 480;

    // The longest time after the input is back to normal (as the host sees it,
    // latency compensated) that the output still differed, per setting and wild value.
    std::map<std::string, double> worstMs;

    for (const auto& setting : settings)
        for (const int blockSize : { 1, 32, 512 })
        {
            // 50 ms, the 80 ms opening and the time the gate takes to close. A
            // wild sample in a stroke's attack hides its first samples from the
            // detector, which may then open the gate a few samples later: the
            // whole closing ramp is then as much later.
            const int window = 2400 + 3840 + setting.closingSamples;

            auto reference = makePrepared (rate, setting.params);
            const auto cleanOut = render (*reference, clean, blockSize);

            for (const auto& wild : wildValues)
                for (const auto& landing : landings)
                {
                    SCOPED_TRACE (std::string (setting.name) + ", block " + std::to_string (blockSize) + ", "
                                  + wild.name + " in the " + landing.name);

                    auto input = clean;
                    const auto from = stroke + landing.offset;
                    const auto end = from + landing.length;
                    for (int i = from; i < end; ++i)
                    {
                        const auto left = wild.alternating && (i % 2 != 0) ? -wild.value : wild.value;
                        input[0][(size_t) i] = left;
                        input[1][(size_t) i] = wild.alternating ? -left : left;
                    }

                    auto proc = makePrepared (rate, setting.params);
                    const auto out = render (*proc, input, blockSize);

                    const auto normalAgain = end + lookahead;
                    int lastDifferent = -1;
                    bool allFinite = true;
                    for (size_t ch = 0; ch < out.size(); ++ch)
                        for (int n = 0; n < (int) out[ch].size(); ++n)
                        {
                            allFinite = allFinite && std::isfinite (out[ch][(size_t) n]);
                            if (n >= normalAgain && ! (std::abs (out[ch][(size_t) n] - cleanOut[ch][(size_t) n]) <= 1.0e-6f))
                                lastDifferent = std::max (lastDifferent, n);
                        }

                    EXPECT_TRUE (allFinite);
                    EXPECT_LT (lastDifferent, normalAgain + window)
                        << "the output still differs " << (lastDifferent - normalAgain) / rate * 1000.0
                        << " ms after the input is back to normal";

                    auto& worst = worstMs[std::string (setting.name) + ": " + wild.name];
                    worst = std::max (worst, lastDifferent < 0 ? 0.0 : (lastDifferent + 1 - normalAgain) / rate * 1000.0);
                }
        }

    for (const auto& [name, ms] : worstMs)
        std::printf ("[ recovery ] %s: differs for at most %.1f ms after the input is back to normal\n", name.c_str(), ms);
}
