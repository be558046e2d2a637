// The detection section's key input, its low-pass band and key listen: what
// the detector hears decides when the gate opens, the audio path stays on the
// main input, and without a key the gate keeps working on the main input.

#include "EngineTestSupport.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

using namespace engine_test;
namespace param = korvane::param;

namespace
{
    constexpr double rate = 48000.0;

    // A processor whose key bus carries `keyChannels` channels (0: disabled).
    std::unique_ptr<KorvaneAudioProcessor> makeKeyed (int keyChannels, Params params = {}, int mainChannels = 2)
    {
        return makePreparedWithKey (rate, mainChannels, keyChannels, params);
    }

    struct Run
    {
        Signal output;
        std::vector<float> gain;  // gate gain after each sample
    };

    // Runs main and key together in blocks the way a host lays them out: the
    // key's channels after the main input's. An empty key gives a buffer with
    // the main channels only.
    Run runKeyed (KorvaneAudioProcessor& proc, const Signal& main, const Signal& key, int blockSize,
                  const std::function<void (int)>& beforeBlock = {})
    {
        const auto mainChannels = (int) main.size();
        const auto length = (int) main[0].size();
        KorvaneProcessorProbe probe (proc);
        Run run { silence (mainChannels, length), {} };
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += blockSize)
        {
            if (beforeBlock)
                beforeBlock (start);
            const auto keyChannels = proc.getBusCount (true) > 1 && ! key.empty() ? proc.getChannelCountOfBus (true, 1) : 0;
            const auto n = juce::jmin (blockSize, length - start);
            juce::AudioBuffer<float> buffer (mainChannels + keyChannels, n);
            for (int ch = 0; ch < mainChannels; ++ch)
                buffer.copyFrom (ch, 0, main[(size_t) ch].data() + start, n);
            for (int ch = 0; ch < keyChannels; ++ch)
                buffer.copyFrom (mainChannels + ch, 0, key[(size_t) juce::jmin (ch, (int) key.size() - 1)].data() + start, n);

            proc.processBlock (buffer, midi);

            for (int ch = 0; ch < mainChannels; ++ch)
                std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, run.output[(size_t) ch].begin() + start);
            if (blockSize == 1)
                run.gain.push_back (probe.gateGain());
        }
        return run;
    }

    // Snare strokes at the given times over a faint noise floor.
    Signal strokes (int channels, int length, std::initializer_list<int> at, float peak, int64_t seed)
    {
        auto s = noise (channels, length, 0.001f, seed);
        for (auto n : at)
            addSnare (s, n, peak, rate, seed + n);
        return s;
    }

    // A steady tone well under the threshold: it never opens the gate itself,
    // and the output shows the gate's gain on it.
    Signal quietTone (int channels, int length)
    {
        auto s = silence (channels, length);
        addSine (s, 0, length, 0.01f, 220.0, rate);
        return s;
    }

    float peakBetween (const Signal& s, int from, int to)
    {
        float peak = 0.0f;
        for (const auto& ch : s)
            for (int i = juce::jmax (0, from); i < juce::jmin (to, (int) ch.size()); ++i)
                peak = juce::jmax (peak, std::abs (ch[(size_t) i]));
        return peak;
    }

    constexpr int length = 24000;
    const std::initializer_list<int> keyStrokes { 3000, 15000 };
}

// The key goes through the detector exactly as the main input would: the gate
// opens on the same samples, aligned to the main audio through the look-ahead.
TEST (KeyInput, TheKeyOpensTheGateWhereTheSameSignalOnTheMainInputWould)
{
    const auto hits = strokes (2, length, keyStrokes, 0.8f, 11);
    const auto tone = quietTone (2, length);

    struct Row { const char* name; int keyChannels; Signal key; Params params; };
    auto leftOnly = hits;
    std::fill (leftOnly[1].begin(), leftOnly[1].end(), 0.0f);
    const Row rows[] = {
        { "stereo key", 2, hits, {} },
        { "mono key", 1, Signal { hits[0] }, {} },
        { "stereo key, one channel", 2, leftOnly, {} },
        { "stereo key, low-pass", 2, hits, { { param::lpf.id, 3000.0f }, { param::hpf.id, 150.0f } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto reference = makePrepared (rate, row.params);

        // The same detector input on the main bus: the mean of the key's channels.
        Signal asMain = silence (2, length);
        for (int i = 0; i < length; ++i)
        {
            float mean = 0.0f;
            for (const auto& ch : row.key)
                mean += ch[(size_t) i];
            mean /= (float) row.key.size();
            asMain[0][(size_t) i] = asMain[1][(size_t) i] = mean;
        }
        const auto expected = runKeyed (*reference, asMain, {}, 1).gain;

        auto keyed = makeKeyed (row.keyChannels, row.params);
        setParam (*keyed, param::key.id, 1.0f);
        const auto got = runKeyed (*keyed, tone, row.key, 1);

        ASSERT_EQ (got.gain.size(), expected.size());
        EXPECT_TRUE (got.gain == expected);
        EXPECT_GT (*std::max_element (got.gain.begin(), got.gain.end()), 0.99f) << "the key opened the gate";
        EXPECT_FALSE (keyed->isKeyMissing());
    }
}

// The key hears a sample no audio reaches as silence, as the main input does:
// a burst of them (which would overflow the detector's filters into NaN and
// keep the gate shut for good) leaves the gate as a key of zeros there would.
TEST (KeyInput, AWildKeySampleIsSilenceToTheDetector)
{
    const auto hits = strokes (2, length, keyStrokes, 0.8f, 11);
    const auto tone = quietTone (2, length);

    for (const auto wild : { 3.0e38f, -1.0e30f, std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (wild);
        auto wildKey = hits;
        auto zeroKey = hits;
        for (int i = 9000; i < 9064; ++i)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                wildKey[ch][(size_t) i] = (i % 2 == 0 ? wild : -wild);
                zeroKey[ch][(size_t) i] = 0.0f;
            }

        auto withWild = makeKeyed (2);
        auto withZeros = makeKeyed (2);
        setParam (*withWild, param::key.id, 1.0f);
        setParam (*withZeros, param::key.id, 1.0f);
        const auto got = runKeyed (*withWild, tone, wildKey, 1);
        const auto expected = runKeyed (*withZeros, tone, zeroKey, 1);

        EXPECT_TRUE (got.gain == expected.gain);
        EXPECT_GT (*std::max_element (got.gain.begin() + 15000, got.gain.end()), 0.99f) << "the stroke after the burst opened the gate";
    }
}

// The audio path stays on the main input: keyed from another signal, the
// output is the main input delayed by the look-ahead and gated.
TEST (KeyInput, TheAudioPathStaysOnTheMainInput)
{
    const auto key = strokes (2, length, keyStrokes, 0.8f, 11);
    const auto tone = quietTone (2, length);
    auto proc = makeKeyed (2, { { param::key.id, 1.0f }, { param::depth.id, 100.0f } });
    const auto run = runKeyed (*proc, tone, key, 1);
    const auto latency = proc->getLatencySamples();

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto delayed = i >= latency ? tone[(size_t) ch][(size_t) (i - latency)] : 0.0f;
            ASSERT_FLOAT_EQ (run.output[(size_t) ch][(size_t) i], delayed * run.gain[(size_t) i]) << i;
        }
}

// "Internal" ignores the key; "External" without a key bus falls back to the
// main input and says so; an enabled but silent key is a closed gate.
TEST (KeyInput, WithoutAKeyTheDetectorFallsBackAndAnEnabledSilentKeyKeepsTheGateShut)
{
    const auto main = strokes (2, length, { 6000, 18000 }, 0.8f, 5);
    const auto key = strokes (2, length, keyStrokes, 0.8f, 11);
    const auto silentKey = silence (2, length);

    auto internalRun = [&] { auto p = makePrepared (rate); return runKeyed (*p, main, {}, 1).gain; };
    const auto onMain = internalRun();

    struct Row { const char* name; int keyChannels; float keyChoice; const Signal* key; bool expectMissing; bool expectMainGate; bool expectShut; };
    const Row rows[] = {
        { "internal, key bus on", 2, 0.0f, &key, false, true, false },
        { "external, key bus off", 0, 1.0f, nullptr, true, true, false },
        { "external, silent key", 2, 1.0f, &silentKey, false, false, true },
        { "internal, mono main, key bus off", 0, 0.0f, nullptr, false, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto proc = makeKeyed (row.keyChannels, { { param::key.id, row.keyChoice } });
        const auto run = runKeyed (*proc, main, row.key != nullptr ? *row.key : Signal {}, 1);
        EXPECT_EQ (proc->isKeyMissing(), row.expectMissing);
        if (row.expectMainGate)
            EXPECT_TRUE (run.gain == onMain);
        if (row.expectShut)
            EXPECT_EQ (*std::max_element (run.gain.begin(), run.gain.end()), 0.0f);
    }

    // A mono Standalone or a host that leaves the key bus off: the processor's
    // buffer then holds fewer channels than a key would need.
    auto proc = makeKeyed (2, { { param::key.id, 1.0f } });
    juce::AudioBuffer<float> mainOnly (2, 64);
    mainOnly.clear();
    juce::MidiBuffer midi;
    proc->processBlock (mainOnly, midi);
    EXPECT_TRUE (proc->isKeyMissing());
}

// The host may switch the key bus off and on between blocks without a new
// prepare: the output never jumps, the main input takes over at once, and a
// key that comes back is heard from its first block.
TEST (KeyInput, TogglingTheKeyBusMidStreamLeavesNoClickAndNoStaleKey)
{
    constexpr int total = 4 * 24000;
    auto main = silence (2, total);
    addSine (main, 0, total, 0.2f, 180.0, rate);
    // Louder stretches of the same tone (whole periods, so they start and end
    // without a step), only while the key bus is off.
    for (auto at : { 30400, 40000 }) // in phase with the tone
        addSine (main, at, 4800, 0.5f, 180.0, rate);
    auto key = strokes (2, total, { 5000, 15000, 77000, 87000 }, 0.8f, 3);

    auto proc = makeKeyed (2, { { param::key.id, 1.0f }, { param::depth.id, 100.0f }, { param::threshold.id, -12.0f },
                                { param::sensitivity.id, 75.0f } });
    const auto run = runKeyed (*proc, main, key, 1, [&] (int start)
    {
        if (start == 24000)
            proc->getBus (true, 1)->enable (false);
        if (start == 72000)
            proc->getBus (true, 1)->enable (true);
    });

    float largestStep = 0.0f;
    for (const auto& ch : run.output)
        for (size_t i = 1; i < ch.size(); ++i)
            largestStep = juce::jmax (largestStep, std::abs (ch[i] - ch[i - 1]));
    // A 180 Hz sine of 0.7 moves at most 0.017 a sample, and the gate's
    // opening ramp (0.5 ms) adds at most 0.7 / 24 a sample.
    EXPECT_LT (largestStep, 0.06f);

    const auto openedNear = [&] (int at) { return *std::max_element (run.gain.begin() + at, run.gain.begin() + at + 2000) > 0.99f; };
    EXPECT_TRUE (openedNear (5000));   // keyed
    EXPECT_TRUE (openedNear (30400));  // fallen back to the main input's hits
    EXPECT_TRUE (openedNear (40000));
    EXPECT_TRUE (openedNear (77000));  // keyed again
    EXPECT_TRUE (proc->getBus (true, 1)->isEnabled());
    EXPECT_FALSE (proc->isKeyMissing());
}

// At "Off" the low-pass is out of the chain; below it, it narrows the detector
// so that a high band alone no longer opens the gate.
TEST (KeyInput, TheLowPassNarrowsTheDetectorAndIsOutOfTheChainAtOff)
{
    auto hiss = silence (2, length);
    addSine (hiss, 6000, 2400, 0.5f, 9000.0, rate); // a hi-hat-like burst high in the band
    auto body = silence (2, length);
    addSine (body, 6000, 2400, 0.5f, 200.0, rate);

    struct Row { const char* name; const Signal* input; float lpf; bool opens; };
    const Row rows[] = {
        { "high burst, off", &hiss, param::lpfOff, true },
        { "high burst, 2 kHz", &hiss, 2000.0f, false },
        { "low burst, 2 kHz", &body, 2000.0f, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A threshold above the low-pass's ringing when the burst sets in.
        auto proc = makePrepared (rate, { { param::lpf.id, row.lpf }, { param::threshold.id, -12.0f } });
        const auto run = runKeyed (*proc, *row.input, {}, 1);
        EXPECT_EQ (*std::max_element (run.gain.begin(), run.gain.end()) > 0.99f, row.opens);
    }

    // Set back to "Off" mid-stream, the section leaves the chain: after a
    // silent stretch with it on, the output is that of a processor that
    // never had it, bit for bit.
    const auto drums = strokes (2, length, { 2000, 9000, 17000 }, 0.6f, 9);
    const auto quiet = silence (2, 4800);
    auto plain = makePrepared (rate);
    runKeyed (*plain, quiet, {}, 512);
    const auto expected = runKeyed (*plain, drums, {}, 512).output;
    auto visited = makePrepared (rate, { { param::lpf.id, 1500.0f } });
    runKeyed (*visited, quiet, {}, 512);
    setParam (*visited, param::lpf.id, param::lpfOff);
    EXPECT_TRUE (runKeyed (*visited, drums, {}, 512).output == expected);
}

// Key listen replaces the output with what the detector hears, aligned with
// the look-ahead, and still goes through the bypass crossfade.
TEST (KeyInput, KeyListenPlaysTheDetectionSignal)
{
    auto main = noise (2, length, 0.3f, 1);
    auto key = silence (2, length);
    addSine (key, 0, length, 0.5f, 1000.0, rate);

    auto proc = makeKeyed (2, { { param::key.id, 1.0f }, { param::hpf.id, 20.0f }, { param::keylisten.id, 1.0f },
                                { param::output.id, 12.0f } });
    const auto run = runKeyed (*proc, main, key, 333);
    const auto latency = proc->getLatencySamples();

    // A 1 kHz tone passes a 20 Hz high-pass almost unchanged (under 2 degrees
    // of phase); the output gain does not touch it.
    for (int i = 4800; i < length; ++i)
    {
        const auto expected = key[0][(size_t) (i - latency)];
        ASSERT_NEAR (run.output[0][(size_t) i], expected, 0.03f) << i;
        ASSERT_EQ (run.output[1][(size_t) i], run.output[0][(size_t) i]) << i;
    }

    // Mono main, internal key: the detection signal of the main input itself.
    auto mono = makeKeyed (0, { { param::keylisten.id, 1.0f }, { param::hpf.id, 20.0f } }, 1);
    const auto monoRun = runKeyed (*mono, Signal { key[0] }, {}, 100);
    for (int i = 4800; i < length; ++i)
        ASSERT_NEAR (monoRun.output[0][(size_t) i], key[0][(size_t) (i - latency)], 0.03f) << i;

    // Bypassed, the output is the delayed main input, bit for bit.
    auto bypassed = makeKeyed (2, { { param::key.id, 1.0f }, { param::keylisten.id, 1.0f }, { param::bypass.id, 1.0f } });
    const auto bypassRun = runKeyed (*bypassed, main, key, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < length; ++i)
            ASSERT_EQ (bits (bypassRun.output[(size_t) ch][(size_t) i]), bits (main[(size_t) ch][(size_t) (i - latency)])) << i;
}

TEST (KeyInput, BlockSizeDoesNotChangeTheKeyedResult)
{
    const auto main = strokes (2, length, { 1000, 12000 }, 0.5f, 4);
    const auto key = strokes (2, length, keyStrokes, 0.8f, 11);
    const Params params { { param::key.id, 1.0f }, { param::lpf.id, 4000.0f }, { param::tail.id, 1.0f } };

    auto reference = makeKeyed (2, params);
    const auto expected = runKeyed (*reference, main, key, length).output;
    for (const auto blockSize : { 1, 7, 256, 257, 4096 })
    {
        SCOPED_TRACE (blockSize);
        auto proc = makeKeyed (2, params);
        EXPECT_TRUE (runKeyed (*proc, main, key, blockSize).output == expected);
    }
}

TEST (KeyInput, TheKeyBusIsOptionalMonoOrStereo)
{
    KorvaneAudioProcessor proc;
    ASSERT_EQ (proc.getBusCount (true), 2);
    EXPECT_EQ (proc.getBus (true, 1)->getName(), juce::String ("Key"));
    EXPECT_FALSE (proc.getBus (true, 1)->isEnabled()) << "off until the host routes a key";

    struct Row { juce::AudioChannelSet main, key; bool supported; };
    const Row rows[] = {
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), false },
    };
    for (const auto& row : rows)
    {
        auto layout = proc.getBusesLayout();
        layout.inputBuses.getReference (0) = row.main;
        layout.outputBuses.getReference (0) = row.main;
        layout.inputBuses.getReference (1) = row.key;
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), row.supported) << row.key.getDescription();
    }
}
