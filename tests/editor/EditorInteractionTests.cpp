// Synthesized mouse input through JUCE's own hit-testing and dispatch, on the
// real controls inside the real editor: the knob's typed-value field, the
// chips, the selector with the listen button in it, and the gear.

#include "EditorHarness.h"

#include <thread>

namespace
{
    // Drives the editor's controls with synthesized clicks and checks the result on both sides of
    // the parameters. Each test builds its own Interaction, which holds a processor, an on-screen
    // editor and a probe that reaches the controls. A click travels through the editor to a
    // control and on to its parameter, where a GestureCounter counts what a host would see;
    // setFromHost runs the other way, from parameter to control. Tests call leave() after a click
    // so that the next press is not joined to it as a multi-click.
    struct Interaction
    {
        Interaction() : editor (processor), probe (editor)
        {
            editor.timerCallback(); // the first tick sets the selector and listen button up
        }

        // The mouse moves away while the editor still exists. The event clock is static and shared
        // by all OnScreenEditors, so its jump here also separates the next test's first press from
        // this one's last.
        ~Interaction() { editor.leave(); }

        // The pointer is dereferenced unchecked, so the id must name an existing parameter.
        juce::RangedAudioParameter& parameter (const char* id) { return *processor.valueTreeState.getParameter (id); }
        // Reads the value in the parameter's own units, such as -30 for the threshold, not the
        // normalised 0 to 1 value.
        float plain (const char* id) { return processor.valueTreeState.getRawParameterValue (id)->load(); }

        // Takes a value in the parameter's own units and normalises it, as setValueNotifyingHost
        // expects 0 to 1. It opens no gesture, so a GestureCounter sees a change but no begin or
        // end.
        void setFromHost (const char* id, float plainValue)
        {
            parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (plainValue));
        }

        juce::Point<float> centreOf (juce::Component& c)
        {
            return editor.pointIn (c, c.getLocalBounds().toFloat().getCentre());
        }

        // Declared first, so HOME is redirected before the processor and editor are built and
        // restored only after both are gone.
        ScopedTempHome home;
        KorvaneAudioProcessor processor;
        OnScreenEditor editor;
        KorvaneEditorProbe probe;
    };
}

TEST (EditorInteraction, DoubleClickingAKnobOpensTheFieldWithItsValue)
{
    struct Row { const char* id; const char* text; juce::Rectangle<int> fieldBounds; };

    for (const auto& row : { Row { "threshold", "-24.0", { 91, 277, 60, 22 } },
                             Row { "open", "80", { 269, 277, 60, 22 } } })
    {
        SCOPED_TRACE (row.id);
        // A fresh editor for each row, so no field left open by the previous knob is still there.
        Interaction ui;
        auto& knob = juce::String (row.id) == "threshold" ? ui.probe.thresholdKnob() : ui.probe.openKnob();

        ui.editor.doubleClick (ui.centreOf (knob.slider));

        auto* field = knob.slider.getTextEntry();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), row.text);
        // The field is a child of the canvas, not of the slider, so the expected bounds are in
        // canvas coordinates.
        EXPECT_EQ (field->getParentComponent(), &ui.probe.canvas());
        EXPECT_EQ (field->getBounds(), row.fieldBounds);
        EXPECT_TRUE (field->isVisible());
    }
}

// The popup reads "Off" at the top of the range; the field takes numbers only,
// so there the top is its frequency.
TEST (EditorInteraction, TheLowPassKnobReadsOffAtTheTopAndTakesATypedFrequency)
{
    Interaction ui;
    auto& slider = ui.probe.lpfKnob().slider;
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "Off");

    ui.editor.doubleClick (ui.centreOf (slider));
    auto* field = slider.getTextEntry();
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "20000");

    // Setting the text without a notification commits nothing; the Return key below does that.
    field->setText ("4000", juce::dontSendNotification);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages();
    EXPECT_NEAR (ui.plain ("lpf"), 4000.0f, 1.0f);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "4000 Hz");
}

TEST (EditorInteraction, ATypedKnobValueIsOneGesture)
{
    Interaction ui;
    auto& slider = ui.probe.thresholdKnob().slider;
    ui.editor.doubleClick (ui.centreOf (slider));
    auto* field = slider.getTextEntry();
    ASSERT_NE (field, nullptr);

    // Attached only after the double click, so gestures caused by those presses stay out of the
    // count.
    GestureCounter host (ui.parameter ("threshold"));
    field->setText ("-30", juce::dontSendNotification);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpMessages(); // the field reports Return through a posted command message

    EXPECT_FLOAT_EQ (ui.plain ("threshold"), -30.0f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
}

TEST (EditorInteraction, ChipsFollowTheirParametersBothWays)
{
    Interaction ui;

    struct Row { juce::TextButton* chip; const char* id; };
    for (const auto& row : { Row { &ui.probe.bypassChip(), "bypass" }, Row { &ui.probe.softTailChip(), "tail" },
                             Row { &ui.probe.keyListenChip(), "keylisten" } })
    {
        SCOPED_TRACE (row.id);
        GestureCounter host (ui.parameter (row.id));

        ui.editor.click (ui.centreOf (*row.chip));
        ui.editor.leave();
        EXPECT_FLOAT_EQ (ui.plain (row.id), 1.0f);
        EXPECT_TRUE (row.chip->getToggleState());
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);

        ui.setFromHost (row.id, 0.0f);
        // No messages are pumped after the host change, so the chip has to follow within the call
        // itself.
        EXPECT_FALSE (row.chip->getToggleState());
        ui.setFromHost (row.id, 1.0f);
        EXPECT_TRUE (row.chip->getToggleState());

        ui.editor.click (ui.centreOf (*row.chip));
        ui.editor.leave();
        EXPECT_FLOAT_EQ (ui.plain (row.id), 0.0f);
        // Two begins for two clicks: the host changes in between added none.
        EXPECT_EQ (host.begins, 2);
        EXPECT_EQ (host.ends, 2);
    }

    // The bypass chip sits above the veil and still takes clicks while the veil is shown.
    ui.setFromHost ("bypass", 1.0f);
    // The veil follows the bypass state over timer ticks, so the ticks are run by hand until it
    // shows.
    for (int i = 0; i < 40; ++i)
        ui.editor.timerCallback();
    ASSERT_TRUE (ui.probe.veil().isVisible());
    ui.editor.click (ui.centreOf (ui.probe.bypassChip()));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("bypass"), 0.0f);

    // So does a dimmed knob under the veil: the veil lets the mouse through.
    ui.setFromHost ("bypass", 1.0f);
    for (int i = 0; i < 40; ++i)
        ui.editor.timerCallback();
    ui.editor.click (ui.centreOf (ui.probe.softTailChip()));
    ui.editor.leave();
    // The loop above left this parameter at 0, so one click through the veil brings it to 1.
    EXPECT_FLOAT_EQ (ui.plain ("tail"), 1.0f);
}

TEST (EditorInteraction, TheSelectorSplitsAtX92AndSendsOneGesturePerChange)
{
    Interaction ui;
    auto& chips = ui.probe.segmentChips();
    GestureCounter host (ui.parameter ("target"));
    // Maps an x in the selector's own coordinates to the editor. No tick runs after the
    // constructor's, so the listen button stays disabled and leaves these clicks to the selector.
    const auto at = [&] (float x) { return ui.editor.pointIn (chips, { x, 10.0f }); };

    // The two sides of the split: x = 92 already selects index 1, while x = 91 still selects index
    // 0.
    ui.editor.click (at (92.0f));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("target"), 1.0f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);

    ui.editor.click (at (91.0f));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("target"), 0.0f);
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);

    // The selected segment again: nothing reaches the host.
    ui.editor.click (at (0.0f));
    ui.editor.leave();
    EXPECT_EQ (host.begins, 2);
    // Still two changes as well as two begins, so the repeated click did not even resend the same
    // value.
    EXPECT_EQ (host.changes, 2);

    ui.editor.click (at (183.0f));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("target"), 1.0f);
    EXPECT_EQ (host.begins, 3);
    EXPECT_EQ (chips.getSelectedIndex(), 1);

    // A host change moves the selection too.
    ui.setFromHost ("target", 0.0f);
    EXPECT_EQ (chips.getSelectedIndex(), 0);
}

TEST (EditorInteraction, TheKeySelectorPicksTheDetectorsSource)
{
    Interaction ui;
    auto& chips = ui.probe.keyChips();
    GestureCounter host (ui.parameter ("key"));
    // Half the width is one segment, so 1.5 segments is the middle of the second and 0.5 the
    // middle of the first.
    const auto segment = (float) chips.getWidth() / 2.0f;

    ui.editor.click (ui.editor.pointIn (chips, { 1.5f * segment, 10.0f }));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("key"), 1.0f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);

    ui.editor.click (ui.editor.pointIn (chips, { 0.5f * segment, 10.0f }));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("key"), 0.0f);
    EXPECT_EQ (host.begins, 2);

    ui.setFromHost ("key", 1.0f);
    EXPECT_EQ (chips.getSelectedIndex(), 1);
}

TEST (EditorInteraction, TheListenButtonTakesClicksOnlyWhileEnabled)
{
    Interaction ui;
    auto& listen = ui.probe.listenButton();
    GestureCounter listenHost (ui.parameter ("listen"));
    // Counting both parameters shows which of the two overlapping controls took each click.
    GestureCounter targetHost (ui.parameter ("target"));

    // Disabled under "Stereo": a click at its place lands on the selector beneath.
    ui.editor.click (ui.centreOf (listen));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("listen"), 0.0f);
    EXPECT_FLOAT_EQ (ui.plain ("target"), 1.0f);
    EXPECT_EQ (targetHost.begins, 1);
    EXPECT_EQ (listenHost.begins, 0);

    // "Side Only" enables it at the next tick; now the click toggles listen.
    ui.editor.timerCallback();
    ASSERT_TRUE (listen.isEnabled());
    ui.editor.click (ui.centreOf (listen));
    ui.editor.leave();
    EXPECT_FLOAT_EQ (ui.plain ("listen"), 1.0f);
    EXPECT_TRUE (listen.getToggleState());
    EXPECT_EQ (listenHost.begins, 1);
    EXPECT_EQ (listenHost.ends, 1);
    // Unchanged since the first click, so the enabled button kept this one from the selector
    // beneath.
    EXPECT_EQ (targetHost.begins, 1);

    ui.setFromHost ("listen", 0.0f);
    EXPECT_FALSE (listen.getToggleState());
}

TEST (EditorInteraction, TheGearOpensTheSettingsPanel)
{
    Interaction ui;
    auto& panel = ui.probe.settingsPanel();
    ASSERT_FALSE (panel.isVisible());

    ui.editor.click (ui.centreOf (ui.probe.gearButton()));
    ui.editor.leave();
    EXPECT_TRUE (panel.isVisible());
    // JUCE draws later children in front, so being the last child puts the panel above everything
    // else on the canvas.
    EXPECT_EQ (ui.probe.canvas().getChildComponent (ui.probe.canvas().getNumChildComponents() - 1), &panel);
}

// A host's automation arrives on its audio thread, where the attachments only
// note it: the knobs, chips and selectors follow on the message thread.
TEST (EditorInteraction, ControlsFollowAutomationFromTheAudioThread)
{
    Interaction ui;
    struct Row { const char* id; float plainValue; };
    const Row rows[] = { { "threshold", -33.0f }, { "open", 250.0f }, { "lpf", 6000.0f }, { "bypass", 1.0f },
                         { "tail", 1.0f }, { "target", 1.0f }, { "key", 1.0f } };

    std::thread audio ([&] { for (const auto& row : rows) ui.setFromHost (row.id, row.plainValue); });
    audio.join();

    auto following = [&]
    {
        return ui.probe.thresholdKnob().slider.getValue() == ui.plain ("threshold")
            && ui.probe.openKnob().slider.getValue() == ui.plain ("open")
            && ui.probe.lpfKnob().slider.getValue() == ui.plain ("lpf")
            && ui.probe.bypassChip().getToggleState() && ui.probe.softTailChip().getToggleState()
            && ui.probe.segmentChips().getSelectedIndex() == 1 && ui.probe.keyChips().getSelectedIndex() == 1;
    };
    for (int i = 0; i < 100 && ! following(); ++i)
    {
        pumpMessages();
        juce::Thread::sleep (5);
    }

    EXPECT_DOUBLE_EQ (ui.probe.thresholdKnob().slider.getValue(), -33.0);
    EXPECT_DOUBLE_EQ (ui.probe.openKnob().slider.getValue(), 250.0);
    EXPECT_DOUBLE_EQ (ui.probe.lpfKnob().slider.getValue(), 6000.0);
    EXPECT_TRUE (ui.probe.bypassChip().getToggleState());
    EXPECT_TRUE (ui.probe.softTailChip().getToggleState());
    EXPECT_EQ (ui.probe.segmentChips().getSelectedIndex(), 1);
    EXPECT_EQ (ui.probe.keyChips().getSelectedIndex(), 1);
}

// Live from the settings panel: a click on "On" is one gesture, and once the
// message thread has run the processor reports no latency; "Off" brings the
// look-ahead back.
TEST (EditorInteraction, LiveInTheSettingsPanelSwitchesTheLatency)
{
    Interaction ui;
    ui.processor.prepareToPlay (48000.0, 512);
    ASSERT_EQ (ui.processor.getLatencySamples(), 480);
    auto& panel = ui.probe.settingsPanel();
    juce::uint32 now = 1000;
    panel.clock = [&now] { return now += 1000; };
    ui.editor.click (ui.centreOf (ui.probe.gearButton()));
    ui.editor.leave();
    ASSERT_TRUE (panel.isVisible());
    panel.timerCallback();

    auto& live = *panel.liveChips;
    const struct { float x; float plain; int latency; } clicks[] = { { 0.75f, 1.0f, 0 }, { 0.25f, 0.0f, 480 } };
    for (const auto& c : clicks)
    {
        GestureCounter host (ui.parameter ("live"));
        ui.editor.click (ui.editor.pointIn (live, { (float) live.getWidth() * c.x, 10.0f }));
        ui.editor.leave();
        EXPECT_FLOAT_EQ (ui.plain ("live"), c.plain);
        EXPECT_EQ (host.begins, 1);
        for (int i = 0; i < 50 && ui.processor.getLatencySamples() != c.latency; ++i)
        {
            juce::Thread::sleep (20); // the framework's timer copies the value into the state tree
            pumpMessages();
        }
        EXPECT_EQ (ui.processor.getLatencySamples(), c.latency);
    }
}

// The settings panel's MIDI section under the mouse, through JUCE's dispatch:
// each control moves its parameter as one gesture, and the panel shows what
// the host sets.
TEST (EditorInteraction, TheMidiSectionTakesClicksDragsTheWheelAndTypedNotes)
{
    Interaction ui;
    auto& panel = ui.probe.settingsPanel();
    juce::uint32 now = 1000;
    panel.clock = [&now] { return now += 1000; }; // the fade is over at its first tick
    ui.editor.click (ui.centreOf (ui.probe.gearButton()));
    ui.editor.leave();
    ASSERT_TRUE (panel.isVisible());
    panel.timerCallback();
    ASSERT_FLOAT_EQ (panel.getAlpha(), 1.0f);

    auto& chips = *panel.triggerChips;
    auto& midiOut = *panel.midiOutChips;
    auto& note = panel.noteField;

    // Trigger and MIDI Out: a click on the other segment.
    for (auto* row : { &chips, &midiOut })
    {
        const auto* id = row == &chips ? "trigger" : "midi";
        SCOPED_TRACE (id);
        GestureCounter host (ui.parameter (id));
        ui.editor.click (ui.editor.pointIn (*row, { (float) row->getWidth() * 0.75f, 10.0f }));
        ui.editor.leave();
        EXPECT_FLOAT_EQ (ui.plain (id), 1.0f);
        EXPECT_EQ (row->getSelectedIndex(), 1);
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);

        ui.setFromHost (id, 0.0f);
        EXPECT_EQ (row->getSelectedIndex(), 0);
    }

    // The note: dragged up 20 px is 10 notes higher, in one gesture.
    {
        GestureCounter host (ui.parameter ("note"));
        const auto from = ui.centreOf (note);
        ui.editor.mouse (from, {});
        ui.editor.mouse (from, juce::ModifierKeys::leftButtonModifier);
        for (int dy = 4; dy <= 20; dy += 4)
            ui.editor.mouse (from.translated (0.0f, (float) -dy), juce::ModifierKeys::leftButtonModifier);
        ui.editor.mouse (from.translated (0.0f, -20.0f), {});
        ui.editor.leave();
        EXPECT_FLOAT_EQ (ui.plain ("note"), 48.0f);
        EXPECT_EQ (note.getTextFromValue (note.getValue()), "48 (C2)");
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);
    }

    // Scrolled down two notches: two notes lower, a gesture each.
    {
        GestureCounter host (ui.parameter ("note"));
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = -50.0f / 256.0f;
        const auto at = ui.centreOf (note);
        ui.editor.mouse (at, {});
        for (juce::int64 t : { 1, 2 })
            ui.editor.peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at,
                                               juce::Time::currentTimeMillis() + 10000 * t, wheel);
        ui.editor.leave();
        EXPECT_FLOAT_EQ (ui.plain ("note"), 46.0f);
        EXPECT_EQ (host.begins, 2);
        EXPECT_EQ (host.ends, 2);
    }

    // Double-clicked, the field opens over the note with its text; a drum's name is typed.
    {
        GestureCounter host (ui.parameter ("note"));
        ui.editor.doubleClick (ui.centreOf (note));
        auto* field = note.getTextEntry();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), "46 (A#1)");
        EXPECT_EQ (field->getParentComponent(), &panel);
        EXPECT_EQ (field->getBounds().getCentre(), note.getBounds().getCentre());
        // The double-click's presses are the slider's own empty gestures, as on the knobs.
        EXPECT_EQ (host.changes, 0);
        EXPECT_EQ (host.begins, host.ends);
        auto begins = host.begins;
        field->setText ("Acoustic Snare", juce::dontSendNotification);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages();
        EXPECT_FLOAT_EQ (ui.plain ("note"), 38.0f);
        EXPECT_EQ (host.begins, begins + 1);
        EXPECT_EQ (host.ends, begins + 1);
        EXPECT_EQ (host.changes, 1);
        ui.editor.leave();

        // Rubbish leaves the note as it was and tells the host nothing.
        ui.editor.doubleClick (ui.centreOf (note));
        field = note.getTextEntry();
        ASSERT_NE (field, nullptr);
        begins = host.begins;
        field->setText ("snare?", juce::dontSendNotification);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages();
        EXPECT_EQ (note.getTextEntry(), nullptr);
        EXPECT_FLOAT_EQ (ui.plain ("note"), 38.0f);
        EXPECT_EQ (host.begins, begins);
        EXPECT_EQ (host.changes, 1);
        ui.editor.leave();
    }

    // The host's note shows in the field; the panel still closes with Escape, its field too.
    ui.setFromHost ("note", 42.0f);
    EXPECT_EQ (note.getTextFromValue (note.getValue()), "42 (F#1)");
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
}
