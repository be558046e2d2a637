#pragma once

#include "Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Segmented selector for a choice parameter: a brushed pill marks the
    selected choice and glides to a new one. */
/** The recessed well the segment chips sit in, over `track`: the settings
    panel's note field draws the same, so the section reads as one family. */
void paintChipWell (juce::Graphics&, juce::Rectangle<float> track);

class SegmentChips : public juce::Component,
                     public juce::SettableTooltipClient,
                     public juce::Timer
{
public:
    /** labels: one text per choice, in index order. */
    SegmentChips (juce::RangedAudioParameter& parameter, juce::StringArray labels);
    ~SegmentChips() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Segment under x in this component's coordinates, or -1 when there are none. */
    int segmentAt (int x) const noexcept;

    int getSelectedIndex() const noexcept { return selectedIndex; }
    int getHoverIndex() const noexcept { return hoverIndex; }
    float getGlidePosition() const noexcept { return glidePosition; }
    int getNumSegments() const noexcept { return labels.size(); }

protected:
    /** Whether a parameter change may glide rather than jump: only while the
        selector is on screen. Overridable so the glide can be checked headless. */
    virtual bool canGlide() const;

private:
    void parameterChanged (float value);

    juce::StringArray labels;
    int selectedIndex = -1;
    int hoverIndex = -1;

public:
    /** Segment whose label leaves room at its right end for an embedded
        control (-1 for none), and the width of that room; set by the owner. */
    int trailingSlotIndex = -1;
    float trailingSlotWidth = 0.0f;

private:
    float glidePosition = 0.0f;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentChips)
};

/** Small speaker toggle that pulses in amber while on. */
class ListenButton : public juce::Button
{
public:
    ListenButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListenButton)
};
