// LEARN's decision: where the candidates split into hits and bleed, and the
// threshold and sensitivity that put the gate's hit rule into that split.

#include "ThresholdLearner.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
        float middle() const noexcept { return 0.5f * (highest + lowest); }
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

    // A sound's later peaks (its decay's ripples, a rattle) stand less than
    // this over the trough before them; an onset, even a ghost note played into
    // the ring of the stroke before, stands more.
    constexpr float laterPeakRiseDb = 6.0f;
    // Fewer onsets than this at one level are strays (a flam, a hiss burst), not a group.
    constexpr int smallestGroup = 3;
    // One kind of stroke on one drum (the ghost notes, say) keeps within this
    // many dB; a wider group is several sources.
    constexpr float compactSpreadDb = 7.0f;
    // A drum's soft strokes (ghost notes, a soft kick) sit around 20 dB under
    // its loudest: a group centred within this of the loudest holds them; one
    // centred further down is bleed, whatever its spread.
    constexpr float softStrokeRangeDb = 23.0f;
    // The learned rise stays this far under what every hit reaches in time, so
    // that rounding in the hit rule's gain comparisons cannot drop one.
    constexpr float riseMarginDb = 0.5f;

    // The rise a stroke had where the hit rule must take it; unmeasured, its peak's.
    float reachRiseOf (const LearnCandidate& c) noexcept { return std::isfinite (c.reachRiseDb) ? c.reachRiseDb : c.riseDb; }

    struct LevelSplit
    {
        LearnDecision::Outcome outcome = LearnDecision::Outcome::tooFew;
        float loudestBleed = 0.0f, quietestHit = 0.0f;
        float overlap = 0.0f; // with overlap: how far hits and bleed share their levels
        bool bleedHeard = false;
        bool learned() const noexcept { return outcome == LearnDecision::Outcome::learned; }
        float gap() const noexcept { return quietestHit - loudestBleed; }
    };

    // The loudest group is hits. Going down, a compact group centred within the
    // soft strokes' range joins them; a wide one there mixes soft strokes with bleed,
    // which no threshold separates; the first group beyond that range is bleed,
    // and so is everything under it, strays included. With nothing at all
    // under two or more groups of hits (a clean key), the bleed is under the
    // lowest level a candidate counts at.
    LevelSplit splitOf (const std::vector<float>& levels)
    {
        const auto groups = groupsOf (levels);
        std::vector<Group> real;
        for (const auto& g : groups)
            if (g.count >= smallestGroup)
                real.push_back (g);
        LevelSplit split;
        if (real.empty())
            return split;

        const auto loudest = real.back().highest;
        auto hitsFrom = real.size() - 1;
        for (auto i = hitsFrom; i-- > 0;)
        {
            if (loudest - real[i].middle() > softStrokeRangeDb)
                break;
            if (real[i].spread() > compactSpreadDb)
            {
                split.outcome = LearnDecision::Outcome::overlap;
                split.overlap = real[i].spread();
                return split;
            }
            hitsFrom = i;
        }

        split.quietestHit = real[hitsFrom].lowest;
        for (const auto& g : groups)
            if (g.highest < split.quietestHit)
            {
                split.loudestBleed = split.bleedHeard ? juce::jmax (split.loudestBleed, g.highest) : g.highest;
                split.bleedHeard = true;
            }
        if (! split.bleedHeard)
        {
            if (hitsFrom == real.size() - 1)
            {
                // One group and nothing under it: a spread of hits and bleed, or hits alone.
                if (real.back().spread() > compactSpreadDb)
                {
                    split.outcome = LearnDecision::Outcome::overlap;
                    split.overlap = real.back().spread();
                }
                return split;
            }
            split.loudestBleed = lowestThresholdDb;
        }
        split.outcome = LearnDecision::Outcome::learned;
        return split;
    }

    std::vector<float> onsetLevels (const std::vector<LearnCandidate>& heard, float rise)
    {
        std::vector<float> levels;
        for (const auto& c : heard)
            if (c.riseDb >= rise)
                levels.push_back (c.levelDb);
        return levels;
    }

    float smallestRiseOfHits (const std::vector<LearnCandidate>& heard, float onsetRise, float quietestHit)
    {
        auto smallest = std::numeric_limits<float>::max();
        for (const auto& c : heard)
            if (c.riseDb >= onsetRise && c.levelDb >= quietestHit)
                smallest = juce::jmin (smallest, c.riseDb);
        return smallest;
    }
} // namespace

LearnDecision ThresholdLearner::decide (const std::vector<LearnCandidate>& candidates, float currentSensitivity)
{
    LearnDecision d;
    std::vector<LearnCandidate> heard;
    for (const auto& c : candidates)
        if (std::isfinite (c.levelDb) && std::isfinite (c.riseDb))
            heard.push_back (c);

    // Onsets are the candidates that rise more than a sound's later peaks. A
    // larger rise, one a sensitivity can ask for, may separate what the level
    // cannot. Where the level already splits, a larger rise is taken only if
    // every hit still rises that far and the gap to the bleed heard widens by
    // a clean split's worth.
    auto onsetRise = laterPeakRiseDb;
    auto split = splitOf (onsetLevels (heard, onsetRise));
    for (const auto sensitivity : { 50.0f, 25.0f, 0.0f })
    {
        const auto rise = riseForSensitivity (sensitivity);
        const auto s = splitOf (onsetLevels (heard, rise));
        if (! s.learned())
            continue;
        if (split.learned()
            && ! (s.bleedHeard && s.gap() >= split.gap() + minimumGapDb
                  && smallestRiseOfHits (heard, onsetRise, split.quietestHit) >= rise))
            continue;
        split = s;
        onsetRise = rise;
    }

    d.outcome = split.outcome;
    if (! split.learned())
    {
        d.overlapDb = split.overlap;
        return d;
    }

    d.quietestHitDb = split.quietestHit;
    d.loudestBleedDb = split.loudestBleed;
    const Split gap { split.loudestBleed, split.quietestHit, true };
    d.thresholdDb = juce::jlimit (lowestThresholdDb, 0.0f, snapToTenth (nearerTheLower (gap)));

    // The hit rule must take every hit within reach of its start: the
    // sensitivity's rise, with riseMarginDb to spare, no larger than the
    // smallest rise a hit had there. It should still keep out what reaches the
    // threshold rising less than the hits.
    auto smallestHitRise = std::numeric_limits<float>::max();
    for (const auto& c : heard)
        if (c.riseDb >= onsetRise && c.levelDb >= split.quietestHit)
            smallestHitRise = juce::jmin (smallestHitRise, reachRiseOf (c));

    auto largestOtherRise = 0.0f;
    bool othersReachIt = false;
    for (const auto& c : heard)
    {
        const bool onset = c.riseDb >= onsetRise;
        if (onset)
            ++(c.levelDb >= split.quietestHit ? d.numHits : d.numBleed);
        else if (c.levelDb >= d.thresholdDb)
        {
            largestOtherRise = othersReachIt ? juce::jmax (largestOtherRise, c.riseDb) : c.riseDb;
            othersReachIt = true;
        }
    }
    const auto ceiling = smallestHitRise - riseMarginDb;
    const auto inUse = riseForSensitivity (currentSensitivity);
    if (inUse <= ceiling && (! othersReachIt || inUse > largestOtherRise))
        return d;

    auto rise = ceiling;
    if (othersReachIt && largestOtherRise < ceiling)
        rise = juce::jmin (ceiling, nearerTheLower ({ largestOtherRise, smallestHitRise, true }));
    const auto sensitivity = sensitivityForRise (rise);
    if (! juce::exactlyEqual (sensitivity, juce::jlimit (0.0f, 100.0f, std::round (currentSensitivity))))
    {
        d.setsSensitivity = true;
        d.sensitivity = sensitivity;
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
