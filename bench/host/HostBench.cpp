// The built plug-in as a DAW runs it: the VST3 and LV2 bundles loaded through
// JUCE's own hosting, stereo at 48 kHz in blocks of 512 and of 32 frames, on
// the same drum signal as the engine benchmark (korvane_bench processBlock).
// The counter "frame" is the time per frame, host and wrapper included, to be
// set against the bare engine's.
//
//   build/release/bench/host/korvane_host_bench_artefacts/Release/korvane_host_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "../BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
    using Source = korvane::bench::DrumSource<juce::AudioBuffer<float>>;

    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const char* bundle, int blockSize)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle);
        if (found.size() != 1)
            return {};

        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], korvane::bench::rate, blockSize, error);
        if (instance != nullptr)
            instance->prepareToPlay (korvane::bench::rate, blockSize);
        return instance;
    }

    template <typename Format>
    void throughHost (benchmark::State& state, const char* bundle, int blockSize)
    {
        Format format;
        auto instance = load (format, bundle, blockSize);
        if (instance == nullptr)
        {
            state.SkipWithError ("the bundle did not load");
            return;
        }

        Source source (2, blockSize);
        juce::MidiBuffer midi;
        korvane::bench::timeBlocks (state, *instance, source, midi);
        instance->releaseResources();
    }


    // KORVANE_VST3 and KORVANE_LV2 name other bundles, such as an earlier
    // release's, to compare with.
    const char* bundle (const char* variable, const char* built)
    {
        const auto* chosen = std::getenv (variable);
        return chosen != nullptr ? chosen : built;
    }


    void vst3 (benchmark::State& state, int blockSize)
    {
        throughHost<juce::VST3PluginFormat> (state, bundle ("KORVANE_VST3", KORVANE_VST3_BUNDLE), blockSize);
    }

    void lv2 (benchmark::State& state, int blockSize)
    {
        throughHost<juce::LV2PluginFormat> (state, bundle ("KORVANE_LV2", KORVANE_LV2_BUNDLE), blockSize);
    }
}

BENCHMARK_CAPTURE (vst3, block512, 512);
BENCHMARK_CAPTURE (lv2, block512, 512);
BENCHMARK_CAPTURE (vst3, block32, 32);
BENCHMARK_CAPTURE (lv2, block32, 32);

int main (int argc, char** argv)
{
    // JUCE's LV2 hosting always scans ~/.lv2, where an installed copy of the
    // plug-in would give lilv two bundles with one URI.
    setenv ("HOME", KORVANE_HOST_BENCH_HOME, 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
