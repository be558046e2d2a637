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

namespace
{
    // Onsets in groups of levels: a gap of minimumGapDb or more starts a new group.
    struct Group
    {
        float lowest = 0.0f, highest = 0.0f;
        int count = 0;
        float spread() const noexcept { return highest - lowest; }
    };

    std::vector<Group> groupsOf (std::vector<float> levels)
    {
        std::sort (levels.begin(), levels.end());
        std::vector<Group> groups;
        for (auto level : levels)
        {
            if (groups.empty() || level - groups.back().highest >= ThresholdLearner::minimumGapDb)
                groups.push_back ({ level, level, 0 });
            groups.back().highest = level;
            ++groups.back().count;
        }
        return groups;
    }

    // Fewer onsets than this at one level are strays (a flam, a hiss burst), not a group.
    constexpr int smallestGroup = 3;
    // One kind of stroke on one drum (the ghost notes, say) keeps within this
    // many dB; a wider group below the drum's loudest is bleed from several sources.
    constexpr float compactSpreadDb = 7.0f;

    struct LevelSplit
    {
        bool found = false;
        float loudestBleed = 0.0f, quietestHit = 0.0f;
        float gap() const noexcept { return quietestHit - loudestBleed; }
    };

    // The loudest group is hits. A compact group below it joins them (the
    // ghost notes under a snare's backbeats); the first wide group, and all
    // below it, are bleed.
    LevelSplit splitOf (const std::vector<Group>& groups, float& mixedSpread)
    {
        std::vector<Group> real;
        for (const auto& g : groups)
            if (g.count >= smallestGroup)
                real.push_back (g);
        LevelSplit split;
        mixedSpread = real.empty() ? 0.0f : real.back().spread();
        if (real.empty())
            return split;

        auto lowestHit = real.size() - 1;
        while (lowestHit > 0 && real[lowestHit - 1].spread() <= compactSpreadDb)
            --lowestHit;
        if (lowestHit == 0)
            lowestHit = 1; // the quietest group is bleed
        if (lowestHit >= real.size())
            return split;

        split.found = true;
        split.quietestHit = real[lowestHit].lowest;
        split.loudestBleed = real[lowestHit - 1].highest;
        // Strays between the bleed and the hits stay under the threshold.
        for (const auto& g : groups)
            if (g.highest < split.quietestHit)
                split.loudestBleed = juce::jmax (split.loudestBleed, g.highest);
        return split;
    }
} // namespace

LearnDecision ThresholdLearner::decide (const std::vector<LearnCandidate>& candidates, float currentSensitivity)
{
    LearnDecision d;
    std::vector<LearnCandidate> heard;
    for (const auto& c : candidates)
        if (std::isfinite (c.levelDb) && std::isfinite (c.riseDb))
            heard.push_back (c);

    // Onsets are the candidates that rise as far as the sensitivity asks: the
    // rest are a sound's later peaks, which the hit rule does not open on.
    // The sensitivity in use first; where its onsets give no split, the rise
    // of another one may separate what the level cannot.
    const auto tryRise = [&heard] (float rise, float& mixed)
    {
        std::vector<float> levels;
        for (const auto& c : heard)
            if (c.riseDb >= rise)
                levels.push_back (c.levelDb);
        return splitOf (groupsOf (levels), mixed);
    };

    float mixed = 0.0f;
    auto onsetRise = riseForSensitivity (currentSensitivity);
    auto split = tryRise (onsetRise, mixed);
    if (! split.found)
    {
        for (const auto sensitivity : { 25.0f, 50.0f, 75.0f, 100.0f, 0.0f })
        {
            float m = 0.0f;
            const auto rise = riseForSensitivity (sensitivity);
            if (const auto s = tryRise (rise, m); s.found && (! split.found || s.gap() > split.gap()))
            {
                split = s;
                onsetRise = rise;
                d.setsSensitivity = true;
                d.sensitivity = sensitivity;
            }
        }
    }

    const auto countGroups = [&heard, &d] (float rise, float quietestHit)
    {
        for (const auto& c : heard)
            if (c.riseDb >= rise)
                ++(c.levelDb >= quietestHit ? d.numHits : d.numBleed);
    };

    if (! split.found)
    {
        d.setsSensitivity = false;
        std::vector<float> levels;
        for (const auto& c : heard)
            if (c.riseDb >= onsetRise)
                levels.push_back (c.levelDb);
        if (levels.size() < 2)
            return d; // nothing to split
        // One group: hits and bleed share its levels, as far as it spreads.
        d.outcome = LearnDecision::Outcome::overlap;
        d.overlapDb = juce::jmax (mixed, *std::max_element (levels.begin(), levels.end())
                                             - *std::min_element (levels.begin(), levels.end()));
        return d;
    }

    d.outcome = LearnDecision::Outcome::learned;
    d.quietestHitDb = split.quietestHit;
    d.loudestBleedDb = split.loudestBleed;
    const Split gap { split.loudestBleed, split.quietestHit, true };
    d.thresholdDb = juce::jlimit (lowestThresholdDb, 0.0f, snapToTenth (nearerTheLower (gap)));
    countGroups (onsetRise, split.quietestHit);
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
