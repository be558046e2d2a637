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
    float overlapDb = 0.0f; // with overlap: how far the widest gap between onsets falls short of a clean split

    bool changesSettings() const noexcept { return outcome == Outcome::learned; }

    /** One line for the editor and the render tool. */
    juce::String describe() const;
};

/** The decision behind LEARN, off the audio thread. The widest gap in rise
    splits onsets from the later peaks of a sound; among the onsets a gap in
    level splits hits above from bleed below (the lowest of the gaps at least
    two fifths as wide as the widest, so that quiet hits stay hits). The threshold
    goes inside that gap, and the sensitivity inside the rise's where the rise
    keeps out what the level cannot, each nearer the lower group by a safety
    margin. A gap narrower than minimumGapDb is no clean split. */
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
