// The output and the display points of the gate, bit for bit, against the
// hashes that release 1.1.1 produced (renders.txt). A row covers one setting,
// block size, rate and layout; the signal mixes hits at several levels, bleed
// below the threshold, stereo side content, a stretch of digital silence and
// a few non-finite samples.
//
// To record the table for a new release (never to make a failing row pass):
//   KORVANE_WRITE_REFERENCE_RENDERS=1 korvane_reference_tests
// prints the rows; paste them into renders.txt.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

using namespace engine_test;

namespace
{
// A parameter change, either as a plain value or as a normalised one (for the
// ends of a range), applied before the block that holds `atSample`.
struct Change
{
    const char* id;
    float value;
    bool normalised = false;
    int atSample = 0;
};

struct Row
{
    const char* name;
    double rate;
    int blockSize;
    int channels;
    std::vector<Change> changes;
    bool bypassedCall = false;
};

// FNV-1a over 32-bit words: stable, and any changed bit changes it.
struct Hash
{
    uint64_t value = 1469598103934665603ull;

    void add (uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
        {
            value ^= (word >> (8 * i)) & 0xffu;
            value *= 1099511628211ull;
        }
    }
};

std::string renderHashes (const Row& row)
{
    auto proc = std::make_unique<KorvaneAudioProcessor>();
    if (row.channels == 1)
        proc->setPlayConfigDetails (1, 1, row.rate, row.blockSize);

    auto apply = [&proc] (const Change& c)
    {
        auto* param = proc->valueTreeState.getParameter (c.id);
        param->setValueNotifyingHost (c.normalised ? c.value : param->convertTo0to1 (c.value));
    };
    for (const auto& c : row.changes)
        if (c.atSample == 0)
            apply (c);
    proc->prepareToPlay (row.rate, row.blockSize);

    const auto input = mixedDrumSignal (row.rate, row.channels);
    const auto length = static_cast<int> (input[0].size());
    juce::AudioBuffer<float> buffer (row.channels, row.blockSize);
    juce::MidiBuffer midi;
    Signal output (input.size(), std::vector<float> (input[0].size()));
    Hash audio, points;
    KorvaneAudioProcessor::UiPoint pulled[KorvaneAudioProcessor::uiFifoCapacity];

    for (int start = 0; start < length; start += row.blockSize)
    {
        const auto n = juce::jmin (row.blockSize, length - start);
        for (const auto& c : row.changes)
            if (c.atSample > 0 && c.atSample >= start && c.atSample < start + n)
                apply (c);

        buffer.setSize (row.channels, n, false, false, true);
        for (int ch = 0; ch < row.channels; ++ch)
            std::memcpy (buffer.getWritePointer (ch), input[(size_t) ch].data() + start, sizeof (float) * (size_t) n);

        if (row.bypassedCall)
            proc->processBlockBypassed (buffer, midi);
        else
            proc->processBlock (buffer, midi);

        for (int ch = 0; ch < row.channels; ++ch)
            std::memcpy (output[(size_t) ch].data() + start, buffer.getReadPointer (ch), sizeof (float) * (size_t) n);

        const auto got = proc->pullUiPoints (pulled, KorvaneAudioProcessor::uiFifoCapacity);
        for (int i = 0; i < got; ++i)
        {
            points.add (bits (pulled[i].level));
            points.add (bits (pulled[i].gain));
            points.add (pulled[i].hit ? 1u : 0u);
        }
    }

    // Channel by channel, so rows that differ only in block size hash alike
    // when the engine is block-size invariant.
    for (const auto& channel : output)
        for (auto x : channel)
            audio.add (bits (x));

    char text[64];
    std::snprintf (text, sizeof text, "%016llx %016llx", (unsigned long long) audio.value, (unsigned long long) points.value);
    return text;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        { "defaults", 48000.0, 512, 2, {} },
        { "tail-side-only-release-200", 48000.0, 512, 2, { { "tail", 1.0f }, { "target", 1.0f }, { "release", 200.0f } } },
        { "listen", 48000.0, 512, 2, { { "target", 1.0f }, { "listen", 1.0f } } },
        { "bypass-midway", 48000.0, 512, 2, { { "bypass", 1.0f, false, 60000 }, { "bypass", 0.0f, false, 110000 } } },
        { "bypassed-call", 48000.0, 512, 2, {}, true },
        { "settings-low-ends", 48000.0, 512, 2,
          { { "threshold", 0.0f, true }, { "open", 0.0f, true }, { "hpf", 0.0f, true }, { "sensitivity", 0.0f, true },
            { "depth", 0.0f, true }, { "retrigger", 0.0f, true }, { "release", 0.0f, true }, { "output", 0.0f, true } } },
        { "settings-high-ends", 48000.0, 512, 2,
          { { "threshold", 1.0f, true }, { "open", 1.0f, true }, { "hpf", 1.0f, true }, { "sensitivity", 1.0f, true },
            { "depth", 1.0f, true }, { "retrigger", 1.0f, true }, { "release", 1.0f, true }, { "output", 1.0f, true },
            { "tail", 1.0f } } },
        { "demo-settings", 48000.0, 512, 2,
          { { "threshold", -26.0f }, { "hpf", 250.0f }, { "open", 110.0f }, { "release", 60.0f }, { "tail", 1.0f } } },
        { "automation-midway", 48000.0, 512, 2,
          { { "threshold", -40.0f, false, 40000 }, { "depth", 40.0f, false, 50000 }, { "output", 6.0f, false, 70000 },
            { "hpf", 600.0f, false, 100000 }, { "target", 1.0f, false, 120000 } } },
        // Back to both channels after the side alone: the right channel's
        // shelf goes on from where the stereo gate left it.
        { "side-then-stereo-tail", 48000.0, 512, 2,
          { { "tail", 1.0f }, { "release", 200.0f }, { "target", 1.0f }, { "target", 0.0f, false, 12000 } } },
        { "stereo-side-stereo", 44100.0, 32, 2,
          { { "tail", 1.0f }, { "target", 1.0f, false, 17640 }, { "target", 0.0f, false, 33075 } } },
        { "block-1", 48000.0, 1, 2, {} },
        { "block-7", 48000.0, 7, 2, {} },
        { "block-32", 48000.0, 32, 2, { { "tail", 1.0f }, { "target", 1.0f } } },
        { "block-4096", 48000.0, 4096, 2, {} },
        { "rate-44100", 44100.0, 512, 2, {} },
        { "rate-96000", 96000.0, 512, 2, { { "tail", 1.0f }, { "release", 200.0f } } },
        { "mono", 48000.0, 512, 1, {} },
        { "mono-tail", 44100.0, 64, 1, { { "tail", 1.0f }, { "depth", 60.0f } } },
    };
    return table;
}

std::map<std::string, std::string> recorded()
{
    std::map<std::string, std::string> result;
    std::ifstream file (KORVANE_REFERENCE_RENDERS);
    std::string line;
    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string name, audio, points;
        if (fields >> name >> audio >> points)
            result[name] = audio + " " + points;
    }
    return result;
}

class ReferenceRender : public ::testing::TestWithParam<Row>
{
};
} // namespace

TEST_P (ReferenceRender, MatchesTheRecordedRelease)
{
    const auto& row = GetParam();
    const auto got = renderHashes (row);

    if (std::getenv ("KORVANE_WRITE_REFERENCE_RENDERS") != nullptr)
        std::printf ("%s %s\n", row.name, got.c_str());

    const auto table = recorded();
    const auto expected = table.find (row.name);
    ASSERT_TRUE (expected != table.end()) << "no recorded row for " << row.name << " in " << KORVANE_REFERENCE_RENDERS;
    EXPECT_EQ (got, expected->second) << "output hash, then display-point hash";
}

INSTANTIATE_TEST_SUITE_P (Rows, ReferenceRender, ::testing::ValuesIn (rows()),
                          [] (const auto& info)
                          {
                              std::string name = info.param.name;
                              for (auto& c : name)
                                  if (c == '-')
                                      c = '_';
                              return name;
                          });
