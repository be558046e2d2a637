// A session of stems in one command: every file through its own processor,
// a few at a time, so one bad file fails alone.

#include "Batch.h"
#include "processor/FactoryPresets.h"

#include <atomic>
#include <memory>
#include <thread>

namespace korvane::render
{
namespace
{
// Maps an input to its file name in the output folder: "Kick.AIFF" gives "Kick.wav", while
// "Kick.flac" keeps its name. The extension is lowercased for the comparison only.
juce::String outputNameFor (const juce::File& input)
{
    // JUCE writes no AIFF here; an AIFF stem comes out as WAV at its own depth.
    const auto ext = input.getFileExtension().toLowerCase();
    return ext == ".aif" || ext == ".aiff" ? input.getFileNameWithoutExtension() + ".wav" : input.getFileName();
}

// One render in flight. The atomics are what the calling thread reads while the worker runs; they
// also make a Job immovable, so it is held by pointer. A started thread must be joined before its
// Job is destroyed, or the program terminates.
struct Job
{
    size_t index = 0;
    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::atomic<double> fraction { 0.0 };
    std::atomic<bool> finished { false };
    std::thread thread;
};
} // namespace

// Turns the one command into a single-file command per input. On a name clash it returns at once,
// and `files` then holds just the inputs before the clash.
Outcome planBatch (const RenderOptions& options, std::vector<BatchFile>& files)
{
    files.clear();
    juce::StringArray outputNames, stems;

    for (const auto& input : options.inputs)
    {
        BatchFile file;
        file.options = options;
        // The copy drops the batch's own fields, so that what remains describes one IN and one
        // OUT.
        file.options.inputs.clear();
        file.options.outDir = juce::File();
        file.options.input = input;
        file.options.output = options.outDir.getChildFile (outputNameFor (input));

        const auto stem = input.getFileNameWithoutExtension();
        if (options.plot != juce::File())
            file.options.plot = options.plot.getChildFile (stem + ".png");
        file.options.hitMaps.clear();
        if (! options.hitMaps.empty())
        {
            // In a batch the first hit-map entry is a folder, and it yields both a .csv and a .mid
            // for each stem.
            file.options.hitMaps.push_back (options.hitMaps[0].getChildFile (stem + ".csv"));
            file.options.hitMaps.push_back (options.hitMaps[0].getChildFile (stem + ".mid"));
        }

        // Two stems of one name from different folders would overwrite each other.
        if (outputNames.contains (file.options.output.getFileName()) || stems.contains (stem))
            return Outcome::userError ("two files named " + stem + " would write the same results in "
                                       + options.outDir.getFullPathName() + "; rename one of them");
        outputNames.add (file.options.output.getFileName());
        stems.add (stem);

        files.push_back (std::move (file));
    }

    return Outcome::success();
}

Outcome makeBatchFolders (const RenderOptions& options)
{
    // An unset path compares equal to an empty File and is skipped, so plots and hit maps stay
    // optional.
    for (const auto& folder : { options.outDir, options.plot, options.hitMaps.empty() ? juce::File() : options.hitMaps[0] })
    {
        if (folder == juce::File() || folder.isDirectory())
            continue;
        if (const auto made = folder.createDirectory(); made.failed())
            return Outcome::userError ("cannot make the folder " + folder.getFullPathName() + ": " + made.getErrorMessage());
    }
    return Outcome::success();
}

// `jobs` must be at least 1, or no file ever starts and the loop does not end. `files` must not be
// resized meanwhile, because the workers hold references into it.
void runBatch (std::vector<BatchFile>& files, int jobs,
               const std::function<void (const std::vector<RunningFile>&)>& onTick)
{
    std::vector<std::unique_ptr<Job>> running;
    size_t next = 0;
    juce::WaitableEvent wake;

    while (next < files.size() || ! running.empty())
    {
        // Start files while slots are free; the processor and its parameters
        // are set up on this thread, the rendering runs on the job's own.
        while (next < files.size() && (int) running.size() < jobs)
        {
            auto job = std::make_unique<Job>();
            job->index = next++;
            job->processor = std::make_unique<KorvaneAudioProcessor>();
            auto& file = files[job->index];

            if (const auto* preset = korvane::findFactoryPreset (file.options.preset))
                korvane::applyFactoryPreset (job->processor->valueTreeState, *preset);
            // Applied after the preset, so that the preset cannot overwrite a parameter given
            // explicitly.
            if (const auto applied = applyParameterSettings (job->processor->valueTreeState, file.options.parameters); applied.failed())
            {
                file.outcome = Outcome::userError (applied.getErrorMessage());
                // No thread was started, so the Job is simply dropped; its slot stays free for the
                // next file.
                continue;
            }

            // Stays valid when the Job's owner moves into `running`, since the Job itself stays
            // put.
            auto* raw = job.get();
            job->thread = std::thread ([raw, &file, &wake]
            {
                // An exception that left the thread function would end the whole program, and the
                // other files with it.
                try
                {
                    if (file.learn)
                    {
                        // The detector is what learns, not the notes of kit mode.
                        auto listening = file.options;
                        // Cleared in a copy, so the render below still gets its onsets.
                        listening.triggerOnsets = nullptr;
                        file.outcome = learnFromFile (*raw->processor, listening, file.learned);
                    }
                    // A failed learning pass skips the render and keeps its own message.
                    if (file.outcome.ok())
                        file.outcome = renderFile (*raw->processor, file.options, file.report,
                                                   [raw] (double f) { raw->fraction.store (f); });
                }
                catch (const std::exception& e)
                {
                    file.outcome = Outcome::internalError (juce::String ("internal error: ") + e.what());
                }
                // Set after the last write to the file's results and before the signal, so the
                // woken thread finds it true.
                raw->finished.store (true);
                wake.signal();
            });
            running.push_back (std::move (job));
        }

        if (onTick)
        {
            std::vector<RunningFile> shown;
            for (const auto& job : running)
                shown.push_back ({ files[job->index].options.input.getFileName(), job->fraction.load() });
            onTick (shown);
        }

        // The timeout keeps progress moving; a finishing worker cuts the wait short, so its slot
        // refills at once.
        wake.wait (100);

        // Looks at every job, because two workers finishing together may cause a single wake-up.
        for (auto it = running.begin(); it != running.end();)
        {
            if ((*it)->finished.load())
            {
                (*it)->thread.join();
                it = running.erase (it); // the processor goes on this thread, where it was made
            }
            else
            {
                ++it;
            }
        }
    }

    // An empty list tells the display that nothing is in flight any more.
    if (onTick)
        onTick ({});
}

} // namespace korvane::render
