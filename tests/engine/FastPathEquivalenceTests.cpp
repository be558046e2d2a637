// Every fast path of the engine against the plain path (runPlainPath), bit
// for bit: the output, the display points and the hit events. Each path runs
// alone (with the ones it builds on), then all of them together, for every
// setting below at 44.1, 48 and 96 kHz and in blocks of 1, 7, 32, 33, 512 and
// 4096 samples. Parameter changes land inside blocks of some sizes and on
// block edges of others.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace engine_test;

namespace
{
using Engine = KorvaneAudioProcessor;
using HitEvent = Engine::HitEvent;

// A parameter change (a plain value, or a normalised one for the ends of a
// range) made before the block that holds the sample at `atSeconds`.
struct Change
{
    const char* id;
    float value;
    // When true, value goes to the host interface as it stands: 0 is the bottom of the range and 1
    // the top, whatever plain values those are.
    bool normalised = false;
    // Zero or less means before the first block. Later times are truncated to a sample index at
    // the render's rate.
    double atSeconds = 0.0;
};

struct Setting
{
    const char* name;
    // Applied in table order within one block, so a later entry for the same id replaces an
    // earlier one.
    std::vector<Change> changes;
    int mainChannels = 2;
    // 0 leaves the key bus disabled; otherwise the key's channels come after the main ones in the
    // buffer.
    int keyChannels = 0;
    bool bypassedCall = false;
};

struct Render
{
    Signal output;
    std::vector<Engine::UiPoint> points;
    std::vector<HitEvent> hits;
};

// Each call builds its own processor, so no state carries over from one variant to the next. A
// fastPaths of 0 gives the plain path.
Render render (const Setting& setting, double rate, int blockSize, unsigned fastPaths)
{
    // No parameters are passed here, so the engine is prepared at its defaults and every change
    // below reaches an engine that is already prepared.
    auto proc = makePreparedWithKey (rate, setting.mainChannels, setting.keyChannels);
    KorvaneProcessorProbe::useFastPaths (*proc, fastPaths);

    auto apply = [&proc] (const Change& c)
    {
        auto* param = proc->valueTreeState.getParameter (c.id);
        param->setValueNotifyingHost (c.normalised ? c.value : param->convertTo0to1 (c.value));
    };
    // This loop takes the changes at zero or earlier and the block loop those above zero, so no
    // change is applied twice.
    for (const auto& c : setting.changes)
        if (c.atSeconds <= 0.0)
            apply (c);

    // The key, when there is one, is a second drum track of its own.
    auto input = mixedDrumSignal (rate, setting.mainChannels);
    if (setting.keyChannels > 0)
    {
        // The six key hits start at 0.2, 0.65, 1.1, 1.55, 2.0 and 2.45 s. Those at 1.55 and 2.0 s
        // fall in the main signal's digital silence (1.5 to 2.05 s), so an external key can be
        // active while the main input is all zeros.
        auto key = noise (setting.keyChannels, (int) input[0].size(), 0.002f, 7);
        for (int i = 0; i < 6; ++i)
            addSnare (key, (int) ((0.2 + 0.45 * i) * rate), 0.6f, rate, 40 + i);
        input.insert (input.end(), key.begin(), key.end());
    }

    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Render result;
    result.output.assign ((size_t) setting.mainChannels, std::vector<float> ((size_t) length));
    HitEvent hits[16];

    const auto drainHits = [&]
    {
        // Pulls until the queue reports nothing left, so more than 16 waiting events still arrive
        // complete and in order.
        for (int n; (n = proc->pullHitEvents (hits, 16)) > 0;)
            result.hits.insert (result.hits.end(), hits, hits + n);
    };

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, length - start);
        // The half-open range gives each time exactly one block. At 48 kHz, 1.2513 s becomes
        // sample 60062; in blocks of 512 the change is made before the block starting at 59904, in
        // blocks of 1 right at 60062.
        for (const auto& c : setting.changes)
            if (const auto at = (int) (c.atSeconds * rate); c.atSeconds > 0.0 && at >= start && at < start + n)
                apply (c);

        // The last block may be shorter, and the buffer must report that length to the engine. Old
        // contents need not be kept, as every channel is overwritten next.
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (buffer.getWritePointer (ch), input[(size_t) ch].data() + start, sizeof (float) * (size_t) n);

        if (setting.bypassedCall)
            proc->processBlockBypassed (buffer, midi);
        else
            proc->processBlock (buffer, midi);

        // Only the main channels are kept; the key's channels are input and take no part in the
        // comparison.
        for (int ch = 0; ch < setting.mainChannels; ++ch)
            std::memcpy (result.output[(size_t) ch].data() + start, buffer.getReadPointer (ch), sizeof (float) * (size_t) n);

        const auto points = pullAllUiPoints (*proc);
        result.points.insert (result.points.end(), points.begin(), points.end());
        drainHits();
    }

    // Must come before the last drain, so that events this call hands over are compared too.
    proc->finishPendingHits();
    drainHits();
    return result;
}

// Where two renders part, or an empty text when they agree bit for bit.
std::string firstDifference (const Render& plain, const Render& fast)
{
    std::ostringstream where;
    // Comparing bits rather than values matters here: the input holds a NaN, which never equals
    // itself, and 0.0 equals -0.0 although their bits differ. Both renders must come from the same
    // setting and rate, since the loops index the fast output by the plain one's sizes.
    for (size_t ch = 0; ch < plain.output.size(); ++ch)
        for (size_t i = 0; i < plain.output[ch].size(); ++i)
            if (bits (plain.output[ch][i]) != bits (fast.output[ch][i]))
            {
                where << "output, channel " << ch << ", sample " << i << ": " << fast.output[ch][i] << " where the plain path gives "
                      << plain.output[ch][i];
                return where.str();
            }

    // The counts are checked first, so the loop below cannot read past the shorter list.
    if (plain.points.size() != fast.points.size())
        return "display points: " + std::to_string (fast.points.size()) + " against " + std::to_string (plain.points.size());
    for (size_t i = 0; i < plain.points.size(); ++i)
    {
        const auto& a = plain.points[i];
        const auto& b = fast.points[i];
        if (bits (a.level) != bits (b.level) || bits (a.gain) != bits (b.gain) || a.hit != b.hit)
            return "display point " + std::to_string (i);
    }

    if (plain.hits.size() != fast.hits.size())
        return "hit events: " + std::to_string (fast.hits.size()) + " against " + std::to_string (plain.hits.size());
    for (size_t i = 0; i < plain.hits.size(); ++i)
    {
        const auto& a = plain.hits[i];
        const auto& b = fast.hits[i];
        if (a.onsetSample != b.onsetSample || bits (a.detectorLevel) != bits (b.detectorLevel) || bits (a.peak) != bits (b.peak))
            return "hit event " + std::to_string (i);
    }
    return {};
}

// Each fast path with the ones it builds on, then all of them.
struct Variant
{
    const char* name;
    unsigned paths;
};

std::vector<Variant> variants()
{
    using Paths = KorvaneProcessorProbe;
    // The two shelf variants each add their own bit to this pair and leave out the other's, so a
    // failure points to one of them.
    constexpr auto paired = Paths::pairedDetector, passes = Paths::gatePasses;
    return {
        { "silencePath", Paths::silencePath },
        { "pairedDetector", paired },
        { "gatePasses", passes },
        { "detectorBesideShelf", paired | passes | Paths::detectorBesideShelf },
        { "shelfInDetector", paired | passes | Paths::shelfInDetector },
        { "all", Paths::allFastPaths },
    };
}

const std::vector<Setting>& settings()
{
    // Some times meet a block edge at one size and not at another: 2.1 s at 48 kHz is sample
    // 100800, an edge for blocks of 7 and 32 but inside a block of 33 or 512.
    static const std::vector<Setting> table = {
        { "defaults", {} },
        { "tail-side-only-release-200", { { "tail", 1.0f }, { "target", 1.0f }, { "release", 200.0f } } },
        { "listen", { { "target", 1.0f }, { "listen", 1.0f } } },
        { "bypass-midway", { { "bypass", 1.0f, false, 1.2513 }, { "bypass", 0.0f, false, 2.2917 } } },
        { "bypassed-call", {}, 2, 0, true },
        { "settings-low-ends",
          { { "threshold", 0.0f, true }, { "open", 0.0f, true }, { "hpf", 0.0f, true }, { "sensitivity", 0.0f, true },
            { "depth", 0.0f, true }, { "retrigger", 0.0f, true }, { "release", 0.0f, true }, { "output", 0.0f, true } } },
        { "settings-high-ends",
          { { "threshold", 1.0f, true }, { "open", 1.0f, true }, { "hpf", 1.0f, true }, { "sensitivity", 1.0f, true },
            { "depth", 1.0f, true }, { "retrigger", 1.0f, true }, { "release", 1.0f, true }, { "output", 1.0f, true },
            { "tail", 1.0f } } },
        { "demo-settings", { { "threshold", -26.0f }, { "hpf", 250.0f }, { "open", 110.0f }, { "release", 60.0f }, { "tail", 1.0f } } },
        { "automation-inside-blocks",
          { { "threshold", -40.0f, false, 0.8334 }, { "depth", 40.0f, false, 1.0417 }, { "output", 6.0f, false, 1.4583 },
            { "hpf", 600.0f, false, 2.0833 }, { "tail", 1.0f, false, 2.1 }, { "release", 150.0f, false, 2.2 },
            { "target", 1.0f, false, 2.5001 } } },
        { "side-then-stereo-tail", { { "tail", 1.0f }, { "release", 200.0f }, { "target", 1.0f }, { "target", 0.0f, false, 0.2501 } } },
        { "low-pass-in-the-detector", { { "lpf", 2000.0f }, { "tail", 1.0f } } },
        { "key-listen", { { "keylisten", 1.0f } } },
        { "external-key", { { "key", 1.0f }, { "tail", 1.0f }, { "target", 1.0f } }, 2, 2 },
        { "mono", {}, 1 },
        { "mono-tail", { { "tail", 1.0f }, { "depth", 60.0f } }, 1 },
        { "live", { { "live", 1.0f } } },
        { "live-switched-midway", { { "tail", 1.0f }, { "live", 1.0f, false, 0.5417 }, { "live", 0.0f, false, 2.3 } } },
    };
    return table;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Setting's namespace;
// without it, failures would print the parameter as raw bytes.
void PrintTo (const Setting& setting, std::ostream* out) { *out << setting.name; }

class FastPathEquivalence : public ::testing::TestWithParam<Setting>
{
};

TEST_P (FastPathEquivalence, EveryFastPathGivesThePlainPathsBits)
{
    const auto& setting = GetParam();
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto blockSize : { 1, 7, 32, 33, 512, 4096 })
        {
            // The reference is rendered anew for each block size, because a change takes effect at
            // the start of its block and so at a different sample for each size.
            const auto plain = render (setting, rate, blockSize, 0u);
            // Without this, two empty lists of points would count as agreement.
            ASSERT_FALSE (plain.points.empty());

            for (const auto& variant : variants())
            {
                const auto difference = firstDifference (plain, render (setting, rate, blockSize, variant.paths));
                // An expectation rather than an assertion, so the remaining variants still run and
                // are reported after one differs.
                EXPECT_TRUE (difference.empty()) << variant.name << " at " << rate << " Hz in blocks of " << blockSize << ": "
                                                 << difference;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Settings, FastPathEquivalence, ::testing::ValuesIn (settings()),
                          [] (const ::testing::TestParamInfo<Setting>& info)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, and they must be unique, so two settings may not differ
                              // merely by a dash against an underscore.
                              std::string name = info.param.name;
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });
} // namespace
