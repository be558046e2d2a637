// korvane-render --kit on a 16-stem, 5-minute session: reading and
// attributing every stem's onsets, learning each stem's threshold and
// gating it at its own hits, on two jobs. Counters:
//   session_s      the session's length
//   attribute_s    finding and attributing the onsets (wall clock)
//   total_s        that, plus learning and gating every stem (wall clock)
//   x_realtime     session_s / total_s (the aim: at least 100 on two cores)
//   own_hits       the candidates kept, over every stem
//   dropped        the candidates dropped (as bleed or as no stroke)
//
//   TMPDIR=/dev/shm taskset -c 12,13 build/release/bench/korvane_kit_bench

#include "KitSession.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
namespace render = korvane::render;

constexpr int numStems = 16;
constexpr double sessionSeconds = 300.0;
constexpr double rate = 48000.0;

// Sixteen drums, each struck about twice a second at its own pace; every mic
// hears every drum 1 to 3 ms later and 6 to 30 dB down, duller. Mono, 24-bit.
const juce::File& sessionFolder()
{
    static const auto folder = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvane-kit-bench", "");
        dir.createDirectory();
        const auto length = (int) (sessionSeconds * rate);
        std::vector<std::vector<float>> mics (numStems, std::vector<float> ((size_t) length, 0.0f));
        juce::Random random (5);
        std::vector<float> sound ((size_t) (0.25 * rate));
        for (int drum = 0; drum < numStems; ++drum)
        {
            const auto period = 0.4 + 0.05 * drum;
            for (double t = 0.1 + 0.013 * drum; t < sessionSeconds - 0.3; t += period)
            {
                const auto gain = (float) (0.2 + 0.7 * random.nextDouble());
                for (size_t n = 0; n < sound.size(); ++n)
                    sound[n] = (float) (std::exp (-(double) n / (0.04 * rate)) * (2.0 * random.nextDouble() - 1.0));
                for (int mic = 0; mic < numStems; ++mic)
                {
                    const auto distance = std::abs (mic - drum) / (double) (numStems - 1);
                    const auto own = mic == drum;
                    const auto level = gain * (own ? 1.0f : juce::Decibels::decibelsToGain ((float) (-6.0 - 24.0 * distance)));
                    const auto start = (size_t) ((t + (own ? 0.0 : 0.001 + 0.002 * distance)) * rate);
                    auto& out = mics[(size_t) mic];
                    float state = 0.0f;
                    const auto c = own ? 1.0f : 0.4f;
                    for (size_t n = 0; n < sound.size() && start + n < out.size(); ++n)
                    {
                        state += c * (sound[n] - state);
                        out[start + n] += level * state;
                    }
                }
            }
        }
        juce::WavAudioFormat wav;
        for (int mic = 0; mic < numStems; ++mic)
        {
            auto& samples = mics[(size_t) mic];
            for (auto& x : samples)
                x = 0.4f * x + 0.0002f * (float) (2.0 * random.nextDouble() - 1.0);
            const auto file = dir.getChildFile ("mic" + juce::String (mic) + ".wav");
            float* channels[] { samples.data() };
            juce::AudioBuffer<float> buffer (channels, 1, length);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, length);
        }
        return dir;
    }();
    return folder;
}

void sixteenStemSession (benchmark::State& state)
{
    render::RenderOptions options;
    options.kit = true;
    options.outDir = sessionFolder().getChildFile ("gated");
    options.outDir.createDirectory();
    for (int mic = 0; mic < numStems; ++mic)
    {
        options.inputs.push_back (sessionFolder().getChildFile ("mic" + juce::String (mic) + ".wav"));
        options.kitStems.emplace_back();
    }

    double attribute = 0.0, total = 0.0;
    bool attributed = true;
    int own = 0, dropped = 0;
    for (auto _ : state)
    {
        std::vector<render::BatchFile> files;
        render::KitReport report;
        const auto start = std::chrono::steady_clock::now();
        if (const auto planned = render::planKit (options, 2, files, report); ! planned.ok())
            throw std::runtime_error (planned.message.toStdString());
        const std::chrono::duration<double> planned = std::chrono::steady_clock::now() - start;
        render::runBatch (files, 2);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        for (const auto& file : files)
            if (! file.outcome.ok())
                throw std::runtime_error (file.outcome.message.toStdString());
        attribute += planned.count();
        total += took.count();
        attributed = attributed && report.attributed;
        own = dropped = 0;
        for (const auto& stem : report.stems)
        {
            own += stem.own;
            dropped += stem.candidates - stem.own;
        }
    }
    if (! attributed)
        throw std::runtime_error ("the session's stems were not attributed as one kit");
    state.counters["session_s"] = sessionSeconds;
    state.counters["attribute_s"] = attribute / (double) state.iterations();
    state.counters["total_s"] = total / (double) state.iterations();
    state.counters["own_hits"] = own;
    state.counters["dropped"] = dropped;
    state.counters["x_realtime"] = sessionSeconds * (double) state.iterations() / total;
}
} // namespace

BENCHMARK (sixteenStemSession)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (2);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sessionFolder().deleteRecursively();
    return 0;
}
