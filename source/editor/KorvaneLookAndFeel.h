#pragma once

#include "Theme.h"

/** The editor's look: knobs, chips with their LED, value pop-ups and tooltips
    as glass panes, and the corner resizer. Holds no per-component state. */
class KorvaneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KorvaneLookAndFeel();
    ~KorvaneLookAndFeel() override;

    /** A slider property: when true its value arc runs from the top of the
        range down to the value, for a control whose top end means "off". */
    static inline const juce::Identifier arcFromEnd { "arcFromEnd" };
    /** A combo box property: when true, the text it shows with nothing
        selected is the last choice made from it, drawn as plainly as a selection. */
    static inline const juce::Identifier showsLastChoice { "showsLastChoice" };

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void setComponentEffectForBubbleComponent (juce::BubbleComponent&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    // The preset list in the well of the chips, its text centred like the note field's.
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    juce::Font getPopupMenuFont() override;

    /** One floating glass panel filling area; opacity scales the body, sheen and shade. */
    static void paintGlassPane (juce::Graphics&, juce::Rectangle<float> area, float cornerSize, float opacity);

    /** Tooltip text laid out at most 250 wide; sizing and drawing both use it so they agree. */
    static juce::TextLayout layoutTooltipText (const juce::String&);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaneLookAndFeel)
};

/** The gear that opens the settings panel; draws the given picture tinted in Theme::muted. */
class SettingsGearButton : public juce::Button
{
public:
    /** iconImage: the decoded gear picture; it is tinted once here. */
    explicit SettingsGearButton (const juce::Image& iconImage);
    SettingsGearButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Image icon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsGearButton)
};

/** Plain right-aligned text button without outline or background. */
class HairlineButton : public juce::Button
{
public:
    explicit HairlineButton (const juce::String& buttonText);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HairlineButton)
};
