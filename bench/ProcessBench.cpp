// processBlock at 48 kHz on a drum-like signal (a hit every 250 ms over a noise
// floor), in blocks of 512 and of 32 frames, with the floor of merely copying
// the same buffers in. Each iteration copies the next block of the signal into
// the buffer (the processing works in place) and, except for the floor,
// processes it. The counter "frame" is the time per frame.
//
// The same in blocks of 32 on a thread whose denormals the host already flushes,
// the stereo defaults with MIDI Out sending a note per hit, and with "live" On
// (no look-ahead; the engine's plain path).
// Also: a silent track once the engine has come to rest, and a session of 32
// instances in 64-frame blocks, half of them on drums and half on silence,
// whose counter "audio_second" is the time one second of audio costs them all.
//
//   build/release/bench/korvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// KORVANE_BENCH_FAST_PATHS=MASK runs the engine with only the fast paths in
// MASK (a number; 0 is the plain path), as bench/fast-paths.sh does to
// measure what each of them buys.

#include "processor/PluginProcessor.h"
#include "processor/ParameterIds.h"
#include "BenchSupport.h"
#include "../tests/editor/EditorProbes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    using korvane::bench::rate;
    using Source = korvane::bench::DrumSource<juce::AudioBuffer<float>>;
    using korvane::bench::reportPerFrame;

    void setParam (KorvaneAudioProcessor& proc, const char* id, float value)
    {
        auto* param = proc.valueTreeState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    enum Case { defaults, tailSideRelease200, keyLowPass, notesOut, live };

    std::unique_ptr<KorvaneAudioProcessor> makeProcessor (int channels, Case settings, int blockSize)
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
        if (settings == notesOut)
            setParam (*proc, korvane::param::midi.id, 1.0f); // a note per hit, into the block's MIDI buffer
        if (settings == live)
            setParam (*proc, korvane::param::live.id, 1.0f);
        if (const auto* paths = std::getenv ("KORVANE_BENCH_FAST_PATHS"))
            KorvaneProcessorProbe::useFastPaths (*proc, (unsigned) std::strtoul (paths, nullptr, 0));
        proc->prepareToPlay (rate, blockSize);
        return proc;
    }

    void processBlock (benchmark::State& state, int channels, Case settings, int blockSize)
    {
        auto proc = makeProcessor (channels, settings, blockSize);
        // The key's channels come after the main ones and carry the same signal.
        Source source (juce::jmax (channels, proc->getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        korvane::bench::timeBlocks (state, *proc, source, midi);
    }

    // As most hosts run their audio threads: denormals already flushed to zero.
    void processBlockHostFlushing (benchmark::State& state, int channels, Case settings, int blockSize)
    {
        const juce::ScopedNoDenormals asTheHostDoes;
        processBlock (state, channels, settings, blockSize);
    }

    // Digital silence after the engine has settled: a second of it first.
    void processSilence (benchmark::State& state, Case settings, int blockSize)
    {
        auto proc = makeProcessor (2, settings, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        Source source (2, blockSize);
        for (int i = 0; i < (int) rate / blockSize; ++i)
        {
            source.next();
            proc->processBlock (source.buffer, midi);
        }
        for (int i = 0; i < (int) rate / blockSize; ++i)
        {
            buffer.clear();
            proc->processBlock (buffer, midi);
        }
        for (auto _ : state)
        {
            buffer.clear();
            proc->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }
        reportPerFrame (state, blockSize);
    }

    void copyFloor (benchmark::State& state, int channels, int blockSize)
    {
        Source source (channels, blockSize);
        for (auto _ : state)
        {
            source.next();
            benchmark::DoNotOptimize (source.buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }
        reportPerFrame (state, blockSize);
    }

    // 32 stereo instances with default settings at 48 kHz in 64-frame blocks,
    // as a session with a gate on every drum track: the first half play the
    // drums (each from its own point of the signal), the second half silence.
    void session (benchmark::State& state)
    {
        constexpr int instances = 32, blockSize = 64;
        std::vector<std::unique_ptr<KorvaneAudioProcessor>> procs;
        std::vector<std::unique_ptr<Source>> sources;
        for (int i = 0; i < instances; ++i)
        {
            procs.push_back (makeProcessor (2, defaults, blockSize));
            sources.push_back (std::make_unique<Source> (2, blockSize));
            sources.back()->position = (i * 4800) % 43200;
        }
        juce::MidiBuffer midi;
        for (auto _ : state)
        {
            for (int i = 0; i < instances; ++i)
            {
                auto& buffer = sources[(size_t) i]->buffer;
                if (i < instances / 2)
                    sources[(size_t) i]->next();
                else
                    buffer.clear();
                procs[(size_t) i]->processBlock (buffer, midi);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
            benchmark::ClobberMemory();
        }
        state.counters["audio_second"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK_CAPTURE (processBlock, stereo_defaults, 2, defaults, 512);
BENCHMARK_CAPTURE (processBlock, stereo_tail_sideonly_release200, 2, tailSideRelease200, 512);
BENCHMARK_CAPTURE (processBlock, mono_defaults, 1, defaults, 512);
BENCHMARK_CAPTURE (processBlock, stereo_key_lpf, 2, keyLowPass, 512);
BENCHMARK_CAPTURE (processBlock, stereo_defaults_block32, 2, defaults, 32);
BENCHMARK_CAPTURE (processBlock, stereo_tail_sideonly_release200_block32, 2, tailSideRelease200, 32);
BENCHMARK_CAPTURE (processBlock, stereo_defaults_notes_out, 2, notesOut, 512);
BENCHMARK_CAPTURE (processBlock, stereo_defaults_notes_out_block32, 2, notesOut, 32);
BENCHMARK_CAPTURE (processBlock, stereo_defaults_live, 2, live, 512);
BENCHMARK_CAPTURE (processBlockHostFlushing, stereo_defaults_block32, 2, defaults, 32);
BENCHMARK_CAPTURE (processSilence, stereo_defaults, defaults, 512);
BENCHMARK_CAPTURE (processSilence, stereo_tail_sideonly_release200, tailSideRelease200, 512);
BENCHMARK_CAPTURE (processSilence, stereo_defaults_block64, defaults, 64);
BENCHMARK_CAPTURE (copyFloor, stereo, 2, 512);
BENCHMARK_CAPTURE (copyFloor, mono, 1, 512);
BENCHMARK_CAPTURE (copyFloor, stereo_block32, 2, 32);
BENCHMARK (session)->Unit (benchmark::kMillisecond);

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
