#include "LingerSlider.h"

LingerSlider::LingerSlider() = default;
LingerSlider::~LingerSlider() = default;
void LingerSlider::mouseExit (const juce::MouseEvent&) {}
void LingerSlider::mouseDown (const juce::MouseEvent& e) { juce::Slider::mouseDown (e); }
void LingerSlider::mouseDrag (const juce::MouseEvent& e) { juce::Slider::mouseDrag (e); }
void LingerSlider::mouseUp (const juce::MouseEvent& e) { juce::Slider::mouseUp (e); }
void LingerSlider::mouseDoubleClick (const juce::MouseEvent&) {}
void LingerSlider::showTextEntry() {}
void LingerSlider::closeTextEntry (bool) {}
void LingerSlider::OutsideClick::mouseDown (const juce::MouseEvent&) {}
