/*
 * Shows a choice parameter as a row of segments, with a separate speaker toggle button below. A
 * click just writes the parameter; the attachment then calls back with the new value, as it does
 * for host automation, and that callback is where the selection changes. It either jumps the pill
 * to the new segment or starts a timer that eases it there. Painting takes both the pill's place
 * and the label colours from the same glide position, so they stay in step mid-glide.
 */
#include "SegmentChips.h"

void paintChipWell (juce::Graphics& g, juce::Rectangle<float> track)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (track, 5.0f);

    // Inner shadow: it fades out over the first 6 px and is clear below, so this second fill
    // darkens just the upper rim.
    g.setGradientFill ({ juce::Colours::black.withAlpha ((juce::uint8) 0x8c), 0.0f, track.getY(),
                         juce::Colours::black.withAlpha ((juce::uint8) 0), 0.0f, track.getY() + 6.0f, false });
    g.fillRoundedRectangle (track, 5.0f);
}

#include <cmath>

SegmentChips::SegmentChips (juce::RangedAudioParameter& parameter, juce::StringArray labelsToUse)
    : labels (std::move (labelsToUse)),
      attachment (parameter, [this] (float value) { parameterChanged (value); }, nullptr)
{
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);
    // Brings in the parameter's present value, moving selectedIndex off -1. As the old index is
    // still -1 then, parameterChanged skips the virtual canGlide during construction and places
    // the pill at once.
    attachment.sendInitialUpdate();
}

SegmentChips::~SegmentChips() = default;

int SegmentChips::segmentAt (int x) const noexcept
{
    const auto n = labels.size();

    if (n == 0)
        return -1;

    // Multiplying before dividing keeps the integer result exact: with 4 segments over 200 px, x =
    // 49 gives 196 / 200 = 0 and x = 50 gives 1. The clamp catches x = 200, which would give 4,
    // and drags outside; jmax prevents a division by zero before layout.
    return juce::jlimit (0, n - 1, n * x / juce::jmax (getWidth(), 1));
}

void SegmentChips::mouseMove (const juce::MouseEvent& e)
{
    const auto i = segmentAt (e.x);

    if (i != hoverIndex)
    {
        hoverIndex = i;
        repaint();
    }
}

void SegmentChips::mouseExit (const juce::MouseEvent&)
{
    hoverIndex = -1;
    repaint();
}

void SegmentChips::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled() || e.mods.isPopupMenu())
        return;

    const auto i = segmentAt (e.x);

    // The selection itself moves when the parameter change comes back.
    if (i != selectedIndex)
        attachment.setValueAsCompleteGesture ((float) i);
}

bool SegmentChips::canGlide() const
{
    // Also false while a parent is hidden, so a change made then needs no animation.
    return isShowing();
}

void SegmentChips::parameterChanged (float value)
{
    // For a choice parameter the unnormalised value is the index; rounding absorbs float error, so
    // 1.9999 is still 2.
    const auto k = juce::roundToInt (value);

    if (k == selectedIndex)
        return;

    const auto old = selectedIndex;
    selectedIndex = k;

    // The first value and any change while hidden jump; only visible changes glide.
    if (old >= 0 && canGlide())
    {
        // Restarting in mid-glide is fine: the pill heads for the new target from wherever it is.
        startTimer (16);
    }
    else
    {
        glidePosition = (float) k;
        stopTimer();
    }

    repaint();
}

void SegmentChips::timerCallback()
{
    // Each tick covers 32% of what is left: from 0 to 1 the pill passes 0.32, 0.54, 0.69. The
    // remainder shrinks by 0.68 a tick and drops under 0.004 after 15 ticks, about a quarter of a
    // second. The snap below is what ends the timer.
    glidePosition += ((float) selectedIndex - glidePosition) * 0.32f;

    if (std::abs ((float) selectedIndex - glidePosition) < 0.004f)
    {
        glidePosition = (float) selectedIndex;
        stopTimer();
    }

    repaint();
}

void SegmentChips::paint (juce::Graphics& g)
{
    const auto n = labels.size();

    if (n == 0)
        return;

    const auto enabled = isEnabled();

    // The layer fades the finished drawing as one, so overlapping shapes do not show through each
    // other. It must be closed at the end under the same condition.
    if (! enabled)
        g.beginTransparencyLayer (0.3f);

    // One pixel less than the bounds, with a 0.5 offset, puts the 1 px outline on pixel centres
    // and inside the component.
    const auto W = (float) juce::jmax (getWidth() - 1, 0);
    const auto H = (float) juce::jmax (getHeight() - 1, 0);
    const auto s = W / (float) n;
    const juce::Rectangle<float> track (0.5f, 0.5f, W, H);

    paintChipWell (g, track);

    g.setColour (Theme::ink.withAlpha ((juce::uint8) (isMouseOver (true) && enabled ? 0x42 : 0x29)));
    g.drawRoundedRectangle (track, 5.0f, 1.0f);

    g.setColour (Theme::ink.withAlpha ((juce::uint8) 0x29));

    for (int i = 1; i < n; ++i)
    {
        const auto x = (float) i * s + 0.5f;
        g.drawLine (x, H - 4.0f, x, H - 1.0f, 1.0f);
    }

    if (selectedIndex >= 0)
    {
        // The pill sits 2 px inside its segment. At a width of 201 with 2 segments, s is 100; at
        // position 1 the segment runs from 100.5 to 200.5 and the pill from 102.5 to 198.5.
        const auto px = glidePosition * s + 2.5f;
        const auto pw = juce::jmax (s - 4.0f, 0.0f);
        const auto ph = juce::jmax (H - 4.0f, 0.0f);
        const juce::Rectangle<float> body (px, 2.5f, pw, ph);

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle ({ px, 4.0f, pw, ph }, 3.5f);

        juce::ColourGradient bodyFill (Theme::accentBright, 0.0f, 2.5f, Theme::accentDeep, 0.0f, 2.5f + ph, false);
        bodyFill.addColour (0.45, Theme::accent);
        g.setGradientFill (bodyFill);
        g.fillRoundedRectangle (body, 3.5f);

        {
            // Fixed seed and pill-relative strokes: the brushing is identical
            // at every repaint and travels with the pill.
            const juce::Graphics::ScopedSaveState saved (g);
            juce::Path clip;
            clip.addRoundedRectangle (body, 3.5f);
            g.reduceClipRegion (clip);

            juce::Random random (4932953);

            for (auto y = 2.5f; y < 2.5f + ph; y += 0.5f)
            {
                // Values above 0.5 give a light streak and the rest a dark one, stronger further
                // from the middle: 0.75 gives white at 0.11, 0.25 gives black at 0.075.
                const auto f = random.nextFloat();
                g.setColour (f > 0.5f ? juce::Colours::white.withAlpha ((f - 0.5f) * 0.44f)
                                      : juce::Colours::black.withAlpha ((0.5f - f) * 0.3f));

                // Roughly three rows in ten are cut short at each end, by less than half the pill.
                const auto a = random.nextFloat() < 0.3f ? random.nextFloat() * pw * 0.5f : 0.0f;
                const auto b = random.nextFloat() < 0.3f ? random.nextFloat() * pw * 0.5f : 0.0f;
                const auto width = pw - a - b;

                if (width > 0.0f)
                    g.fillRect (juce::Rectangle<float> (px + a, y, width, 0.5f));
            }
        }

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xbf));
        g.drawLine (px + 3.5f, 3.25f, px + pw - 3.5f, 3.25f, 1.0f);

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
        g.drawRoundedRectangle (body, 3.5f, 0.8f);
    }

    g.setFont (Theme::mono (10.0f, true).withExtraKerningFactor (0.08f));

    for (int i = 0; i < n; ++i)
    {
        // The label is centred in what the slot leaves: a 100 px segment with a 30 px slot centres
        // its text in the left 70 px.
        const auto reserve = i == trailingSlotIndex ? trailingSlotWidth : 0.0f;
        const auto base = Theme::ink.withAlpha ((juce::uint8) (i == hoverIndex && enabled ? 0xbf : 0x7a));
        // How far the pill covers this segment: at position 0.25, label 0 is 75% of the way to the
        // dark colour and label 1 is 25%.
        const auto t = juce::jlimit (0.0f, 1.0f, 1.0f - std::abs (glidePosition - (float) i));

        g.setColour (base.interpolatedWith (Theme::well, t));
        g.drawText (labels[i].toUpperCase(),
                    juce::Rectangle<float> ((float) i * s + 0.5f, 0.5f, juce::jmax (s - reserve, 0.0f), H),
                    juce::Justification::centred, true);
    }

    if (! enabled)
        g.endTransparencyLayer();
}

//==============================================================================
ListenButton::ListenButton()
    : juce::Button ("listen")
{
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
}

void ListenButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto cx = w / 2.0f;
    const auto cy = h / 2.0f;
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    const auto on = getToggleState();

    juce::Colour iconColour;

    // Tested before the toggle state, so a disabled button shows a faint icon even when it is on.
    if (! isEnabled())
    {
        iconColour = Theme::ink.withAlpha ((juce::uint8) 0x38);
    }
    else if (on)
    {
        g.setColour (Theme::well.withAlpha ((juce::uint8) 0xeb));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle (r, 3.0f, 0.8f);
        iconColour = Theme::action.withAlpha (blinkPulse (0.25f));
    }
    else
    {
        if (highlighted || down)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (down ? 0x38 : 0x1f)));
            g.fillRoundedRectangle (r, 3.0f);
        }

        // Usable only over the bright pill of "Side Only", so the icon is dark.
        iconColour = Theme::well.withAlpha ((juce::uint8) (highlighted ? 0xf2 : 0xb2));
    }

    g.setColour (iconColour);

    juce::Path speaker;
    speaker.startNewSubPath (cx - 5.5f, cy - 1.6f);
    speaker.lineTo (cx - 3.4f, cy - 1.6f);
    speaker.lineTo (cx - 0.8f, cy - 4.0f);
    speaker.lineTo (cx - 0.8f, cy + 4.0f);
    speaker.lineTo (cx - 3.4f, cy + 1.6f);
    speaker.lineTo (cx - 5.5f, cy + 1.6f);
    speaker.closeSubPath();
    g.fillPath (speaker);

    juce::Path waves;

    // Arc angles run clockwise from 12 o'clock; these two lie evenly about a quarter turn, so the
    // waves open to the right.
    for (auto radius : { 2.6f, 5.0f })
        waves.addCentredArc (cx - 0.6f, cy, radius, radius, 0.0f, 0.6207964f, 2.5207963f, true);

    g.strokePath (waves, juce::PathStrokeType (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
