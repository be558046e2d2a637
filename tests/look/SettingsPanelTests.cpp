/*
 * Tests the settings panel's behaviour on a clock set by hand, and its drawing against colours
 * worked out in plain arithmetic. In the behaviour tests show() starts a fade, and rather than
 * wait for the timer they move the fake clock and call timerCallback() themselves. Button clicks
 * travel as posted messages, so those tests pump the queue before checking the result. The pixel
 * tests build their own panel, make it visible without show(), and compare snapshots with the
 * expected mix of background, dimming, card gradient and line.
 */
#include "LookTestSupport.h"

#include "editor/SettingsPanel.h"

using namespace looktest;

namespace
{
struct FakeClock
{
    // Milliseconds. Tests that call show() before touching the clock pass this 1000 to alphaAfter
    // as the start of the fade.
    juce::uint32 now = 1000;
};

struct PanelFixture : ::testing::Test
{
    PanelFixture()
    {
        panel.clock = [this] { return clock.now; };
        // The pixel tests use the same size. It leaves the 420 x 300 card 90 pixels at each side
        // and 93 above and below.
        panel.setBounds (0, 0, 600, 486);
    }

    // Takes the first direct child of this type and does not search deeper. The result is null
    // when there is none, so check it before use.
    HairlineButton* closeButton()
    {
        for (auto* child : panel.getChildren())
            if (auto* b = dynamic_cast<HairlineButton*> (child))
                return b;
        return nullptr;
    }

    // Declared before the panel so that it is destroyed after it: the panel's clock callback reads
    // this member through the captured fixture.
    FakeClock clock;
    SettingsPanel panel;
};

// Sets the clock to an absolute time and runs one tick by hand. The start must be the clock value
// at the show() call that began the fade; a repeated call does not add to the previous elapsed
// time.
float alphaAfter (SettingsPanel& panel, FakeClock& clock, juce::uint32 start, juce::uint32 elapsedMs)
{
    clock.now = start + elapsedMs;
    panel.timerCallback();
    return panel.getAlpha();
}

// The component alpha has 256 steps: its byte is the rounded product with 255.
float steppedAlpha (double a)
{
    // For example, 0.875 gives 223.125, which rounds to 223, so the expected alpha is 223/255,
    // about 0.8745.
    return (float) juce::roundToInt (a * 255.0) / 255.0f;
}
}

TEST_F (PanelFixture, FadesInWithAnEaseOutCubicOver450ms)
{
    EXPECT_FALSE (panel.isVisible());
    panel.show (true);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.isTimerRunning());
    EXPECT_EQ (panel.getTimerInterval(), 16);

    struct Case { juce::uint32 ms; double alpha; };
    // The curve is 1 - (1 - ms/450)^3: at 90 ms that is 1 - 0.8^3 = 0.488, and at 225 ms 1 - 0.5^3
    // = 0.875. At 449 ms the alpha already rounds to 1, yet the timer must still run, so the end
    // of the fade depends on time and not on the alpha reached.
    for (auto c : { Case { 0, 0.0 }, Case { 90, 1.0 - std::pow (0.8, 3.0) }, Case { 225, 0.875 },
                    Case { 449, 1.0 - std::pow (1.0 / 450.0, 3.0) } })
    {
        EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1000, c.ms), steppedAlpha (c.alpha)) << c.ms << " ms";
        EXPECT_TRUE (panel.isTimerRunning());
    }

    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1000, 450), 1.0f);
    EXPECT_FALSE (panel.isTimerRunning());

    // A late tick after the fade has finished changes nothing.
    panel.setAlpha (0.5f);
    panel.timerCallback();
    EXPECT_FLOAT_EQ (panel.getAlpha(), steppedAlpha (0.5));
}

TEST_F (PanelFixture, ShowRestartsARunningFadeButNotAnOpenPanel)
{
    panel.show (true);
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1000, 225), steppedAlpha (0.875));

    // The clock stands at 1225 here, so the second fade counts from there. Had the old start been
    // kept, the check at 1450 would see 450 ms elapsed and full alpha instead of 0.875.
    panel.show (true);
    EXPECT_FLOAT_EQ (panel.getAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1225, 225), steppedAlpha (0.875));
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1225, 450), 1.0f);

    panel.show (true);
    EXPECT_FLOAT_EQ (panel.getAlpha(), 1.0f);
    EXPECT_FALSE (panel.isTimerRunning());
}

TEST_F (PanelFixture, ACounterThatWrapsMidFadeStillGivesTheElapsedTime)
{
    clock.now = 0xffffff00u;
    panel.show (false);
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 0xffffff00u, 225), steppedAlpha (0.875));
}

TEST_F (PanelFixture, ClosingDuringTheFadeStopsItAndTheNextShowStartsAFullFade)
{
    panel.show (true);
    // Only moves the fade part of the way; the returned alpha is not needed.
    alphaAfter (panel, clock, 1000, 100);

    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isTimerRunning());

    // Well past the end of the first fade, so a start time left over from it would show up as a
    // wrong alpha below.
    clock.now = 5000;
    panel.show (true);
    EXPECT_FLOAT_EQ (panel.getAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 5000, 225), steppedAlpha (0.875));
}

TEST_F (PanelFixture, OnlyAPlainEscapeClosesIt)
{
    struct Case { juce::KeyPress key; bool closes; };
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::returnKey), false },
        { juce::KeyPress ('q', {}, 'q'), false },
    };

    for (const auto& c : cases)
    {
        panel.show (true);
        // The start is passed by value, so this moves the clock 450 ms on from wherever the last
        // case left it. Each key therefore meets a fully open panel.
        alphaAfter (panel, clock, clock.now, 450);
        EXPECT_EQ (panel.keyPressed (c.key), c.closes) << c.key.getTextDescription();
        EXPECT_EQ (panel.isVisible(), ! c.closes) << c.key.getTextDescription();
        // A key that does not close the panel leaves it open, and show() does not restart the fade
        // of an open panel, so hide it before the next case.
        panel.setVisible (false);
    }
}

TEST_F (PanelFixture, APressOutsideTheCardClosesItAndOneInsideDoesNot)
{
    // The card is (90, 93, 420, 300): inside means 90 <= x < 510 and 93 <= y < 393.
    struct Case { float x, y; bool closes; };
    // The points sit on both sides of each edge: 89 and 90, 509 and 510 across, 92 and 93, 392 and
    // 393 down.
    for (auto c : { Case { 90, 93, false }, Case { 509, 392, false }, Case { 300, 200, false },
                    Case { 89, 200, true }, Case { 510, 200, true }, Case { 300, 92, true },
                    Case { 300, 393, true }, Case { 489, 22, true } })
    {
        panel.show (true);
        panel.mouseDown (mouseEvent (panel, { c.x, c.y }));
        EXPECT_EQ (panel.isVisible(), ! c.closes) << c.x << ", " << c.y;
        // The clock has not moved since show(), so the fade is still under way: a press inside
        // must leave it running, and one outside must stop it.
        EXPECT_EQ (panel.isTimerRunning(), ! c.closes) << c.x << ", " << c.y;
        panel.setVisible (false);
    }
}

TEST_F (PanelFixture, CloseButtonSitsOnTheCardAndClosesThePanel)
{
    auto* close = closeButton();
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (430, 109, 56, 18));
    EXPECT_EQ (close->getButtonText(), "CLOSE");
    EXPECT_EQ (panel.tooltipsToggle.getBounds(), juce::Rectangle<int> (110, 347, 372, 24));

    panel.show (true);
    // triggerClick() only posts a message; the button's handler runs inside pumpMessages().
    close->triggerClick();
    pumpMessages();
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isTimerRunning());
}

TEST_F (PanelFixture, ToggleReportsItsNewStateAndWorksWithoutAListener)
{
    EXPECT_EQ (panel.tooltipsToggle.getButtonText(), "Show tooltips when hovering over controls");
    // The toggle takes no keyboard focus, which leaves it to the panel, whose keyPressed() handles
    // Escape.
    EXPECT_FALSE (panel.tooltipsToggle.getWantsKeyboardFocus());
    EXPECT_TRUE (panel.getWantsKeyboardFocus());

    // No callback has been set yet, so this click checks that the toggle still changes state
    // without one. It leaves the toggle on, which is why the two later clicks report false and
    // then true.
    panel.tooltipsToggle.triggerClick();
    pumpMessages();
    EXPECT_TRUE (panel.tooltipsToggle.getToggleState());

    std::vector<bool> reported;
    panel.onTooltipsChanged = [&reported] (bool on) { reported.push_back (on); };
    panel.tooltipsToggle.triggerClick();
    pumpMessages();
    panel.tooltipsToggle.triggerClick();
    pumpMessages();
    EXPECT_EQ (reported, (std::vector<bool> { false, true }));
}

//==============================================================================
namespace
{
// The gradient runs from y 93.5 to 392.5, half a pixel inside the card, and is held constant
// beyond both ends. At y 243, t is 149.5 / 299 = 0.5, midway between the two colours.
Rgb cardAt (double designY)
{
    const auto t = juce::jlimit (0.0, 1.0, (designY - 93.5) / 299.0);
    return lerp (rgbOf (Theme::paperBright), rgbOf (Theme::paper), t);
}

// The backing is declared first, so the panel is destroyed before its parent. The image measures
// the design size times the scale.
juce::Image renderPanel (float scale)
{
    Backing backing (juce::Colours::white);
    backing.setBounds (0, 0, 600, 486);
    SettingsPanel panel;
    panel.setBounds (backing.getLocalBounds());
    backing.addAndMakeVisible (panel);
    return backing.createComponentSnapshot (backing.getLocalBounds(), true, scale);
}
}

TEST (SettingsPanelPixels, DimmingCardRulesAndOutlineFollowTheirCoordinates)
{
    const auto white = rgbOf (juce::Colours::white);
    // rgbOf() drops the colour's own alpha, so the opacity of the dimming is given here
    // explicitly.
    const auto dim = over (rgbOf (Theme::overlay), 224.0 / 255.0, white);
    const auto line = rgbOf (Theme::accent);
    const auto lineAlpha = Theme::line.getFloatAlpha();

    for (auto scale : { 1.0f, 1.25f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto image = renderPanel (scale);
        // Saved before the checks, so the picture is there to look at when one of them fails.
        saveArtefact (image, "settings-panel-" + juce::String (scale));
        ASSERT_EQ (image.getWidth(), juce::roundToInt (600 * scale));

        auto px = [scale] (double design) { return (int) std::floor (design * scale); };
        // Design coordinate of a pixel's middle, where the gradient is sampled. At scale 1.25, y
        // 150 falls in pixel 187, whose centre is 187.5 / 1.25 = 150.
        auto centre = [scale] (int pixel) { return (pixel + 0.5) / scale; };

        // The dimmed surroundings, including where the gear button lies under the panel.
        EXPECT_TRUE (pixelNear (image, px (10), px (10), dim, 2));
        EXPECT_TRUE (pixelNear (image, px (489), px (22), dim, 2));
        EXPECT_TRUE (pixelNear (image, px (300), px (470), dim, 2));

        // The empty band of the card between the rules shows the card's gradient.
        for (auto y : { 150.0, 200.0, 280.0 })
            EXPECT_TRUE (pixelNear (image, px (300), px (y), cardAt (centre (px (y))), 3)) << y;

        // Rules: one design pixel high at y 137 and 317, from x 114 to 486.
        for (auto ruleY : { 137.0, 317.0 })
        {
            // The renderer places a fractional edge only to about a quarter pixel
            // (1.25 puts the rule at 171.25 .. 172.5), so each row's coverage gets
            // that much slack there, while the total coverage must hold.
            const auto slack = scale == 1.25f ? 0.4 : 0.07;
            double total = 0.0;

            // Includes a row beyond each edge to catch bleeding. At scale 1.5 the rule at 137
            // spans 205.5 to 207, so row 205 is half covered, row 206 fully, and the total is 1.5.
            for (int row = px (ruleY) - 1; row <= px (ruleY + 1.0) + 1; ++row)
            {
                // The card under the rule, read just above it (its gradient is checked above).
                const auto cardPixel = image.getPixelAt (px (300), px (ruleY) - 2);
                const auto card = (double) cardPixel.getGreen();
                const auto full = over (line, lineAlpha, rgbOf (cardPixel)).g;
                // Turns brightness back into coverage: 0 is bare card, 1 is the line over all of
                // the pixel. This needs the line and the card to differ in green.
                const auto measured = (image.getPixelAt (px (300), row).getGreen() - card) / (full - card);
                const auto coverage = overlap (row, row + 1, ruleY * scale, (ruleY + 1.0) * scale);
                EXPECT_NEAR (measured, coverage, slack) << "rule " << ruleY << " row " << row;
                total += measured;
            }

            EXPECT_NEAR (total, scale, 0.1) << "rule " << ruleY;

            // x 110 is on the card but left of the rule. Above scale 1 the next row is read, which
            // the rule also touches: row 206 at scale 1.5.
            EXPECT_TRUE (pixelNear (image, px (110), px (ruleY) + (scale > 1.0f ? 1 : 0),
                                    cardAt (centre (px (ruleY))), 3)) << "rule ends at x 114";
        }

        // Same quarter-pixel placement at 1.25: a missing outline or fill would still be off by 30.
        const auto edgeTolerance = scale == 1.25f ? 10 : 4;

        // Outline along the top edge: the stroke covers y 93..94, the card's fill starts at 93.5.
        for (int row = px (93.0) - 1; row <= px (94.0) + 1; ++row)
        {
            // The far end is set beyond the image so that only the top edge limits the fill. At
            // scale 1, row 93 gets half the fill and all of the line.
            const auto fillCoverage = overlap (row, row + 1, 93.5 * scale, 1.0e9);
            const auto lineCoverage = overlap (row, row + 1, 93.0 * scale, 94.0 * scale);
            // Composited in drawing order: the fill over the dimmed background, then the line over
            // both.
            const auto expected = over (line, lineAlpha * lineCoverage,
                                        over (cardAt (93.5), fillCoverage, dim));
            EXPECT_TRUE (pixelNear (image, px (300), row, expected, edgeTolerance)) << "top edge row " << row;
        }

        // And along the left edge at x 90..91.
        for (int col = px (90.0) - 1; col <= px (91.0) + 1; ++col)
        {
            // Halfway down the card, clear of both rules and of the corners.
            const auto row = px (243.0);
            const auto fillCoverage = overlap (col, col + 1, 90.5 * scale, 1.0e9);
            const auto lineCoverage = overlap (col, col + 1, 90.0 * scale, 91.0 * scale);
            const auto expected = over (line, lineAlpha * lineCoverage,
                                        over (cardAt (centre (row)), fillCoverage, dim));
            EXPECT_TRUE (pixelNear (image, col, row, expected, edgeTolerance)) << "left edge column " << col;
        }
    }
}

TEST (SettingsPanelPixels, TitleAndSectionLabelAreDrawnInTheirColours)
{
    const auto image = renderPanel (1.0f);

    // Uses the brightest pixel so that the checks do not depend on glyph shapes or exact text
    // position.
    auto brightestIn = [&image] (juce::Rectangle<int> area)
    {
        int best = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = std::max (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    };

    // The title is in ink (green 238), the section label in faint (green 100) on a dark card.
    EXPECT_GT (brightestIn ({ 114, 109, 200, 18 }), 200);
    // The lower bound shows that text was drawn, the upper one that it is not in the title's
    // brighter ink.
    const auto label = brightestIn ({ 114, 327, 200, 14 });
    EXPECT_GT (label, 70);
    EXPECT_LT (label, 110);
    // Nothing is drawn in the empty band.
    EXPECT_LT (brightestIn ({ 114, 150, 370, 150 }), 50);
}
