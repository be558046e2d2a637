/*
 * Drives the editor's controls with made-up mouse and key events, and checks both what reaches the
 * parameter and what is drawn. The controls work on parameters of a real processor, while a
 * listener on the parameter counts the gestures and value changes a host would receive. Timer
 * ticks are called by hand, and clean-up that a control posts for later runs when a test pumps the
 * message queue, so the order of closing, checking and pumping matters. Drawing is tested by
 * rendering a control onto a backing of known colour and comparing single pixels or the extent of
 * a label.
 */
#include "LookTestSupport.h"

#include "editor/KorvaneLookAndFeel.h"
#include "editor/LingerSlider.h"
#include "editor/SegmentChips.h"
#include "processor/PluginProcessor.h"

#include <memory>

using namespace looktest;

namespace
{
/** Counts what the host would hear of one parameter. */
struct HostRecorder final : juce::AudioProcessorParameter::Listener
{
    // Registers itself for its whole lifetime, so the parameter must outlive the recorder. Changes
    // made before it is constructed are not counted.
    explicit HostRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // the member.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

/** SegmentChips that may glide although it is not on a screen. */
struct OnScreenChips final : SegmentChips
{
    using SegmentChips::SegmentChips;
    bool canGlide() const override { return onScreen; }
    bool onScreen = true;
};

// The chips are bound to the processor's real "target" parameter, so the processor is declared
// first and destroyed last.
struct ChipsFixture : ::testing::Test
{
    ChipsFixture()
    {
        chips.setBounds (0, 0, 184, 20);
    }

    void setTarget (int index)
    {
        // Goes through the notifying setter, as a change from the host would, so the chips hear of
        // it through the parameter. The index is first mapped to the normalised range: of two
        // choices, index 1 becomes 1.0.
        target.setValueNotifyingHost (target.convertTo0to1 ((float) index));
    }

    KorvaneAudioProcessor processor;
    juce::RangedAudioParameter& target = *processor.valueTreeState.getParameter ("target");
    OnScreenChips chips { target, { "Stereo", "Side Only" } };
};
}

TEST_F (ChipsFixture, SegmentUnderAPointSplitsAt92On184Pixels)
{
    // Two equal segments on 184 pixels meet at 184 / 2 = 92, which already belongs to the second
    // one. Points beyond either end count as the nearest segment, so -5 gives 0 and 400 gives 1.
    struct Case { int x; int segment; };
    for (auto c : { Case { -5, 0 }, Case { 0, 0 }, Case { 91, 0 }, Case { 92, 1 }, Case { 183, 1 }, Case { 400, 1 } })
        EXPECT_EQ (chips.segmentAt (c.x), c.segment) << c.x;

    // Without segments there is nothing to clamp to, and the answer is -1.
    juce::StringArray none;
    SegmentChips empty (target, none);
    EXPECT_EQ (empty.segmentAt (10), -1);
}

TEST_F (ChipsFixture, FirstValueJumpsWithoutAnimation)
{
    EXPECT_EQ (chips.getSelectedIndex(), 0);
    EXPECT_FLOAT_EQ (chips.getGlidePosition(), 0.0f);
    EXPECT_FALSE (chips.isTimerRunning());

    // The second selector is built while the parameter is already at 1. It has to show that
    // position straight away rather than slide there from 0.
    setTarget (1);
    OnScreenChips second (target, { "Stereo", "Side Only" });
    EXPECT_EQ (second.getSelectedIndex(), 1);
    EXPECT_FLOAT_EQ (second.getGlidePosition(), 1.0f);
    EXPECT_FALSE (second.isTimerRunning());
}

TEST_F (ChipsFixture, ClickingTheOtherSegmentSendsOneGestureAndTheSelectedOneNothing)
{
    HostRecorder host (target);

    // x = 50 lies in the segment that is already selected, so the press must not open a gesture.
    chips.mouseDown (mouseEvent (chips, { 50.0f, 10.0f }));
    EXPECT_EQ (host.begins, 0);
    EXPECT_EQ (host.changes, 0);

    chips.mouseDown (mouseEvent (chips, { 92.0f, 10.0f }));
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    EXPECT_EQ (host.changes, 1);
    // The normalised value is converted back to the index, which shows that the press changed the
    // parameter and not just the selector's own display.
    EXPECT_EQ (juce::roundToInt (target.convertFrom0to1 (target.getValue())), 1);
    EXPECT_EQ (chips.getSelectedIndex(), 1);
    EXPECT_TRUE (chips.isTimerRunning());

    // x = 150 is in the segment selected by the press before, so the count of gestures stays at
    // one.
    chips.mouseDown (mouseEvent (chips, { 150.0f, 10.0f }));
    EXPECT_EQ (host.begins, 1);

    // Context clicks and a disabled selector send nothing.
    // (Ctrl with the left button is a context click only where JUCE's isPopupMenu says so: macOS.)
    chips.mouseDown (mouseEvent (chips, { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier));
    // Both presses around this line aim at x = 10, in the unselected segment. Either of them would
    // add a second gesture if it were let through.
    chips.setEnabled (false);
    chips.mouseDown (mouseEvent (chips, { 10.0f, 10.0f }));
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (chips.getSelectedIndex(), 1);
}

TEST_F (ChipsFixture, PillGlidesAThirdOfTheWayPerTickAndStopsOnArrival)
{
    setTarget (1);
    ASSERT_TRUE (chips.isTimerRunning());
    EXPECT_EQ (chips.getTimerInterval(), 16);
    // The change only starts the timer. The pill stays where it was until the first tick.
    EXPECT_FLOAT_EQ (chips.getGlidePosition(), 0.0f);

    int ticks = 0;
    // The limit of 100 keeps a glide that doesn't settle from hanging the test. The callback is
    // called directly, so the result doesn't depend on real time.
    while (chips.isTimerRunning() && ticks < 100)
    {
        chips.timerCallback();
        ++ticks;

        // Each tick leaves 68 % of the remaining way: 0.68 after one tick, 0.4624 after two. The
        // tick that stops the timer is left out, because it puts the pill exactly on its target.
        if (chips.isTimerRunning())
            EXPECT_NEAR (1.0f - chips.getGlidePosition(), std::pow (0.68, ticks), 1.0e-5) << ticks;
    }

    // 0.68^15 = 0.0031 is the first remainder below 0.004.
    EXPECT_EQ (ticks, 15);
    EXPECT_FLOAT_EQ (chips.getGlidePosition(), 1.0f);

    // A change while hidden jumps.
    chips.onScreen = false;
    // The pill stands at 1 here, so arriving at 0 without a tick can only be a jump.
    setTarget (0);
    EXPECT_FLOAT_EQ (chips.getGlidePosition(), 0.0f);
    EXPECT_FALSE (chips.isTimerRunning());
}

TEST_F (ChipsFixture, HoverFollowsTheMouse)
{
    chips.mouseMove (mouseEvent (chips, { 120.0f, 5.0f }));
    EXPECT_EQ (chips.getHoverIndex(), 1);
    chips.mouseMove (mouseEvent (chips, { 3.0f, 5.0f }));
    EXPECT_EQ (chips.getHoverIndex(), 0);
    // Leaving clears the hover with -1. The position lies outside to the left, where segmentAt
    // alone would still answer 0.
    chips.mouseExit (mouseEvent (chips, { -3.0f, 5.0f }));
    EXPECT_EQ (chips.getHoverIndex(), -1);
}

namespace
{
// Puts the selector into a temporary parent just for the snapshot. The image is scaled, so callers
// must multiply positions by the same factor.
juce::Image renderChips (SegmentChips& chips, float scale)
{
    Backing backing (Theme::paper);
    backing.setBounds (0, 0, 184, 20);
    chips.setBounds (backing.getLocalBounds());
    backing.addAndMakeVisible (chips);
    auto image = backing.createComponentSnapshot (backing.getLocalBounds(), true, scale);
    // The chips belong to the caller. They are taken out before the local backing is destroyed, so
    // the fixture can render them again.
    backing.removeAllChildren();
    return image;
}

/** Bounding box of label pixels: bright ink on the dark track, or dark on the pill. */
juce::Rectangle<int> labelInk (const juce::Image& image, int x0, int x1, bool darkOnPill)
{
    // The edges start crossed, so the first matching pixel sets both. If none matches, the width
    // comes out as x0 - x1, which is not positive.
    int left = x1, right = x0 - 1;
    for (int y = 6; y < 15; ++y)
        for (int x = x0; x < x1; ++x)
        {
            // Green alone stands for brightness. The cut-offs of 110 and 70 leave a gap, so a text
            // pixel blended halfway with its background may count in neither case.
            const auto g = image.getPixelAt (x, y).getGreen();
            if (darkOnPill ? g < 110 : g > 70)
            {
                left = std::min (left, x);
                right = std::max (right, x);
            }
        }
    // Only the horizontal extent is measured. The 0 and 1 for y and height are fillers.
    return { left, 0, right - left + 1, 1 };
}
}

TEST_F (ChipsFixture, DrawsThePillUnderTheSelectionAndReservesTheListenSlot)
{
    for (auto scale : { 1.0f, 1.25f, 1.5f })
    {
        SCOPED_TRACE (scale);
        // Moving to 1 and then back to 0 while off screen makes the pill jump to the first
        // segment. The picture then can't catch it halfway through a glide, at whichever scale the
        // loop has reached.
        setTarget (1);
        chips.onScreen = false;
        setTarget (0);
        chips.trailingSlotIndex = 1;
        chips.trailingSlotWidth = 18.0f;
        const auto image = renderChips (chips, scale);
        saveArtefact (image, "segment-chips-" + juce::String (scale));

        // The pill (x 2.5 to 89.5) is bright, the other segment dark.
        EXPECT_GT (image.getPixelAt (px (10.0, scale), px (9.0, scale)).getGreen(), 150);
        // This point is low in the segment, below the rows labelInk searches, so it samples the
        // track and not the lettering.
        EXPECT_LT (image.getPixelAt (px (100.0, scale), px (17.0, scale)).getGreen(), 40);

        // "SIDE ONLY" is centred left of the 18-px slot: in 91.5 .. 165, centre 128.25.
        const auto side = labelInk (image, px (92.0, scale), px (183.0, scale), false);
        // Dividing by the scale turns image pixels back into the control's own. Without the slot,
        // the label would be centred between 91.5 and 183, at 137.25, far outside the tolerance of
        // 2.
        EXPECT_NEAR ((side.getX() + side.getRight()) / 2.0 / scale, 128.25, 2.0);
        EXPECT_LT (side.getRight() / scale, 165.0);
        // "STEREO" uses its whole segment: centre 46.25.
        const auto stereo = labelInk (image, px (4.0, scale), px (88.0, scale), true);
        EXPECT_NEAR ((stereo.getX() + stereo.getRight()) / 2.0 / scale, 46.25, 2.0);
        chips.onScreen = true;
    }
}

TEST_F (ChipsFixture, DisabledSelectorIsDrawnAt30PercentOpacityAndTheBrushingIsStable)
{
    // Two drawings of the same state must match pixel for pixel, so the brushed texture may not
    // vary from one paint to the next.
    const auto enabled = renderChips (chips, 1.0f);
    const auto again = renderChips (chips, 1.0f);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 184; ++x)
            ASSERT_EQ (enabled.getPixelAt (x, y), again.getPixelAt (x, y)) << x << ", " << y;

    chips.setEnabled (false);
    const auto disabled = renderChips (chips, 1.0f);
    saveArtefact (disabled, "segment-chips-disabled");

    // Inside the pill everything drawn is opaque, so the layer shows at exactly 30 %.
    for (auto point : { juce::Point<int> { 20, 8 }, juce::Point<int> { 60, 12 } })
    {
        // The expected colour is 30 % of the enabled pixel and 70 % of the paper behind it. A
        // channel of 200 over 100 would give 0.3 * 200 + 0.7 * 100 = 130.
        const auto full = rgbOf (enabled.getPixelAt (point.x, point.y));
        EXPECT_TRUE (pixelNear (disabled, point.x, point.y, over (full, 0.3, rgbOf (Theme::paper)), 3));
    }
}

//==============================================================================
TEST (ListenButtonDrawing, IconColoursFollowTheState)
{
    // Builds a new button for each state, so nothing carries over between the pictures. At four
    // times the size, the 17 by 13 button becomes an image of 68 by 52.
    auto render = [] (bool on, bool enabled)
    {
        ListenButton button;
        button.setToggleState (on, juce::dontSendNotification);
        button.setEnabled (enabled);
        Backing backing (Theme::accent);
        backing.setBounds (0, 0, 17, 13);
        button.setBounds (backing.getLocalBounds());
        backing.addAndMakeVisible (button);
        auto image = backing.createComponentSnapshot (backing.getLocalBounds(), true, 4.0f);
        backing.removeAllChildren();
        return image;
    };

    ListenButton button;
    EXPECT_EQ (button.getName(), "listen");
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_FALSE (button.getWantsKeyboardFocus());

    // A point inside the speaker body: (cx - 2, cy) at 4x.
    const juce::Point<int> speaker { (int) ((8.5 - 2.0) * 4), (int) (6.5 * 4) };
    // With the centre at (8.5, 6.5), the speaker point above works out as (26, 26) in the enlarged
    // image.
    const auto background = rgbOf (Theme::accent);

    const auto off = render (false, true);
    EXPECT_TRUE (pixelNear (off, speaker.x, speaker.y, over (Theme::well.withAlpha ((juce::uint8) 0xb2), background), 3));

    // The button is switched on here as well, so this shows that being disabled takes precedence
    // over the colours of the on state.
    const auto disabled = render (true, false);
    EXPECT_TRUE (pixelNear (disabled, speaker.x, speaker.y,
                            over (Theme::ink.withAlpha ((juce::uint8) 0x38), background), 3));
    // Disabled: no dark inset behind the icon.
    EXPECT_TRUE (pixelNear (disabled, 4, 4, background, 2));

    const auto on = render (true, true);
    saveArtefact (on, "listen-on");
    const auto inset = over (Theme::well.withAlpha ((juce::uint8) 0xeb), background);
    EXPECT_TRUE (pixelNear (on, 12, 8, inset, 3));
    const auto icon = on.getPixelAt (speaker.x, speaker.y);
    // The lit icon is checked only for a warm tint, with red more than 10 above blue, and not for
    // one exact colour.
    EXPECT_GT ((int) icon.getRed() - (int) icon.getBlue(), 10);
}

//==============================================================================
namespace
{
// Counts through a reference to the host's counter, so the number is still there after the menu
// has been destroyed. The host must outlive the menu.
struct FakeMenu final : juce::HostProvidedContextMenu
{
    explicit FakeMenu (int& shownCount) : shown (shownCount) {}
    juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
    void showNativeMenu (juce::Point<int>) const override { ++shown; }
    int& shown;
};

struct FakeHost final : juce::AudioProcessorEditorHostContext
{
    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (
        const juce::AudioProcessorParameter* p) const override
    {
        // The request is noted before deciding on a menu, so a test can tell "asked but got none"
        // from "not asked". The fields are mutable because the interface makes this method const.
        asked = p;
        if (givesMenu)
            return std::make_unique<FakeMenu> (shown);
        return nullptr;
    }

    bool givesMenu = true;
    mutable const juce::AudioProcessorParameter* asked = nullptr;
    mutable int shown = 0;
};

struct PlainEditor final : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (600, 486); }
};

/** A knob as the editor builds it: a LingerSlider in a canvas, attached to a real parameter. */
struct KnobFixture : ::testing::Test
{
    // The order counts: the attachment brings the slider to the parameter's value, and the
    // recorder is created after it, so that start-up traffic isn't counted. Call this before the
    // other helpers, which rely on the slider's parameter.
    void attach (const char* id, juce::Rectangle<int> bounds = { 261, 250, 76, 76 })
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setPopupDisplayEnabled (true, true, &canvas, 500);
        slider.setComponentID ("macro");
        slider.parameter = processor.valueTreeState.getParameter (id);
        slider.setBounds (bounds);
        canvas.setBounds (0, 0, 600, 486);
        canvas.addAndMakeVisible (slider);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.valueTreeState, id, slider);
        recorder = std::make_unique<HostRecorder> (*slider.parameter);
    }

    // The listener and the attachment go while the slider and the parameter still exist. Pumping
    // afterwards lets a posted clean-up of an open field run before the slider is destroyed.
    ~KnobFixture() override
    {
        recorder.reset();
        attachment.reset();
        pumpMessages();
    }

    float plain() const { return slider.parameter->convertFrom0to1 (slider.parameter->getValue()); }

    void openField()
    {
        slider.mouseDoubleClick (mouseEvent (slider, { 38.0f, 38.0f }, juce::ModifierKeys::leftButtonModifier, 2));
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on to use
        // the field after such a failure.
        ASSERT_NE (slider.getTextEntry(), nullptr);
    }

    void type (const juce::String& text)
    {
        auto* field = slider.getTextEntry();
        // Selecting first makes the new text replace the old value. Inserting at the caret sends
        // it through the field's input filter, as typing would.
        field->selectAll();
        field->insertTextAtCaret (text);
    }

    void pressKey (int keyCode)
    {
        slider.getTextEntry()->keyPressed (juce::KeyPress (keyCode));
        // The field is removed by a posted message, so it is gone only after the queue has been
        // pumped.
        pumpMessages();
    }

    KorvaneAudioProcessor processor;
    juce::Component canvas;
    LingerSlider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    std::unique_ptr<HostRecorder> recorder;
};
}

TEST_F (KnobFixture, DoubleClickOpensAFieldWithTheValueAndItsColours)
{
    attach ("threshold");
    openField();
    auto* field = slider.getTextEntry();

    EXPECT_EQ (field->getText(), "-24.0");
    EXPECT_EQ (field->getParentComponent(), &canvas);
    // The field is centred on the knob. Its centre is (261 + 38, 250 + 38) = (299, 288), and half
    // of 60 by 22 taken off gives (269, 277).
    EXPECT_EQ (field->getBounds(), juce::Rectangle<int> (269, 277, 60, 22));
    EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId), Theme::well);
    EXPECT_EQ (field->findColour (juce::TextEditor::outlineColourId), Theme::line);
    EXPECT_EQ (field->findColour (juce::TextEditor::focusedOutlineColourId).getARGB(), 0x99c3c7ceu);
    EXPECT_EQ (field->findColour (juce::TextEditor::textColourId), Theme::ink);
    EXPECT_EQ (field->findColour (juce::TextEditor::highlightColourId).getARGB(), 0x4cc3c7ceu);
    EXPECT_EQ (field->findColour (juce::CaretComponent::caretColourId), Theme::accent);
    EXPECT_TRUE (field->isVisible());

    // A second double-click while the field is open does nothing.
    slider.mouseDoubleClick (mouseEvent (slider, { 38.0f, 38.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    // The same pointer as before means the open field was kept, not replaced by another one.
    EXPECT_EQ (slider.getTextEntry(), field);
    EXPECT_EQ (recorder->changes, 0);
}

TEST_F (KnobFixture, WholeStepParametersShowTheGeneralForm)
{
    attach ("open");
    openField();
    EXPECT_EQ (slider.getTextEntry()->getText(), "80");
}

TEST_F (KnobFixture, ReturnCommitsTheTypedValueAsOneGesture)
{
    attach ("threshold");
    openField();
    type ("-30");
    pressKey (juce::KeyPress::returnKey);

    EXPECT_FLOAT_EQ (plain(), -30.0f);
    EXPECT_EQ (recorder->begins, 1);
    EXPECT_EQ (recorder->ends, 1);
    EXPECT_EQ (recorder->changes, 1);

    // The field is gone after the posted clean-up, and a new one can open.
    EXPECT_EQ (slider.getTextEntry(), nullptr);
    EXPECT_FALSE (slider.isClosingEntry());
    // The new field shows the committed value in the parameter's one-decimal form, "-30.0",
    // although "-30" was typed.
    openField();
    EXPECT_EQ (slider.getTextEntry()->getText(), "-30.0");
}

TEST_F (KnobFixture, TypedTextIsFilteredCommaReadAndValuesClamped)
{
    struct Case { const char* id; const char* typed; float expected; int gestures; };
    const Case cases[] = {
        { "open", "5000", 500.0f, 1 },        // clamped to the maximum
        { "open", "-7", 2.0f, 1 },            // and to the minimum
        { "output", "1,5", 1.5f, 1 },         // a comma is the decimal point
        { "output", "1.2.3", 1.2f, 1 },       // a second point ends the number
        { "output", "2x5", 12.0f, 1 },        // letters never reach the field: 25, clamped
        { "output", "-", 0.0f, 0 },           // no digit: nothing applied
        { "output", "", 0.0f, 0 },
        { "output", "12345678901234", 12.0f, 1 }, // at most 10 characters, then clamped
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.typed);
        // Each case has its own processor and knob, so it starts from the default with the counts
        // at zero. The attachment is declared after both and is therefore destroyed before them.
        KorvaneAudioProcessor p;
        juce::Component parent;
        LingerSlider knob;
        parent.setBounds (0, 0, 600, 486);
        knob.setBounds (100, 100, 76, 76);
        parent.addAndMakeVisible (knob);
        juce::AudioProcessorValueTreeState::SliderAttachment a (p.valueTreeState, c.id, knob);
        auto& parameter = *p.valueTreeState.getParameter (c.id);
        HostRecorder host (parameter);

        knob.mouseDoubleClick (mouseEvent (knob, { 38.0f, 38.0f }, juce::ModifierKeys::leftButtonModifier, 2));
        ASSERT_NE (knob.getTextEntry(), nullptr);
        knob.getTextEntry()->selectAll();
        knob.getTextEntry()->insertTextAtCaret (c.typed);
        EXPECT_LE (knob.getTextEntry()->getText().length(), 10);
        knob.getTextEntry()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages();

        EXPECT_NEAR (parameter.convertFrom0to1 (parameter.getValue()), c.expected, 1.0e-4f);
        EXPECT_EQ (host.begins, c.gestures);
        // A gesture that begins has to end, and text without a digit must open none.
        EXPECT_EQ (host.begins, host.ends);
        EXPECT_EQ (knob.getTextEntry(), nullptr);
    }
}

TEST_F (KnobFixture, EscapeFocusLossAndAnOutsideClickCancel)
{
    attach ("threshold");

    // Escape.
    openField();
    type ("-30");
    pressKey (juce::KeyPress::escapeKey);
    EXPECT_EQ (slider.getTextEntry(), nullptr);

    // Focus loss.
    openField();
    type ("-31");
    // Called directly, because the test has no window that could really take the focus away.
    slider.getTextEntry()->onFocusLost();
    pumpMessages();
    EXPECT_EQ (slider.getTextEntry(), nullptr);

    // A press on the field itself keeps it open; one elsewhere cancels.
    openField();
    type ("-32");
    auto* field = slider.getTextEntry();
    slider.getOutsideClickListener().mouseDown (mouseEvent (*field, { 5.0f, 5.0f }));
    EXPECT_FALSE (slider.isClosingEntry());
    EXPECT_TRUE (field->isVisible());
    slider.getOutsideClickListener().mouseDown (mouseEvent (canvas, { 5.0f, 5.0f }));
    EXPECT_TRUE (slider.isClosingEntry());
    // The pointer is still valid here: closing hides the field at once, and the object stays until
    // the messages are pumped.
    EXPECT_FALSE (field->isVisible());

    // While closing, a double-click does not open a second field.
    slider.mouseDoubleClick (mouseEvent (slider, { 38.0f, 38.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (slider.getTextEntry(), field);
    pumpMessages();
    EXPECT_EQ (slider.getTextEntry(), nullptr);

    // One check covers the three cancelled entries above. Had any of them been applied, the value
    // or the counts would have moved from the default.
    EXPECT_FLOAT_EQ (plain(), -24.0f);
    EXPECT_EQ (recorder->begins, 0);
    EXPECT_EQ (recorder->changes, 0);
}

TEST_F (KnobFixture, ClosingRunsOnceSoReturnCommitsDespiteTheFocusLossItCauses)
{
    attach ("threshold");
    openField();
    type ("-40");
    slider.closeTextEntry (true);
    // Only the first close counts. It commits -40, and the later calls with false and from the
    // focus loss find the entry already closing, so they can't cancel it or add a second gesture.
    slider.closeTextEntry (false);
    slider.getTextEntry()->onFocusLost();
    EXPECT_FLOAT_EQ (plain(), -40.0f);
    EXPECT_EQ (recorder->begins, 1);
    pumpMessages();
    EXPECT_EQ (slider.getTextEntry(), nullptr);
}

TEST_F (KnobFixture, FieldIsKeptTwoPixelsInsideTheParent)
{
    struct Case { juce::Rectangle<int> knob; juce::Rectangle<int> field; };
    // The first field would start at (-10, -6) and is moved to (2, 2). The second would start at
    // (556, 485) and is held at 600 - 2 - 60 = 538 and 486 - 2 - 22 = 462. The last two fit and
    // stay centred on their knobs.
    const Case cases[] = {
        { { 0, 0, 40, 10 }, { 2, 2, 60, 22 } },
        { { 560, 470, 52, 52 }, { 538, 462, 60, 22 } },
        { { 510, 72, 52, 52 }, { 506, 87, 60, 22 } },
        { { 83, 250, 76, 76 }, { 91, 277, 60, 22 } },
    };

    attach ("threshold");
    for (const auto& c : cases)
    {
        slider.setBounds (c.knob);
        openField();
        EXPECT_EQ (slider.getTextEntry()->getBounds(), c.field) << c.knob.toString();
        slider.closeTextEntry (false);
        // Without this the old field would still be closing on the next round, and openField would
        // get that one instead of a new field at the new place.
        pumpMessages();
    }

    // A parent smaller than the field: the field shrinks, still 2 px in.
    canvas.setBounds (0, 0, 50, 20);
    slider.setBounds (0, 0, 50, 20);
    openField();
    // Two pixels on each side leave 50 - 4 = 46 by 20 - 4 = 16.
    EXPECT_EQ (slider.getTextEntry()->getBounds(), juce::Rectangle<int> (2, 2, 46, 16));
}

TEST_F (KnobFixture, DisabledOrContextDoubleClicksOpenNothing)
{
    attach ("threshold");
    slider.mouseDoubleClick (mouseEvent (slider, { 38.0f, 38.0f }, juce::ModifierKeys::rightButtonModifier, 2));
    EXPECT_EQ (slider.getTextEntry(), nullptr);
    slider.setEnabled (false);
    slider.mouseDoubleClick (mouseEvent (slider, { 38.0f, 38.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (slider.getTextEntry(), nullptr);
}

TEST_F (KnobFixture, ContextClickAsksTheHostAndNeverMovesTheKnob)
{
    PlainEditor editor (processor);
    // The host context is set on an editor, so the canvas with the knob is placed inside one for
    // this test.
    editor.addAndMakeVisible (canvas);
    attach ("threshold");
    FakeHost host;

    struct Case { bool hasContext; bool givesMenu; juce::ModifierKeys mods; int shown; };
    const Case cases[] = {
        { false, false, juce::ModifierKeys::rightButtonModifier, 0 },
        { true, false, juce::ModifierKeys::rightButtonModifier, 0 },
        { true, true, juce::ModifierKeys::rightButtonModifier, 1 },
    };

    for (const auto& c : cases)
    {
        host.givesMenu = c.givesMenu;
        host.shown = 0;
        host.asked = nullptr;
        editor.setHostContext (c.hasContext ? &host : nullptr);

        slider.mouseDown (mouseEvent (slider, { 38.0f, 38.0f }, c.mods));
        // A drag of 238 pixels upwards would turn the knob if the press had started an ordinary
        // drag.
        auto drag = mouseEvent (slider, { 38.0f, -200.0f }, c.mods);
        slider.mouseDrag (drag);
        slider.mouseUp (drag);

        EXPECT_EQ (host.shown, c.shown);
        // Without a context nobody can be asked, so the pointer stays null as reset above. With
        // one, the host is asked for this very parameter even if it then offers no menu.
        EXPECT_EQ (host.asked, c.hasContext ? slider.parameter : nullptr);
        EXPECT_FLOAT_EQ (plain(), -24.0f);
        EXPECT_EQ (recorder->begins, 0);
    }

    // The host is declared after the editor and so is destroyed first; the editor must let go of
    // it before that. The canvas belongs to the fixture and is taken out while the editor still
    // exists.
    editor.setHostContext (nullptr);
    editor.removeChildComponent (&canvas);
}
