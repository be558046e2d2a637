#pragma once

// Shared fixtures of the engine tests: a read-only view of the engine's
// members, parameter setting by plain value, block-wise rendering and the
// synthetic signals the golden tests are built from.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

struct KorvaneProcessorProbe
{
    explicit KorvaneProcessorProbe (const KorvaneAudioProcessor& p) : proc (p) {}

    int gateState() const { return proc.gateState; }
    float gateGain() const { return proc.gateGain; }
    float tailGain() const { return proc.tailGain; }
    float triggerEnvelope() const { return proc.triggerEnvelope; }
    int attackSamples() const { return proc.attackSamples; }
    int releaseSamples() const { return proc.releaseSamples; }
    int tailReleaseSamples() const { return proc.tailReleaseSamples; }
    int prerollSamples() const { return proc.prerollSamples; }
    int lookaheadSamples() const { return proc.lookaheadSamples; }
    int historyLength() const { return proc.historyLength; }
    int samplesPerSegment() const { return proc.samplesPerSegment; }
    int samplesPerUiPoint() const { return proc.samplesPerUiPoint; }
    int peakWindowSegments() const { return proc.peakWindowSegments; }
    int retriggerCounter() const { return proc.retriggerCounter; }
    int64_t sampleCounter() const { return proc.sampleCounter; }
    int delayIndex() const { return proc.delayIndex; }
    int uiSampleCounter() const { return proc.uiSampleCounter; }
    float outputGain() const { return proc.outputGain; }
    float bypassMix() const { return proc.bypassMix; }
    float bypassStep() const { return proc.bypassStep; }
    float lastHpf() const { return proc.lastHpf; }
    const float* triggerCoefficients() const { return proc.triggerFilter.coefficients->getRawCoefficients(); }
    const float* displayCoefficients() const { return proc.displayFilter.coefficients->getRawCoefficients(); }

    // Blocks the silence path has taken so far.
    int64_t silentBlocks() const { return proc.silentBlocks; }

    // The engine's fast paths, and switching them: all clear is the plain
    // path that each of them is held to.
    static constexpr unsigned silencePath = KorvaneAudioProcessor::silencePath;
    static constexpr unsigned pairedDetector = KorvaneAudioProcessor::pairedDetector;
    static constexpr unsigned gatePasses = KorvaneAudioProcessor::gatePasses;
    static constexpr unsigned detectorBesideShelf = KorvaneAudioProcessor::detectorBesideShelf;
    static constexpr unsigned shelfInDetector = KorvaneAudioProcessor::shelfInDetector;
    static constexpr unsigned allFastPaths = KorvaneAudioProcessor::allFastPaths;
    static void useFastPaths (KorvaneAudioProcessor& p, unsigned paths) { p.fastPaths = paths; }
    static void allowSilencePath (KorvaneAudioProcessor& p, bool allowed) { allow (p, silencePath, allowed); }
    static void allowPairedDetector (KorvaneAudioProcessor& p, bool allowed) { allow (p, pairedDetector, allowed); }
    static void allow (KorvaneAudioProcessor& p, unsigned path, bool on) { p.fastPaths = on ? (p.fastPaths | path) : (p.fastPaths & ~path); }

    const KorvaneAudioProcessor& proc;
};

namespace engine_test
{
    // Sets a parameter to a plain value the way a host or the editor does.
    inline void setParam (KorvaneAudioProcessor& proc, const char* id, float plainValue)
    {
        auto* param = proc.valueTreeState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    }

    // The plain value the engine reads, after the parameter's own snapping.
    inline float rawParam (KorvaneAudioProcessor& proc, const char* id)
    {
        return proc.valueTreeState.getRawParameterValue (id)->load();
    }

    using Params = std::initializer_list<std::pair<const char*, float>>;

    inline std::unique_ptr<KorvaneAudioProcessor> makePrepared (double rate, Params params = {}, int channels = 2)
    {
        auto proc = std::make_unique<KorvaneAudioProcessor>();
        if (channels == 1)
            proc->setPlayConfigDetails (1, 1, rate, 4096);
        for (const auto& [id, value] : params)
            setParam (*proc, id, value);
        proc->prepareToPlay (rate, 4096);
        return proc;
    }

    // A prepared processor whose key bus carries `keyChannels` channels (0: disabled).
    inline std::unique_ptr<KorvaneAudioProcessor> makePreparedWithKey (double rate, int mainChannels, int keyChannels,
                                                                      Params params = {})
    {
        auto proc = std::make_unique<KorvaneAudioProcessor>();
        auto layout = proc->getBusesLayout();
        const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.getReference (0) = main;
        layout.outputBuses.getReference (0) = main;
        layout.inputBuses.getReference (1) = keyChannels == 0 ? juce::AudioChannelSet::disabled()
                                             : keyChannels == 1 ? juce::AudioChannelSet::mono()
                                                                : juce::AudioChannelSet::stereo();
        EXPECT_TRUE (proc->setBusesLayout (layout));
        for (const auto& [id, value] : params)
            setParam (*proc, id, value);
        proc->prepareToPlay (rate, 4096);
        return proc;
    }

    // Every display point waiting in the feed, oldest first.
    inline std::vector<KorvaneAudioProcessor::UiPoint> pullAllUiPoints (KorvaneAudioProcessor& proc)
    {
        std::vector<KorvaneAudioProcessor::UiPoint> all;
        KorvaneAudioProcessor::UiPoint chunk[32];
        for (int n; (n = proc.pullUiPoints (chunk, 32)) > 0;)
            all.insert (all.end(), chunk, chunk + n);
        return all;
    }

    // One signal per channel, equal lengths.
    using Signal = std::vector<std::vector<float>>;

    // Processes `input` in blocks of `blockSize` (the last may be shorter) and
    // returns the output. `afterBlock` runs after every block with the block's
    // first sample; with blocks of 1 it sees the engine after every sample.
    inline Signal render (KorvaneAudioProcessor& proc, const Signal& input, int blockSize,
                          const std::function<void (int)>& afterBlock = {}, bool bypassedCall = false)
    {
        const auto channels = static_cast<int> (input.size());
        const auto length = static_cast<int> (input[0].size());

        Signal output (input.size(), std::vector<float> (input[0].size()));
        juce::AudioBuffer<float> buffer (channels, juce::jmax (1, blockSize));
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, length - start);
            buffer.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy (buffer.getWritePointer (ch), input[(size_t) ch].data() + start, sizeof (float) * (size_t) n);

            if (bypassedCall)
                proc.processBlockBypassed (buffer, midi);
            else
                proc.processBlock (buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                std::memcpy (output[(size_t) ch].data() + start, buffer.getReadPointer (ch), sizeof (float) * (size_t) n);

            if (afterBlock)
                afterBlock (start);
        }
        return output;
    }

    inline void processEmptyBlock (KorvaneAudioProcessor& proc, int channels = 2)
    {
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        proc.processBlock (empty, midi);
    }

    inline Signal silence (int channels, int length)
    {
        return Signal ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    }

    inline Signal noise (int channels, int length, float amplitude, int64_t seed)
    {
        juce::Random random (seed);
        auto s = silence (channels, length);
        for (auto& channel : s)
            for (auto& x : channel)
                x = amplitude * (2.0f * random.nextFloat() - 1.0f);
        return s;
    }

    // A snare-like hit: exponentially decaying noise with a short body tone.
    inline void addSnare (Signal& s, int at, float peak, double rate, int64_t seed)
    {
        juce::Random random (seed);
        const auto length = static_cast<int> (0.25 * rate);
        for (int i = 0; i < length && at + i < (int) s[0].size(); ++i)
        {
            const auto t = static_cast<double> (i) / rate;
            const auto body = std::sin (juce::MathConstants<double>::twoPi * 190.0 * t) * std::exp (-t / 0.04);
            const auto rattle = (2.0 * random.nextDouble() - 1.0) * std::exp (-t / 0.06);
            for (auto& channel : s)
                channel[(size_t) (at + i)] += peak * static_cast<float> (0.5 * body + 0.5 * rattle);
        }
    }

    // An alternating-sign (Nyquist) signal whose amplitude follows `levelDb`
    // per sample: the detector's high-pass passes it at almost exactly unity,
    // so the trigger envelope follows the level sample by sample.
    inline void addAlternating (Signal& s, int at, const std::vector<float>& levelDb)
    {
        for (size_t i = 0; i < levelDb.size(); ++i)
        {
            const auto amp = std::pow (10.0f, 0.05f * levelDb[i]);
            const auto sign = ((size_t) at + i) % 2 == 0 ? 1.0f : -1.0f;
            for (auto& channel : s)
                channel[(size_t) at + i] += sign * amp;
        }
    }

    inline void addSine (Signal& s, int at, int length, float amplitude, double freq, double rate, int channel = -1)
    {
        for (int i = 0; i < length && at + i < (int) s[0].size(); ++i)
        {
            const auto x = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * freq * i / rate));
            for (int ch = 0; ch < (int) s.size(); ++ch)
                if (channel < 0 || channel == ch)
                    s[(size_t) ch][(size_t) (at + i)] += x;
        }
    }

    // Time to samples: float product, halves away from zero.
    inline int nearest (float x) { return static_cast<int> (std::lround (x)); }

    inline uint32_t bits (float x)
    {
        uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    // A render with every display point, the display drained after every
    // block so that no point is dropped however long the track.
    struct RunWithPoints
    {
        Signal output;
        std::vector<KorvaneAudioProcessor::UiPoint> points;
        int64_t silentBlocks = 0;
    };

    // The key's channels, if any, follow the main ones in `input`; `setUp`
    // may switch the engine's paths before the first block.
    inline RunWithPoints renderWithPoints (const Signal& input, double rate, Params params, int blockSize,
                                           int keyChannels, const std::function<void (KorvaneAudioProcessor&)>& setUp)
    {
        const auto channels = static_cast<int> (input.size());
        auto proc = makePreparedWithKey (rate, channels - keyChannels, keyChannels, params);
        setUp (*proc);

        RunWithPoints run;
        run.output = render (*proc, input, blockSize, [&] (int)
        {
            const auto points = pullAllUiPoints (*proc);
            run.points.insert (run.points.end(), points.begin(), points.end());
        });
        run.silentBlocks = KorvaneProcessorProbe (*proc).silentBlocks();
        return run;
    }

    // Three seconds that take the engine through its states: hits at several
    // levels, bleed below the threshold, stereo side content, a stretch of
    // digital silence long enough for everything to come to rest, and a few
    // non-finite samples.
    inline Signal mixedDrumSignal (double rate, int channels)
    {
        const auto length = static_cast<int> (3.0 * rate);
        auto s = noise (channels, length, 0.001f, 11);

        const struct { double at; float peak; } hits[] = {
            { 0.10, 0.8f }, { 0.35, 0.12f }, { 0.52, 0.5f }, { 0.60, 0.5f }, { 0.95, 0.05f }, { 1.10, 0.9f },
            { 2.10, 0.7f }, { 2.30, 0.2f }, { 2.62, 1.5f },
        };
        auto seed = 100;
        for (const auto& hit : hits)
            addSnare (s, static_cast<int> (hit.at * rate), hit.peak, rate, seed++);

        // Kick-like low tone under the detector's high-pass, and side content.
        addSine (s, static_cast<int> (0.75 * rate), static_cast<int> (0.2 * rate), 0.3f, 55.0, rate);
        if (channels == 2)
            addSine (s, static_cast<int> (1.4 * rate), static_cast<int> (0.3 * rate), 0.2f, 900.0, rate, 1);

        // Digital silence long enough for every state to come to rest.
        for (auto& channel : s)
            std::fill (channel.begin() + static_cast<int> (1.5 * rate), channel.begin() + static_cast<int> (2.05 * rate), 0.0f);

        // A few non-finite samples inside a hit.
        const auto bad = static_cast<size_t> (2.1 * rate) + 37;
        s[0][bad] = std::numeric_limits<float>::quiet_NaN();
        s[(size_t) channels - 1][bad + 5] = std::numeric_limits<float>::infinity();
        return s;
    }

    inline void expectSameBits (const Signal& a, const Signal& b)
    {
        for (size_t ch = 0; ch < a.size(); ++ch)
            for (size_t n = 0; n < a[ch].size(); ++n)
                if (bits (a[ch][n]) != bits (b[ch][n]))
                    FAIL() << "channel " << ch << ", sample " << n << ": " << a[ch][n] << " against " << b[ch][n];
    }

    inline void expectSamePoints (const std::vector<KorvaneAudioProcessor::UiPoint>& a,
                                  const std::vector<KorvaneAudioProcessor::UiPoint>& b)
    {
        ASSERT_EQ (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (bits (a[i].level) != bits (b[i].level) || bits (a[i].gain) != bits (b[i].gain) || a[i].hit != b[i].hit)
                FAIL() << "point " << i;
    }
}
