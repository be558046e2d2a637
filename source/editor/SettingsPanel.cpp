/*
 * Shows a dimming overlay with a centred settings card that fades in on a timer. show() resets the
 * alpha and start time, each tick derives the alpha from the clock, and the final tick stops the
 * timer and settles keyboard focus. close() hides the panel at once, which stops the timer through
 * visibilityChanged(). Painting, child layout and the outside-click test share getCardOrigin(), so
 * they stay aligned.
 */
#include "SettingsPanel.h"

SettingsPanel::SettingsPanel()
{
    // Translucent dimming layer; focusable so that Escape reaches it.
    setOpaque (false);
    setWantsKeyboardFocus (true);

    tooltipsToggle.setColour (juce::ToggleButton::textColourId, Theme::ink.withAlpha ((juce::uint8) 217));
    tooltipsToggle.setColour (juce::ToggleButton::tickColourId, Theme::accent);
    tooltipsToggle.setColour (juce::ToggleButton::tickDisabledColourId, Theme::faint);
    tooltipsToggle.setWantsKeyboardFocus (false);
    tooltipsToggle.onClick = [this]
    {
        if (onTooltipsChanged)
            onTooltipsChanged (tooltipsToggle.getToggleState());
    };
    addAndMakeVisible (tooltipsToggle);

    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);
}

SettingsPanel::~SettingsPanel() = default;

// In a 1000 x 700 panel the card starts at (290, 200); a panel smaller than the card gives a
// negative origin.
juce::Point<int> SettingsPanel::getCardOrigin() const noexcept
{
    return { (getWidth() - cardWidth) / 2, (getHeight() - cardHeight) / 2 };
}

void SettingsPanel::show (bool grabFocus)
{
    if (isVisible() && ! fadingIn)
        return;

    focusOnShow = grabFocus;
    setAlpha (0.0f);
    setVisible (true);
    toFront (grabFocus);
    fadingIn = true;
    fadeStartMs = clock();
    startTimer (fadeTimerMs);
}

void SettingsPanel::close()
{
    // The alpha stays where the fade left it, since show() sets it to 0 before the next one.
    fadingIn = false;
    setVisible (false);
}

void SettingsPanel::timerCallback()
{
    if (! fadingIn)
        return;

    // Unsigned difference: a counter that wraps mid-fade still gives a small elapsed time.
    const auto elapsed = (float) (juce::uint32) (clock() - fadeStartMs);
    const auto t = juce::jmin (elapsed / (float) fadeDurationMs, 1.0f);
    const auto remaining = 1.0f - t;
    // Cubic ease-out: at 225 ms t is 0.5, so the alpha is already 1 - 0.125 = 0.875.
    setAlpha (1.0f - remaining * remaining * remaining);

    if (t >= 1.0f)
    {
        fadingIn = false;
        setAlpha (1.0f);
        stopTimer();

        // Focus already on the panel or one of its children stays there.
        if (focusOnShow && ! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }
}

void SettingsPanel::visibilityChanged()
{
    // Also covers an owner hiding the panel directly, without close().
    if (! isVisible())
        stopTimer();
}

void SettingsPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto card = getCardOrigin();

    if (! juce::Rectangle<int> (card.x, card.y, cardWidth, cardHeight).contains (e.getPosition()))
        close();
}

bool SettingsPanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
    {
        close();
        return true;
    }

    // Other keys, and Escape with a modifier, go on to the parent.
    return false;
}

void SettingsPanel::resized()
{
    const auto card = getCardOrigin();
    // The right edge, 340 + 56 = 396, lines up with the end of the divider lines.
    closeButton.setBounds (card.x + 340, card.y + 16, 56, 18);
    tooltipsToggle.setBounds (card.x + 20, card.y + 254, 372, 24);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    const auto card = getCardOrigin();
    const auto cx = (float) card.x;
    const auto cy = (float) card.y;

    g.fillAll (Theme::overlay.withAlpha ((juce::uint8) 224));

    // The half-pixel inset puts the 1-pixel outline on whole pixels, which keeps it sharp.
    const juce::Rectangle<float> body (cx + 0.5f, cy + 0.5f, (float) cardWidth - 1.0f, (float) cardHeight - 1.0f);
    // The gradient's end, 299.5, is cardHeight - 0.5 written out, so it must change with
    // cardHeight.
    g.setGradientFill ({ Theme::paperBright, cx + 0.5f, cy + 0.5f, Theme::paper, cx + 0.5f, cy + 299.5f, false });
    g.fillRoundedRectangle (body, 10.0f);
    g.setColour (Theme::line);
    g.drawRoundedRectangle (body, 10.0f, 1.0f);

    g.setColour (Theme::ink);
    g.setFont (Theme::sans (12.0f, true).withExtraKerningFactor (0.18f));
    g.drawText ("KORVANE", juce::Rectangle<int> (card.x + 24, card.y + 16, 200, 18),
                juce::Justification::centredLeft, true);

    g.setColour (Theme::line);
    g.drawHorizontalLine (card.y + 44, cx + 24.0f, cx + 396.0f);
    g.drawHorizontalLine (card.y + 224, cx + 24.0f, cx + 396.0f);

    g.setColour (Theme::faint);
    g.setFont (Theme::mono (10.0f, false).withExtraKerningFactor (0.22f));
    g.drawText ("SETTINGS", juce::Rectangle<int> (card.x + 24, card.y + 234, 200, 14),
                juce::Justification::centredLeft, true);
}
