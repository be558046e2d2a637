#pragma once

#include "KorvaneLookAndFeel.h"
#include "LingerSlider.h"
#include "SegmentChips.h"
#include "../processor/LearnSession.h"

#include <functional>
#include <memory>

/** The trigger note as a field that reads "38 (D1)": dragged up or down (two
    pixels a note) or scrolled a note at a time, and typed after a
    double-click as a number, a name ("D1", middle C being C3) or a General
    MIDI drum ("Acoustic Snare"). Text that is none of these changes nothing. */
class NoteField : public LingerSlider
{
public:
    NoteField();

    void paint (juce::Graphics&) override;

    /** A note per notch of a wheel, a note per 0.12 of a smooth scroll; each step one gesture. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** Reads typed text as a note 0 to 127; false for anything else. */
    static bool readNote (const juce::String& text, double& note);

private:
    float smoothTravel = 0.0f;
    juce::Time lastWheelTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteField)
};

/** The "LEARN" chip: starts and stops LEARN; while it listens, the chip fills
    with its progress towards stopping on its own. */
class LearnChip : public juce::Button
{
public:
    explicit LearnChip (korvane::LearnSession& session);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    korvane::LearnSession& session;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnChip)
};

/** The factory presets as a list: choosing one applies it through the
    parameters, one gesture per parameter that changes. It shows the preset
    last chosen here, and choosing it again applies it again; it is not a
    program and holds nothing of the state. */
class PresetList : public juce::ComboBox
{
public:
    explicit PresetList (juce::AudioProcessorValueTreeState& parameters);

    /** Applies the preset at that index of the factory table. */
    void choose (int index);

private:
    juce::AudioProcessorValueTreeState& parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetList)
};

/** Overlay with a centred 420 x 428 card: the set-up section (the factory
    presets and LEARN, with LEARN's last result in one line), the MIDI section (the trigger
    source, the trigger note, MIDI Out, each attached to its parameter), then
    the settings: Live (the "live" parameter) and the tooltips preference. Fades in over 450 ms; closes at once by its close
    button, a click outside the card or Escape. It stores nothing: the owner
    handles onTooltipsChanged, the parameters go to the host as gestures. */
class SettingsPanel : public juce::Component,
                      public juce::Timer
{
public:
    SettingsPanel (juce::AudioProcessorValueTreeState& parameters, korvane::LearnSession& learn);
    ~SettingsPanel() override;

    /** Opens the panel with a fade from transparent; restarts a running fade,
        does nothing when already fully open. grabFocus: take the keyboard
        focus once the fade has finished. */
    void show (bool grabFocus);

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void timerCallback() override;

    /** Called with the toggle's new state after each click on it. */
    std::function<void (bool)> onTooltipsChanged;

    juce::ToggleButton tooltipsToggle { "Show tooltips when hovering over controls" };

    // The set-up section.
    PresetList presetList;
    LearnChip learnChip;
    /** The line under the set-up rows: LEARN's progress or result, else what a preset's threshold is. */
    juce::String getSetupText() const;

    // The MIDI section: "trigger" (Audio / MIDI), "note" and "midi" (Off / On).
    std::unique_ptr<SegmentChips> triggerChips;
    NoteField noteField;
    std::unique_ptr<SegmentChips> midiOutChips;

    // The settings section: "live" (Off / On).
    std::unique_ptr<SegmentChips> liveChips;

    /** Millisecond clock of the fade; replaceable so the fade can be driven deterministically. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    /** Top-left corner of the card in the panel's coordinates. */
    juce::Point<int> getCardOrigin() const noexcept;

    static constexpr int cardWidth = 420;
    static constexpr int cardHeight = 428;
    static constexpr juce::uint32 fadeDurationMs = 450;
    static constexpr int fadeTimerMs = 16;

    /** Card-relative rows of the set-up section: the preset list and LEARN, and the line under them. */
    static constexpr int setupLabelY = 52;
    static constexpr int setupRowY[2] { 74, 102 };
    static constexpr int setupTextY = 128, setupTextHeight = 28;
    /** Card-relative rows of the MIDI section: each caption's line and its control. */
    static constexpr int midiLabelY = 172;
    static constexpr int midiRowY[3] { 194, 222, 250 };
    static constexpr int controlX = 244, controlWidth = 152, controlHeight = 20;
    /** Card-relative area of the section's faint explanation, under the rows. */
    static constexpr int hintY = 276, hintHeight = 28;
    /** Card-relative lines of the rules between the sections. The rules sit on whole
        design pixels that 1.25x places on a quarter pixel at most (the card's top at 29). */
    static constexpr int setupRuleY = 44, midiRuleY = 164, settingsRuleY = 312;
    /** Card-relative row of Live, its one-line explanation, and the tooltips toggle. */
    static constexpr int liveRowY = 342, liveHintY = 366, liveHintHeight = 16, tooltipsY = 388;

private:
    void close();

    void learnChanged();

    korvane::LearnSession& learn;
    HairlineButton closeButton { "CLOSE" };
    bool fadingIn = false;
    bool focusOnShow = true;
    juce::uint32 fadeStartMs = 0;
    // Declared after the field, so it detaches before the field goes.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> noteAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
