// korvane-render as a drum-prep tool: a batch of 16 stems on one job and on
// two (the speed-up), and the built tool against `sox` copying the same WAV
// (the cost per file, both as processes, in the same run). Counters:
//   speedup    one-job time / two-job time for the same 16 one-minute stems
//              (wall clock: meaningful only while nothing else runs on the
//              two cores; TMPDIR=/dev/shm keeps the disk's writeback out)
//   ratio      korvane-render time / sox time for one 60 s stereo 24-bit WAV
//   cpu_ratio  the same with the processes' user and system time
//
//   TMPDIR=/dev/shm build/release/bench/korvane_render_bench --benchmark_repetitions=5

#include "Batch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>

namespace
{
namespace render = korvane::render;

// Drum-like stems: decaying noise bursts over a low floor, stereo, 24-bit.
const juce::File& workFolder()
{
    static const auto folder = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvane-render-bench", "");
        dir.createDirectory();
        juce::WavAudioFormat wav;
        auto write = [&wav] (const juce::File& file, int seconds, int seed)
        {
            const double rate = 48000.0;
            juce::AudioBuffer<float> audio (2, seconds * (int) rate);
            juce::Random random (seed);
            for (int n = 0; n < audio.getNumSamples(); ++n)
            {
                const auto t = (double) (n % (int) (0.3 * rate)) / rate;
                const auto x = (float) ((0.002 + 0.5 * std::exp (-t / 0.05)) * (2.0 * random.nextDouble() - 1.0));
                audio.setSample (0, n, x);
                audio.setSample (1, n, 0.9f * x);
            }
            file.deleteFile();
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        };
        // A minute each, as a session's stems are at least: with much
        // shorter files the per-file set-up outweighs the rendering.
        for (int k = 0; k < 16; ++k)
            write (dir.getChildFile ("stem" + juce::String (k) + ".wav"), 60, k);
        write (dir.getChildFile ("long.wav"), 60, 99);
        return dir;
    }();
    return folder;
}

double ownCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec
           + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) usage.ru_stime.tv_usec;
}

double runBatchSeconds (int jobs, double& cpuSeconds)
{
    render::RenderOptions options;
    options.outDir = workFolder().getChildFile ("out-" + juce::String (jobs));
    options.outDir.createDirectory();
    for (int k = 0; k < 16; ++k)
        options.inputs.push_back (workFolder().getChildFile ("stem" + juce::String (k) + ".wav"));

    std::vector<render::BatchFile> files;
    render::planBatch (options, files);
    const auto cpuBefore = ownCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    render::runBatch (files, jobs);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    cpuSeconds += ownCpuSeconds() - cpuBefore;
    for (const auto& file : files)
        if (! file.outcome.ok())
            throw std::runtime_error (file.outcome.message.toStdString());
    return took.count();
}

// User and system time of the children waited for so far: on a loaded
// machine this moves far less than the wall clock.
double childCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double runProcessSeconds (const juce::StringArray& command, double& cpuSeconds)
{
    const auto cpuBefore = childCpuSeconds();
    juce::ChildProcess process;
    const auto start = std::chrono::steady_clock::now();
    if (! process.start (command, 0))
        throw std::runtime_error ("cannot start " + command[0].toStdString());
    process.waitForProcessToFinish (60000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (process.getExitCode() != 0)
        throw std::runtime_error (command[0].toStdString() + " failed");
    cpuSeconds += childCpuSeconds() - cpuBefore;
    return took.count();
}

void batchOfSixteenStems (benchmark::State& state)
{
    double one = 0.0, two = 0.0, oneCpu = 0.0, twoCpu = 0.0;
    for (auto _ : state)
    {
        one += runBatchSeconds (1, oneCpu);
        two += runBatchSeconds (2, twoCpu);
    }
    // The work itself, which should not grow when two files run at once.
    state.counters["one_job_cpu_s"] = oneCpu / (double) state.iterations();
    state.counters["two_jobs_cpu_s"] = twoCpu / (double) state.iterations();
    state.counters["one_job_s"] = one / (double) state.iterations();
    state.counters["two_jobs_s"] = two / (double) state.iterations();
    state.counters["speedup"] = one / two;
}

void wavInAndOutAgainstSox (benchmark::State& state)
{
    const auto in = workFolder().getChildFile ("long.wav").getFullPathName();
    const auto out = workFolder().getChildFile ("tool-out.wav").getFullPathName();
    const auto copy = workFolder().getChildFile ("sox-out.wav").getFullPathName();
    double tool = 0.0, sox = 0.0, toolCpu = 0.0, soxCpu = 0.0;
    for (auto _ : state)
    {
        tool += runProcessSeconds ({ KORVANE_RENDER_BINARY, in, out }, toolCpu);
        sox += runProcessSeconds ({ "sox", in, copy }, soxCpu);
    }
    state.counters["tool_s"] = tool / (double) state.iterations();
    state.counters["sox_s"] = sox / (double) state.iterations();
    state.counters["ratio"] = tool / sox;
    state.counters["cpu_ratio"] = toolCpu / soxCpu;
}
} // namespace

BENCHMARK (batchOfSixteenStems)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (2);
BENCHMARK (wavInAndOutAgainstSox)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (5);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    workFolder().deleteRecursively();
    return 0;
}
