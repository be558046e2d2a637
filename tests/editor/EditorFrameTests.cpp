// The editor frame: scale kept in the plug-in state, size limits, the user
// settings file with the tooltips preference, layout and stacking, the
// backdrop picture and closing with listen on.

#include "EditorHarness.h"

namespace
{
    // One processor with stereo in and out at 48 kHz and blocks of 512, from which a test opens
    // and closes editors. An editor is built on this processor, so declare the Instance before the
    // editor: locals are destroyed in reverse order, and the editor then goes first.
    struct Instance
    {
        Instance() { processor.setPlayConfigDetails (2, 2, 48000.0, 512); }

        // The caller owns the editor, so a test closes it at a chosen moment with reset() or by
        // leaving the scope, while the processor and its state live on for a second editor.
        std::unique_ptr<KorvaneAudioProcessorEditor> openEditor()
        {
            return std::make_unique<KorvaneAudioProcessorEditor> (processor);
        }

        // Yields a void var while the property is missing. Cast to double that reads as 0, outside
        // the 1.0 to 1.5 range, so a comparison with an expected scale fails if nothing was
        // stored.
        juce::var storedScale() const { return processor.valueTreeState.state.getProperty ("uiScale"); }

        KorvaneAudioProcessor processor;
    };

    // Hears parameter changes the way a plug-in wrapper does.
    struct HostSpy final : juce::AudioProcessorListener
    {
        // Records the changes in order of arrival, with the value in the host's normalised 0 to 1
        // range. Parameters are told apart only by index, which parameterIndex looks up from the
        // ID.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changes.push_back ({ index, value });
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<std::pair<int, float>> changes;
    };

    int parameterIndex (KorvaneAudioProcessor& processor, const char* id)
    {
        return processor.valueTreeState.getParameter (id)->getParameterIndex();
    }
}

//==============================================================================
TEST (EditorScale, OpensAtTheStoredScaleClampedToItsRange)
{
    ScopedTempHome home;

    // `stored` is a var so that a row can hold nothing, a number or text. `writtenBack` is both
    // the scale the editor must use and the property it must leave in the state.
    struct Row { juce::var stored; int width, height; double writtenBack; };
    // Sizes are 600 x 486 times the clamped scale: a stored 2.0 is limited to 1.5, giving 900 x
    // 729, and 0.5 is raised to 1.0. Text and NaN must end at 1.0 as well.
    const Row rows[] {
        { juce::var(),  600, 486, 1.0 },  // fresh instance: no property
        { 1.0,          600, 486, 1.0 },
        { 1.25,         750, 608, 1.25 }, // 607.5 rounds half to even
        { 1.5,          900, 729, 1.5 },
        { 2.0,          900, 729, 1.5 },
        { 0.5,          600, 486, 1.0 },
        { "garbage",    600, 486, 1.0 },
        { std::numeric_limits<double>::quiet_NaN(), 600, 486, 1.0 },
    };

    for (const auto& row : rows)
    {
        // JUCE's var turns a NaN double into text through an int cast, so trace it ourselves.
        SCOPED_TRACE (row.stored.isDouble() ? std::to_string (static_cast<double> (row.stored))
                                            : row.stored.toString().toStdString());
        // A new processor for each row, because opening an editor writes the property back and
        // would otherwise feed one row's result into the next.
        Instance instance;
        // The void row skips this, so it tests a property that is absent rather than one present
        // with an empty value.
        if (! row.stored.isVoid())
            instance.processor.valueTreeState.state.setProperty ("uiScale", row.stored, nullptr);

        auto editor = instance.openEditor();
        EXPECT_EQ (editor->getWidth(), row.width);
        EXPECT_EQ (editor->getHeight(), row.height);
        // Opening alone must replace a bad value in the state. For the NaN row this holds only if
        // the NaN is gone, since a comparison with NaN fails at any tolerance.
        EXPECT_NEAR ((double) instance.storedScale(), row.writtenBack, 1.0e-6);
        EXPECT_NEAR (KorvaneEditorProbe (*editor).currentScale(), (float) row.writtenBack, 1.0e-6f);
    }
}

TEST (EditorScale, ResizingGoesThroughTheLimitsAndTheAspectRatioAndIsStored)
{
    ScopedTempHome home;
    Instance instance;
    auto editor = instance.openEditor();

    // As a host or the corner does it: the width is dragged, the height follows.
    struct Row { int askWidth, askHeight, width, height; };
    // The asked height never decides: 750 / 600 = 1.25 makes 486 into 607.5, hence 608, and 800
    // gives 486 * 800 / 600 = 648 although 500 was asked. Widths of 2000 and 100 stop at the
    // limits, 900 and 600.
    const Row rows[] {
        { 750, 486, 750, 608 },
        { 2000, 2000, 900, 729 },
        { 100, 80, 600, 486 },
        { 800, 500, 800, 648 },
    };

    // All rows act on the same editor, so each request starts from the size the previous one left.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.askWidth) + " x " + juce::String (row.askHeight));
        // Goes through the editor's constrainer, which applies the limits and the ratio; a plain
        // setBounds would bypass it.
        editor->setBoundsConstrained ({ 0, 0, row.askWidth, row.askHeight });
        EXPECT_EQ (editor->getWidth(), row.width);
        // The height follows from the width by rounding, so one pixel either way is accepted. The
        // width must be exact, as the stored scale is checked against width / 600.
        EXPECT_NEAR (editor->getHeight(), row.height, 1);
        EXPECT_NEAR ((double) instance.storedScale(), row.width / 600.0, 1.0e-6);

        // One transform on the canvas; the children keep their design bounds.
        auto& canvas = KorvaneEditorProbe (*editor).canvas();
        // getBounds leaves a component's own transform out, so the canvas reports 600 x 486 at
        // every window size.
        EXPECT_EQ (canvas.getBounds(), juce::Rectangle<int> (0, 0, 600, 486));
        // At a width of 600 the scale is 1 and the transform has no scaling part; at any other
        // width it must have one. mat00 is the horizontal factor, for example 1.5 at 900.
        EXPECT_TRUE (canvas.getTransform().isOnlyTranslation() == (row.width == 600));
        EXPECT_NEAR (canvas.getTransform().mat00, row.width / 600.0f, 1.0e-6f);
        EXPECT_EQ (KorvaneEditorProbe (*editor).view().getBounds(), juce::Rectangle<int> (16, 42, 568, 186));

        // The backdrop is rendered at the window's pixel size.
        EXPECT_EQ (KorvaneEditorProbe (*editor).backdrop().getWidth(), row.width);
    }
}

TEST (EditorScale, ASavedProjectReopensAtTheSavedSize)
{
    ScopedTempHome home;
    juce::MemoryBlock saved;

    {
        Instance instance;
        auto editor = instance.openEditor();
        editor->setBoundsConstrained ({ 0, 0, 750, 486 });
        ASSERT_EQ (editor->getHeight(), 608);
        EXPECT_DOUBLE_EQ ((double) instance.storedScale(), 1.25);
        // Saved while the editor is still open, so the scale has to reach the state on resizing
        // and not only on closing.
        instance.processor.getStateInformation (saved);
    }

    Instance fresh;
    // The state is restored before the editor opens, because the stored scale sets the size at
    // opening.
    fresh.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    auto editor = fresh.openEditor();
    EXPECT_EQ (editor->getWidth(), 750);
    EXPECT_EQ (editor->getHeight(), 608);
}

//==============================================================================
TEST (EditorSettings, NoFileMeansTooltipsOnAndNothingIsWritten)
{
    ScopedTempHome home;
    Instance instance;

    {
        // The inner scope closes the editor before the file is looked for, so a save on closing
        // would be caught too.
        auto editor = instance.openEditor();
        KorvaneEditorProbe probe (*editor);
        ASSERT_NE (probe.tooltipWindow(), nullptr);
        // The tooltip window is a child of the editor, not a desktop window of its own.
        EXPECT_EQ (probe.tooltipWindow()->getParentComponent(), editor.get());
        EXPECT_TRUE (probe.settingsPanel().tooltipsToggle.getToggleState());
        EXPECT_EQ (probe.userSettings().getFile(), home.settingsFile());
    }

    // The file is first written only after the toggle has been used.
    EXPECT_FALSE (home.settingsFile().exists());
}

TEST (EditorSettings, TheToggleWritesTheFileAndTheNextEditorHasNoTooltips)
{
    // Declared first so that it is destroyed last: closing an editor can still write to the
    // settings file inside this home.
    ScopedTempHome home;
    Instance instance;

    {
        OnScreenEditor editor (instance.processor);
        KorvaneEditorProbe probe (editor);
        auto& panel = probe.settingsPanel();

        // Open the panel with the gear, then click the toggle, both with the mouse.
        editor.click (editor.pointIn (probe.gearButton(), probe.gearButton().getLocalBounds().getCentre().toFloat()));
        // Stops here if the gear did not open the panel, since the next click is aimed at a toggle
        // inside it.
        ASSERT_TRUE (panel.isVisible());
        auto& toggle = panel.tooltipsToggle;
        // The point is in the toggle's own coordinates, 12 px from its left edge at half height;
        // pointIn converts it for the editor.
        editor.click (editor.pointIn (toggle, { 12.0f, (float) toggle.getHeight() * 0.5f }));
        editor.leave();

        EXPECT_FALSE (toggle.getToggleState());
        EXPECT_EQ (probe.tooltipWindow(), nullptr); // gone at once
        // So far the new value is only in memory. The file is checked after the scope has closed
        // the editor.
        EXPECT_EQ (probe.userSettings().getValue ("showTooltips"), "0");
        EXPECT_TRUE (probe.userSettings().needsToBeSaved()); // saved 3 s later or on close
    }

    // Closing the editor wrote the pending change.
    auto xml = juce::parseXML (home.settingsFile());
    // The pointer is used on the next line, so a missing or unparsable file must end the test
    // here.
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    auto* value = xml->getChildByAttribute ("name", "showTooltips");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("val"), "0");

    // A second editor on the same processor has to start with the choice made in the first one, in
    // the window and in the toggle alike.
    auto next = instance.openEditor();
    KorvaneEditorProbe probe (*next);
    EXPECT_EQ (probe.tooltipWindow(), nullptr);
    EXPECT_FALSE (probe.settingsPanel().tooltipsToggle.getToggleState());

    // Switching back on brings the window back.
    probe.settingsPanel().onTooltipsChanged (true);
    // The callback was called directly, without a click on the toggle, so this covers the window
    // and the stored value but not the button's state.
    ASSERT_NE (probe.tooltipWindow(), nullptr);
    EXPECT_EQ (probe.userSettings().getValue ("showTooltips"), "1");
}

// Also with an instruction inside the root: JUCE's XML reader used to loop for
// ever on one followed by text, so such a file froze the host as the editor
// opened. The instruction is skipped like a comment and the rest is read.
TEST (EditorSettings, AFileWrittenElsewhereIsRead)
{
    struct Row { const char* name; const char* text; };
    // Every row stores 0, the opposite of the default, so a missing tooltip window proves that the
    // value was read.
    const Row rows[] {
        { "plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"showTooltips\" val=\"0\"/>\n</PROPERTIES>\n" },
        { "instruction then text", "<PROPERTIES><?x?>a<VALUE name=\"showTooltips\" val=\"0\"/></PROPERTIES>" },
        { "text then instruction", "<PROPERTIES>a<?x y?>b<VALUE name=\"showTooltips\" val=\"0\"/></PROPERTIES>" },
        { "instruction before a value", "<PROPERTIES> <?x?> <VALUE name=\"showTooltips\" val=\"0\"/></PROPERTIES>" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ScopedTempHome home;
        // The file is written before any editor has run in this home, so its directory may not
        // exist yet.
        home.settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (home.settingsFile().replaceWithText (row.text));

        Instance instance;
        auto editor = instance.openEditor();
        KorvaneEditorProbe probe (*editor);
        EXPECT_EQ (probe.tooltipWindow(), nullptr);
        EXPECT_FALSE (probe.settingsPanel().tooltipsToggle.getToggleState());
    }
}

TEST (EditorSettings, AnUnreadableFileCountsAsAbsent)
{
    // Each row makes its own obstacle at the settings path through a function, since one of them
    // is a directory and not a file.
    struct Row { const char* name; std::function<void (const juce::File&)> make; };
    // Several rows contain a 0 for showTooltips, so tooltips staying on shows that their content
    // was ignored. The junk array is written by its size, which carries it past the embedded zero
    // byte.
    const Row rows[] {
        { "not xml",     [] (const juce::File& f) { f.replaceWithText ("showTooltips=0 garbage <<<"); } },
        { "empty",       [] (const juce::File& f) { f.replaceWithText (""); } },
        { "wrong root",  [] (const juce::File& f) { f.replaceWithText ("<OTHER><VALUE name=\"showTooltips\" val=\"0\"/></OTHER>"); } },
        { "binary junk", [] (const juce::File& f) { const char junk[] { 'x', 0, 1, 2, 3, (char) 0xff, 9 }; f.replaceWithData (junk, sizeof (junk)); } },
        { "a directory", [] (const juce::File& f) { f.createDirectory(); } },
        // An instruction left open has no end to skip to.
        { "unterminated instruction", [] (const juce::File& f) { f.replaceWithText ("<PROPERTIES>a<?x <VALUE name=\"showTooltips\" val=\"0\"/></PROPERTIES>"); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ScopedTempHome home;
        home.settingsFile().getParentDirectory().createDirectory();
        // Must run before the editor opens, as that is when the settings are read.
        row.make (home.settingsFile());

        Instance instance;
        auto editor = instance.openEditor();
        KorvaneEditorProbe probe (*editor);
        EXPECT_NE (probe.tooltipWindow(), nullptr);
        EXPECT_TRUE (probe.settingsPanel().tooltipsToggle.getToggleState());

        // Using the toggle and closing stays silent even when the file cannot be written.
        probe.settingsPanel().onTooltipsChanged (false);
        EXPECT_EQ (probe.tooltipWindow(), nullptr);
        // Closes the editor inside the check, while its change is still pending, instead of at the
        // end of the scope where a throw would go unexamined.
        EXPECT_NO_THROW (editor.reset());
    }
}

//==============================================================================
TEST (EditorClose, ListenIsSwitchedOffAndTheHostHearsOfIt)
{
    ScopedTempHome home;

    // Both audition switches: the gated side, and the detector's signal.
    for (const auto* id : { "listen", "keylisten" })
    for (const bool listenOn : { true, false })
    {
        SCOPED_TRACE (juce::String (id) + (listenOn ? " on" : " off"));
        Instance instance;
        auto editor = instance.openEditor();
        auto* listen = instance.processor.valueTreeState.getParameter (id);
        // Set before the spy is attached, so the spy hears only what closing the editor causes.
        listen->setValueNotifyingHost (listenOn ? 1.0f : 0.0f);

        HostSpy host;
        instance.processor.addListener (&host);
        editor.reset();
        // The spy is declared after the processor and dies before it, so it has to be removed or
        // the processor would keep a dangling listener.
        instance.processor.removeListener (&host);

        EXPECT_FLOAT_EQ (listen->getValue(), 0.0f);
        if (listenOn)
        {
            // The spy hears every parameter, so exactly one change also means that closing touched
            // nothing else. The assertion guards the access to element 0 below.
            ASSERT_EQ (host.changes.size(), 1u);
            EXPECT_EQ (host.changes[0].first, parameterIndex (instance.processor, id));
            EXPECT_FLOAT_EQ (host.changes[0].second, 0.0f);
        }
        else
        {
            // A switch that is already off must not be reported again, or the host would see a
            // change that never happened.
            EXPECT_TRUE (host.changes.empty());
        }
    }
}

//==============================================================================
TEST (EditorLayout, ChildrenSitInTheDesignSpaceInTheirStackingOrder)
{
    ScopedTempHome home;
    Instance instance;
    auto editor = instance.openEditor();
    KorvaneEditorProbe probe (*editor);
    auto& canvas = probe.canvas();

    // The editor's own children: the canvas, the tooltip window and the corner resizer.
    ASSERT_EQ (editor->getNumChildComponents(), 3);
    // Child 0 is the rearmost and later indices are drawn over it, so the resizer at 2 stays
    // reachable above the canvas.
    EXPECT_EQ (editor->getChildComponent (0), &canvas);
    EXPECT_EQ (editor->getChildComponent (1), probe.tooltipWindow());
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (2)), nullptr);

    // Bottom to top inside the canvas.
    ASSERT_EQ (canvas.getNumChildComponents(), 1 + 18 + 3 + 7);
    // The view is child 0, then nine knobs take two places each, slider before label: sliders at
    // the odd indices 1 to 17, labels at 2 to 18. The seventh knob's slider is thus at 1 + 2 * 6 =
    // 13.
    EXPECT_EQ (canvas.getChildComponent (0), &probe.view());
    EXPECT_EQ (canvas.getChildComponent (1), &probe.thresholdKnob().slider);
    EXPECT_EQ (canvas.getChildComponent (2), &probe.thresholdKnob().label);
    EXPECT_EQ (canvas.getChildComponent (3), &probe.openKnob().slider);
    EXPECT_EQ (canvas.getChildComponent (13), &probe.hpfKnob().slider);
    // Covers places 17 to 28, the last knob pair and the ten components above it. The order
    // matters where they overlap: the listen button lies within the segment chips' bounds and must
    // come after them, and the settings panel covers the whole canvas and must be last.
    const std::vector<juce::Component*> top { &probe.lpfKnob().slider, &probe.lpfKnob().label, &probe.keyChips(),
                                              &probe.keyListenChip(), &probe.keyCaption(), &probe.softTailChip(),
                                              &probe.segmentChips(), &probe.listenButton(), &probe.veil(),
                                              &probe.bypassChip(), &probe.gearButton(), &probe.settingsPanel() };
    for (size_t i = 0; i < top.size(); ++i)
        EXPECT_EQ (canvas.getChildComponent (17 + (int) i), top[i]) << "position " << 17 + i;

    // Only the knobs and their captions (and the key's) carry component IDs.
    int macros = 0, captions = 0;
    // Ten captions are the nine knob labels and the key caption. A chip or button given either ID
    // would raise a total.
    for (auto* child : canvas.getChildren())
    {
        macros += child->getComponentID() == "macro" ? 1 : 0;
        captions += child->getComponentID() == "caption" ? 1 : 0;
    }
    EXPECT_EQ (macros, 9);
    EXPECT_EQ (captions, 10);

    // Bounds are in the canvas's unscaled 600 x 486 space. A label starts 6 px above its slider's
    // lower edge, for example 320 against 250 + 76 = 326. With a right inset of 185 the plot ends
    // at 568 - 1 - 185 = 382 in the view, 398 on the canvas, just before the controls that begin
    // at 400.
    struct Row { juce::Component* component; juce::Rectangle<int> bounds; };
    const Row rows[] {
        { &probe.view(),                    { 16, 42, 568, 186 } },
        { &probe.thresholdKnob().slider,    { 83, 250, 76, 76 } },
        { &probe.thresholdKnob().label,     { 32, 320, 178, 18 } },
        { &probe.openKnob().slider,         { 261, 250, 76, 76 } },
        { &probe.hpfKnob().slider,          { 510, 72, 52, 52 } },
        { &probe.hpfKnob().label,           { 490, 118, 92, 14 } },
        { &probe.lpfKnob().slider,          { 420, 146, 52, 52 } },
        { &probe.lpfKnob().label,           { 400, 192, 92, 14 } },
        { &probe.keyChips(),                { 408, 74, 76, 20 } },
        { &probe.keyListenChip(),           { 408, 97, 76, 20 } },
        { &probe.keyCaption(),              { 400, 118, 92, 14 } },
        { &probe.segmentChips(),            { 26, 50, 184, 20 } },
        { &probe.listenButton(),            { 189, 53, 17, 13 } },
        { &probe.softTailChip(),            { 474, 50, 100, 20 } },
        { &probe.bypassChip(),              { 506, 12, 78, 20 } },
        { &probe.gearButton(),              { 478, 11, 22, 22 } },
        { &probe.veil(),                    { 0, 36, 600, 450 } },
        { &probe.settingsPanel(),           { 0, 0, 600, 486 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.component->getBounds(), row.bounds) << row.component->getName();

    // The small knobs over the display carry smaller captions.
    EXPECT_FLOAT_EQ (probe.hpfKnob().label.getFont().getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (probe.lpfKnob().label.getFont().getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (probe.thresholdKnob().label.getFont().getHeight(), 12.5f);
    EXPECT_EQ (probe.hpfKnob().label.getText(), "DETECT HPF");
    EXPECT_EQ (probe.lpfKnob().label.getText(), "DETECT LPF");
    EXPECT_EQ (probe.keyCaption().getText(), "KEY");

    // The plot ends before the two columns of detection controls.
    EXPECT_EQ (probe.view().plotRightInset, 185);
    EXPECT_FALSE (probe.veil().isVisible());
    EXPECT_FALSE (probe.settingsPanel().isVisible());
    EXPECT_FALSE (probe.listenButton().isEnabled());
    // Both start as true, the opposite of what is expected, so the checks pass only if the call
    // below really fills them in.
    bool veilTakesClicks = true, veilChildrenTakeClicks = true;
    probe.veil().getInterceptsMouseClicks (veilTakesClicks, veilChildrenTakeClicks);
    EXPECT_FALSE (veilTakesClicks);
    EXPECT_FALSE (veilChildrenTakeClicks);
    EXPECT_TRUE (editor->isTimerRunning());
    // In milliseconds, so about 62 ticks a second.
    EXPECT_EQ (editor->getTimerInterval(), 16);
}

TEST (EditorLayout, OpeningTheEditorDropsStalePoints)
{
    ScopedTempHome home;
    Instance instance;
    // Queued before any editor exists, with values other than zero so that a point reaching the
    // display would show.
    KorvaneProcessorProbe::pushMany (instance.processor, 100, { 0.5f, 1.0f, true });
    // Confirms that the queue was full to begin with; otherwise the count of 0 after opening would
    // prove nothing.
    ASSERT_EQ (instance.processor.getNumUiPointsReady(), 100);

    auto editor = instance.openEditor();
    EXPECT_EQ (instance.processor.getNumUiPointsReady(), 0);
    // The count alone would also be 0 if the editor had pulled the points into its history. Levels
    // still at zero show that they were thrown away.
    for (auto level : KorvaneEditorProbe (*editor).view().levels)
        EXPECT_EQ (level, 0.0f);
}
