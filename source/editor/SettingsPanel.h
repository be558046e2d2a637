#pragma once

#include "KorvaneLookAndFeel.h"

#include <functional>

/** Overlay with a centred 420 x 300 card holding the tooltips preference.
    Fades in over 450 ms; closes at once by its close button, a click outside
    the card or Escape. It stores nothing: the owner handles onTooltipsChanged. */
class SettingsPanel : public juce::Component,
                      public juce::Timer
{
public:
    SettingsPanel();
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

    /** Millisecond clock of the fade; replaceable so the fade can be driven deterministically. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    /** Top-left corner of the card in the panel's coordinates. */
    juce::Point<int> getCardOrigin() const noexcept;

    static constexpr int cardWidth = 420;
    static constexpr int cardHeight = 300;
    static constexpr juce::uint32 fadeDurationMs = 450;
    static constexpr int fadeTimerMs = 16;

private:
    void close();

    HairlineButton closeButton { "CLOSE" };
    bool fadingIn = false;
    bool focusOnShow = true;
    juce::uint32 fadeStartMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
