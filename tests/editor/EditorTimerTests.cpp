// The editor's 16 ms refresh timer, driven tick by tick with display points
// written into the processor's real FIFO: pacing, smoothing, the hit floor,
// repaint decisions, the selector and listen button, and the bypass veil.

#include "EditorHarness.h"

namespace
{
    using Point = KorvaneAudioProcessor::UiPoint;

    struct TimerFixture
    {
        explicit TimerFixture (int channels = 2)
        {
            processor.setPlayConfigDetails (channels, channels, 48000.0, 512);
        }

        void set (const char* id, float plainValue)
        {
            auto* p = processor.valueTreeState.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        }

        float plain (const char* id) { return processor.valueTreeState.getRawParameterValue (id)->load(); }

        ScopedTempHome home;
        KorvaneAudioProcessor processor;
    };

    bool viewRepainted (OnScreenEditor& editor)
    {
        // The view's plot: the inset at its right keeps its pixels.
        const auto viewArea = editor.getLocalArea (&KorvaneEditorProbe (editor).view(),
                                                   KorvaneEditorProbe (editor).view().getPlotArea());
        for (const auto& area : editor.peer().repainted)
            if (area == viewArea)
                return true;
        return false;
    }

    bool tickRepaintsView (OnScreenEditor& editor)
    {
        editor.peer().repainted.clear();
        editor.timerCallback();
        return viewRepainted (editor);
    }
}

//==============================================================================
TEST (EditorTimer, PacingTakesABacklogAtOnceAndSmallQueuesGently)
{
    struct Row { int backlog; std::vector<int> takenPerTick; };
    const Row rows[] {
        { 20,  { 19, 1, 0 } },
        { 5,   { 2, 2, 1, 0 } },
        { 9,   { 8, 1, 0 } },
        { 8,   { 2, 2, 2, 1, 1, 0 } },
        { 3,   { 2, 1, 0 } },
        { 2,   { 1, 1, 0 } },
        { 1,   { 1, 0 } },
        { 0,   { 0 } },
        { 40,  { 39, 1, 0 } },   // more than one local buffer of 32
        { 255, { 254, 1, 0 } },  // a full FIFO
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.backlog);
        TimerFixture f;
        KorvaneAudioProcessorEditor editor (f.processor); // not showing: it still pulls
        KorvaneProcessorProbe::pushMany (f.processor, row.backlog, { 0.25f, 0.0f, false });

        auto waiting = row.backlog;
        for (const auto taken : row.takenPerTick)
        {
            editor.timerCallback();
            waiting -= taken;
            EXPECT_EQ (KorvaneEditorProbe (editor).uiPointsPulled(), taken);
            EXPECT_EQ (f.processor.getNumUiPointsReady(), waiting);
        }

        // The histories keep 150 entries whatever arrived.
        const auto& view = KorvaneEditorProbe (editor).view();
        EXPECT_EQ (view.levels.size(), 150u);
        EXPECT_EQ (view.gains.size(), 150u);
        EXPECT_EQ (view.hits.size(), 150u);
        const auto shown = (size_t) juce::jmin (row.backlog, 150);
        for (size_t i = 0; i < 150; ++i)
            EXPECT_FLOAT_EQ (view.levels[i], i >= 150 - shown ? 0.25f : 0.0f) << i;
    }
}

TEST (EditorTimer, TheLevelRisesAtOnceAndFallsByFortyFivePercentPerPoint)
{
    TimerFixture f;
    KorvaneAudioProcessorEditor editor (f.processor);
    KorvaneEditorProbe probe (editor);

    // Derived by hand from the rule: a loud point, then silence (-80 dB); the
    // last step jumps because the smoothed level was below -79 dB.
    struct Row { float level; float db; };
    const Row rows[] {
        { 1.0f,    0.0f },
        { 0.0f,  -36.0f },
        { 0.0f,  -55.8f },
        { 0.0f,  -66.69f },
        { 0.0f,  -72.6795f },
        { 0.0f,  -75.9737f },
        { 0.0f,  -77.7855f },
        { 0.0f,  -78.7821f },
        { 0.0f,  -79.3301f },
        { 0.0f,  -80.0f },
        { 0.1f,  -20.0f },   // rises at once
        { 0.05f, -22.7093f }, // -26.02 dB: falls 45 % of the way
        { std::numeric_limits<float>::quiet_NaN(), -22.7093f + 0.45f * (-80.0f + 22.7093f) }, // bad input counts as silence
        { 7.0f,    0.0f },   // clamped to full scale
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.level);
        KorvaneProcessorProbe::push (f.processor, { row.level, 0.0f, false });
        editor.timerCallback();
        ASSERT_EQ (probe.uiPointsPulled(), 1);
        EXPECT_NEAR (probe.displayLevelDb(), row.db, 0.002f);

        const auto expectedShown = row.db > -80.0f ? std::pow (10.0f, 0.05f * row.db) : 0.0f;
        EXPECT_NEAR (probe.view().levels.back(), expectedShown, 1.0e-5f);
    }
}

TEST (EditorTimer, AHitIsNeverDrawnBelowTheThresholdLine)
{
    struct Row { float thresholdDb, level, gain; bool hit; float shown, storedGain; };
    const Row rows[] {
        { -24.0f, 0.001f, 0.5f, true,  1.01f * std::pow (10.0f, -1.2f), 0.5f }, // lifted just above the line
        { -24.0f, 0.001f, 0.5f, false, 0.001f, 0.5f },                         // no hit: drawn where it is
        { -24.0f, 0.5f,   1.0f, true,  0.5f, 1.0f },                           // already above
        { -60.0f, 0.0f,   2.0f, true,  1.01f * 0.001f, 1.0f },                 // gain clamped to 1
        { 0.0f,   0.2f,  -1.0f, true,  1.01f, 0.0f },                          // above full scale; gain clamped to 0
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.thresholdDb);
        TimerFixture f;
        f.set ("threshold", row.thresholdDb);
        KorvaneAudioProcessorEditor editor (f.processor);
        KorvaneProcessorProbe::push (f.processor, { row.level, row.gain, row.hit });
        editor.timerCallback();

        const auto& view = KorvaneEditorProbe (editor).view();
        EXPECT_NEAR (view.levels.back(), row.shown, 1.0e-5f);
        EXPECT_FLOAT_EQ (view.gains.back(), row.storedGain);
        EXPECT_EQ (view.hits.back(), row.hit ? 1 : 0);

        if (row.hit)
            EXPECT_LE (KorvaneAudioProcessorEditor::DetectorView::levelToY (view.levels.back(), 186.0f),
                       KorvaneAudioProcessorEditor::DetectorView::levelToY (std::pow (10.0f, 0.05f * row.thresholdDb), 186.0f));
    }
}

//==============================================================================
TEST (EditorTimer, TheViewRepaintsForNewPointsAndThresholdChangesOnly)
{
    TimerFixture f;
    OnScreenEditor editor (f.processor);
    ASSERT_TRUE (editor.isShowing());

    EXPECT_TRUE (tickRepaintsView (editor));   // first tick: the threshold differs from the 1e9 start
    EXPECT_FALSE (tickRepaintsView (editor));  // nothing new

    KorvaneProcessorProbe::push (f.processor, { 0.3f, 0.0f, false });
    EXPECT_TRUE (tickRepaintsView (editor));
    EXPECT_FALSE (tickRepaintsView (editor));

    // While no points arrive, each tick in which the threshold moved repaints once.
    f.set ("threshold", -30.0f);
    EXPECT_TRUE (tickRepaintsView (editor));
    EXPECT_FALSE (tickRepaintsView (editor));
    f.set ("threshold", -30.1f);
    EXPECT_TRUE (tickRepaintsView (editor));
    EXPECT_FALSE (tickRepaintsView (editor));
}

TEST (EditorTimer, NoRepaintWhileTheSettingsPanelCoversTheView)
{
    TimerFixture f;
    OnScreenEditor editor (f.processor);
    auto& panel = KorvaneEditorProbe (editor).settingsPanel();
    editor.timerCallback();

    panel.setVisible (true);
    panel.setAlpha (1.0f);
    for (int i = 0; i < 5; ++i)
    {
        KorvaneProcessorProbe::push (f.processor, { 0.3f, 0.0f, true });
        f.set ("threshold", -30.0f - (float) i);
        EXPECT_FALSE (tickRepaintsView (editor)) << "tick " << i;
    }
    // Points keep being taken while covered.
    EXPECT_EQ (KorvaneEditorProbe (editor).view().hits.back(), 1);

    // A panel still fading in does not cover the view.
    panel.setAlpha (0.5f);
    KorvaneProcessorProbe::push (f.processor, { 0.3f, 0.0f, false });
    EXPECT_TRUE (tickRepaintsView (editor));

    // Closed again: the threshold change made while covered shows at once.
    panel.setAlpha (1.0f);
    f.set ("threshold", -12.0f);
    EXPECT_FALSE (tickRepaintsView (editor));
    panel.setVisible (false);
    EXPECT_TRUE (tickRepaintsView (editor));
}

TEST (EditorTimer, AHiddenEditorOnlyPullsPoints)
{
    TimerFixture f (1);
    f.set ("bypass", 1.0f);
    KorvaneAudioProcessorEditor editor (f.processor);
    KorvaneEditorProbe probe (editor);
    ASSERT_FALSE (editor.isShowing());

    KorvaneProcessorProbe::push (f.processor, { 0.5f, 0.0f, false });
    for (int i = 0; i < 10; ++i)
        editor.timerCallback();

    EXPECT_FLOAT_EQ (probe.view().levels.back(), 0.5f);
    EXPECT_TRUE (probe.segmentChips().isEnabled()); // mono not applied yet
    EXPECT_FLOAT_EQ (probe.veilAmount(), 0.0f);
    EXPECT_FALSE (probe.veil().isVisible());
}

//==============================================================================
TEST (EditorTimer, TheListenButtonIsUsableOnlyForSideOnlyOnStereo)
{
    TimerFixture f;
    OnScreenEditor editor (f.processor);
    KorvaneEditorProbe probe (editor);
    auto& listen = probe.listenButton();
    const auto takesClicks = [&listen]
    {
        bool self = false, children = true;
        listen.getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (children);
        return self;
    };

    editor.timerCallback();
    EXPECT_TRUE (probe.segmentChips().isEnabled());
    EXPECT_FALSE (listen.isEnabled());
    EXPECT_FALSE (takesClicks());

    f.set ("target", 1.0f);
    editor.timerCallback();
    EXPECT_TRUE (listen.isEnabled());
    EXPECT_TRUE (takesClicks());

    // While on, the button is repainted every tick for its pulse.
    f.set ("listen", 1.0f);
    EXPECT_TRUE (listen.getToggleState());
    const auto listenArea = editor.getLocalArea (&listen, listen.getLocalBounds());
    for (int i = 0; i < 3; ++i)
    {
        editor.peer().repainted.clear();
        editor.timerCallback();
        EXPECT_NE (std::find (editor.peer().repainted.begin(), editor.peer().repainted.end(), listenArea),
                   editor.peer().repainted.end());
    }

    // Back to "Stereo": disabled, transparent to the mouse, and listen is switched off through the host.
    GestureCounter host (*f.processor.valueTreeState.getParameter ("listen"));
    f.set ("target", 0.0f);
    editor.timerCallback();
    EXPECT_FALSE (listen.isEnabled());
    EXPECT_FALSE (takesClicks());
    EXPECT_FLOAT_EQ (f.plain ("listen"), 0.0f);
    EXPECT_EQ (host.changes, 1);
    EXPECT_FALSE (listen.getToggleState());
}

TEST (EditorTimer, MonoDisablesTheSelectorAndTheListenButtonAndEndsListening)
{
    for (const bool enabledBefore : { false, true })
    {
        SCOPED_TRACE (enabledBefore ? "button was enabled" : "button was never enabled");
        TimerFixture f;
        f.set ("target", 1.0f);
        OnScreenEditor editor (f.processor);
        KorvaneEditorProbe probe (editor);

        if (enabledBefore)
        {
            editor.timerCallback();
            ASSERT_TRUE (probe.listenButton().isEnabled());
        }

        f.set ("listen", 1.0f);
        f.processor.setPlayConfigDetails (1, 1, 48000.0, 512);
        editor.timerCallback();

        EXPECT_FALSE (probe.segmentChips().isEnabled());
        EXPECT_FALSE (probe.listenButton().isEnabled());
        bool self = true, children = true;
        probe.listenButton().getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FLOAT_EQ (f.plain ("listen"), 0.0f);

        // Back to stereo: the selector comes back.
        f.processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        editor.timerCallback();
        EXPECT_TRUE (probe.segmentChips().isEnabled());
        EXPECT_TRUE (probe.listenButton().isEnabled());
    }
}

TEST (EditorTimer, AMonoTrackWithAMonoKeyHasNoSideToSelect)
{
    TimerFixture f;
    auto layout = f.processor.getBusesLayout();
    layout.inputBuses = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() };
    layout.outputBuses = { juce::AudioChannelSet::mono() };
    ASSERT_TRUE (f.processor.setBusesLayout (layout));
    ASSERT_EQ (f.processor.getTotalNumInputChannels(), 2);

    OnScreenEditor editor (f.processor);
    KorvaneEditorProbe probe (editor);
    editor.timerCallback();
    EXPECT_FALSE (probe.segmentChips().isEnabled());
}

// Which signal the detector hears is shown where the key is chosen: "NO KEY"
// in amber, with a tooltip saying what to do, while the key is External and
// the host delivers none; the caption follows the host's bus changes.
TEST (EditorTimer, AnExternalKeyWithoutAKeyBusShowsNoKey)
{
    TimerFixture f;
    OnScreenEditor editor (f.processor);
    KorvaneEditorProbe probe (editor);
    auto& caption = probe.keyCaption();

    struct Row { const char* name; bool external; bool keyBus; bool missing; };
    const Row rows[] {
        { "internal, no key bus", false, false, false },
        { "external, no key bus", true, false, true },
        { "external, key bus on", true, true, false },
        { "external, key bus off again", true, false, true },
        { "back to internal", false, false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        f.set ("key", row.external ? 1.0f : 0.0f);
        ASSERT_TRUE (f.processor.getBus (true, 1)->enable (row.keyBus));
        f.processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> block (f.processor.getTotalNumInputChannels(), 256);
        block.clear();
        juce::MidiBuffer midi;
        f.processor.processBlock (block, midi);
        editor.timerCallback();

        EXPECT_EQ (f.processor.isKeyMissing(), row.missing);
        EXPECT_EQ (caption.getText(), row.missing ? "NO KEY" : "KEY");
        EXPECT_EQ (caption.findColour (juce::Label::textColourId), row.missing ? Theme::action : Theme::muted);
        EXPECT_EQ (probe.keyChips().getTooltip().contains ("No key signal"), row.missing);
    }
}

//==============================================================================
TEST (EditorTimer, TheVeilFadesWithBypassAndHidesBelowOnePercent)
{
    TimerFixture f;
    OnScreenEditor editor (f.processor);
    KorvaneEditorProbe probe (editor);
    auto& veil = probe.veil();

    f.set ("bypass", 1.0f);
    editor.timerCallback();
    EXPECT_NEAR (probe.veilAmount(), 0.12f, 1.0e-6f);
    EXPECT_TRUE (veil.isVisible());
    EXPECT_NEAR (veil.getAlpha(), 0.12f, 0.5f / 255.0f);

    // About half a second fades it in: 1 - 0.88^n after n ticks.
    for (int tick = 2; tick <= 30; ++tick)
        editor.timerCallback();
    const auto after30 = 1.0f - std::pow (0.88f, 30.0f);
    EXPECT_NEAR (probe.veilAmount(), after30, 1.0e-4f);
    EXPECT_NEAR (veil.getAlpha(), after30, 0.5f / 255.0f);

    // Off again: it decays by 12 % per tick and hides at the first tick below 0.01.
    f.set ("bypass", 0.0f);
    const auto ticksToHide = (int) std::ceil (std::log (0.01 / after30) / std::log (0.88));
    for (int tick = 1; tick < ticksToHide; ++tick)
    {
        editor.timerCallback();
        ASSERT_TRUE (veil.isVisible()) << "tick " << tick;
    }
    editor.timerCallback();
    EXPECT_LT (probe.veilAmount(), 0.01f);
    EXPECT_FALSE (veil.isVisible());
}
