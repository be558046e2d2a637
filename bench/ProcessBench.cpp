// processBlock at 48 kHz in 512-frame blocks on a drum-like signal (a hit
// every 250 ms over a noise floor), with the floor of merely copying the same
// buffers in. Each iteration copies the next block of the signal into the
// buffer (the processing works in place) and, except for the floor, processes
// it. The counter "frame" is the time per frame.
//
//   build/release/bench/korvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "processor/PluginProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int signalSeconds = 8;

    // The same material for every case: snare-like decaying noise bursts with
    // a body tone, every 250 ms, over noise at about -50 dB.
    const std::vector<std::vector<float>>& drumSignal()
    {
        static const auto signal = []
        {
            const auto length = (int) rate * signalSeconds;
            std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) length));
            juce::Random random (1);
            for (int n = 0; n < length; ++n)
            {
                const auto t = (double) (n % (int) (0.25 * rate)) / rate;
                const auto body = std::sin (juce::MathConstants<double>::twoPi * 190.0 * t) * std::exp (-t / 0.04);
                const auto envelope = std::exp (-t / 0.06);
                for (auto& ch : s)
                    ch[(size_t) n] = (float) (0.003 * (2.0 * random.nextDouble() - 1.0)
                                              + 0.4 * body + 0.4 * envelope * (2.0 * random.nextDouble() - 1.0));
            }
            return s;
        }();
        return signal;
    }

    struct Source
    {
        explicit Source (int channels) : buffer (channels, blockSize) {}

        // Copies the next block of the signal into the buffer.
        void next()
        {
            const auto& s = drumSignal();
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                std::copy_n (s[(size_t) ch % 2].data() + position, blockSize, buffer.getWritePointer (ch));
            position += blockSize;
            if (position + blockSize > (int) s[0].size())
                position = 0;
        }

        juce::AudioBuffer<float> buffer;
        int position = 0;
    };

    void setParam (KorvaneAudioProcessor& proc, const char* id, float value)
    {
        auto* param = proc.valueTreeState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    void reportPerFrame (benchmark::State& state)
    {
        state.counters["frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    enum Case { defaults, tailSideRelease200, keyLowPass };

    void processBlock (benchmark::State& state, int channels, Case settings)
    {
        auto proc = std::make_unique<KorvaneAudioProcessor>();
        if (channels == 1)
            proc->setPlayConfigDetails (1, 1, rate, blockSize);
        if (settings == tailSideRelease200)
        {
            setParam (*proc, korvane::param::tail.id, 1.0f);
            setParam (*proc, korvane::param::target.id, 1.0f);
            setParam (*proc, korvane::param::release.id, 200.0f);
        }
        if (settings == keyLowPass)
        {
            // A stereo side-chain after the main pair, the detector on it through the low-pass.
            auto layout = proc->getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            proc->setBusesLayout (layout);
            setParam (*proc, korvane::param::key.id, 1.0f);
            setParam (*proc, korvane::param::lpf.id, 5000.0f);
        }
        proc->prepareToPlay (rate, blockSize);

        Source source (proc->getTotalNumInputChannels() > channels ? proc->getTotalNumInputChannels() : channels);
        juce::MidiBuffer midi;
        for (auto _ : state)
        {
            source.next();
            proc->processBlock (source.buffer, midi);
            benchmark::DoNotOptimize (source.buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }
        reportPerFrame (state);
    }

    void copyFloor (benchmark::State& state, int channels)
    {
        Source source (channels);
        for (auto _ : state)
        {
            source.next();
            benchmark::DoNotOptimize (source.buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }
        reportPerFrame (state);
    }
}

BENCHMARK_CAPTURE (processBlock, stereo_defaults, 2, defaults);
BENCHMARK_CAPTURE (processBlock, stereo_tail_sideonly_release200, 2, tailSideRelease200);
BENCHMARK_CAPTURE (processBlock, mono_defaults, 1, defaults);
BENCHMARK_CAPTURE (processBlock, stereo_key_lpf, 2, keyLowPass);
BENCHMARK_CAPTURE (copyFloor, stereo, 2);
BENCHMARK_CAPTURE (copyFloor, mono, 1);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
