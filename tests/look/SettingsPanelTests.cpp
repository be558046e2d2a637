/*
 * Builds a SettingsPanel on a KorvaneAudioProcessor and checks its behaviour by calling its
 * handlers directly, and its looks by reading pixels from snapshots at several scales. The
 * behaviour tests share PanelFixture, where a test sets the time and ticks the fade by hand
 * instead of waiting. MidiSection adds ways to move a parameter from the host's side or from a
 * control, while HostSide counts what the host receives. The pixel tests paint the panel over
 * white and compare it with colours blended by hand, or count pixels above a green threshold.
 * Where a control answers through a posted message, pumpMessages has to run before the result is
 * read.
 */
#include "LookTestSupport.h"

#include "editor/SettingsPanel.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

using namespace looktest;

namespace
{
// The panel reads `now` through its clock callback, so a fade advances only as far as a test moves
// this value.
struct FakeClock
{
    // The fade tests pass this same 1000 as the start time to alphaAfter; changing it here means
    // changing it there.
    juce::uint32 now = 1000;
};

// The panel is built from members of the processor, so the processor has to be declared before it;
// members are destroyed in reverse order, which takes the panel down first.
struct PanelFixture : ::testing::Test
{
    PanelFixture()
    {
        // The callback reads clock.now anew at each call, so a later write to the fixture's clock
        // reaches the panel without setting the callback again.
        panel.clock = [this] { return clock.now; };
        panel.setBounds (0, 0, 600, 486);
    }

    // Finds the button by its type among the panel's direct children and returns the first match,
    // or null if there is none. A second HairlineButton added ahead of it would be returned
    // instead.
    HairlineButton* closeButton()
    {
        for (auto* child : panel.getChildren())
            if (auto* b = dynamic_cast<HairlineButton*> (child))
                return b;
        return nullptr;
    }

    FakeClock clock;
    KorvaneAudioProcessor processor;
    SettingsPanel panel { processor.valueTreeState, processor.getLearnSession() };
};

// Sets the clock to an absolute time, start plus elapsed, and runs one timer tick by hand.
// Successive calls with the same start therefore sample one fade at different points and do not
// add up.
float alphaAfter (SettingsPanel& panel, FakeClock& clock, juce::uint32 start, juce::uint32 elapsedMs)
{
    clock.now = start + elapsedMs;
    panel.timerCallback();
    return panel.getAlpha();
}

// The component alpha has 256 steps: its byte is the rounded product with 255.
float steppedAlpha (double a)
{
    // For example 0.875 * 255 = 223.125 rounds to 223, and 223 / 255 is about 0.8745. Comparing
    // with 0.875 itself would fail EXPECT_FLOAT_EQ.
    return (float) juce::roundToInt (a * 255.0) / 255.0f;
}
}

// With t = ms / 450 the expected alpha is 1 - (1 - t)^3: at 90 ms t is 0.2 and alpha 0.488, at 225
// ms t is 0.5 and alpha 0.875.
TEST_F (PanelFixture, FadesInWithAnEaseOutCubicOver450ms)
{
    EXPECT_FALSE (panel.isVisible());
    panel.show (true);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.isTimerRunning());
    EXPECT_EQ (panel.getTimerInterval(), 16);

    struct Case { juce::uint32 ms; double alpha; };
    for (auto c : { Case { 0, 0.0 }, Case { 90, 1.0 - std::pow (0.8, 3.0) }, Case { 225, 0.875 },
                    Case { 449, 1.0 - std::pow (1.0 / 450.0, 3.0) } })
    {
        // At 449 ms the expected alpha already rounds up to 1.0, so the check that the timer still
        // runs is what tells this tick from the final one at 450 ms.
        EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1000, c.ms), steppedAlpha (c.alpha)) << c.ms << " ms";
        EXPECT_TRUE (panel.isTimerRunning());
    }

    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1000, 450), 1.0f);
    EXPECT_FALSE (panel.isTimerRunning());

    // A late tick after the fade has finished changes nothing.
    panel.setAlpha (0.5f);
    // The 0.5 set by hand is a marker: a tick that still computed the fade would overwrite it with
    // 1.
    panel.timerCallback();
    EXPECT_FLOAT_EQ (panel.getAlpha(), steppedAlpha (0.5));
}

// Calls show in three states: hidden, halfway through a fade, and fully open. Only the last call
// leaves the alpha alone.
TEST_F (PanelFixture, ShowRestartsARunningFadeButNotAnOpenPanel)
{
    panel.show (true);
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 1000, 225), steppedAlpha (0.875));

    // The clock stands at 1225 here, so the restarted fade counts from 1225, and that is the start
    // passed to the two calls below.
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

// Escape arrives 100 ms into the fade. The following show has to begin at alpha 0 and take the new
// clock value as its start, with nothing carried over from the interrupted fade.
TEST_F (PanelFixture, ClosingDuringTheFadeStopsItAndTheNextShowStartsAFullFade)
{
    panel.show (true);
    alphaAfter (panel, clock, 1000, 100);

    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isTimerRunning());

    clock.now = 5000;
    panel.show (true);
    EXPECT_FLOAT_EQ (panel.getAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (alphaAfter (panel, clock, 5000, 225), steppedAlpha (0.875));
}

// Covers Escape alone, Escape with each of three modifiers, and two other keys. The return value
// matters as well as the visibility: false tells JUCE that the panel did not use the key.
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
        // Passing the current clock as the start moves time on by 450 ms in each round, which
        // finishes the fade, so the key meets a fully open panel.
        alphaAfter (panel, clock, clock.now, 450);
        EXPECT_EQ (panel.keyPressed (c.key), c.closes) << c.key.getTextDescription();
        EXPECT_EQ (panel.isVisible(), ! c.closes) << c.key.getTextDescription();
        // A refused key leaves the panel open, and show does not restart an open panel; hiding it
        // gives the next case the same beginning.
        panel.setVisible (false);
    }
}

// The cases take the first and last pixel inside the card and the first one outside on each side.
// The right and bottom edges are exclusive: 90 + 420 = 510 and 29 + 428 = 457 are already outside.
TEST_F (PanelFixture, APressOutsideTheCardClosesItAndOneInsideDoesNot)
{
    // The card is (90, 29, 420, 428): inside means 90 <= x < 510 and 29 <= y < 457.
    struct Case { float x, y; bool closes; };
    for (auto c : { Case { 90, 29, false }, Case { 509, 456, false }, Case { 300, 200, false },
                    Case { 89, 200, true }, Case { 510, 200, true }, Case { 300, 28, true },
                    Case { 300, 457, true }, Case { 489, 22, true } })
    {
        panel.show (true);
        // The press comes straight after show, with no tick in between, so the fade is still
        // running. A press inside must leave that timer going, and one outside must stop it as
        // well as hide the panel.
        panel.mouseDown (mouseEvent (panel, { c.x, c.y }));
        EXPECT_EQ (panel.isVisible(), ! c.closes) << c.x << ", " << c.y;
        EXPECT_EQ (panel.isTimerRunning(), ! c.closes) << c.x << ", " << c.y;
        panel.setVisible (false);
    }
}

TEST_F (PanelFixture, CloseButtonSitsOnTheCardAndClosesThePanel)
{
    auto* close = closeButton();
    ASSERT_NE (close, nullptr);
    // On the card at (90, 29) this is card position (340, 16), and its right edge, 430 + 56 = 486,
    // is where the rules and the controls of the rows also end.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (430, 45, 56, 18));
    EXPECT_EQ (close->getButtonText(), "CLOSE");
    EXPECT_EQ (panel.tooltipsToggle.getBounds(), juce::Rectangle<int> (110, 417, 372, 24));

    panel.show (true);
    // triggerClick only posts a command message, so the click has not happened until pumpMessages
    // delivers it.
    close->triggerClick();
    pumpMessages();
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isTimerRunning());
}

TEST_F (PanelFixture, ToggleReportsItsNewStateAndWorksWithoutAListener)
{
    EXPECT_EQ (panel.tooltipsToggle.getButtonText(), "Show tooltips when hovering over controls");
    // The panel handles Escape in keyPressed, so it wants the keyboard focus; the toggle declines
    // it so that a click there does not take the focus over.
    EXPECT_FALSE (panel.tooltipsToggle.getWantsKeyboardFocus());
    EXPECT_TRUE (panel.getWantsKeyboardFocus());

    // onTooltipsChanged is still unset for this first click, which shows that the toggle works
    // with an empty callback. It also leaves the toggle on, hence the order false, true in the
    // reports below.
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
// The card's expected colour at a design height: a vertical gradient from paperBright at y 29.5 to
// paper at y 456.5, clamped beyond both ends. At y 243 t is 0.5, an even mix.
Rgb cardAt (double designY)
{
    const auto t = juce::jlimit (0.0, 1.0, (designY - 29.5) / 427.0);
    return lerp (rgbOf (Theme::paperBright), rgbOf (Theme::paper), t);
}

// Makes the panel visible directly and not through show, so no fade starts and the picture does
// not depend on time. The white backing gives the translucent parts a known colour to blend with.
juce::Image renderPanel (float scale)
{
    Backing backing (juce::Colours::white);
    backing.setBounds (0, 0, 600, 486);
    KorvaneAudioProcessor processor;
    SettingsPanel panel (processor.valueTreeState, processor.getLearnSession());
    panel.setBounds (backing.getLocalBounds());
    backing.addAndMakeVisible (panel);
    return backing.createComponentSnapshot (backing.getLocalBounds(), true, scale);
}
}

// Scale 1 puts the edges of the rules on whole pixels, while 1.25 and 1.5 put them inside pixels.
// Expected colours there are weighted by how much of the pixel a shape covers.
TEST (SettingsPanelPixels, DimmingCardRulesAndOutlineFollowTheirCoordinates)
{
    const auto white = rgbOf (juce::Colours::white);
    const auto dim = over (rgbOf (Theme::overlay), 224.0 / 255.0, white);
    // Colour and opacity are kept apart so that the opacity can be multiplied by a pixel's
    // coverage further down.
    const auto line = rgbOf (Theme::accent);
    const auto lineAlpha = Theme::line.getFloatAlpha();

    for (auto scale : { 1.0f, 1.25f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto image = renderPanel (scale);
        saveArtefact (image, "settings-panel-" + juce::String (scale));
        ASSERT_EQ (image.getWidth(), juce::roundToInt (600 * scale));

        auto px = [scale] (double design) { return (int) std::floor (design * scale); };
        // The way back from a pixel to design coordinates, taken at the pixel's middle. At 1.25, y
        // 127 falls in pixel 158, whose centre is 158.5 / 1.25 = 126.8, and the gradient is
        // evaluated there.
        auto centre = [scale] (int pixel) { return (pixel + 0.5) / scale; };

        // The dimmed surroundings, including where the gear button lies under the panel.
        EXPECT_TRUE (pixelNear (image, px (10), px (10), dim, 2));
        EXPECT_TRUE (pixelNear (image, px (489), px (22), dim, 2));
        EXPECT_TRUE (pixelNear (image, px (300), px (470), dim, 2));

        // Empty bands of the card, between rows and above the rules, show the card's gradient.
        for (auto y : { 127.0, 189.0, 247.0, 337.0 })
            EXPECT_TRUE (pixelNear (image, px (300), px (y), cardAt (centre (px (y))), 3)) << y;

        // Rules: one design pixel high at y 73, 193 and 341, from x 114 to 486.
        for (auto ruleY : { 73.0, 193.0, 341.0 })
        {
            // The renderer places a fractional edge only to about a quarter pixel
            // (1.25 puts the rule at 171.25 .. 172.5), so each row's coverage gets
            // that much slack there, while the total coverage must hold.
            const auto slack = scale == 1.25f ? 0.4 : 0.07;
            // Sums the measured coverage over the rows around the rule. At 1.5 the rule at y 73
            // spans 109.5 to 111: half of row 109 and all of row 110, 1.5 in total.
            double total = 0.0;

            for (int row = px (ruleY) - 1; row <= px (ruleY + 1.0) + 1; ++row)
            {
                // The card under the rule, read just above it (its gradient is checked above).
                const auto cardPixel = image.getPixelAt (px (300), px (ruleY) - 2);
                // One channel is enough here, because coverage is a ratio: how far the pixel has
                // moved from the card's green towards the green of a fully covered pixel.
                const auto card = (double) cardPixel.getGreen();
                const auto full = over (line, lineAlpha, rgbOf (cardPixel)).g;
                const auto measured = (image.getPixelAt (px (300), row).getGreen() - card) / (full - card);
                const auto coverage = overlap (row, row + 1, ruleY * scale, (ruleY + 1.0) * scale);
                EXPECT_NEAR (measured, coverage, slack) << "rule " << ruleY << " row " << row;
                total += measured;
            }

            // A rule one design pixel high covers `scale` picture pixels in total, however the
            // renderer shares them between rows. This catches a wrong thickness that the per-row
            // slack would let through.
            EXPECT_NEAR (total, scale, 0.1) << "rule " << ruleY;

            // x 110 lies just left of the rule's start, on a row that the rule covers further
            // right, so the plain card colour here shows that the rule has ended. Above scale 1
            // the next row is used: at 1.5 that is row 110, which is fully covered.
            EXPECT_TRUE (pixelNear (image, px (110), px (ruleY) + (scale > 1.0f ? 1 : 0),
                                    cardAt (centre (px (ruleY))), 3)) << "rule ends at x 114";
        }

        // Same quarter-pixel placement at 1.25: a missing outline or fill would still be off by 30.
        const auto edgeTolerance = scale == 1.25f ? 10 : 4;

        // Outline along the top edge: the stroke covers y 29..30, the card's fill starts at 29.5.
        for (int row = px (29.0) - 1; row <= px (30.0) + 1; ++row)
        {
            // 1.0e9 stands for a fill without a lower end. At 1.5 the fill starts at 44.25 and the
            // line spans 43.5 to 45, so row 43 has half a line and no fill, and row 44 a full line
            // over three quarters of fill.
            const auto fillCoverage = overlap (row, row + 1, 29.5 * scale, 1.0e9);
            const auto lineCoverage = overlap (row, row + 1, 29.0 * scale, 30.0 * scale);
            // The order of blending follows the order of drawing: the fill over the dimmed
            // surroundings, then the line over both.
            const auto expected = over (line, lineAlpha * lineCoverage,
                                        over (cardAt (29.5), fillCoverage, dim));
            EXPECT_TRUE (pixelNear (image, px (300), row, expected, edgeTolerance)) << "top edge row " << row;
        }

        // And along the left edge at x 90..91.
        for (int col = px (90.0) - 1; col <= px (91.0) + 1; ++col)
        {
            // y 223 is clear of the rules at 193 and 341. The gradient runs vertically, so one
            // card colour serves for the columns of this row.
            const auto row = px (223.0);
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

    // Takes the highest green in the area, since glyph edges are blended with the card and only
    // the core of a stroke comes near the text's own colour.
    auto brightestIn = [&image] (juce::Rectangle<int> area)
    {
        int best = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = std::max (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    };

    // The title is in ink (green 238), the section labels in faint (green 100) on a dark card.
    EXPECT_GT (brightestIn ({ 114, 45, 200, 18 }), 200);
    // Each label area begins 8 below one of the rules at y 341, 193 and 73.
    for (const auto y : { 349, 201, 81 })
    {
        const auto label = brightestIn ({ 114, y, 200, 14 });
        // The lower bound fails if the label is missing, and the upper one if it is drawn in a
        // brighter text colour such as the title's.
        EXPECT_GT (label, 70) << y;
        EXPECT_LT (label, 110) << y;
    }
    // Nothing is drawn between the MIDI section's explanation and the rule under it.
    EXPECT_LT (brightestIn ({ 114, 334, 372, 6 }), 50);
}

//==============================================================================
// The MIDI section: the trigger source, the trigger note and MIDI Out, each
// attached to its parameter.
namespace
{
// Counts a parameter's changes and gestures as a host sees them.
struct HostSide final : juce::AudioProcessorParameter::Listener
{
    explicit HostSide (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostSide() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

struct MidiSection : PanelFixture
{
    // The id must name a parameter of the tree, because the pointer found is dereferenced at once.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.valueTreeState.getParameter (id); }
    // Reads the value in the parameter's own units, such as note 38, and not in the 0..1 form that
    // hosts exchange.
    float plain (const char* id) { return processor.valueTreeState.getRawParameterValue (id)->load(); }

    void setFromHost (const char* id, float plainValue)
    {
        // setValueNotifyingHost expects 0..1, hence the conversion. It opens no gesture by itself,
        // so moves made here add to a HostSide's changes but not to its begins or ends.
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (plainValue));
        pumpMessages();
    }

    void press (SegmentChips& chips, int segment)
    {
        // Aims at the middle of the segment: with a width of 152 and two segments, x is 38 for
        // segment 0 and 114 for segment 1.
        const auto x = (float) chips.getWidth() * ((float) segment + 0.5f) / (float) chips.getNumSegments();
        chips.mouseDown (mouseEvent (chips, { x, (float) chips.getHeight() / 2.0f }));
        pumpMessages();
    }

    // Types into the note's field as a user would and presses Return.
    void type (const juce::String& text)
    {
        panel.noteField.showTextEntry();
        auto* field = panel.noteField.getTextEntry();
        // A failed ASSERT in this helper returns from the helper only; the calling test carries on
        // with its own checks.
        ASSERT_NE (field, nullptr);
        // Replaces the text silently, so that Return is what applies it.
        field->setText (text, juce::dontSendNotification);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages(); // Return comes as a posted command; the field goes asynchronously
        // The field has to be gone after text that was refused too, since the rubbish cases also
        // come through here.
        ASSERT_EQ (panel.noteField.getTextEntry(), nullptr);
    }
};
}

TEST_F (MidiSection, ItsControlsSitInTheirRowsOnTheCard)
{
    // The card is at (90, 29); the controls at card x 244, rows 194, 222 and 250, under
    // the set-up section's preset list and LEARN chip at rows 74 and 102.
    EXPECT_EQ (panel.triggerChips->getBounds(), juce::Rectangle<int> (334, 223, 152, 20));
    EXPECT_EQ (panel.noteField.getBounds(), juce::Rectangle<int> (334, 251, 152, 20));
    EXPECT_EQ (panel.midiOutChips->getBounds(), juce::Rectangle<int> (334, 279, 152, 20));
    EXPECT_EQ (panel.presetList.getBounds(), juce::Rectangle<int> (334, 103, 152, 20));
    EXPECT_EQ (panel.learnChip.getBounds(), juce::Rectangle<int> (334, 131, 152, 20));
    // Live in the settings section below, at card row 342, over the tooltips toggle.
    EXPECT_EQ (panel.liveChips->getBounds(), juce::Rectangle<int> (334, 371, 152, 20));
    EXPECT_EQ (panel.liveChips->getNumSegments(), 2);
    EXPECT_LT (panel.liveChips->getBottom(), panel.tooltipsToggle.getY());
    EXPECT_EQ (panel.triggerChips->getNumSegments(), 2);
    EXPECT_EQ (panel.midiOutChips->getNumSegments(), 2);
    EXPECT_FALSE (panel.noteField.getWantsKeyboardFocus());

    // At the parameters' defaults: Audio, 38 (D1), Off.
    EXPECT_EQ (panel.triggerChips->getSelectedIndex(), 0);
    EXPECT_DOUBLE_EQ (panel.noteField.getValue(), 38.0);
    EXPECT_EQ (panel.noteField.getTextFromValue (panel.noteField.getValue()), "38 (D1)");
    EXPECT_EQ (panel.midiOutChips->getSelectedIndex(), 0);
    EXPECT_DOUBLE_EQ (panel.noteField.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (panel.noteField.getMaximum(), 127.0);
    // Compares addresses: the field must point at the tree's own parameter object, not merely at
    // one with equal settings.
    EXPECT_EQ (panel.noteField.parameter, &parameter (korvane::param::note.id));
}

TEST_F (MidiSection, TheControlsShowWhatTheHostSets)
{
    setFromHost ("trigger", 1.0f);
    EXPECT_EQ (panel.triggerChips->getSelectedIndex(), 1);
    setFromHost ("midi", 1.0f);
    EXPECT_EQ (panel.midiOutChips->getSelectedIndex(), 1);
    // Note names count octaves from C-2 at 0, so the octave is note / 12 - 2: 36 gives C1, and 127
    // = 10 * 12 + 7 gives G8.
    setFromHost ("note", 36.0f);
    EXPECT_DOUBLE_EQ (panel.noteField.getValue(), 36.0);
    EXPECT_EQ (panel.noteField.getTextFromValue (panel.noteField.getValue()), "36 (C1)");
    setFromHost ("note", 127.0f);
    EXPECT_EQ (panel.noteField.getTextFromValue (panel.noteField.getValue()), "127 (G8)");

    // Back to zero, because a control that followed only the first change would have passed so
    // far.
    setFromHost ("trigger", 0.0f);
    setFromHost ("midi", 0.0f);
    setFromHost ("note", 0.0f);
    EXPECT_EQ (panel.triggerChips->getSelectedIndex(), 0);
    EXPECT_EQ (panel.midiOutChips->getSelectedIndex(), 0);
    EXPECT_EQ (panel.noteField.getTextFromValue (panel.noteField.getValue()), "0 (C-2)");
}

TEST_F (MidiSection, APressOnASegmentMovesItsParameterAsOneGesture)
{
    struct Row { SegmentChips* chips; const char* id; };
    for (const auto& row : { Row { panel.triggerChips.get(), "trigger" }, Row { panel.midiOutChips.get(), "midi" },
                             Row { panel.liveChips.get(), "live" } })
    {
        SCOPED_TRACE (row.id);
        // Made afresh for each row, so the counts below start at zero for each parameter.
        HostSide host (parameter (row.id));

        press (*row.chips, 1);
        EXPECT_FLOAT_EQ (plain (row.id), 1.0f);
        EXPECT_EQ (row.chips->getSelectedIndex(), 1);
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);

        // The selected segment again: nothing moves, nothing reaches the host.
        press (*row.chips, 1);
        EXPECT_EQ (host.begins, 1);
        // Still the single change from the first press, although the segment was pressed twice.
        EXPECT_EQ (host.changes, 1);

        press (*row.chips, 0);
        EXPECT_FLOAT_EQ (plain (row.id), 0.0f);
        EXPECT_EQ (row.chips->getSelectedIndex(), 0);
        EXPECT_EQ (host.begins, 2);
        EXPECT_EQ (host.ends, 2);
    }
}

TEST_F (MidiSection, TheNoteTakesANumberANameOrADrumAndIgnoresTheRest)
{
    HostSide host (parameter ("note"));

    // The field opens with what the note shows.
    panel.noteField.showTextEntry();
    ASSERT_NE (panel.noteField.getTextEntry(), nullptr);
    EXPECT_EQ (panel.noteField.getTextEntry()->getText(), "38 (D1)");
    EXPECT_EQ (panel.noteField.getTextEntry()->getWidth(), 152);
    panel.noteField.closeTextEntry (false);
    pumpMessages();

    // `before` is 40, which differs from each accepted result, so an accepted text always shows as
    // a move. Octaves follow C-2 = 0: C3 is 5 * 12 = 60, F#1 is 36 + 6 = 42 and Eb-1 is 12 + 3 =
    // 15.
    struct Case { const char* text; float before, after; };
    const Case cases[] {
        { "D1", 40.0f, 38.0f },
        { "38", 40.0f, 38.0f },
        { "Acoustic Snare", 40.0f, 38.0f },
        { "  acoustic snare ", 40.0f, 38.0f },
        { "38 (D1)", 40.0f, 38.0f },
        { "C3", 40.0f, 60.0f },
        { "F#1", 40.0f, 42.0f },
        { "Eb-1", 40.0f, 15.0f },
        { "0", 40.0f, 0.0f },
        { "127", 40.0f, 127.0f },
        { "Closed Hi-Hat", 40.0f, 42.0f },
        // Rubbish changes nothing: no value, no gesture.
        { "rubbish", 40.0f, 40.0f },
        { "", 40.0f, 40.0f },
        { "128", 40.0f, 40.0f },
        { "-1", 40.0f, 40.0f },
        { "H2", 40.0f, 40.0f },
        { "(D1)", 40.0f, 40.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setFromHost ("note", c.before);
        // Read after setFromHost, whose own change is counted by the same listener and must not be
        // taken for the typed one.
        const auto begins = host.begins, ends = host.ends, changes = host.changes;

        type (c.text);
        EXPECT_FLOAT_EQ (plain ("note"), c.after);
        EXPECT_DOUBLE_EQ (panel.noteField.getValue(), (double) c.after);

        const auto moved = c.after != c.before;
        EXPECT_EQ (host.begins - begins, moved ? 1 : 0);
        EXPECT_EQ (host.ends - ends, moved ? 1 : 0);
        EXPECT_EQ (host.changes - changes, moved ? 1 : 0);
    }

    // The same note typed again is a gesture without a change; Escape applies nothing.
    setFromHost ("note", 38.0f);
    // C3 would be accepted and give 60, so a value still at 38 shows that Escape dropped a valid
    // text.
    panel.noteField.showTextEntry();
    panel.noteField.getTextEntry()->setText ("C3", juce::dontSendNotification);
    panel.noteField.getTextEntry()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_FLOAT_EQ (plain ("note"), 38.0f);
}

TEST_F (MidiSection, TheWheelStepsTheNoteAsOneGesturePerStep)
{
    HostSide host (parameter ("note"));
    juce::int64 ms = 1000;

    // Sends one wheel event to the field at a point inside its 152 x 20 area. `smooth` chooses
    // between the two ways of counting tested below: whole notches, or accumulated travel.
    const auto scroll = [this, &ms] (float deltaY, bool smooth)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = deltaY;
        wheel.isSmooth = smooth;
        // Each event is 100 ms later than the one before, so no two carry the same time.
        const auto t = juce::Time (ms += 100);
        const juce::Point<float> at { 70.0f, 10.0f };
        panel.noteField.mouseWheelMove (
            juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {},
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                              juce::MouseInputSource::defaultTiltY, &panel.noteField, &panel.noteField, t, at, t,
                              0, false),
            wheel);
    };

    // A notch of a wheel, whatever its size, is one note and one gesture.
    scroll (0.2f, false);
    EXPECT_FLOAT_EQ (plain ("note"), 39.0f);
    scroll (-0.6f, false);
    scroll (-0.05f, false);
    // From 39, the large step of -0.6 and the tiny one of -0.05 each take off one note: only the
    // sign of a notch counts.
    EXPECT_FLOAT_EQ (plain ("note"), 37.0f);
    EXPECT_EQ (host.begins, 3);
    EXPECT_EQ (host.ends, 3);

    // A smooth scroll moves a note per 0.12 of travel.
    for (int i = 0; i < 6; ++i)
        scroll (0.05f, true);
    // Six steps of 0.05 make 0.30 of travel, which holds 0.12 twice: two notes up from 37 and two
    // more gestures after the first three. The remaining 0.06 moves nothing.
    EXPECT_FLOAT_EQ (plain ("note"), 39.0f);
    EXPECT_EQ (host.begins, 5);

    // At the ends of the range the wheel sends nothing.
    setFromHost ("note", 127.0f);
    // Taken after the host's move to 127, so the comparison covers the wheel step alone.
    const auto begins = host.begins;
    scroll (0.2f, false);
    EXPECT_FLOAT_EQ (plain ("note"), 127.0f);
    EXPECT_EQ (host.begins, begins);
}

//==============================================================================
namespace
{
// Keeps the panel, its processor and the white backing together, so that one picture can be
// rendered and the panel's layout still be asked for afterwards.
struct PanelPicture
{
    // The members exist before this body runs, so setUp changes parameters under a panel that is
    // already built: the picture shows whether its controls followed. An empty setUp keeps the
    // defaults.
    explicit PanelPicture (std::function<void (KorvaneAudioProcessor&)> setUp = {})
    {
        backing.setBounds (0, 0, 600, 486);
        if (setUp)
            setUp (processor);
        panel.setBounds (backing.getLocalBounds());
        backing.addAndMakeVisible (panel);
    }

    juce::Image render (float scale) { return backing.createComponentSnapshot (backing.getLocalBounds(), true, scale); }

    Backing backing { juce::Colours::white };
    KorvaneAudioProcessor processor;
    SettingsPanel panel { processor.valueTreeState, processor.getLearnSession() };
};

// Takes the value in the parameter's own units. Unlike MidiSection's setFromHost it delivers no
// messages afterwards.
void setPlain (KorvaneAudioProcessor& processor, const char* id, float plainValue)
{
    auto* p = processor.valueTreeState.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

// Pixels of an area (in picture pixels) at least this green, and the box around them.
struct Ink
{
    // While count is 0 the box is empty and says nothing about position, so the tests assert a
    // minimum count before they read it.
    int count = 0;
    juce::Rectangle<int> box;
};

// The threshold decides what counts as ink: 60 finds whatever stands out from the dark card, 150
// only bright text. The box is in picture pixels, so callers divide it by the scale before
// comparing it with design coordinates.
Ink inkIn (const juce::Image& image, juce::Rectangle<int> area, int minGreen)
{
    Ink ink;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getGreen() >= minGreen)
            {
                ++ink.count;
                const juce::Rectangle<int> p (x, y, 1, 1);
                ink.box = ink.box.isEmpty() ? p : ink.box.getUnion (p);
            }
    return ink;
}

double meanGreen (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getGreen();
    // The lower limit of 1 keeps an empty area from dividing by zero; its mean is 0.
    return sum / (double) juce::jmax (1, area.getWidth() * area.getHeight());
}

// Rounds outwards, so pixels that the area only partly covers are included. At 1.5 a span from y
// 103 to 123 is 154.5 to 184.5 and becomes rows 154 to 184.
juce::Rectangle<int> toPixels (juce::Rectangle<int> design, float scale)
{
    return design.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
}
}

// The card's top edge in the 600 x 486 design.
constexpr int cardTop = (486 - SettingsPanel::cardHeight) / 2;

// Renders two panels at each scale, one with defaults and one with the three MIDI parameters
// changed, and compares regions between them.
TEST (SettingsPanelPixels, TheMidiSectionAtEachScale)
{
    for (auto scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        PanelPicture defaults;
        const auto image = defaults.render (scale);
        saveArtefact (image, "settings-panel-midi-" + juce::String (scale));

        PanelPicture changed ([] (KorvaneAudioProcessor& p)
        {
            setPlain (p, "trigger", 1.0f);
            setPlain (p, "note", 36.0f);
            setPlain (p, "midi", 1.0f);
        });
        const auto other = changed.render (scale);
        saveArtefact (other, "settings-panel-midi-changed-" + juce::String (scale));

        // The bounds come from the default panel but are applied to both pictures, which relies on
        // the layout not depending on the parameter values.
        const auto& panel = defaults.panel;
        // In the order of midiRowY: 0 and 2 are the selectors and 1 is the note, as the indices
        // below assume.
        const juce::Rectangle<int> controls[] { panel.triggerChips->getBounds(), panel.noteField.getBounds(),
                                                panel.midiOutChips->getBounds() };

        // Each caption in muted (green 173) on its row, left of the controls, and not clipped:
        // its ink ends well before the box that clips it.
        for (int row = 0; row < 3; ++row)
        {
            SCOPED_TRACE (row);
            const juce::Rectangle<int> caption (114, cardTop + SettingsPanel::midiRowY[row], 208, 20);
            // Searches a little beyond the caption's box, so that ink straying outside it enters
            // the measured box and fails the limits below.
            const auto ink = inkIn (image, toPixels (caption.expanded (6, 4), scale), 120);
            ASSERT_GT (ink.count, 10);
            // The number of ink pixels grows with the area, so the limit scales with the square:
            // 2000 at scale 1 and 4500 at 1.5.
            EXPECT_LT (ink.count, 2000.0f * scale * scale);
            EXPECT_LE (inkIn (image, toPixels (caption, scale), 185).count, 0) << "brighter than muted";
            const auto box = ink.box.toFloat() / scale;
            EXPECT_GE (box.getX(), 113.0f);
            // The caption's box is 208 wide, and the text must end within 160, which leaves at
            // least 48 free before clipping could begin.
            EXPECT_LT (box.getRight(), 114.0f + 160.0f);
            EXPECT_GE (box.getY(), (float) caption.getY() + 3.0f);
            EXPECT_LE (box.getBottom(), (float) caption.getBottom() - 3.0f);

            // The gap between the caption and its control is empty.
            EXPECT_EQ (inkIn (image, toPixels ({ 290, caption.getY() - 4, 40, 28 }, scale), 60).count, 0);
        }

        // The selectors: the bright pill sits on the selected segment, Audio and Off by default,
        // MIDI and On once the host has set them; the labels stay inside their segments.
        for (int row : { 0, 2 })
        {
            SCOPED_TRACE (row);
            const auto c = controls[row];
            // The inner part of the left segment, inset by 6 at each side and 4 above and below to
            // avoid the pill's edges. Half the control's width further right lies the same part of
            // the other segment.
            const auto left = toPixels ({ c.getX() + 6, c.getY() + 4, c.getWidth() / 2 - 12, 12 }, scale);
            const auto right = left.translated (juce::roundToInt ((float) c.getWidth() / 2.0f * scale), 0);
            // The mean is used because the lettering affects both halves: a few text pixels barely
            // move it, while the pill under them lifts it well above 140.
            EXPECT_GT (meanGreen (image, left), 140.0);
            EXPECT_LT (meanGreen (image, right), 60.0);
            EXPECT_LT (meanGreen (other, left), 60.0);
            EXPECT_GT (meanGreen (other, right), 140.0);
        }

        // The note: "38 (D1)" in ink, centred in its field and clear of the edges and the
        // up/down marks; the host's 36 changes the text and nothing else of the field.
        {
            const auto c = controls[1];
            const auto field = toPixels (c, scale);
            // Leaving out the outermost pixel keeps the field's border from counting, and 150 lies
            // above the dimmer up/down marks, so the box encloses the text alone.
            const auto text = inkIn (image, field.reduced (1), 150);
            ASSERT_GT (text.count, 20);
            const auto box = text.box.toFloat() / scale;
            EXPECT_GT (box.getX(), (float) c.getX() + 20.0f);
            EXPECT_LT (box.getRight(), (float) c.getRight() - 20.0f);
            EXPECT_GT (box.getY(), (float) c.getY() + 3.0f);
            EXPECT_LT (box.getBottom(), (float) c.getBottom() - 3.0f);
            EXPECT_NEAR (box.getCentreX(), (float) c.getCentreX() - 0.5f, 3.0f);

            // The marks at the right end, dimmer than the text.
            const auto marks = inkIn (image, toPixels ({ c.getRight() - 16, c.getY() + 2, 12, 16 }, scale), 70);
            EXPECT_GT (marks.count, 4);
            // The same area as for the marks, now with the text's threshold: a long text running
            // into the marks would show up here.
            EXPECT_EQ (inkIn (image, toPixels ({ c.getRight() - 16, c.getY() + 2, 12, 16 }, scale), 150).count, 0);

            int differing = 0, outsideText = 0;
            for (int y = field.getY(); y < field.getBottom(); ++y)
                for (int x = field.getX(); x < field.getRight(); ++x)
                    if (image.getPixelAt (x, y) != other.getPixelAt (x, y))
                    {
                        ++differing;
                        // The pixel's centre in design units, so that the 20-wide margins mean the
                        // same at both scales.
                        const auto design = juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f) / scale;
                        if (design.x < (float) c.getX() + 20.0f || design.x > (float) c.getRight() - 20.0f)
                            ++outsideText;
                    }
            // The first check shows that the text did change from 38 to 36; without it, two
            // identical pictures would pass the second.
            EXPECT_GT (differing, 10);
            EXPECT_EQ (outsideText, 0);
        }

        // The explanation: two lines of faint text (green 100) under the rows, none past them.
        {
            const juce::Rectangle<int> hint (114, cardTop + SettingsPanel::hintY, 372, SettingsPanel::hintHeight);
            // Looks 6 above and below the hint's box, so a third line or a shifted text would
            // stretch the ink box past the limits.
            const auto ink = inkIn (image, toPixels (hint.expanded (0, 6), scale), 60);
            ASSERT_GT (ink.count, 50);
            EXPECT_EQ (inkIn (image, toPixels (hint, scale), 115).count, 0) << "brighter than faint";
            const auto box = ink.box.toFloat() / scale;
            EXPECT_GE (box.getY(), (float) hint.getY());
            EXPECT_LE (box.getBottom(), (float) hint.getBottom());
            // The height tells one line from two: the ink has to span more than 16 from the top of
            // the first line to the bottom of the last.
            EXPECT_GT (box.getHeight(), 16.0f) << "two lines";
            EXPECT_LE (box.getRight(), (float) hint.getRight());
        }

        // Between the rows and around the section, only the card.
        for (const auto& gap : { juce::Rectangle<int> (114, cardTop + 188, 372, 5), juce::Rectangle<int> (114, cardTop + 216, 372, 5),
                                 juce::Rectangle<int> (114, cardTop + 244, 372, 5), juce::Rectangle<int> (114, cardTop + 272, 372, 3) })
            EXPECT_EQ (inkIn (image, toPixels (gap, scale), 60).count, 0) << gap.toString();
    }
}
