#pragma once

// Probes into the processor's display FIFO and the editor's members, and a
// headless window peer so the editor counts as showing and takes synthesized
// mouse input through JUCE's own dispatch. Shared by the tests and the benchmark.

#include "editor/PluginEditor.h"

#include <memory>
#include <vector>

// Writes display points into the processor's real FIFO, exactly where the
// engine's producer would, so the editor reads them through pullUiPoints.
struct KorvaneProcessorProbe
{
    static bool push (KorvaneAudioProcessor& processor, KorvaneAudioProcessor::UiPoint point)
    {
        if (processor.uiFifo.getFreeSpace() < 1)
            return false;

        const auto scope = processor.uiFifo.write (1);
        const auto index = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
        processor.uiPoints[(size_t) index] = point;
        return true;
    }

    static void pushMany (KorvaneAudioProcessor& processor, int count, KorvaneAudioProcessor::UiPoint point = {})
    {
        for (int i = 0; i < count; ++i)
            push (processor, point);
    }

    // For the benchmark: which of the engine's fast paths run (all clear: the plain path).
    static void useFastPaths (KorvaneAudioProcessor& processor, unsigned paths) { processor.fastPaths = paths; }
    static constexpr unsigned allFastPaths = KorvaneAudioProcessor::allFastPaths;
};

// Read and write access to the editor's members for the tests and the benchmark.
struct KorvaneEditorProbe
{
    using Editor = KorvaneAudioProcessorEditor;

    explicit KorvaneEditorProbe (Editor& e) : editor (e) {}

    Editor::DetectorView& view() { return editor.detectorView; }
    Editor::ZoomCanvas& canvas() { return editor.canvas; }
    SettingsPanel& settingsPanel() { return editor.settingsPanel; }
    SettingsGearButton& gearButton() { return editor.gearButton; }
    ListenButton& listenButton() { return editor.listenButton; }
    SegmentChips& segmentChips() { return *editor.segmentChips; }
    juce::TextButton& bypassChip() { return editor.bypassChip; }
    juce::TextButton& softTailChip() { return editor.softTailChip; }
    Editor::Veil& veil() { return editor.veil; }
    Editor::Knob& thresholdKnob() { return editor.thresholdKnob; }
    Editor::Knob& openKnob() { return editor.openKnob; }
    Editor::Knob& hpfKnob() { return editor.hpfKnob; }
    Editor::Knob& lpfKnob() { return editor.lpfKnob; }
    SegmentChips& keyChips() { return *editor.keyChips; }
    juce::TextButton& keyListenChip() { return editor.keyListenChip; }
    juce::Label& keyCaption() { return editor.keyCaption; }
    juce::TooltipWindow* tooltipWindow() { return editor.tooltipWindow.get(); }
    juce::PropertiesFile& userSettings() { return *editor.userSettings; }
    const juce::Image& backdrop() { return editor.backdrop; }
    float veilAmount() const { return editor.veilAmount; }
    float displayLevelDb() const { return editor.displayLevelDb; }
    int uiPointsPulled() const { return editor.uiPointsPulled; }
    float currentScale() const { return editor.currentScale; }
    void setDisplayLevelDb (float db) { editor.displayLevelDb = db; }

    Editor& editor;
};

//==============================================================================
// A window peer without a window: it records the areas the editor asks to
// repaint and maps coordinates one to one, so mouse events given to it travel
// through JUCE's real hit-testing and mouse dispatch.
class HeadlessPeer final : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int styleFlags) : juce::ComponentPeer (c, styleFlags) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    bool isShowing() const override { return true; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return true; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>& area) override { repainted.push_back (area); }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

    std::vector<juce::Rectangle<int>> repainted;

private:
    juce::Rectangle<int> bounds;
};

// The real editor, put on the headless desktop: it is showing, so its timer
// runs the repaint, enabling and veil steps, and it takes mouse input.
class OnScreenEditor final : public KorvaneAudioProcessorEditor
{
public:
    explicit OnScreenEditor (KorvaneAudioProcessor& p) : KorvaneAudioProcessorEditor (p)
    {
        addToDesktop (0);
        setVisible (true);
    }

    ~OnScreenEditor() override { removeFromDesktop(); }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }

    HeadlessPeer& peer() { return *dynamic_cast<HeadlessPeer*> (getPeer()); }

    // Editor-space point of a point in a canvas child's own coordinates.
    juce::Point<float> pointIn (juce::Component& child, juce::Point<float> local)
    {
        return getLocalPoint (&child, local);
    }

    void mouse (juce::Point<float> at, juce::ModifierKeys buttons)
    {
        clock += 40;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, clock);
    }

    void click (juce::Point<float> at, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        mouse (at, {});
        mouse (at, buttons);
        mouse (at, {});
    }

    void doubleClick (juce::Point<float> at)
    {
        mouse (at, {});
        mouse (at, juce::ModifierKeys::leftButtonModifier);
        mouse (at, {});
        mouse (at, juce::ModifierKeys::leftButtonModifier);
        mouse (at, {});
    }

    // Moves the mouse far away and lets enough time pass that the next press
    // is never taken as part of a multi-click.
    void leave()
    {
        mouse ({ -500.0f, -500.0f }, {});
        clock += 5000;
    }

private:
    static inline juce::int64 clock = juce::Time::currentTimeMillis();
};

