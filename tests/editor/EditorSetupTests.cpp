// The settings panel's set-up section on the real editor: the "LEARN" chip
// clicked through JUCE's mouse dispatch while strokes play through the real
// processor, its result line, and the factory preset list.

#include "EditorHarness.h"
#include "processor/FactoryPresets.h"

#include <cmath>
#include <functional>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int period = 14400; // a stroke every 300 ms

// A 200 Hz stroke decaying over 20 ms, at the level the stroke's index asks for, over faint noise.
using LevelOf = std::function<float (int stroke)>;

struct Strokes
{
    LevelOf levelDb;
    int count;
    juce::Random random { 7 };
    int64_t position = 0;

    void fill (juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i, ++position)
        {
            const auto k = (int) (position / period);
            const auto t = (float) (position % period);
            auto sample = 0.0003f * (random.nextFloat() - 0.5f);
            if (k < count)
                sample += juce::Decibels::decibelsToGain (levelDb (k)) * std::exp (-t / (0.02f * (float) rate))
                          * std::sin (2.0f * juce::MathConstants<float>::pi * 200.0f * t / (float) rate);
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, i, sample);
        }
    }
};

struct SetupPanel
{
    SetupPanel()
    {
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        editor = std::make_unique<OnScreenEditor> (processor);
        probe = std::make_unique<KorvaneEditorProbe> (*editor);
        auto& panel = probe->settingsPanel();
        juce::uint32 now = 1000;
        panel.clock = [now]() mutable { return now += 1000; };
        panel.show (false);
        panel.timerCallback();
    }

    ~SetupPanel()
    {
        if (editor != nullptr)
            editor->leave();
    }

    SettingsPanel& panel() { return probe->settingsPanel(); }
    korvane::LearnSession& learn() { return processor.getLearnSession(); }
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.valueTreeState.getParameter (id); }
    float plain (const char* id) { return processor.valueTreeState.getRawParameterValue (id)->load(); }

    void clickLearn()
    {
        auto& chip = panel().learnChip;
        editor->click (editor->pointIn (chip, chip.getLocalBounds().toFloat().getCentre()));
        editor->leave();
    }

    // Plays `seconds` of the strokes in blocks of 512, polling as the timer would every ~100 ms.
    void play (Strokes& strokes, double seconds)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto blocks = (int) std::ceil (seconds * rate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            strokes.fill (block);
            processor.processBlock (block, midi);
            midi.clear();
            if (b % 9 == 8)
                learn().poll();
        }
        learn().poll();
    }

    ScopedTempHome home;
    KorvaneAudioProcessor processor;
    std::unique_ptr<OnScreenEditor> editor;
    std::unique_ptr<KorvaneEditorProbe> probe;
};
} // namespace

// Loud hits and quiet bleed in turn: the chip listens, stops on its own once
// 8 seconds with 8 hits have played, and sets the threshold between the two
// as one gesture; the panel shows what it learned.
TEST (EditorSetup, LearnStopsOnItsOwnAndSetsTheThresholdAsOneGesture)
{
    SetupPanel s;
    GestureCounter threshold (s.parameter ("threshold"));
    GestureCounter sensitivity (s.parameter ("sensitivity"));
    Strokes strokes { [] (int k) { return k % 2 == 0 ? -6.0f : -40.0f; }, 100 };

    s.clickLearn();
    ASSERT_TRUE (s.learn().isListening());
    s.play (strokes, 4.0);
    EXPECT_TRUE (s.learn().isListening()) << "4 seconds is too short";
    EXPECT_GT (s.learn().getProgress(), 0.3f);
    EXPECT_LT (s.learn().getProgress(), 0.7f);
    EXPECT_TRUE (s.panel().getSetupText().startsWith ("Listening: 4."));
    auto image = s.editor->createComponentSnapshot (s.editor->getLocalBounds(), true, 1.0f);
    savePng (image, "setup-listening.png");

    s.play (strokes, 4.5);
    ASSERT_FALSE (s.learn().isListening()) << "8 seconds with 13 hits stops it";
    const auto& d = s.learn().getDecision();
    ASSERT_EQ (d.outcome, korvane::LearnDecision::Outcome::learned) << d.describe();
    EXPECT_GT (d.thresholdDb, d.loudestBleedDb);
    EXPECT_LT (d.thresholdDb, d.quietestHitDb);
    EXPECT_NEAR (s.plain ("threshold"), d.thresholdDb, 0.05f);
    EXPECT_EQ (threshold.begins, 1);
    EXPECT_EQ (threshold.ends, 1);
    EXPECT_EQ (sensitivity.begins, d.setsSensitivity && s.learn().getChanged().contains ("sensitivity") ? 1 : 0);
    EXPECT_EQ (s.panel().getSetupText(), d.describe());

    image = s.editor->createComponentSnapshot (s.editor->getLocalBounds(), true, 1.0f);
    savePng (image, "setup-learned.png");

    // Learning again on the same audio changes nothing, and says so.
    s.clickLearn();
    s.play (strokes, 8.5);
    ASSERT_FALSE (s.learn().isListening());
    EXPECT_EQ (threshold.begins, 1) << "no gesture for a value already set";
    EXPECT_TRUE (s.panel().getSetupText().endsWith ("as already set"));
}

// Strokes whose levels walk from -40 dB up in 2 dB steps: no gap splits them.
// The second click stops listening before 8 seconds; nothing changes and the
// line says why.
TEST (EditorSetup, ASecondClickStopsAndAnOverlapChangesNothing)
{
    SetupPanel s;
    GestureCounter threshold (s.parameter ("threshold"));
    const auto before = s.plain ("threshold");
    Strokes strokes { [] (int k) { return -40.0f + 2.0f * (float) k; }, 14 };

    s.clickLearn();
    s.play (strokes, 14 * 0.3);
    ASSERT_TRUE (s.learn().isListening());
    s.clickLearn();
    ASSERT_FALSE (s.learn().isListening());

    const auto& d = s.learn().getDecision();
    EXPECT_EQ (d.outcome, korvane::LearnDecision::Outcome::overlap) << d.describe();
    EXPECT_EQ (s.plain ("threshold"), before);
    EXPECT_EQ (threshold.begins + threshold.changes, 0);
    EXPECT_TRUE (s.panel().getSetupText().startsWith ("Hits and bleed overlap by "));
    EXPECT_TRUE (s.panel().getSetupText().endsWith (" dB here: try the key input or a detect filter"));

    const auto image = s.editor->createComponentSnapshot (s.editor->getLocalBounds(), true, 1.0f);
    savePng (image, "setup-overlap.png");
}

// Nothing but faint noise: no hits, so it listens until 30 seconds of audio,
// then changes nothing and says there was not enough to learn from.
TEST (EditorSetup, LearnGivesUpAfterThirtySecondsWithoutHits)
{
    SetupPanel s;
    const auto before = s.plain ("threshold");
    Strokes noise { [] (int) { return -100.0f; }, 0 };
    s.clickLearn();
    s.play (noise, 29.5);
    EXPECT_TRUE (s.learn().isListening());
    EXPECT_EQ (s.learn().getProgress(), 0.0f) << "no hits, no progress";
    s.play (noise, 1.0);
    ASSERT_FALSE (s.learn().isListening());
    EXPECT_EQ (s.learn().getDecision().outcome, korvane::LearnDecision::Outcome::tooFew);
    EXPECT_EQ (s.plain ("threshold"), before);
    EXPECT_EQ (s.panel().getSetupText(), s.learn().getDecision().describe());
}

// A host that keeps the message thread busy while the audio thread hears more
// onsets than the tap's ring holds: the decision would miss some, so nothing
// changes and the line says why. The test thread plays the audio thread's part.
TEST (EditorSetup, OnsetsLostToAFullRingChangeNothing)
{
    SetupPanel s;
    const auto before = s.plain ("threshold");
    s.clickLearn();
    auto& tap = s.processor.getLearnTap();
    ASSERT_TRUE (tap.beginBlock());
    int64_t sample = 0;
    for (int i = 0; i < korvane::LearnTap::capacity + 100; ++i)
    {
        const auto level = i % 2 == 0 ? 0.5f : 0.05f; // hits and bleed, well apart
        tap.step (level, 0.01f, sample++);
        tap.step (level * 0.01f, 0.01f, sample++); // falls 40 dB: the peak ends
    }
    tap.addHeard (5 * 48000);
    EXPECT_GT (tap.getNumDropped(), 0u);

    s.clickLearn();
    ASSERT_FALSE (s.learn().isListening());
    EXPECT_TRUE (s.learn().getChanged().isEmpty());
    EXPECT_EQ (s.plain ("threshold"), before);
    EXPECT_EQ (s.panel().getSetupText(), "LEARN missed onsets while the host was busy: nothing changed, try again");
}

// The run belongs to the processor: closing the editor mid-way leaves it
// listening, and it applies when it ends; a new editor shows the result.
TEST (EditorSetup, LearningFinishesWithTheEditorClosed)
{
    SetupPanel s;
    Strokes strokes { [] (int k) { return k % 2 == 0 ? -12.0f : -45.0f; }, 100 };
    s.clickLearn();
    s.play (strokes, 2.0);
    s.probe.reset();
    s.editor.reset();
    ASSERT_TRUE (s.learn().isListening());

    s.play (strokes, 7.0);
    ASSERT_FALSE (s.learn().isListening());
    ASSERT_TRUE (s.learn().getDecision().changesSettings()) << s.learn().getDecision().describe();
    EXPECT_NEAR (s.plain ("threshold"), s.learn().getDecision().thresholdDb, 0.05f);

    OnScreenEditor reopened (s.processor);
    KorvaneEditorProbe probe (reopened);
    EXPECT_EQ (probe.settingsPanel().getSetupText(), s.learn().getDecision().describe());
}

// Choosing a preset from the list sets the table's values, one gesture for
// each parameter that moves and none for one already there; listening and
// the MIDI routing stay as they are; the program list keeps its one program.
TEST (EditorSetup, ThePresetListAppliesEachPresetAsOneGesturePerChangedParameter)
{
    const auto& presets = korvane::factoryPresets();
    for (int index = 0; index < (int) presets.size(); ++index)
    {
        const auto& preset = presets[(size_t) index];
        SCOPED_TRACE (preset.name);
        SetupPanel s;
        s.parameter ("midi").setValueNotifyingHost (1.0f);
        s.parameter ("listen").setValueNotifyingHost (1.0f);

        std::vector<std::unique_ptr<GestureCounter>> counters;
        std::vector<bool> moves;
        for (const auto& v : preset.values)
        {
            auto& p = s.parameter (v.id);
            moves.push_back (! juce::exactlyEqual (p.getValue(), p.convertTo0to1 (v.value)));
            counters.push_back (std::make_unique<GestureCounter> (p));
        }

        auto& list = s.panel().presetList;
        EXPECT_EQ (list.getNumItems(), (int) presets.size());
        EXPECT_EQ (list.getItemText (index), juce::String (preset.name));

        // Bright text in the list: none for the faint "Choose...", the chosen name once chosen.
        const auto brightInList = [&s, &list]
        {
            const auto image = s.editor->createComponentSnapshot (s.editor->getLocalBounds(), true, 1.0f);
            const auto area = s.editor->getLocalArea (&list, list.getLocalBounds().reduced (20, 2));
            int bright = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    bright += image.getPixelAt (x, y).getGreen() >= 150 ? 1 : 0;
            return bright;
        };
        if (index == 0)
            EXPECT_EQ (brightInList(), 0);
        list.setSelectedItemIndex (index, juce::sendNotificationSync);
        if (index == 0)
            EXPECT_GT (brightInList(), 10);

        for (size_t i = 0; i < preset.values.size(); ++i)
        {
            const auto& v = preset.values[i];
            SCOPED_TRACE (v.id);
            auto& p = s.parameter (v.id);
            EXPECT_FLOAT_EQ (p.getValue(), p.convertTo0to1 (v.value));
            EXPECT_EQ (counters[i]->begins, moves[i] ? 1 : 0);
            EXPECT_EQ (counters[i]->ends, counters[i]->begins);
        }
        EXPECT_EQ (s.plain ("midi"), 1.0f);
        EXPECT_EQ (s.plain ("listen"), 1.0f);
        EXPECT_EQ (list.getTextWhenNothingSelected(), juce::String (preset.name)) << "the list shows the preset";

        // Chosen again after a knob moved: applied again, one gesture for that knob alone.
        auto& threshold = s.parameter ("threshold");
        threshold.setValueNotifyingHost (threshold.convertTo0to1 (-50.0f));
        GestureCounter again (threshold);
        std::vector<int> beginsBefore;
        for (const auto& c : counters)
            beginsBefore.push_back (c->begins);
        list.setSelectedItemIndex (index, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (s.plain ("threshold"), preset.values[0].value);
        EXPECT_EQ (again.begins, 1);
        for (size_t i = 1; i < counters.size(); ++i)
            EXPECT_EQ (counters[i]->begins, beginsBefore[i]) << preset.values[i].id;
        EXPECT_EQ (list.getTextWhenNothingSelected(), juce::String (preset.name)) << "the list shows the preset";
        EXPECT_EQ (s.processor.getNumPrograms(), 1);
        EXPECT_EQ (s.processor.getProgramName (0), juce::String ("Default"));

        if (index == 0)
        {
            const auto image = s.editor->createComponentSnapshot (s.editor->getLocalBounds(), true, 1.0f);
            savePng (image, "setup-preset.png");
        }
    }
}
