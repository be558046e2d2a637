#pragma once

#include "Renderer.h"
#include "processor/ThresholdLearner.h"

namespace korvane::render
{
/** What the first pass of `--learn` heard and concluded. */
struct LearnReport
{
    LearnDecision decision;
    std::vector<LearnCandidate> candidates;
    juce::StringArray applied; // "threshold" and "sensitivity", as far as they were set
};

/** Runs options.input (and its key) through the processor with LEARN
    listening and nothing written, decides, and sets threshold and sensitivity
    from the decision unless the command line set them. */
Outcome learnFromFile (KorvaneAudioProcessor& processor, const RenderOptions& options, LearnReport& learned);

/** Sets the decision's parameters as one gesture each, skipping the IDs in `keep`.
    Returns the IDs it set. Message thread. */
juce::StringArray applyLearnDecision (juce::AudioProcessorValueTreeState& state, const LearnDecision& decision,
                                      const juce::StringArray& keep = {});
} // namespace korvane::render
