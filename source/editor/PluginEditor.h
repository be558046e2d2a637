#pragma once

#include "../processor/PluginProcessor.h"
#include "KorvaneLookAndFeel.h"
#include "LingerSlider.h"
#include "SegmentChips.h"
#include "SettingsPanel.h"

#include <deque>
#include <functional>
#include <memory>

/** A shade of a Theme colour with its alpha byte replaced.

    Theme's palette is initialised dynamically in another translation unit, so
    the shades hold a reference and resolve the colour when they are used;
    reading the palette during static initialisation could see it still zero. */
struct PaletteShade
{
    const juce::Colour& base;
    int alpha; // 0..255, or -1 to keep the base colour's own alpha

    juce::Colour get() const noexcept
    {
        return alpha < 0 ? base : base.withAlpha ((juce::uint8) alpha);
    }

    operator juce::Colour() const noexcept { return get(); }
};

// Colours of the detector display.
extern const PaletteShade kEnvelope;
extern const PaletteShade kEnvFillTop;
extern const PaletteShade kEnvFillBase;
extern const PaletteShade kAction;
extern const PaletteShade kTrigger;
extern const PaletteShade kTriggerGlow;
extern const PaletteShade kThreshold;

/** The plug-in window. Every control lives in one canvas laid out in a fixed
    600 x 486 design space; one transform scales the canvas to the window, so
    the window can grow to 1.5 times without any layout depending on its size. */
class KorvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    explicit KorvaneAudioProcessorEditor (KorvaneAudioProcessor&);
    ~KorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Every 16 ms: pulls and paces display points, repaints what changed,
        follows channel count and target, fades the bypass veil. */
    void timerCallback() override;

    /** The single child of the editor that holds every control; the editor sets its transform. */
    class ZoomCanvas : public juce::Component
    {
    public:
        ZoomCanvas() = default;
        void paint (juce::Graphics&) override;

        std::function<void (juce::Graphics&)> paintCallback;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomCanvas)
    };

    /** Dims the display and the knobs while bypass is on; lets the mouse through. */
    class Veil : public juce::Component
    {
    public:
        Veil() = default;
        void paint (juce::Graphics&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Veil)
    };

    /** A rotary control with its caption and parameter link. */
    struct Knob
    {
        LingerSlider slider;
        juce::Label label;
        // Declared last so it detaches from the slider before the slider goes.
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    /** The scrolling display: the last 150 display points (2.5 s), the gate's
        openings, the hits and the threshold line. */
    class DetectorView : public juce::Component
    {
    public:
        static constexpr int historyLength = 150;

        explicit DetectorView (KorvaneAudioProcessor&);
        ~DetectorView() override;

        void paint (juce::Graphics&) override;

        /** y of a linear level in a view of the given height: 0 dBFS at 46,
            -40 dBFS and below one pixel under the bottom edge. */
        static float levelToY (float level, float height) noexcept;

        /** Appends one point to the three histories, dropping the oldest. */
        void push (float level, float gain, bool hit);

        /** The part of the view that the histories and the threshold change:
            the plot, its fade and the newest hit marker's glow just past the
            fade. The inset beyond keeps the frame's fill and the controls
            over it, so a new point repaints only this. */
        juce::Rectangle<int> getPlotArea() const noexcept;

        KorvaneAudioProcessor& processor;
        int plotRightInset = 0;
        std::deque<float> levels;
        std::deque<float> gains;
        std::deque<unsigned char> hits;

    private:
        float plotRight() const noexcept;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetectorView)
    };

private:
    void addKnob (Knob& knob, const char* parameterID, const juce::String& caption, const juce::String& tooltip);
    void addChip (juce::TextButton& button, const char* parameterID, const juce::String& tooltip,
                  std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment);
    void setTooltipsShown (bool on);
    void renderBackdrop();
    void paintCanvas (juce::Graphics&);
    void switchListenOff();
    void showKeyState (bool keyMissing);
    float currentThresholdDb() const;

    KorvaneAudioProcessor& audioProcessor;
    KorvaneLookAndFeel lookAndFeel;
    std::unique_ptr<juce::PropertiesFile> userSettings;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    ZoomCanvas canvas;
    float currentScale = 1.0f;
    juce::Image backdrop;
    DetectorView detectorView;
    Knob thresholdKnob, openKnob, depthKnob, retriggerKnob, releaseKnob, outputKnob, hpfKnob, sensitivityKnob, lpfKnob;
    juce::TextButton bypassChip { "BYPASS" };
    juce::TextButton softTailChip { "SOFT TAIL" };
    ListenButton listenButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment, tailAttachment, listenAttachment;
    std::unique_ptr<SegmentChips> segmentChips;
    std::atomic<float>* targetRaw = nullptr;
    // The detector's source: this track or the side-chain key, and hearing it.
    std::unique_ptr<SegmentChips> keyChips;
    juce::TextButton keyListenChip { "LISTEN" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> keyListenAttachment;
    juce::Label keyCaption;
    bool showingNoKey = false;
    Veil veil;
    float veilAmount = 0.0f;
    float displayLevelDb = -80.0f;
    int uiPointsPulled = 0;
    float lastThresholdDb = 1.0e9f;
    std::atomic<float>* bypassRaw = nullptr;
    juce::Rectangle<int> titleBar, titleArea, controlsPanel, footer;
    SettingsGearButton gearButton;
    SettingsPanel settingsPanel;

    friend struct KorvaneEditorProbe; // read access for the editor tests and benchmarks

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaneAudioProcessorEditor)
};
