#include "SettingsPanel.h"

SettingsPanel::SettingsPanel() { setOpaque (false); }
SettingsPanel::~SettingsPanel() = default;
void SettingsPanel::show (bool grabFocus) { focusOnShow = grabFocus; setVisible (true); }
void SettingsPanel::mouseDown (const juce::MouseEvent&) {}
void SettingsPanel::visibilityChanged() {}
void SettingsPanel::paint (juce::Graphics&) {}
bool SettingsPanel::keyPressed (const juce::KeyPress&) { return false; }
void SettingsPanel::resized() {}
void SettingsPanel::timerCallback() {}
juce::Point<int> SettingsPanel::getCardOrigin() const noexcept
{
    return { (getWidth() - cardWidth) / 2, (getHeight() - cardHeight) / 2 };
}
void SettingsPanel::close() { fadingIn = false; setVisible (false); }
