/*
 * Builds the settings overlay, a dimmed layer with a centred card of preset, threshold, MIDI and
 * live controls. The controls write parameters through attachments or by applying a preset, while
 * the learn session is toggled directly and reports back through a callback that repaints its chip
 * and result text. Layout, painting and the outside-click test all start from the same computed
 * card origin, so rows and captions stay aligned at any panel size. Showing starts a timed fade
 * that closing or hiding cuts short. The learn session can outlive the panel, so destruction
 * unhooks the callback first.
 */
#include "SettingsPanel.h"

#include "../processor/FactoryPresets.h"
#include "../processor/MidiNotes.h"
#include "../processor/ParameterIds.h"

namespace
{
    // Captions are matched to rows by position: paint uses one index for these arrays and for
    // midiRowY and setupRowY. A caption added or moved here needs the same change there and in
    // resized.
    const char* const midiCaptions[] { "TRIGGER", "TRIGGER NOTE", "MIDI OUT" };
    const char* const setupCaptions[] { "FACTORY PRESET", "THRESHOLD" };

    const juce::String setupHint { "A preset's threshold is a starting point: LEARN sets it for the track. "
                                   "Click LEARN and play the track." };

    const juce::String midiHint { "In MIDI, the trigger note on any channel opens the gate in place of the detector. "
                                  "MIDI Out sends that note on each hit." };

    const juce::String liveHint { "No look-ahead, no latency: each attack loses its first moment." };

    // The id must exist in the tree, as the result is dereferenced; the assertion reports a wrong
    // one in debug builds.
    juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& parameters, const char* id)
    {
        auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);
        return *parameter;
    }
}

//==============================================================================
NoteField::NoteField()
{
    // A relative vertical drag over 254 px spans the 128 notes; the wheel steps a note at least.
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // From the lowest of 128 notes to the highest is 127 steps, so each note takes 2 px of drag.
    setMouseDragSensitivity (254);
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);

    entryStyle.characters = {};  // names and drums as well as numbers
    entryStyle.maxLength = 24;   // "Low-Mid Tom", "Acoustic Bass Drum", "38 (D1)"
    entryStyle.width = 152;
    entryStyle.valuePopup = false;
    // The two directions of typed entry: parse turns the text into a note, and text supplies the
    // current note in the same form paint shows.
    entryStyle.parse = readNote;
    entryStyle.text = [this] { return getTextFromValue (getValue()); };
}

// Parses into a local first and writes note after success, so a caller that gets false still has
// its old value.
bool NoteField::readNote (const juce::String& text, double& note)
{
    int n = 0;

    if (! korvane::midi::parseNote (text, n).wasOk())
        return false;

    note = (double) n;
    return true;
}

void NoteField::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The same wheel event may come twice; a held button is a drag, not a scroll.
    if (! isEnabled() || ! isScrollWheelEnabled() || e.mods.isAnyMouseButtonDown() || e.eventTime == lastWheelTime)
        return;

    // Stored before the step is worked out, so a repeat is dropped even when the first delivery
    // moved nothing.
    lastWheelTime = e.eventTime;

    // The stronger axis wins, with sideways travel negated: deltaX 0.3 and deltaY 0.1 give -0.3. A
    // reversed wheel flips the sign once more, so the direction follows the physical movement.
    auto delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        delta = -delta;

    int steps = 0;

    if (wheel.isSmooth)
    {
        constexpr auto travelPerNote = 0.12f;
        // Trackpads send many small deltas, so travel is saved up until it makes a whole note.
        // Three events of 0.05 reach 0.15, which gives one step and leaves 0.03 for the next
        // event. The cast truncates towards zero, so downward travel works the same way.
        smoothTravel += delta;
        steps = (int) (smoothTravel / travelPerNote);
        smoothTravel -= (float) steps * travelPerNote;
    }
    else if (delta > 0.0f || delta < 0.0f)
    {
        // A notched wheel moves one note per event, whatever the size of its delta.
        steps = delta > 0.0f ? 1 : -1;
    }

    const auto target = juce::jlimit (getMinimum(), getMaximum(), getValue() + (double) steps);

    // At either end of the range the clamped target equals the current value, and no gesture is
    // sent for a change that did not happen.
    if (steps != 0 && ! juce::exactlyEqual (target, getValue()))
    {
        // Brackets the change with drag start and drag end, which the attachment passes to the
        // host as one gesture. The synchronous notification makes the parameter change before this
        // object goes out of scope and ends it.
        const ScopedDragNotification gesture (*this);
        setValue (target, juce::sendNotificationSync);
    }
}

void NoteField::paint (juce::Graphics& g)
{
    const auto enabled = isEnabled();

    if (! enabled)
        g.beginTransparencyLayer (0.3f);

    // The well of the segment chips, so the section's three controls read as one family.
    const auto W = (float) juce::jmax (getWidth() - 1, 0);
    const auto H = (float) juce::jmax (getHeight() - 1, 0);
    const juce::Rectangle<float> track (0.5f, 0.5f, W, H);

    paintChipWell (g, track);

    // Dragging counts as hot too, so the field stays lit when a drag carries the pointer outside
    // it.
    const auto hot = enabled && isMouseOverOrDragging();
    g.setColour (Theme::ink.withAlpha ((juce::uint8) (hot ? 0x42 : 0x29)));
    g.drawRoundedRectangle (track, 5.0f, 1.0f);

    // Up and down marks at the right end: the field is dragged or scrolled.
    const auto cx = W - 9.5f;
    const auto cy = H / 2.0f + 0.5f;
    juce::Path marks;
    marks.addTriangle (cx - 3.0f, cy - 1.5f, cx + 3.0f, cy - 1.5f, cx, cy - 5.0f);
    marks.addTriangle (cx - 3.0f, cy + 1.5f, cx + 3.0f, cy + 1.5f, cx, cy + 5.0f);
    g.setColour (Theme::ink.withAlpha ((juce::uint8) (hot ? 0x8c : 0x52)));
    g.fillPath (marks);

    g.setColour (Theme::ink.withAlpha ((juce::uint8) (hot ? 0xf2 : 0xd9)));
    g.setFont (Theme::mono (11.0f, false));
    // Equal margins of 20 px keep the text centred in the field and clear of the marks, whose left
    // edge is at W - 12.5.
    g.drawText (getTextFromValue (getValue()), juce::Rectangle<float> (20.5f, 0.5f, juce::jmax (W - 40.0f, 0.0f), H),
                juce::Justification::centred, true);

    if (! enabled)
        g.endTransparencyLayer();
}

//==============================================================================
LearnChip::LearnChip (korvane::LearnSession& s) : juce::Button ("LEARN"), session (s)
{
    setWantsKeyboardFocus (false);
    onClick = [this] { session.toggle(); };
}

void LearnChip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto W = (float) juce::jmax (getWidth() - 1, 0);
    const auto H = (float) juce::jmax (getHeight() - 1, 0);
    const juce::Rectangle<float> track (0.5f, 0.5f, W, H);
    // Read once, so that fill, outline and text agree within one paint.
    const auto listening = session.isListening();

    paintChipWell (g, track);

    // Listening: the chip fills from the left as it nears stopping on its own.
    if (listening)
    {
        // The minimum of 10 px is twice the corner radius, which keeps both ends round at the
        // start of a run. With W at 200, progress 0.02 would give 4 px and is drawn as 10, while
        // 0.5 gives 100.
        const auto filled = track.withWidth (juce::jmax (10.0f, W * session.getProgress()));
        // The fill breathes over a fixed base: a pulse of 0 gives an alpha of 0.35, a pulse of 1
        // gives 0.7.
        g.setColour (Theme::accent.withAlpha (0.35f + 0.35f * blinkPulse (0.0f)));
        g.fillRoundedRectangle (filled, 5.0f);
    }

    const auto hot = highlighted || down;
    g.setColour (listening ? Theme::accent : Theme::ink.withAlpha ((juce::uint8) (hot ? 0x42 : 0x29)));
    g.drawRoundedRectangle (track, 5.0f, 1.0f);

    g.setColour (listening ? Theme::accentBright : Theme::ink.withAlpha ((juce::uint8) (hot ? 0xf2 : 0xd9)));
    g.setFont (Theme::mono (10.5f, true).withExtraKerningFactor (0.12f));
    g.drawText (listening ? juce::String ("LISTENING") : getButtonText(), track, juce::Justification::centred, true);
}

//==============================================================================
PresetList::PresetList (juce::AudioProcessorValueTreeState& p) : parameters (p)
{
    setTextWhenNothingSelected ("Choose...");
    setWantsKeyboardFocus (false);
    // Item ids start at 1 because a combo box keeps 0 for "nothing selected". The items go in
    // unsorted, since choose uses the item's index directly as an index into the factory presets.
    int id = 1;
    for (const auto& preset : korvane::factoryPresets())
        addItem (preset.name, id++);
    onChange = [this] { choose (getSelectedItemIndex()); };
}

void PresetList::choose (int index)
{
    const auto& presets = korvane::factoryPresets();
    // The index is -1 when nothing is selected, which is the state this method itself leaves
    // behind.
    if (index < 0 || index >= (int) presets.size())
        return;
    korvane::applyFactoryPreset (parameters, presets[(size_t) index]);
    // The name shows with no item selected, so that choosing the same preset
    // again (after changing a knob) applies it again.
    setTextWhenNothingSelected (presets[(size_t) index].name);
    getProperties().set (KorvaneLookAndFeel::showsLastChoice, true);
    // Clearing without a notification keeps onChange from calling choose again.
    setSelectedId (0, juce::dontSendNotification);
    repaint();
}

//==============================================================================
SettingsPanel::SettingsPanel (juce::AudioProcessorValueTreeState& parameters, korvane::LearnSession& learnSession)
    : presetList (parameters), learnChip (learnSession), learn (learnSession)
{
    // Translucent dimming layer; focusable so that Escape reaches it.
    setOpaque (false);
    setWantsKeyboardFocus (true);

    presetList.setTooltip ("Filters, times, depth and tail for one drum. Its threshold is only a start: "
                           "LEARN sets it for the track.");
    addAndMakeVisible (presetList);
    learnChip.setTooltip ("Listens to the track (8 seconds with 8 hits, at most 30 seconds, or until clicked again) "
                          "and sets the threshold, and the sensitivity where it helps, between the hits and the bleed.");
    addAndMakeVisible (learnChip);
    // The session holds one callback, and the panel takes it over here until its destructor clears
    // it.
    learn.onChange = [this] { learnChanged(); };

    // SegmentChips writes the segment's index as the parameter value, so the labels of these
    // selectors must stand in the order of the parameter's choices.
    triggerChips = std::make_unique<SegmentChips> (parameterOf (parameters, korvane::param::trigger.id),
                                                   juce::StringArray { "Audio", "MIDI" });
    triggerChips->setTooltip ("What opens the gate - the detector hearing a hit (AUDIO), "
                              "or a note-on of the trigger note from the host (MIDI).");
    addAndMakeVisible (*triggerChips);

    noteField.parameter = &parameterOf (parameters, korvane::param::note.id);
    noteField.setTooltip ("The note the gate opens on in MIDI mode, and the note MIDI Out sends - "
                          "drag or scroll, or double-click and type a number, a name (D1) or a drum (Acoustic Snare).");
    addAndMakeVisible (noteField);
    // The attachment gives the slider the parameter's range and text conversion. The clamp in
    // mouseWheelMove and the note text in paint both depend on them.
    noteAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        parameters, korvane::param::note.id, noteField);

    midiOutChips = std::make_unique<SegmentChips> (parameterOf (parameters, korvane::param::midi.id),
                                                   juce::StringArray { "Off", "On" });
    midiOutChips->setTooltip ("Send the trigger note on each hit, placed on the hit's attack.");
    addAndMakeVisible (*midiOutChips);

    liveChips = std::make_unique<SegmentChips> (parameterOf (parameters, korvane::param::live.id),
                                                juce::StringArray { "Off", "On" });
    liveChips->setTooltip ("For tracking: no look-ahead, so the plug-in adds no latency. The gate opens where "
                           "the detector takes each hit, so the start of each attack is cut by the 0.5 ms opening.");
    addAndMakeVisible (*liveChips);

    tooltipsToggle.setColour (juce::ToggleButton::textColourId, Theme::ink.withAlpha ((juce::uint8) 217));
    tooltipsToggle.setColour (juce::ToggleButton::tickColourId, Theme::accent);
    tooltipsToggle.setColour (juce::ToggleButton::tickDisabledColourId, Theme::faint);
    tooltipsToggle.setWantsKeyboardFocus (false);
    tooltipsToggle.onClick = [this]
    {
        // The callback is optional; without one, the toggle just changes its own state.
        if (onTooltipsChanged)
            onTooltipsChanged (tooltipsToggle.getToggleState());
    };
    addAndMakeVisible (tooltipsToggle);

    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);
}

SettingsPanel::~SettingsPanel()
{
    // The run goes on without the editor; it must not call into a panel that is gone.
    learn.onChange = nullptr;
    noteField.closeTextEntry (false);
    // The attachment unregisters itself from the slider when it is destroyed, so it has to go
    // while noteField still exists.
    noteAttachment.reset();
}

// Centres the card: a panel 100 px wider than the card gives x = 50. In a panel smaller than the
// card the origin turns negative and the card overhangs evenly on both sides.
juce::Point<int> SettingsPanel::getCardOrigin() const noexcept
{
    return { (getWidth() - cardWidth) / 2, (getHeight() - cardHeight) / 2 };
}

void SettingsPanel::show (bool grabFocus)
{
    // A panel that is fully shown is left alone. A call during the fade goes on, restarts it from
    // transparent and takes the new focus choice.
    if (isVisible() && ! fadingIn)
        return;

    focusOnShow = grabFocus;
    // Made transparent before it becomes visible, so that no frame shows the panel at full
    // strength ahead of the fade.
    setAlpha (0.0f);
    setVisible (true);
    toFront (grabFocus);
    fadingIn = true;
    fadeStartMs = clock();
    startTimer (fadeTimerMs);
}

void SettingsPanel::learnChanged()
{
    learnChip.repaint();
    const auto card = getCardOrigin();
    // Repaints just the strip that holds the result text, not the whole overlay.
    repaint (card.x, card.y + setupTextY, cardWidth, setupTextHeight);
}

// Falls back to the hint while the session has no result. paint compares the returned text with
// setupHint to pick its colour, so the hint must come back unaltered.
juce::String SettingsPanel::getSetupText() const
{
    const auto text = learn.getResultText();
    return text.isEmpty() ? setupHint : text;
}

void SettingsPanel::close()
{
    // Hiding stops the timer through visibilityChanged, so a fade cut short here would not reach
    // the code in timerCallback that clears this flag.
    fadingIn = false;
    noteField.closeTextEntry (false);
    setVisible (false);
}

void SettingsPanel::timerCallback()
{
    if (! fadingIn)
        return;

    // Unsigned difference: a counter that wraps mid-fade still gives a small elapsed time.
    const auto elapsed = (float) (juce::uint32) (clock() - fadeStartMs);
    const auto t = juce::jmin (elapsed / (float) fadeDurationMs, 1.0f);
    // A cubic ease-out, quick at first and slow at the end: a quarter of the way through the alpha
    // is already about 0.58, and halfway it is 0.875. It follows elapsed time rather than a tick
    // count, so late timer calls do not stretch the fade.
    const auto remaining = 1.0f - t;
    setAlpha (1.0f - remaining * remaining * remaining);

    if (t >= 1.0f)
    {
        fadingIn = false;
        setAlpha (1.0f);
        stopTimer();

        // The check includes child components, so focus that one of them gained during the fade,
        // for example for typing a note, is not taken away.
        if (focusOnShow && ! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }
}

// Stops the fade timer however the panel comes to be hidden, also when the owner calls setVisible
// instead of close.
void SettingsPanel::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
}

void SettingsPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto card = getCardOrigin();

    // Clicks on the controls go to those child components. What arrives here is either the card's
    // own background, which does nothing, or the dimmed layer around it, which closes the panel.
    if (! juce::Rectangle<int> (card.x, card.y, cardWidth, cardHeight).contains (e.getPosition()))
        close();
}

bool SettingsPanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // Escape together with a modifier is not handled: returning false lets the key travel on to
    // the parent components.
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
    {
        close();
        return true;
    }

    return false;
}

void SettingsPanel::resized()
{
    // The row offsets are the same ones paint uses for the captions, so a row moved through its
    // constant takes its caption along.
    const auto card = getCardOrigin();
    // The right edge lands at 340 + 56 = 396, where the rules drawn in paint end as well.
    closeButton.setBounds (card.x + 340, card.y + 16, 56, 18);

    presetList.setBounds (card.x + controlX, card.y + setupRowY[0], controlWidth, controlHeight);
    learnChip.setBounds (card.x + controlX, card.y + setupRowY[1], controlWidth, controlHeight);

    triggerChips->setBounds (card.x + controlX, card.y + midiRowY[0], controlWidth, controlHeight);
    noteField.setBounds (card.x + controlX, card.y + midiRowY[1], controlWidth, controlHeight);
    midiOutChips->setBounds (card.x + controlX, card.y + midiRowY[2], controlWidth, controlHeight);

    liveChips->setBounds (card.x + controlX, card.y + liveRowY, controlWidth, controlHeight);
    tooltipsToggle.setBounds (card.x + 20, card.y + tooltipsY, 372, 24);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    const auto card = getCardOrigin();
    const auto cx = (float) card.x;
    const auto cy = (float) card.y;

    g.fillAll (Theme::overlay.withAlpha ((juce::uint8) 224));

    // Inset by half a pixel on each side, so the 1 px border falls on whole pixels and stays
    // sharp.
    const juce::Rectangle<float> body (cx + 0.5f, cy + 0.5f, (float) cardWidth - 1.0f, (float) cardHeight - 1.0f);
    g.setGradientFill ({ Theme::paperBright, cx + 0.5f, cy + 0.5f, Theme::paper, cx + 0.5f, cy + (float) cardHeight - 0.5f, false });
    g.fillRoundedRectangle (body, 10.0f);
    g.setColour (Theme::line);
    g.drawRoundedRectangle (body, 10.0f, 1.0f);

    g.setColour (Theme::ink);
    g.setFont (Theme::sans (12.0f, true).withExtraKerningFactor (0.18f));
    g.drawText ("KORVANE", juce::Rectangle<int> (card.x + 24, card.y + 16, 200, 18),
                juce::Justification::centredLeft, true);

    g.setColour (Theme::line);
    for (const auto y : { setupRuleY, midiRuleY, settingsRuleY })
        g.drawHorizontalLine (card.y + y, cx + 24.0f, cx + 396.0f);

    // Section labels, each under its rule.
    g.setColour (Theme::faint);
    g.setFont (Theme::mono (10.0f, false).withExtraKerningFactor (0.22f));
    g.drawText ("SET-UP", juce::Rectangle<int> (card.x + 24, card.y + setupLabelY, 200, 14),
                juce::Justification::centredLeft, true);
    g.drawText ("MIDI", juce::Rectangle<int> (card.x + 24, card.y + midiLabelY, 200, 14),
                juce::Justification::centredLeft, true);
    g.drawText ("SETTINGS", juce::Rectangle<int> (card.x + 24, card.y + settingsRuleY + 8, 200, 14),
                juce::Justification::centredLeft, true);

    // The rows' captions, in the look of the knobs' captions.
    g.setColour (Theme::muted);
    g.setFont (Theme::sans (10.5f, true).withExtraKerningFactor (0.22f));
    // The caption's box starts 24 px into the card and stops 12 px short of the control; a longer
    // caption ends in an ellipsis rather than running under it.
    for (size_t i = 0; i < std::size (midiCaptions); ++i)
        g.drawText (midiCaptions[i],
                    juce::Rectangle<int> (card.x + 24, card.y + midiRowY[i], controlX - 24 - 12, controlHeight),
                    juce::Justification::centredLeft, true);
    g.drawText ("LIVE", juce::Rectangle<int> (card.x + 24, card.y + liveRowY, controlX - 24 - 12, controlHeight),
                juce::Justification::centredLeft, true);
    for (size_t i = 0; i < std::size (setupCaptions); ++i)
        g.drawText (setupCaptions[i],
                    juce::Rectangle<int> (card.x + 24, card.y + setupRowY[i], controlX - 24 - 12, controlHeight),
                    juce::Justification::centredLeft, true);

    g.setColour (Theme::faint);
    g.setFont (Theme::sans (11.0f, false));
    // At most two lines, and a minimum scale of 1.0 rules out squeezing the letters. A longer hint
    // is therefore cut off, and needs a larger hintHeight and line count.
    g.drawFittedText (midiHint, juce::Rectangle<int> (card.x + 24, card.y + hintY, 372, hintHeight),
                      juce::Justification::topLeft, 2, 1.0f);
    g.drawFittedText (liveHint, juce::Rectangle<int> (card.x + 24, card.y + liveHintY, 372, liveHintHeight),
                      juce::Justification::topLeft, 1, 1.0f);

    // LEARN's outcome reads in ink, so that "nothing changed" is not missed.
    const auto setupText = getSetupText();
    g.setColour (setupText == setupHint ? Theme::faint : Theme::ink.withAlpha ((juce::uint8) 0xd9));
    g.drawFittedText (setupText, juce::Rectangle<int> (card.x + 24, card.y + setupTextY, 372, setupTextHeight),
                      juce::Justification::topLeft, 2, 1.0f);
}
