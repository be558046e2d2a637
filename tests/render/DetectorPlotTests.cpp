// The whole-file detector picture: the display's mapping and smoothing, and
// where the drawing puts the threshold, the openings and the hits.

#include "DetectorPlot.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvane::render;
using UiPoint = KorvaneAudioProcessor::UiPoint;

struct LevelHeight
{
    float level;
    float viewHeight;
    float expectedY;
};

class LevelToY : public ::testing::TestWithParam<LevelHeight> {};

TEST_P (LevelToY, MatchesTheDisplaysMapping)
{
    const auto& c = GetParam();
    EXPECT_NEAR (levelToY (c.level, c.viewHeight), c.expectedY, 0.05f) << "level " << c.level;
}

INSTANTIATE_TEST_SUITE_P (Levels, LevelToY, ::testing::Values (
    LevelHeight { 1.0f, 186.0f, 46.0f },     // 0 dBFS at the top of the plot
    LevelHeight { 2.0f, 186.0f, 46.0f },     // above full scale is clamped
    LevelHeight { 0.5f, 186.0f, 74.8f },
    LevelHeight { 0.1f, 186.0f, 133.6f },
    LevelHeight { 0.01f, 186.0f, 187.0f },   // -40 dB and below sit one pixel under the view
    LevelHeight { 0.0f, 186.0f, 187.0f },
    LevelHeight { 1.0f, 400.0f, 46.0f },
    LevelHeight { 0.0f, 400.0f, 401.0f }));

TEST (DisplayLevels, RiseAtOnceAndFallByFortyFivePercentOfTheDistancePerPoint)
{
    std::vector<UiPoint> points { { 0.0f, 0.0f, false }, { 0.5f, 0.0f, false }, { 0.01f, 0.0f, false },
                                  { 0.01f, 0.0f, false } };

    const auto levels = displayLevels (points, -24.0f);

    ASSERT_EQ (levels.size(), 4u);
    EXPECT_EQ (levels[0], 0.0f);
    EXPECT_NEAR (levels[1], 0.5f, 1.0e-6f);
    const auto db1 = 20.0f * std::log10 (0.5f);
    const auto db2 = db1 + 0.45f * (-40.0f - db1);
    const auto db3 = db2 + 0.45f * (-40.0f - db2);
    EXPECT_NEAR (20.0f * std::log10 (levels[2]), db2, 1.0e-3f);
    EXPECT_NEAR (20.0f * std::log10 (levels[3]), db3, 1.0e-3f);
}

TEST (DisplayLevels, AHitIsNeverShownBelowTheThreshold)
{
    std::vector<UiPoint> points { { 0.001f, 1.0f, true }, { 0.9f, 1.0f, true } };

    const auto levels = displayLevels (points, -24.0f);

    EXPECT_NEAR (levels[0], 1.01f * std::pow (10.0f, -24.0f / 20.0f), 1.0e-6f);
    EXPECT_NEAR (levels[1], 0.9f, 1.0e-6f);
}

using rendertest::brightness;
using rendertest::isAmber;
using rendertest::measuredLineY;

class ThresholdLine : public ::testing::TestWithParam<float> {};

TEST_P (ThresholdLine, IsDashedAtTheHeightTheMappingGives)
{
    PlotInput input;
    input.points.assign (600, UiPoint {}); // silence: no curve in the view
    input.durationSeconds = 10.0;
    input.thresholdDb = GetParam();

    const auto image = drawDetectorPlot (input);

    ASSERT_EQ (image.getWidth(), PlotLayout::width);
    ASSERT_EQ (image.getHeight(), PlotLayout::height);

    const auto expected = levelToY (std::pow (10.0f, 0.05f * input.thresholdDb), (float) PlotLayout::viewHeight);
    EXPECT_NEAR (measuredLineY (image, expected, 40, 1500), expected, 0.5f);

    // 4 px dashes with 4 px gaps: about half of the row is lit.
    const auto row = juce::roundToInt (expected - 0.5f);
    const auto background = brightness (image.getPixelAt (700, row + 8));
    int lit = 0;
    for (int x = 40; x < 1500; ++x)
        lit += brightness (image.getPixelAt (x, row)) > background + 20.0f ? 1 : 0;
    EXPECT_NEAR ((double) lit / 1460.0, 0.5, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Thresholds, ThresholdLine, ::testing::Values (-36.0f, -30.0f, -24.0f, -12.0f, -3.0f));

TEST (DetectorPicture, DrawsOpeningsAndHitsWhereThePointsPutThem)
{
    // 10 s at 60 points per second; one hit at 2.5 s holding the gate open
    // for 0.5 s, nothing else.
    PlotInput input;
    input.points.assign (600, UiPoint {});
    for (int i = 150; i < 180; ++i)
        input.points[(size_t) i] = { 0.3f, 1.0f, i == 150 };
    input.durationSeconds = 10.0;
    input.thresholdDb = -24.0f;

    const auto image = drawDetectorPlot (input);
    const auto step = (PlotLayout::width - 2.0f) / 599.0f;
    const auto xHit = juce::roundToInt (1.0f + 150.0f * step);
    const auto xOpen = juce::roundToInt (1.0f + 165.0f * step);
    const auto xClosed = juce::roundToInt (1.0f + 400.0f * step);
    const auto yBelowCurve = PlotLayout::viewHeight - 20;

    EXPECT_TRUE (isAmber (image.getPixelAt (xHit, 60))) << "hit marker above the curve";
    EXPECT_TRUE (isAmber (image.getPixelAt (xOpen, yBelowCurve))) << "open gate tints under the curve";
    EXPECT_FALSE (isAmber (image.getPixelAt (xOpen, 60))) << "no marker where no hit was";
    EXPECT_FALSE (isAmber (image.getPixelAt (xClosed, yBelowCurve))) << "closed gate is not tinted";

    // The curve at 0.3 is drawn at its mapped height in the open stretch.
    const auto yCurve = juce::roundToInt (levelToY (0.3f, (float) PlotLayout::viewHeight));
    float brightest = 0.0f;
    for (int y = yCurve - 1; y <= yCurve + 1; ++y)
        brightest = std::max (brightest, brightness (image.getPixelAt (xOpen, y)));
    EXPECT_GT (brightest, 400.0f);
}

TEST (DetectorPicture, LongRunsKeepEveryHitWhenPointsAreMerged)
{
    // One hour: far more points than pixel columns.
    PlotInput input;
    input.points.assign (216000, UiPoint {});
    input.points[100000].hit = true;
    input.points[100000].level = 0.5f;
    input.durationSeconds = 3600.0;

    const auto image = drawDetectorPlot (input);

    const auto x = 1.0f + (100000.0f / 215999.0f) * (PlotLayout::width - 2.0f);
    bool found = false;
    for (int dx = -3; dx <= 3; ++dx)
        found = found || isAmber (image.getPixelAt (juce::roundToInt (x) + dx, 60));
    EXPECT_TRUE (found);
}
