#pragma once

#include "Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** Rotary slider whose value pop-up lingers after the mouse leaves, which
    opens the host's parameter menu on a context click without moving, and
    which takes a typed value after a double-click. */
class LingerSlider : public juce::Slider
{
public:
    LingerSlider();
    ~LingerSlider() override;

    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** Opens the typed-value field over the knob, in the slider's parent. */
    void showTextEntry();

    /** Closes the field; commit applies its text as one complete gesture.
        The field itself is deleted asynchronously. */
    void closeTextEntry (bool commit);

    /** Global listener that cancels the field on a press anywhere outside it. */
    class OutsideClick : public juce::MouseListener
    {
    public:
        explicit OutsideClick (LingerSlider& ownerToUse) : owner (ownerToUse) {}
        void mouseDown (const juce::MouseEvent&) override;

        LingerSlider& owner;
    };

    /** The open text field, or null; exposed for the owner and tests. */
    juce::TextEditor* getTextEntry() const noexcept { return textEntry.get(); }
    bool isClosingEntry() const noexcept { return closingEntry; }

    /** The listener registered with the desktop while the field is open. */
    juce::MouseListener& getOutsideClickListener() noexcept { return outsideClick; }

    /** The knob's parameter for the host's context menu; set by the owner, not owned. */
    juce::RangedAudioParameter* parameter = nullptr;

    /** How the typed-value field works; the defaults suit a knob's number.
        characters: what may be typed (empty: anything); parse: reads the
        committed text into a value, false leaves the control as it is;
        text: what the field opens with; valuePopup: whether the value pop-up
        comes back once the field closes. */
    struct TextEntryStyle
    {
        juce::String characters { "-+.,0123456789" };
        int maxLength = 10;
        int width = 60;
        std::function<bool (const juce::String&, double&)> parse;
        std::function<juce::String()> text;
        bool valuePopup = true;
    };

    TextEntryStyle entryStyle;

private:
    OutsideClick outsideClick { *this };
    std::unique_ptr<juce::TextEditor> textEntry;
    bool closingEntry = false;
    bool menuClick = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LingerSlider)
};
