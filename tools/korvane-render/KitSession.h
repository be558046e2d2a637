#pragma once

#include "Batch.h"
#include "KitAttribution.h"

#include <vector>

namespace korvane::render
{
/** One stem of a --kit run, as the summary shows it. */
struct KitStemReport
{
    juce::String name;
    bool room = false;
    int candidates = 0;
    int own = 0;                 // candidates kept: the hits its gate opens at
    int noStroke = 0;            // dropped as no stroke at all
    std::vector<int> droppedTo;  // per stem: this stem's candidates that were that stem's drum
    int file = -1;               // its index among the files rendered; -1 for a room mic
};

struct KitReport
{
    bool attributed = false; // false: one stem, or stems that share no onset: gated as a batch
    double sampleRate = 0.0;
    juce::int64 length = 0;  // the longest stem's; shorter ones are padded with silence
    std::vector<KitStemReport> stems;
    std::vector<std::vector<float>> gainDb; // what mic s hears of drum r
};

/** Reads every stem of a --kit command, finds and attributes the onsets (on
    `jobs` threads), and plans the render: every close stem gated at its own
    hits with its own settings, or from its own detector when the stems are
    not one kit. Writes nothing; refuses the whole kit when a stem cannot be
    read or runs at another rate, since every stem is evidence for the others. */
Outcome planKit (const RenderOptions& options, int jobs, std::vector<BatchFile>& files, KitReport& report);

/** The summary table: per stem its role, own hits, the candidates dropped as
    bleed and the stems they went to, open time and what was learned. */
juce::String describeKit (const KitReport& report, const std::vector<BatchFile>& files);
} // namespace korvane::render
