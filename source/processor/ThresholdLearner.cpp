// LEARN's decision: where the candidates split into hits and bleed, and the
// threshold and sensitivity that put the gate's hit rule into that split.

#include "ThresholdLearner.h"

#include <algorithm>
#include <cmath>

namespace korvane
{
namespace
{
    // The lowest threshold and the rise any sensitivity can ask for.
    constexpr float lowestThresholdDb = -60.0f;
    constexpr float smallestRiseDb = 3.0f;
    constexpr float largestRiseDb = 20.0f;

    struct Split
    {
        float below = 0.0f; // the highest value of the lower group
        float above = 0.0f; // the lowest value of the upper group
        bool found = false;
        float gap() const noexcept { return above - below; }
    };

    std::vector<Split> gapsBetween (std::vector<float> values)
    {
        std::sort (values.begin(), values.end());
        std::vector<Split> gaps;
        for (size_t i = 1; i < values.size(); ++i)
            gaps.push_back ({ values[i - 1], values[i], true });
        return gaps;
    }

    Split widestOf (const std::vector<Split>& gaps)
    {
        Split best;
        for (const auto& g : gaps)
            if (! best.found || g.gap() > best.gap())
                best = g;
        return best;
    }

    // The threshold sits nearer the bleed: a third of the gap above it, at
    // most 6 dB, so that a hit quieter than any heard still opens the gate.
    float nearerTheLower (const Split& split) noexcept
    {
        return split.below + juce::jmin (split.gap() / 3.0f, 6.0f);
    }

    float snapToTenth (float db) noexcept { return std::round (db * 10.0f) / 10.0f; }
} // namespace

float ThresholdLearner::riseForSensitivity (float sensitivity) noexcept
{
    const auto s = juce::jlimit (0.0f, 100.0f, sensitivity);
    return s <= 50.0f ? 20.0f + (10.0f * s) / -50.0f : 10.0f + (7.0f * (s - 50.0f)) / -50.0f;
}

float ThresholdLearner::sensitivityForRise (float riseDb) noexcept
{
    const auto r = juce::jlimit (smallestRiseDb, largestRiseDb, riseDb);
    const auto s = r >= 10.0f ? (20.0f - r) * 5.0f : 50.0f + (10.0f - r) * 50.0f / 7.0f;
    return juce::jlimit (0.0f, 100.0f, std::ceil (s - 1.0e-3f));
}

LearnDecision ThresholdLearner::decide (const std::vector<LearnCandidate>& candidates, float currentSensitivity)
{
    LearnDecision d;
    std::vector<LearnCandidate> heard;
    for (const auto& c : candidates)
        if (std::isfinite (c.levelDb) && std::isfinite (c.riseDb))
            heard.push_back (c);

    // The rise first: a sound's later peaks (its decay's ripples, a second
    // bounce) stand a few dB over the minimum, a stroke's onset far more. The
    // widest gap in rise that a sensitivity can reach (3 to 20 dB) splits them.
    std::vector<float> rises;
    for (const auto& c : heard)
        rises.push_back (c.riseDb);
    Split byRise;
    for (const auto& g : gapsBetween (rises))
        if (g.below < largestRiseDb && g.above > smallestRiseDb && (! byRise.found || g.gap() > byRise.gap()))
            byRise = g;
    const bool riseSplits = byRise.found && byRise.gap() >= minimumGapDb;
    // Without that split the sensitivity in use tells onsets, unless it takes fewer than two.
    auto onsetRise = riseSplits ? juce::jlimit (smallestRiseDb, largestRiseDb, nearerTheLower (byRise))
                                : riseForSensitivity (currentSensitivity);
    if (! riseSplits && std::count_if (rises.begin(), rises.end(), [onsetRise] (float r) { return r >= onsetRise; }) < 2)
        onsetRise = smallestRiseDb;

    // Then the level of the onsets. Quiet hits are kept: of the gaps at least
    // two fifths as wide as the widest, the lowest splits hits from bleed.
    std::vector<float> levels;
    for (const auto& c : heard)
        if (c.riseDb >= onsetRise)
            levels.push_back (c.levelDb);
    const auto gaps = gapsBetween (levels);
    const auto widest = widestOf (gaps);
    if (! widest.found)
        return d; // fewer than two onsets: no two groups

    Split byLevel;
    for (const auto& g : gaps)
        if (g.gap() >= juce::jmax (minimumGapDb, 0.4f * widest.gap()) && (! byLevel.found || g.below < byLevel.below))
            byLevel = g;

    if (! byLevel.found)
    {
        d.outcome = LearnDecision::Outcome::overlap;
        d.quietestHitDb = widest.above;
        d.loudestBleedDb = widest.below;
        d.overlapDb = minimumGapDb - widest.gap();
        for (auto level : levels)
            ++(level >= widest.above ? d.numHits : d.numBleed);
        return d;
    }

    d.outcome = LearnDecision::Outcome::learned;
    d.quietestHitDb = byLevel.above;
    d.loudestBleedDb = byLevel.below;
    d.thresholdDb = juce::jlimit (lowestThresholdDb, 0.0f, snapToTenth (nearerTheLower (byLevel)));

    auto smallestHitRise = largestRiseDb + 40.0f;
    bool riseMatters = false; // a later peak above the threshold that only the rise keeps out
    for (const auto& c : heard)
    {
        if (c.riseDb >= onsetRise && c.levelDb >= byLevel.above)
        {
            smallestHitRise = juce::jmin (smallestHitRise, c.riseDb);
            ++d.numHits;
        }
        else
        {
            riseMatters = riseMatters || (c.levelDb >= d.thresholdDb && c.riseDb < onsetRise);
            ++d.numBleed;
        }
    }

    // The sensitivity where the rise separates what the level cannot, or where
    // the one in use would miss a hit.
    if ((riseSplits && riseMatters) || riseForSensitivity (currentSensitivity) > smallestHitRise)
    {
        d.setsSensitivity = true;
        d.sensitivity = sensitivityForRise (juce::jmin (onsetRise, smallestHitRise - 1.0f));
    }
    return d;
}

juce::String LearnDecision::describe() const
{
    switch (outcome)
    {
        case Outcome::learned:
        {
            juce::String s;
            s << "Learned: threshold " << juce::String (thresholdDb, 1) << " dB";
            if (setsSensitivity)
                s << ", sensitivity " << juce::String (juce::roundToInt (sensitivity)) << "%";
            s << " (" << numHits << " hits from " << juce::String (quietestHitDb, 1) << " dB, " << numBleed
              << " bleed up to " << juce::String (loudestBleedDb, 1) << " dB)";
            return s;
        }
        case Outcome::overlap:
            return "Hits and bleed overlap by " + juce::String (juce::jmax (1, juce::roundToInt (overlapDb)))
                   + " dB here: try the key input or a detect filter";
        case Outcome::tooFew:
            break;
    }
    return "Not enough to learn from: play the track with its hits and try again";
}
} // namespace korvane
