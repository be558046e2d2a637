#include "KorvaneLookAndFeel.h"

KorvaneLookAndFeel::KorvaneLookAndFeel() = default;
KorvaneLookAndFeel::~KorvaneLookAndFeel() = default;

void KorvaneLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) {}
void KorvaneLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) {}
void KorvaneLookAndFeel::drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>&,
                                     const juce::Rectangle<float>&) {}
void KorvaneLookAndFeel::setComponentEffectForBubbleComponent (juce::BubbleComponent& b) { b.setComponentEffect (nullptr); }
juce::Font KorvaneLookAndFeel::getLabelFont (juce::Label& l) { return LookAndFeel_V4::getLabelFont (l); }
void KorvaneLookAndFeel::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) {}
juce::Font KorvaneLookAndFeel::getSliderPopupFont (juce::Slider&) { return Theme::mono (12.0f, false); }
int KorvaneLookAndFeel::getSliderPopupPlacement (juce::Slider&) { return juce::BubbleComponent::above; }
juce::Rectangle<int> KorvaneLookAndFeel::getTooltipBounds (const juce::String& t, juce::Point<int> p, juce::Rectangle<int> a)
{
    return LookAndFeel_V4::getTooltipBounds (t, p, a);
}
void KorvaneLookAndFeel::drawTooltip (juce::Graphics&, const juce::String&, int, int) {}
void KorvaneLookAndFeel::drawCornerResizer (juce::Graphics&, int, int, bool, bool) {}
void KorvaneLookAndFeel::paintGlassPane (juce::Graphics&, juce::Rectangle<float>, float, float) {}
juce::TextLayout KorvaneLookAndFeel::layoutTooltipText (const juce::String&) { return {}; }

SettingsGearButton::SettingsGearButton (const juce::Image& iconImage)
    : juce::Button ("settings"), icon (tintImage (iconImage, Theme::muted)) {}
SettingsGearButton::SettingsGearButton() : juce::Button ("settings") {}
void SettingsGearButton::paintButton (juce::Graphics&, bool, bool) {}

HairlineButton::HairlineButton (const juce::String& text) : juce::Button (text) {}
void HairlineButton::paintButton (juce::Graphics&, bool, bool) {}
