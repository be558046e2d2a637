#pragma once

#include "LearnPass.h"
#include "Renderer.h"

#include <functional>
#include <vector>

namespace korvane::render
{

/** One file of a batch: what it was asked to do and how it ended. */
struct BatchFile
{
    RenderOptions options; // this file's IN, OUT, plot and hit maps
    Outcome outcome;
    RenderReport report;
    bool learn = false;    // first learn threshold and sensitivity from IN, as --learn does
    LearnReport learned;
};

/** A file being rendered, as the progress display sees it. */
struct RunningFile
{
    juce::String name;
    double fraction = 0.0;
};

/** The batch's files with their own OUT, plot and hit-map names, from the
    options of a command with --out-dir. OUT keeps IN's name (an AIFF becomes
    .wav); maps and plots take IN's name with .csv, .mid and .png. Fails, with
    nothing written, when two INs would write the same OUT. */
Outcome planBatch (const RenderOptions& options, std::vector<BatchFile>& files);

/** Gates every file with the same settings, `jobs` at a time, each on its own
    thread with its own processor. The processors are made here, on the
    calling thread (JUCE's message thread). A failing file leaves the others
    alone; its outcome says why. `onTick` is called on the calling thread
    about ten times a second with the files in flight. */
void runBatch (std::vector<BatchFile>& files, int jobs,
               const std::function<void (const std::vector<RunningFile>&)>& onTick = {});

/** Creates the batch's output folders when they do not exist yet. */
Outcome makeBatchFolders (const RenderOptions& options);

} // namespace korvane::render
