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
        { "bleed and hits", { { -45, -40, 10, 25 }, { -25, -5, 21, 30 } }, -35.0f, 21 },
        // A third of 9 dB; the hits spread wide, as the loudest group may.
        { "a narrow gap", { { -40, -35, 10, 25 }, { -26, -5, 22, 30 } }, -32.0f, 22 },
        // A wide gap: at most 6 dB above the bleed.
        { "a wide gap", { { -55, -50, 10, 25 }, { -12, -6, 10, 30 } }, -44.0f, 10 },
        // Ghost notes, compact and centred 20 dB under the backbeats, stay hits.
        { "ghost notes", { { -40, -30, 20, 25 }, { -24, -20, 12, 30 }, { -8, -2, 12, 40 } }, -28.0f, 24 },
        // A compact group centred more than 23 dB under the loudest hit is bleed (the snare on a kick microphone).
        { "compact bleed far down", { { -32, -28, 10, 25 }, { -8, -2, 10, 40 } }, -22.0f, 10 },
        // Strays (fewer than three at a level) between bleed and hits stay under the threshold.
        { "strays above the bleed", { { -45, -40, 10, 25 }, { -30, -29, 2, 25 }, { -10, -4, 10, 30 } }, -23.0f, 10 },
        // Nothing heard under backbeats and ghost notes (a clean key): the bleed is under -60 dB.
        { "a clean key", { { -24, -20, 10, 30 }, { -5, -2, 10, 40 } }, -54.0f, 20 },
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
        const char* message;
    };
    const char* tooFew = "Not enough to learn from: play the track with its hits and try again";
    const Case cases[] = {
        { "nothing heard", {}, LearnDecision::Outcome::tooFew, tooFew },
        { "one hit", candidatesOf ({ { -10, -10, 1, 30 } }), LearnDecision::Outcome::tooFew, tooFew },
        { "one compact group", candidatesOf ({ { -10, -6, 10, 30 } }), LearnDecision::Outcome::tooFew, tooFew },
        // Bleed reaching to within 2 dB of the quietest hit: one group, 30 dB wide.
        { "bleed 2 dB under the hits", candidatesOf ({ { -40, -22, 19, 25 }, { -20, -10, 11, 30 } }),
          LearnDecision::Outcome::overlap, "Hits and bleed overlap by 30 dB here: try the key input or a detect filter" },
        // Loud hats among the ghost notes: a wide group centred 15 dB under the backbeats.
        { "a wide group within the soft strokes' range",
          candidatesOf ({ { -45, -40, 10, 25 }, { -22, -12, 21, 25 }, { -5, -2, 10, 40 } }),
          LearnDecision::Outcome::overlap, "Hits and bleed overlap by 10 dB here: try the key input or a detect filter" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto d = ThresholdLearner::decide (c.candidates, 50.0f);
        EXPECT_EQ (d.outcome, c.outcome);
        EXPECT_FALSE (d.changesSettings());
        EXPECT_EQ (d.describe(), c.message);
    }
}

TEST (ThresholdLearner, SetsTheSensitivityToTakeEveryHitAndKeepOutTheRest)
{
    struct Case
    {
        const char* what;
        std::initializer_list<Group> groups;
        float sensitivityInUse;
        float threshold;
        float lowestRise, highestRise; // what the learned sensitivity asks, in dB
    };
    const Case cases[] = {
        // A sound's later peaks rise 4 and 5 dB and reach over the threshold;
        // the onsets rise 30. A third of the 25 dB between them, at most 6, above 5.
        { "later peaks over the threshold", { { -45, -38, 10, 25 }, { -20, -10, 10, 30 }, { -30, -12, 10, 4 }, { -28, -14, 10, 5 } },
          100.0f, -32.0f, 10.8f, 11.0f },
        // Bleed as loud as the soft strokes that rises 8 dB: only a larger rise
        // splits it off; sensitivity 100% would take it, so the rise goes 6 dB above it.
        { "bleed that only the rise keeps out", { { -45, -40, 10, 25 }, { -18, -10, 9, 8 }, { -6, -2, 5, 40 } },
          100.0f, -34.0f, 13.8f, 14.0f },
        // Strokes that rise only 8 dB, against the 20 dB that sensitivity 0 asks for: half a dB to spare.
        { "strokes that rise little", { { -45, -38, 10, 8 }, { -20, -10, 10, 8 } }, 0.0f, -32.0f, 7.3f, 7.5f },
        // One ghost note played into the ring of a backbeat rises 7 dB, the
        // later peaks 4: the rise goes a third of the way up from them.
        { "a ghost note out of a ring", { { -45, -38, 10, 25 }, { -24, -20, 10, 30 }, { -22, -22, 1, 7 }, { -4, -2, 6, 40 },
                                          { -26, -12, 8, 4 } },
          50.0f, -33.3f, 4.8f, 5.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto d = ThresholdLearner::decide (candidatesOf (c.groups), c.sensitivityInUse);
        ASSERT_EQ (d.outcome, LearnDecision::Outcome::learned) << d.describe();
        EXPECT_NEAR (d.thresholdDb, c.threshold, 0.051f);
        ASSERT_TRUE (d.setsSensitivity);
        const auto rise = ThresholdLearner::riseForSensitivity (d.sensitivity);
        EXPECT_GE (rise, c.lowestRise) << d.sensitivity;
        EXPECT_LE (rise, c.highestRise) << d.sensitivity;
        EXPECT_TRUE (d.describe().contains ("sensitivity " + juce::String (juce::roundToInt (d.sensitivity)) + "%"));
    }
}

TEST (ThresholdLearner, KeepsASensitivityThatTakesEveryHit)
{
    // Sensitivity 25% asks 15 dB: the hits rise 30, nothing else reaches the threshold.
    const auto d = ThresholdLearner::decide (candidatesOf ({ { -45, -38, 10, 25 }, { -20, -10, 10, 30 } }), 25.0f);
    ASSERT_EQ (d.outcome, LearnDecision::Outcome::learned);
    EXPECT_FALSE (d.setsSensitivity);
    // Sensitivity 0% asks 20 dB, within the half dB of margin under hits that rise 20.3.
    const auto e = ThresholdLearner::decide (candidatesOf ({ { -45, -38, 10, 25 }, { -20, -10, 10, 20.3f } }), 0.0f);
    ASSERT_TRUE (e.setsSensitivity);
    EXPECT_LE (ThresholdLearner::riseForSensitivity (e.sensitivity), 19.8f);
}

TEST (ThresholdLearner, TakesASlowStrokeWithTheRiseItHadInReach)
{
    // Ghost notes that rise 30 dB, one of them only 8 by the time the hit rule
    // must take it: sensitivity 50% (10 dB) would open the gate too late for it.
    auto candidates = candidatesOf ({ { -45, -38, 10, 25 }, { -24, -20, 10, 30 }, { -4, -2, 6, 40 } });
    const auto fast = ThresholdLearner::decide (candidates, 50.0f);
    ASSERT_EQ (fast.outcome, LearnDecision::Outcome::learned);
    EXPECT_FALSE (fast.setsSensitivity);

    candidates[12].reachRiseDb = 8.0f;
    const auto slow = ThresholdLearner::decide (candidates, 50.0f);
    ASSERT_EQ (slow.outcome, LearnDecision::Outcome::learned);
    EXPECT_NEAR (slow.thresholdDb, fast.thresholdDb, 0.001f);
    ASSERT_TRUE (slow.setsSensitivity);
    const auto rise = ThresholdLearner::riseForSensitivity (slow.sensitivity);
    EXPECT_LE (rise, 7.5f);
    EXPECT_GE (rise, 7.3f);
}

TEST (ThresholdLearner, IgnoresCandidatesThatAreNotNumbers)
{
    auto candidates = candidatesOf ({ { -45, -40, 10, 25 }, { -25, -5, 21, 30 } });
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
    EXPECT_NEAR (d.thresholdDb, -35.0f, 0.051f);
}

TEST (ThresholdLearner, SensitivityAndRiseMapBothWays)
{
    const float sensitivities[] = { 0, 25, 50, 75, 100, 37, 63 };
    for (const auto s : sensitivities)
        EXPECT_FLOAT_EQ (ThresholdLearner::sensitivityForRise (ThresholdLearner::riseForSensitivity (s)), s) << s;
    EXPECT_EQ (ThresholdLearner::sensitivityForRise (1.0f), 100.0f);
    EXPECT_EQ (ThresholdLearner::sensitivityForRise (30.0f), 0.0f);
}
