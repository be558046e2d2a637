// The detector display rendered with known histories: heights from levelToY,
// the threshold dashes, gate tints, hit markers and the right fade, checked
// at the coordinates and colours the design fixes.

#include "EditorHarness.h"

namespace
{
    using View = KorvaneAudioProcessorEditor::DetectorView;

    constexpr int viewWidth = 568;
    constexpr int viewHeight = 186;
    constexpr float plotRight = 471.0f; // (568 - 1) - 96

    float xOf (int index) { return 1.0f + (float) index * (plotRight - 1.0f) / 149.0f; }

    int brightness (juce::Colour c) { return (int) c.getRed() + (int) c.getGreen() + (int) c.getBlue(); }

    // Amber reads as red well above blue; the neutral greys of the view never do.
    int warmth (juce::Colour c) { return (int) c.getRed() - (int) c.getBlue(); }

    struct ViewFixture
    {
        explicit ViewFixture (float thresholdDb)
        {
            auto* threshold = processor.valueTreeState.getParameter ("threshold");
            threshold->setValueNotifyingHost (threshold->convertTo0to1 (thresholdDb));
            view.setSize (viewWidth, viewHeight);
            view.plotRightInset = 96;
        }

        void fill (float level, float gain = 0.0f)
        {
            std::fill (view.levels.begin(), view.levels.end(), level);
            std::fill (view.gains.begin(), view.gains.end(), gain);
            std::fill (view.hits.begin(), view.hits.end(), (unsigned char) 0);
        }

        juce::Image render (const juce::String& artefactName)
        {
            auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
            savePng (image, artefactName);
            return image;
        }

        // Row of the brightest pixel in a column, away from the frame's edges.
        static int brightestRow (const juce::Image& image, int x)
        {
            int best = 1;
            for (int y = 1; y < viewHeight - 1; ++y)
                if (brightness (image.getPixelAt (x, y)) > brightness (image.getPixelAt (x, best)))
                    best = y;
            return best;
        }

        KorvaneAudioProcessor processor;
        View view { processor };
    };
}

//==============================================================================
TEST (DetectorView, LevelToYSpansFortyDecibelsWithAShapedScale)
{
    struct Row { float level, height, y; };
    const Row rows[] {
        { 1.0f,     186.0f,  46.0f },
        { 0.5f,     186.0f,  74.79f },  // -6 dBFS
        { 0.31623f, 186.0f,  92.74f },  // -10 dBFS
        { 0.1f,     186.0f, 133.57f },  // -20 dBFS
        { 0.01f,    186.0f, 187.0f },   // -40 dBFS sits on the floor
        { 0.001f,   186.0f, 187.0f },
        { 0.0f,     186.0f, 187.0f },
        { 4.0f,     186.0f,  46.0f },   // clamped to full scale
        { -1.0f,    186.0f, 187.0f },
        { std::numeric_limits<float>::quiet_NaN(), 186.0f, 187.0f },
        { 1.0f,     100.0f,  46.0f },
        { 0.0f,     100.0f, 101.0f },
        { 0.1f,     100.0f,  101.0f - 0.378929f * 55.0f },
    };

    for (const auto& row : rows)
        EXPECT_NEAR (View::levelToY (row.level, row.height), row.y, 0.01f) << "level " << row.level << ", height " << row.height;
}

TEST (DetectorView, TheLevelCurveSitsAtItsHeight)
{
    for (const float level : { 1.0f, 0.5f, 0.31623f, 0.1f })
    {
        SCOPED_TRACE (level);
        ViewFixture f (-60.0f); // threshold line out of the way
        f.fill (level);
        const auto image = f.render ("view-level-" + juce::String (level, 3) + ".png");
        const auto y = View::levelToY (level, (float) viewHeight);

        for (const int x : { 60, 200, 350 })
        {
            const auto row = ViewFixture::brightestRow (image, x);
            EXPECT_NEAR ((float) row + 0.5f, y, 0.75f) << "x " << x;
            EXPECT_GT (brightness (image.getPixelAt (x, row)), 3 * 120); // the bright envelope stroke

            // Above the curve only the well shows; below it the area fill.
            EXPECT_LE (colourDistance (image.getPixelAt (x, row - 4), Theme::well), 2);
        }
    }
}

TEST (DetectorView, ASilentHistoryDrawsNothingAboveTheFloor)
{
    for (const float level : { 0.0f, 0.01f })
    {
        ViewFixture f (-60.0f);
        f.fill (level);
        const auto image = f.render ("view-floor.png");

        for (int y = 1; y < viewHeight - 1; ++y)
            for (const int x : { 30, 200, 400 })
                ASSERT_LE (colourDistance (image.getPixelAt (x, y), Theme::well), 1) << x << ", " << y;
    }
}

TEST (DetectorView, TheThresholdIsADashedLineAtItsHeight)
{
    for (const float thresholdDb : { 0.0f, -10.0f, -20.0f, -24.0f })
    {
        SCOPED_TRACE (thresholdDb);
        ViewFixture f (thresholdDb);
        f.fill (0.0f);
        const auto image = f.render ("view-threshold" + juce::String (thresholdDb) + ".png");

        const auto y = View::levelToY (std::pow (10.0f, 0.05f * thresholdDb), (float) viewHeight);
        const auto row = ViewFixture::brightestRow (image, 11);
        EXPECT_NEAR ((float) row + 0.5f, y, 0.75f);

        const juce::Colour dash = juce::Colour (kThreshold);
        const auto lineRow = (int) std::floor (y);
        const auto coverage = juce::jmin ((float) lineRow + 1.0f, y + 0.5f) - juce::jmax ((float) lineRow, y - 0.5f);
        const auto expectedDash = Theme::well.overlaidWith (dash.withMultipliedAlpha (coverage));

        // Dashes of 4 px with 4 px gaps from x = 10 to plotRight - 9 = 462.
        for (int x = 10; x < 458; ++x)
        {
            const auto phase = (x - 10) % 8;
            if (phase == 1 || phase == 2)
                ASSERT_LE (colourDistance (image.getPixelAt (x, lineRow), expectedDash), 12) << "dash at x " << x;
            if (phase == 5 || phase == 6)
                ASSERT_LE (colourDistance (image.getPixelAt (x, lineRow), Theme::well), 1) << "gap at x " << x;
        }

        for (const int x : { 5, 464, 500 })
            EXPECT_LE (colourDistance (image.getPixelAt (x, lineRow), Theme::well), 1) << "beyond the line at x " << x;
    }

    // At -40 dB and below the line lies on the floor, outside the frame.
    for (const float thresholdDb : { -40.0f, -60.0f })
    {
        ViewFixture f (thresholdDb);
        f.fill (0.0f);
        const auto image = f.render ("view-threshold-floor.png");
        for (int y = 1; y < viewHeight - 1; ++y)
            ASSERT_LE (colourDistance (image.getPixelAt (11, y), Theme::well), 1) << y;
    }
}

TEST (DetectorView, HitsAreAmberMarkerColumnsFromY40Down)
{
    ViewFixture f (-60.0f);
    f.fill (0.0f);
    f.view.hits[50] = 1;
    f.view.hits[120] = 1;
    const auto image = f.render ("view-hits.png");

    for (const int index : { 50, 120 })
    {
        const auto centre = (int) std::floor (xOf (index));
        SCOPED_TRACE (index);

        // The 1.5 px core: kTrigger over kTriggerGlow over the well.
        const auto core = Theme::well.overlaidWith (kTriggerGlow).overlaidWith (kTrigger);
        for (const int y : { 41, 100, 184 })
            EXPECT_LE (colourDistance (image.getPixelAt (centre, y), core), 4) << "y " << y;
        EXPECT_GT (warmth (image.getPixelAt (centre, 100)), 80);

        // Nothing above y = 40 and nothing 3 px beside the glow.
        EXPECT_LE (colourDistance (image.getPixelAt (centre, 38), Theme::well), 1);
        EXPECT_LE (colourDistance (image.getPixelAt (centre + 4, 100), Theme::well), 1);
        EXPECT_LE (colourDistance (image.getPixelAt (centre - 4, 100), Theme::well), 1);
    }

    // Columns without a hit stay untouched.
    EXPECT_LE (colourDistance (image.getPixelAt ((int) xOf (90), 100), Theme::well), 1);
}

TEST (DetectorView, TheGateTintShowsWhereTheGateWasOpen)
{
    ViewFixture f (-60.0f);
    f.fill (0.5f);
    for (int i = 80; i <= 100; ++i)
        f.view.gains[(size_t) i] = 1.0f;
    const auto image = f.render ("view-gate.png");

    const auto inside = (int) xOf (90) + 1; // a column wholly inside one segment
    const auto outside = (int) xOf (40);

    // Above the curve: the action colour at 10 % from y = 40 down.
    const auto faintTint = Theme::well.overlaidWith (juce::Colour (kAction).withAlpha ((juce::uint8) 26));
    EXPECT_LE (colourDistance (image.getPixelAt (inside, 60), faintTint), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (inside, 38), Theme::well), 1);
    EXPECT_LE (colourDistance (image.getPixelAt (outside, 60), Theme::well), 1);

    // Under the curve: 62 % of the action colour over the area fill.
    EXPECT_GT (warmth (image.getPixelAt (inside, 120)), 60);
    EXPECT_LT (std::abs (warmth (image.getPixelAt (outside, 120))), 8);

    // Between a closed point (79) and an open one (80) the tint ramps across
    // the segment, x 250.2 to 253.4, rather than stepping.
    const auto full = warmth (image.getPixelAt (inside, 120));
    const auto none = warmth (image.getPixelAt (outside, 120));
    auto previous = none;
    for (int x = 251; x <= 252; ++x)
    {
        const auto w = warmth (image.getPixelAt (x, 120));
        EXPECT_GT (w, previous) << "x " << x;
        EXPECT_LT (w, full) << "x " << x;
        previous = w;
    }
}

TEST (DetectorView, TheCurveFadesOutBeforeTheKnobStrip)
{
    ViewFixture f (-60.0f);
    f.fill (0.5f);
    const auto image = f.render ("view-fade.png");
    const auto row = (int) std::floor (View::levelToY (0.5f, (float) viewHeight));

    const auto unfaded = brightness (image.getPixelAt (300, row));
    EXPECT_NEAR (brightness (image.getPixelAt (404, row)), unfaded, 6); // before plotRight - 64 = 407

    int previous = unfaded;
    for (const int x : { 415, 430, 445, 460 })
    {
        const auto b = brightness (image.getPixelAt (x, row));
        EXPECT_LT (b, previous) << "x " << x;
        previous = b;
    }

    // Opaque well from plotRight on, and the inset strip keeps the frame's fill.
    EXPECT_LE (colourDistance (image.getPixelAt (471, row), Theme::well), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (520, row), Theme::well), 1);
}

// A new point repaints only the plot area, so whatever the histories and the
// threshold draw must stay inside it: a pixel drawn past it would be left on
// screen until something else repainted the inset.
TEST (DetectorView, WhatTheHistoriesAndThresholdDrawStaysInsideThePlotArea)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);

        ViewFixture quiet (-60.0f);
        quiet.fill (0.0f);

        // Full level, the gate open and a hit on every point, the newest included.
        ViewFixture busy (0.0f);
        busy.fill (1.0f, 1.0f);
        std::fill (busy.view.hits.begin(), busy.view.hits.end(), (unsigned char) 1);

        ASSERT_EQ (quiet.view.getPlotArea(), busy.view.getPlotArea());
        const auto area = busy.view.getPlotArea();
        ASSERT_LT (area.getRight(), viewWidth);
        ASSERT_GT ((float) area.getRight(), plotRight);

        const auto a = quiet.view.createComponentSnapshot (quiet.view.getLocalBounds(), true, scale);
        const auto b = busy.view.createComponentSnapshot (busy.view.getLocalBounds(), true, scale);
        ASSERT_EQ (a.getBounds(), b.getBounds());

        // The repaint's rectangle is rounded outwards to whole pixels.
        const auto firstOutside = (int) std::ceil ((float) area.getRight() * scale);
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = firstOutside; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "pixels right of x = " << firstOutside;

        // And the busy history does draw up to the area's last columns.
        int drawnNearEdge = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            drawnNearEdge += a.getPixelAt (firstOutside - 2, y) != b.getPixelAt (firstOutside - 2, y) ? 1 : 0;
        EXPECT_GT (drawnNearEdge, 0);
    }
}
