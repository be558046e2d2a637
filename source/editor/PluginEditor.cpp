// The editor frame: construction, the scaled canvas, the backdrop, the user
// settings file with the tooltips preference, and the orderly shutdown.

#include "PluginEditor.h"
#include "../processor/ParameterIds.h"

#include "SettingIcon.h"

const PaletteShade kEnvelope    { Theme::accentBright, 217 };
const PaletteShade kEnvFillTop  { Theme::accent, 87 };
const PaletteShade kEnvFillBase { Theme::accent, 13 };
const PaletteShade kAction      { Theme::action, -1 };
const PaletteShade kTrigger     { Theme::action, 242 };
const PaletteShade kTriggerGlow { Theme::action, 71 };
const PaletteShade kThreshold   { Theme::faint, 230 };

namespace
{
    constexpr int designWidth = 600;
    constexpr int designHeight = 486;
    constexpr float minimumScale = 1.0f;
    constexpr float maximumScale = 1.5f;

    const juce::Identifier uiScaleKey { "uiScale" };
    constexpr const char* showTooltipsKey = "showTooltips";
    constexpr int tooltipDelayMs = 500;
    constexpr int displayCornerMargin = 12; // past the display frame's 10 px corner radius

    // JUCE makes a tooltip window opaque, so nothing would be painted under it;
    // ours is a translucent glass pane with rounded corners.
    std::unique_ptr<juce::TooltipWindow> makeTooltipWindow (juce::Component& parent)
    {
        auto window = std::make_unique<juce::TooltipWindow> (&parent, tooltipDelayMs);
        window->setOpaque (false);
        return window;
    }

    juce::PropertiesFile::Options userSettingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "KORVANE";
        options.filenameSuffix = "prefs";
        options.folderName = "ostrivel";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        return options;
    }

    struct KnobPlace
    {
        juce::Rectangle<int> slider, label;
    };

    // Design-space bounds of the knobs, in the order of the member declarations.
    const KnobPlace knobPlaces[] {
        { {  83, 250, 76, 76 }, {  32, 320, 178, 18 } }, // threshold
        { { 261, 250, 76, 76 }, { 210, 320, 178, 18 } }, // open
        { { 439, 250, 76, 76 }, { 388, 320, 178, 18 } }, // depth
        { {  83, 354, 76, 76 }, {  32, 424, 178, 18 } }, // retrigger
        { { 261, 354, 76, 76 }, { 210, 424, 178, 18 } }, // release
        { { 439, 354, 76, 76 }, { 388, 424, 178, 18 } }, // output
        { { 510,  72, 52, 52 }, { 490, 118,  92, 14 } }, // hpf
        { { 510, 146, 52, 52 }, { 490, 192,  92, 14 } }, // sensitivity
        { { 420, 146, 52, 52 }, { 400, 192,  92, 14 } }, // lpf
    };

    // The strip at the right of the display holds the detection controls in
    // two columns, read in the order the signal takes: the key and the low
    // cut above, the high cut and the sensitivity below.
    constexpr int detectionStripWidth = 185;

    const juce::String keyTooltip { "What the detector listens to - this track (INT) or the side-chain key input (EXT)." };
    const juce::String noKeyTooltip { "No key signal from the host: connect or enable the side-chain input. "
                                      "Until then the gate detects from this track." };
}

//==============================================================================
void KorvaneAudioProcessorEditor::ZoomCanvas::paint (juce::Graphics& g)
{
    if (paintCallback)
        paintCallback (g);
}

void KorvaneAudioProcessorEditor::Veil::paint (juce::Graphics& g)
{
    g.fillAll (Theme::overlay.withAlpha ((juce::uint8) 140));
}

//==============================================================================
KorvaneAudioProcessorEditor::KorvaneAudioProcessorEditor (KorvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      userSettings (std::make_unique<juce::PropertiesFile> (userSettingsOptions())),
      detectorView (p),
      gearButton (juce::ImageCache::getFromMemory (SettingIcon::data, SettingIcon::dataSize)),
      settingsPanel (p.valueTreeState, p.getLearnSession())
{
    auto& parameters = audioProcessor.valueTreeState;

    setLookAndFeel (&lookAndFeel);

    detectorView.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (detectorView);

    addKnob (thresholdKnob, korvane::param::threshold.id, "THRESHOLD",
             "Which hits open the gate - only hits louder than this count.");
    addKnob (openKnob, korvane::param::open.id, "OPEN", "How long the gate stays open after each hit.");
    addKnob (depthKnob, korvane::param::depth.id, "DEPTH", "How much the gate cuts between hits - 100% is silence.");
    addKnob (retriggerKnob, korvane::param::retrigger.id, "RETRIGGER",
             "Wait before the next hit can open the gate - raise it to treat a flam as one hit.");
    addKnob (releaseKnob, korvane::param::release.id, "RELEASE", "How softly the gate closes - 0 ms is the sharpest.");
    addKnob (outputKnob, korvane::param::output.id, "OUTPUT", "Output level after the gate.");
    addKnob (hpfKnob, korvane::param::hpf.id, "DETECT HPF",
             "Low cut for detection only - keeps kick bleed and rumble from opening the gate.");
    hpfKnob.label.setFont (juce::FontOptions (10.0f, juce::Font::plain));
    addKnob (sensitivityKnob, korvane::param::sensitivity.id, "SENSITIVITY",
             "How easily a hit is taken - raise it for soft hits, lower it if ghost notes or bleed open the gate.");
    sensitivityKnob.label.setFont (juce::FontOptions (10.0f, juce::Font::plain));
    addKnob (lpfKnob, korvane::param::lpf.id, "DETECT LPF",
             "High cut for detection only - keeps hi-hat and cymbal bleed from opening the gate. Off at the top.");
    lpfKnob.label.setFont (juce::FontOptions (10.0f, juce::Font::plain));
    lpfKnob.slider.getProperties().set (KorvaneLookAndFeel::arcFromEnd, true); // the arc shows how much is cut

    auto* key = parameters.getParameter (korvane::param::key.id);
    jassert (key != nullptr);
    keyChips = std::make_unique<SegmentChips> (*key, juce::StringArray { "INT", "EXT" });
    keyChips->setTooltip (keyTooltip);
    keyChips->setBufferedToImage (true);
    addAndMakeVisible (*keyChips);

    addChip (keyListenChip, korvane::param::keylisten.id,
             "Key listen - hear what the detector hears, after its filters. A temporary check, never saved.",
             keyListenAttachment);

    keyCaption.setComponentID ("caption");
    keyCaption.setJustificationType (juce::Justification::centred);
    keyCaption.setFont (juce::FontOptions (10.0f, juce::Font::plain));
    keyCaption.setBufferedToImage (true);
    addAndMakeVisible (keyCaption);
    showKeyState (false);

    addChip (softTailChip, korvane::param::tail.id,
             "A more natural tail - the lows still close on OPEN and RELEASE, everything above fades out longer.",
             tailAttachment);
    addChip (bypassChip, korvane::param::bypass.id, "Click-free bypass.", bypassAttachment);

    auto* target = parameters.getParameter (korvane::param::target.id);
    jassert (target != nullptr);
    segmentChips = std::make_unique<SegmentChips> (*target, juce::StringArray { "Stereo", "Side Only" });
    segmentChips->setTooltip ("What the gate acts on - the whole stereo signal, or only the side (the mid passes untouched).");
    segmentChips->setBufferedToImage (true);
    addAndMakeVisible (*segmentChips);

    targetRaw = parameters.getRawParameterValue (korvane::param::target.id);

    // Usable only while "Side Only" is selected on a stereo instance; the timer decides.
    listenButton.setTooltip ("Listen - solo the gated side. A temporary check, never saved.");
    listenButton.setEnabled (false);
    listenButton.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (listenButton);
    listenAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, korvane::param::listen.id,
                                                                                              listenButton);

    segmentChips->trailingSlotIndex = 1;
    segmentChips->trailingSlotWidth = 18.0f;
    segmentChips->repaint();

    bypassRaw = parameters.getRawParameterValue (korvane::param::bypass.id);

    veil.setInterceptsMouseClicks (false, false);
    addChildComponent (veil);

    // Above the veil, so bypass itself is never dimmed.
    bypassChip.toFront (false);

    gearButton.setTooltip ("Settings: factory presets, LEARN, MIDI and tooltips");
    gearButton.setWantsKeyboardFocus (false);
    gearButton.onClick = [this] { settingsPanel.show (true); };
    addAndMakeVisible (gearButton);

    addChildComponent (settingsPanel);

    settingsPanel.tooltipsToggle.setToggleState (userSettings->getBoolValue (showTooltipsKey, true),
                                                 juce::dontSendNotification);
    settingsPanel.onTooltipsChanged = [this] (bool on) { setTooltipsShown (on); };

    canvas.paintCallback = [this] (juce::Graphics& g) { paintCanvas (g); };
    addAndMakeVisible (canvas);

    // Both paint every pixel they cover (the paper fill; the backdrop, whose
    // gradient is opaque), so JUCE need not paint what lies under them: the
    // host's window under the editor and, while the canvas is unscaled, the
    // paper under the canvas. A 60 Hz display repaint then fills its area once.
    setOpaque (true);
    canvas.setOpaque (true);

    // Everything built so far moves into the canvas, keeping visibility and stacking.
    juce::Array<juce::Component*> children;
    for (auto* child : getChildren())
        if (child != &canvas)
            children.add (child);

    for (auto* child : children)
        canvas.addChildComponent (child);

    // Direct child of the editor, so tooltips are drawn unscaled.
    if (userSettings->getBoolValue (showTooltipsKey, true))
        tooltipWindow = makeTooltipWindow (*this);

    // Read before the size limits are set: applying them lays the editor out,
    // and every layout writes the scale back.
    auto scale = (float) (double) parameters.state.getProperty (uiScaleKey, 1.0);
    scale = scale >= minimumScale ? juce::jmin (scale, maximumScale) : minimumScale; // NaN opens at 1.0

    setResizable (true, true);
    setResizeLimits (designWidth, designHeight,
                     juce::roundToInt ((float) designWidth * maximumScale),
                     juce::roundToInt ((float) designHeight * maximumScale));
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setSize (juce::roundToInt ((float) designWidth * scale), juce::roundToInt ((float) designHeight * scale));

    // Points queued while no editor was open are stale; the history starts flat.
    KorvaneAudioProcessor::UiPoint discarded[32];
    while (audioProcessor.pullUiPoints (discarded, 32) > 0)
    {
    }

    startTimer (16);
}

KorvaneAudioProcessorEditor::~KorvaneAudioProcessorEditor()
{
    stopTimer();

    // Listening is a temporary check: closing the window always ends it.
    for (auto* id : { korvane::param::listen.id, korvane::param::keylisten.id })
        if (auto* listen = audioProcessor.valueTreeState.getParameter (id))
            if (listen->getValue() > 0.5f)
                listen->setValueNotifyingHost (0.0f);

    setLookAndFeel (nullptr);
}

//==============================================================================
void KorvaneAudioProcessorEditor::addKnob (Knob& knob, const char* parameterID, const juce::String& caption,
                                           const juce::String& tooltip)
{
    auto& slider = knob.slider;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setPopupDisplayEnabled (true, true, &canvas, 500);
    slider.setComponentID ("macro");
    slider.setWantsKeyboardFocus (false);
    slider.setBufferedToImage (true);
    slider.setTooltip (tooltip);
    slider.parameter = audioProcessor.valueTreeState.getParameter (parameterID);
    addAndMakeVisible (slider);

    auto& label = knob.label;
    label.setComponentID ("caption");
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (juce::FontOptions (12.5f, juce::Font::plain));
    label.setColour (juce::Label::textColourId, Theme::muted);
    label.setBufferedToImage (true);
    addAndMakeVisible (label);

    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        audioProcessor.valueTreeState, parameterID, slider);
}

void KorvaneAudioProcessorEditor::addChip (juce::TextButton& button, const char* parameterID,
                                           const juce::String& tooltip,
                                           std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment)
{
    button.setClickingTogglesState (true);
    button.setWantsKeyboardFocus (false);
    button.setBufferedToImage (true);
    button.setTooltip (tooltip);
    addAndMakeVisible (button);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        audioProcessor.valueTreeState, parameterID, button);
}

void KorvaneAudioProcessorEditor::setTooltipsShown (bool on)
{
    // The properties object saves itself 3 s after a change, or when destroyed.
    userSettings->setValue (showTooltipsKey, on);

    if (on && tooltipWindow == nullptr)
        tooltipWindow = makeTooltipWindow (*this);
    else if (! on)
        tooltipWindow.reset();
}

void KorvaneAudioProcessorEditor::switchListenOff()
{
    if (auto* listen = audioProcessor.valueTreeState.getParameter (korvane::param::listen.id))
        listen->setValueNotifyingHost (0.0f);
}

void KorvaneAudioProcessorEditor::showKeyState (bool keyMissing)
{
    // The gate keeps working from its own track without a key; the caption
    // says so, so that nobody tunes a gate that is not listening to the key.
    showingNoKey = keyMissing;
    keyCaption.setText (keyMissing ? "NO KEY" : "KEY", juce::dontSendNotification);
    keyCaption.setColour (juce::Label::textColourId, keyMissing ? Theme::action : Theme::muted);
    keyChips->setTooltip (keyMissing ? noKeyTooltip : keyTooltip);
}

//==============================================================================
void KorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Shows only where the scaled canvas leaves a sliver of the window uncovered.
    g.fillAll (Theme::paper);
}

void KorvaneAudioProcessorEditor::resized()
{
    currentScale = (float) getWidth() / (float) designWidth;

    canvas.setTransform (juce::AffineTransform::scale (currentScale));
    canvas.setBounds (0, 0, designWidth, designHeight);

    audioProcessor.valueTreeState.state.setProperty (uiScaleKey, (double) currentScale, nullptr);

    titleBar = { 16, 8, 568, 28 };
    titleArea = { 16, 8, 154, 28 };
    controlsPanel = { 16, 240, 568, 220 };
    footer = { 16, 465, 568, 16 };

    detectorView.setBounds (16, 42, 568, 186);
    detectorView.plotRightInset = detectionStripWidth;

    Knob* knobs[] { &thresholdKnob, &openKnob, &depthKnob, &retriggerKnob,
                    &releaseKnob, &outputKnob, &hpfKnob, &sensitivityKnob, &lpfKnob };

    for (size_t i = 0; i < std::size (knobs); ++i)
    {
        knobs[i]->slider.setBounds (knobPlaces[i].slider);
        knobs[i]->label.setBounds (knobPlaces[i].label);
    }

    segmentChips->setBounds (26, 50, 184, 20);
    keyChips->setBounds (408, 74, 76, 20);
    keyListenChip.setBounds (408, 97, 76, 20);
    keyCaption.setBounds (400, 118, 92, 14);
    softTailChip.setBounds (474, 50, 100, 20);
    bypassChip.setBounds (506, 12, 78, 20);
    gearButton.setBounds (478, 11, 22, 22);
    veil.setBounds (0, titleBar.getBottom(), designWidth, designHeight - titleBar.getBottom());
    settingsPanel.setBounds (0, 0, designWidth, designHeight);

    // The listen button sits 2 px inside the right end of the second segment's inner face.
    {
        const auto chips = segmentChips->getBounds();
        const auto choices = segmentChips->getNumSegments();
        const auto n = choices < 2 ? 1 : choices;
        const auto segment = (float) (chips.getWidth() - 1) / (float) n;
        const auto right = chips.getX() + juce::roundToInt (segment + 2.5f)
                           + juce::roundToInt (juce::jmax (0.0f, segment - 4.0f));
        const auto height = juce::jmax (0, juce::roundToInt ((float) juce::jmax (0, chips.getHeight() - 5)) - 2);
        listenButton.setBounds (right - 19, chips.getY() + 3, 17, height);
    }

    renderBackdrop();
}

void KorvaneAudioProcessorEditor::renderBackdrop()
{
    // Rendered at the window's pixel size, so it stays sharp at every scale
    // and each repaint only copies it.
    const auto k = juce::jmax (currentScale, 1.0f);

    backdrop = juce::Image (juce::Image::ARGB,
                            juce::roundToInt ((float) designWidth * k),
                            juce::roundToInt ((float) designHeight * k),
                            true);

    juce::Graphics g (backdrop);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::scale (k));

        g.setGradientFill ({ Theme::paperBright, 0.0f, 0.0f, Theme::paper, 0.0f, (float) designHeight, false });
        g.fillAll();

        g.setGradientFill ({ Theme::accent.withAlpha ((juce::uint8) 15), 300.0f, -48.6f,
                             Theme::accent.withAlpha ((juce::uint8) 0), 300.0f, 243.0f, true });
        g.fillAll();

        g.setColour (Theme::panel.withAlpha ((juce::uint8) 153));
        g.fillRoundedRectangle (controlsPanel.toFloat(), 10.0f);

        g.setColour (Theme::line);
        const juce::Rectangle<float> outline { (float) controlsPanel.getX() + 0.5f,
                                               (float) controlsPanel.getY() + 0.5f,
                                               juce::jmax (0.0f, (float) controlsPanel.getWidth() - 1.0f),
                                               juce::jmax (0.0f, (float) controlsPanel.getHeight() - 1.0f) };
        g.drawRoundedRectangle (outline, 10.0f, 1.0f);
    }

    // One tile pixel per picture pixel: the grain looks the same at every scale.
    if (const auto& grain = grainTile(); grain.isValid())
    {
        g.setTiledImageFill (grain, 0, 0, 1.0f);
        g.fillAll();
    }
}

void KorvaneAudioProcessorEditor::paintCanvas (juce::Graphics& g)
{
    if (backdrop.isValid())
    {
        // The display's frame covers everything inside its rounded corners
        // with an opaque fill, so the picture under it would only be painted
        // over again, 60 times a second. A margin past the corner arcs and the
        // antialiased edge keeps the pixels that show through.
        juce::Graphics::ScopedSaveState state (g);
        const auto view = detectorView.getBounds();
        g.excludeClipRegion (view.reduced (displayCornerMargin, 2));
        g.excludeClipRegion (view.reduced (2, displayCornerMargin));

        g.drawImageTransformed (backdrop,
                                juce::AffineTransform::scale ((float) designWidth / (float) backdrop.getWidth(),
                                                              (float) designHeight / (float) backdrop.getHeight()));
    }

    g.setColour (Theme::action.darker (0.35f));
    g.setFont (Theme::sans (17.0f, true).withExtraKerningFactor (0.08f));
    g.drawText ("KORVANE", titleArea.toFloat(), juce::Justification::centredLeft, true);

    g.setFont (Theme::mono (11.0f, false));
    g.setColour (Theme::accent);
    g.drawText ("ostrivel", footer.toFloat(), juce::Justification::centredLeft, true);
    g.setColour (Theme::faint);
    g.drawText ("v" JucePlugin_VersionString, footer.toFloat(), juce::Justification::centredRight, true);
}
