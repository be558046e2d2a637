#include "SegmentChips.h"

SegmentChips::SegmentChips (juce::RangedAudioParameter& parameter, juce::StringArray labelsToUse)
    : labels (std::move (labelsToUse)),
      attachment (parameter, [this] (float v) { parameterChanged (v); }, nullptr)
{
    attachment.sendInitialUpdate();
}
SegmentChips::~SegmentChips() = default;
void SegmentChips::mouseMove (const juce::MouseEvent&) {}
void SegmentChips::mouseExit (const juce::MouseEvent&) {}
void SegmentChips::mouseDown (const juce::MouseEvent&) {}
void SegmentChips::paint (juce::Graphics&) {}
void SegmentChips::timerCallback() {}
int SegmentChips::segmentAt (int) const noexcept { return -1; }
void SegmentChips::parameterChanged (float value) { selectedIndex = juce::roundToInt (value); }

ListenButton::ListenButton() : juce::Button ("listen") {}
void ListenButton::paintButton (juce::Graphics&, bool, bool) {}
