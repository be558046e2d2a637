#pragma once

#include "LearnTap.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace korvane
{
/** What LEARN concluded from the candidates it heard. */
struct LearnDecision
{
    enum class Outcome
    {
        learned,  // thresholdDb (and sensitivity, when setsSensitivity) split hits from bleed
        overlap,  // hits and bleed overlap by overlapDb; nothing is to change
        tooFew    // fewer than two groups: nothing to split, nothing is to change
    };

    Outcome outcome = Outcome::tooFew;
    float thresholdDb = 0.0f;
    bool setsSensitivity = false;
    float sensitivity = 0.0f; // percent, whole
    int numHits = 0;
    int numBleed = 0;
    float quietestHitDb = 0.0f;
    float loudestBleedDb = 0.0f;
    float overlapDb = 0.0f; // with overlap: how many dB of level the hits share with the bleed

    bool changesSettings() const noexcept { return outcome == Outcome::learned; }

    /** One line for the editor and the render tool. */
    juce::String describe() const;
};

/** The decision behind LEARN, off the audio thread. Onsets are the candidates
    that rise more than a sound's later peaks; they part into groups of level
    at gaps of minimumGapDb. The loudest group is hits; under it, a compact
    group within the range of a drum's soft strokes (ghost notes) joins them,
    a wide one there mixes soft strokes with bleed (an overlap: nothing
    changes), and the first group beyond that range is bleed. A larger rise may
    split what the level cannot. The threshold goes inside the gap nearer the
    bleed; the sensitivity is set only where the one in use would miss a hit
    or let in what reaches the threshold rising less than the hits. */
class ThresholdLearner final
{
public:
    /** The loudest bleed must stay this far below the quietest hit. */
    static constexpr float minimumGapDb = 3.0f;

    /** `currentSensitivity` is the percent in use, kept where it already takes every hit. */
    static LearnDecision decide (const std::vector<LearnCandidate>& candidates, float currentSensitivity);

    /** The hit rule's rise in dB for a sensitivity in percent, and back (whole percent, rounded so
        that the rise does not exceed `riseDb`). */
    static float riseForSensitivity (float sensitivity) noexcept;
    static float sensitivityForRise (float riseDb) noexcept;
};
} // namespace korvane
