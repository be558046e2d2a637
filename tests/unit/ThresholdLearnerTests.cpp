// LEARN's decision, driven with tables of candidates: where it puts the
// threshold and the sensitivity, and when it refuses to change anything.

#include "processor/ThresholdLearner.h"

#include <gtest/gtest.h>

#include <limits>

using korvane::LearnCandidate;
using korvane::LearnDecision;
using korvane::ThresholdLearner;

namespace
{
    // `count` candidates spread evenly over a level range, all with one rise.
    void spread (std::vector<LearnCandidate>& into, float fromDb, float toDb, int count, float riseDb)
    {
        for (int i = 0; i < count; ++i)
        {
            LearnCandidate c;
            c.levelDb = count == 1 ? fromDb : fromDb + (toDb - fromDb) * (float) i / (float) (count - 1);
            c.riseDb = riseDb;
            into.push_back (c);
        }
    }

    struct Group
    {
        float fromDb, toDb;
        int count;
        float riseDb;
    };

    std::vector<LearnCandidate> candidatesOf (std::initializer_list<Group> groups)
    {
        std::vector<LearnCandidate> all;
        for (const auto& g : groups)
            spread (all, g.fromDb, g.toDb, g.count, g.riseDb);
        return all;
    }
} // namespace

TEST (ThresholdLearner, PutsTheThresholdInTheGapNearerTheBleed)
{
    struct Case
    {
        const char* what;
        std::initializer_list<Group> groups;
        float threshold;
        int hits;
    };
    const Case cases[] = {
        // A third of the 15 dB gap above the bleed.
        { "bleed and hits", { { -40, -35, 10, 25 }, { -20, -15, 10, 30 } }, -30.0f, 10 },
        // A third of 9 dB.
        { "a narrow gap", { { -40, -35, 10, 25 }, { -26, -20, 10, 30 } }, -32.0f, 10 },
        // A wide gap: at most 6 dB above the bleed.
        { "a wide gap", { { -55, -50, 10, 25 }, { -12, -6, 10, 30 } }, -44.0f, 10 },
        // Ghost notes under the backbeats stay hits, though the gap above them is wider.
        { "ghost notes", { { -40, -30, 20, 25 }, { -24, -20, 12, 30 }, { -8, -2, 12, 40 } }, -28.0f, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto d = ThresholdLearner::decide (candidatesOf (c.groups), 50.0f);
        ASSERT_EQ (d.outcome, LearnDecision::Outcome::learned) << d.describe();
        EXPECT_NEAR (d.thresholdDb, c.threshold, 0.051f);
        EXPECT_EQ (d.numHits, c.hits);
        EXPECT_FALSE (d.setsSensitivity) << "every hit rises more than sensitivity 50% asks";
        EXPECT_TRUE (d.describe().startsWith ("Learned: threshold"));
    }
}

TEST (ThresholdLearner, ChangesNothingWithoutACleanGap)
{
    struct Case
    {
        const char* what;
        std::vector<LearnCandidate> candidates;
        LearnDecision::Outcome outcome;
    };
    const Case cases[] = {
        { "nothing heard", {}, LearnDecision::Outcome::tooFew },
        { "one hit", candidatesOf ({ { -10, -10, 1, 30 } }), LearnDecision::Outcome::tooFew },
        // Bleed reaching to within 2 dB of the quietest hit.
        { "bleed 2 dB under the hits", candidatesOf ({ { -40, -22, 19, 25 }, { -20, -10, 11, 30 } }),
          LearnDecision::Outcome::overlap },
        // An even spread: no two groups.
        { "one spread", candidatesOf ({ { -40, -10, 31, 25 } }), LearnDecision::Outcome::overlap },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto d = ThresholdLearner::decide (c.candidates, 50.0f);
        EXPECT_EQ (d.outcome, c.outcome);
        EXPECT_FALSE (d.changesSettings());
    }

    const auto d = ThresholdLearner::decide (candidatesOf ({ { -40, -22, 19, 25 }, { -20, -10, 11, 30 } }), 50.0f);
    EXPECT_EQ (d.describe(), "Hits and bleed overlap by 1 dB here: try the key input or a detect filter");
}

TEST (ThresholdLearner, SetsTheSensitivityWhereTheRiseSeparates)
{
    // A sound's later peaks stand 4 to 6 dB over the minimum and reach above
    // the threshold the level gap gives; the strokes' onsets rise 25 dB and more.
    const auto candidates = candidatesOf ({ { -45, -38, 10, 25 }, { -20, -10, 10, 30 }, { -30, -12, 10, 4 },
                                            { -28, -14, 10, 6 } });
    const auto d = ThresholdLearner::decide (candidates, 100.0f);
    ASSERT_EQ (d.outcome, LearnDecision::Outcome::learned) << d.describe();
    ASSERT_TRUE (d.setsSensitivity);
    // The rise gap runs from 6 to 25 dB: its third above 6, at most 6 dB, is 12 dB.
    EXPECT_NEAR (ThresholdLearner::riseForSensitivity (d.sensitivity), 12.0f, 0.21f);
    EXPECT_NEAR (d.thresholdDb, -32.0f, 0.051f); // 6 dB, a third of the 18 dB between -38 and -20, above the bleed
    EXPECT_EQ (d.numHits, 10);
}

TEST (ThresholdLearner, LowersASensitivityThatWouldMissHits)
{
    // Strokes that rise only 8 dB, against the 20 dB that sensitivity 0 asks for.
    const auto candidates = candidatesOf ({ { -45, -38, 10, 8 }, { -20, -10, 10, 8 } });
    const auto d = ThresholdLearner::decide (candidates, 0.0f);
    ASSERT_EQ (d.outcome, LearnDecision::Outcome::learned) << d.describe();
    ASSERT_TRUE (d.setsSensitivity);
    EXPECT_LE (ThresholdLearner::riseForSensitivity (d.sensitivity), 7.0f);
}

TEST (ThresholdLearner, IgnoresCandidatesThatAreNotNumbers)
{
    auto candidates = candidatesOf ({ { -40, -35, 10, 25 }, { -20, -15, 10, 30 } });
    LearnCandidate nan;
    nan.levelDb = std::numeric_limits<float>::quiet_NaN();
    nan.riseDb = 30.0f;
    LearnCandidate inf;
    inf.levelDb = -25.0f;
    inf.riseDb = std::numeric_limits<float>::infinity();
    candidates.push_back (nan);
    candidates.push_back (inf);
    const auto d = ThresholdLearner::decide (candidates, 50.0f);
    EXPECT_EQ (d.outcome, LearnDecision::Outcome::learned);
    EXPECT_NEAR (d.thresholdDb, -30.0f, 0.051f);
}

TEST (ThresholdLearner, SensitivityAndRiseMapBothWays)
{
    const float sensitivities[] = { 0, 25, 50, 75, 100, 37, 63 };
    for (const auto s : sensitivities)
        EXPECT_FLOAT_EQ (ThresholdLearner::sensitivityForRise (ThresholdLearner::riseForSensitivity (s)), s) << s;
    EXPECT_EQ (ThresholdLearner::sensitivityForRise (1.0f), 100.0f);
    EXPECT_EQ (ThresholdLearner::sensitivityForRise (30.0f), 0.0f);
}
