/*
 * Paints the editor's controls with JUCE drawing calls, taking colours and fonts from Theme and
 * nearly all sizes from the bounds it is handed. JUCE calls the look-and-feel overrides while it
 * lays out or paints a component; they keep nothing between calls, so hover, press and toggle
 * states are read afresh on each paint. Value bubbles and tooltips share one glass painter, and
 * tooltip sizing and drawing share one text layout, so those pairs have to change together. Two
 * small button classes at the end paint themselves without going through the overrides. The images
 * kept between paints are function-local statics, built on first use, and the gear button's own
 * icon.
 */
#include "KorvaneLookAndFeel.h"
#include "SegmentChips.h"

#include "SettingIcon.h"

namespace
{
    // Wraps a whole drawing in a transparency layer when the component (or an
    // ancestor) is disabled, so overlapping strokes dim as one picture.
    struct DimmedScope
    {
        // The enabled state is read once and kept, so the destructor closes a layer exactly when
        // the constructor opened one. Declare the object before the first drawing call, because
        // strokes made earlier stay outside the layer and are not dimmed.
        DimmedScope (juce::Graphics& gToUse, const juce::Component& component, float opacity)
            : g (gToUse), active (! component.isEnabled())
        {
            if (active)
                g.beginTransparencyLayer (opacity);
        }

        ~DimmedScope()
        {
            if (active)
                g.endTransparencyLayer();
        }

        // Held by reference: the graphics context has to outlive this scope, which holds when both
        // live in one paint call.
        juce::Graphics& g;
        const bool active;

        JUCE_DECLARE_NON_COPYABLE (DimmedScope)
    };

    juce::Rectangle<float> insetByHalfPixel (float w, float h)
    {
        // A one-pixel stroke is centred on its path, so the half-pixel inset makes it cover whole
        // pixels. For a width of 80 the rectangle runs from 0.5 to 79.5 and the stroke fills 0 to
        // 1 and 79 to 80. The lower limit of zero keeps an empty component from giving a negative
        // size.
        return { 0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) };
    }

    juce::Rectangle<float> disc (juce::Point<float> centre, float radius)
    {
        return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
    }

    const juce::Image& gearIcon()
    {
        // The tint runs on the first call only. juce::Image is a reference-counted handle, so
        // buttons that copy it share one set of pixels.
        static const juce::Image icon = tintImage (juce::ImageCache::getFromMemory (SettingIcon::data,
                                                                                    SettingIcon::dataSize),
                                                   Theme::muted);
        return icon;
    }
}

//==============================================================================
KorvaneLookAndFeel::KorvaneLookAndFeel()
{
    // These are the fallbacks a component gets from findColour when it has set no colour of its
    // own.
    setColour (juce::Slider::textBoxTextColourId, Theme::muted);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    // The cast picks the withAlpha overload that takes 0 to 255; a bare int literal would be
    // ambiguous with the float overload, which takes 0 to 1. Here 0x59 is 89 of 255, about 35
    // percent.
    setColour (juce::Slider::textBoxHighlightColourId, Theme::accent.withAlpha ((juce::uint8) 0x59));
    setColour (juce::Label::textColourId, Theme::muted);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent.withAlpha ((juce::uint8) 0x80));
    setColour (juce::CaretComponent::caretColourId, Theme::accent);
    setColour (juce::ComboBox::textColourId, Theme::ink.withAlpha ((juce::uint8) 0xd9));
    setColour (juce::PopupMenu::backgroundColourId, Theme::panel);
    setColour (juce::PopupMenu::textColourId, Theme::ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Theme::accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::highlightedTextColourId, Theme::accentBright);
}

KorvaneLookAndFeel::~KorvaneLookAndFeel() = default;

//==============================================================================
void KorvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool highlighted, bool down)
{
    const DimmedScope dimmed (g, button, 0.3f);

    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto on = button.getToggleState();
    const auto r = insetByHalfPixel (w, h);

    // Both end points share one x, so the gradient runs straight down. At rest the top is the
    // stronger end (0x13 against 0x04); when pressed the strength moves to the bottom (0x05
    // against 0x0d), which makes the chip look pushed in.
    g.setGradientFill ({ Theme::ink.withAlpha ((juce::uint8) (down ? 0x05 : 0x13)), 0.0f, 0.5f,
                         Theme::ink.withAlpha ((juce::uint8) (down ? 0x0d : 0x04)), 0.0f, h - 0.5f, false });
    g.fillRoundedRectangle (r, 4.0f);

    if (on)
    {
        // Laid over the base fill, strongest at the left where the LED sits and nearly gone at the
        // right edge.
        g.setGradientFill ({ Theme::action.withAlpha (0.16f), 0.5f, 0.0f,
                             Theme::action.withAlpha (0.02f), w - 0.5f, 0.0f, false });
        g.fillRoundedRectangle (r, 4.0f);
    }

    g.setColour (on ? Theme::action.withAlpha (highlighted ? 0.85f : 0.6f)
                    : Theme::ink.withAlpha ((juce::uint8) (highlighted ? 0x57 : 0x2e)));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    // The light line under the top edge starts and stops 4.5 in, where the 4.0 corners of the
    // inset outline end. It vanishes while the button is pressed.
    g.setColour (Theme::ink.withAlpha (down ? 0.0f : 0.1f));
    g.drawLine (4.5f, 1.5f, w - 4.5f, 1.5f, 1.0f);

    const juce::Point<float> led { 10.5f, h / 2.0f };
    constexpr auto ledRadius = 2.6f;

    if (on)
    {
        constexpr auto glowRadius = 8.32f;
        // For a radial gradient the second point only sets the radius, so it is placed on the rim
        // of the glow. The colour reaches zero alpha there, and the ellipse shows no hard edge.
        g.setGradientFill ({ Theme::action.withAlpha (0.55f), led,
                             Theme::action.withAlpha (0.0f), led.translated (0.0f, -glowRadius), true });
        g.fillEllipse (disc (led, glowRadius));

        g.setColour (Theme::overlay.withAlpha ((juce::uint8) 0xe6));
        g.fillEllipse (disc (led, ledRadius));
        g.setColour (Theme::action);
        g.fillEllipse (disc (led, ledRadius));
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillEllipse (disc (led.translated (0.0f, -0.26f), 1.17f));
    }
    else
    {
        g.setColour (Theme::overlay.withAlpha ((juce::uint8) 0xe6));
        g.fillEllipse (disc (led, ledRadius));
        g.setColour (Theme::ink.withAlpha ((juce::uint8) (highlighted ? 0x66 : 0x3d)));
        g.drawEllipse (disc (led, ledRadius), 0.8f);
    }
}

void KorvaneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    juce::Colour colour;

    // Disabled is tested first so that it wins over the toggled state. The text needs its own
    // faint colour because the layer opened in drawButtonBackground was closed when that method
    // returned.
    if (! button.isEnabled())
        colour = Theme::ink.withAlpha ((juce::uint8) 0x29);
    else if (button.getToggleState())
        colour = Theme::ink;
    else
        colour = Theme::ink.withAlpha ((juce::uint8) (highlighted ? 0xb2 : 0x80));

    g.setColour (colour);
    g.setFont (Theme::mono (10.0f, true).withExtraKerningFactor (0.08f));
    // The text box starts right of the LED, whose disc ends at 13.1, and stops 5 short of the
    // right edge: a button 80 wide gives text from 15 to 75. Longer text ends in an ellipsis.
    g.drawText (button.getButtonText().toUpperCase(),
                juce::Rectangle<int> (15, 0, button.getWidth() - 20, button.getHeight()),
                juce::Justification::centred, true);
}

//==============================================================================
void KorvaneLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>&,
                                     const juce::Rectangle<float>& body)
{
    // The framework may add a shadow after construction; the glass has none.
    if (bubble.getComponentEffect() != nullptr)
        bubble.setComponentEffect (nullptr);

    // Only the body is painted, and the tip position is ignored, so the bubble has no arrow.
    paintGlassPane (g,
                    { body.getX() + 0.5f, body.getY() + 0.5f,
                      juce::jmax (body.getWidth() - 1.0f, 0.0f), juce::jmax (body.getHeight() - 1.0f, 0.0f) },
                    6.0f, 0.45f);
}

void KorvaneLookAndFeel::setComponentEffectForBubbleComponent (juce::BubbleComponent& bubble)
{
    bubble.setComponentEffect (nullptr);
}

juce::Font KorvaneLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only the height of the label's own font survives; typeface and weight are chosen here. A
    // label that needs another size must set it through its font.
    const auto height = label.getFont().getHeight();

    if (label.getComponentID() == "caption")
        return Theme::sans (height, true).withExtraKerningFactor (0.22f);

    return Theme::mono (height, false);
}

//==============================================================================
void KorvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const DimmedScope dimmed (g, slider, 0.35f);

    const juce::Rectangle<float> area ((float) x + 4.0f, (float) y + 4.0f,
                                       (float) juce::jmax (width - 8, 0), (float) juce::jmax (height - 8, 0));
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto c = area.getCentre();
    // The unit that stroke widths, glow and dot scale with. Below a radius of about 23.5 it stays
    // at 2, so small knobs keep a visible arc.
    const auto u = juce::jmax (0.085f * radius, 2.0f);
    // Leaves room for the largest tip glow, 2.8 units when hot, plus one pixel. With width and
    // height 64, radius is 28, u is 2.38 and a is about 20.3; the hot glow then reaches 27, inside
    // the area. Raising the tip factor further down means raising this one too.
    const auto a = radius - (2.8f * u + 1.0f);
    const auto hot = slider.isMouseOverOrDragging() && slider.isEnabled();

    // The limit matters because the cast to uint8 wraps: an alpha of 240 would become 264 and end
    // up as 8, almost invisible.
    const auto ringAlpha = juce::jmin (255, juce::roundToInt (Theme::line.getAlpha() * 1.1));
    g.setColour (Theme::line.withAlpha ((juce::uint8) ringAlpha));
    g.drawEllipse (disc (c, a), 1.0f);

    const auto glowRadius = a - 1.2f * u;
    juce::ColourGradient innerGlow (Theme::action.withAlpha ((juce::uint8) (hot ? 0x1a : 0x0f)), c,
                                    Theme::action.withAlpha ((juce::uint8) 0), { c.x, c.y - glowRadius }, true);
    innerGlow.addColour (0.55, Theme::action.withAlpha ((juce::uint8) (hot ? 0x0e : 0x09)));
    g.setGradientFill (innerGlow);
    g.fillEllipse (disc (c, glowRadius));

    // sliderPos is the 0 to 1 proportion of the travel. With angles from -2.4 to 2.4, a position
    // of 0.75 gives 1.2.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // A slider without the property yields an empty var, which converts to false, so the arc
    // starts at the low end by default. With it set, the arc is empty at position 1 and longest at
    // position 0.
    const auto fromEnd = (bool) slider.getProperties()[arcFromEnd];
    const auto arcStart = fromEnd ? rotaryEndAngle : rotaryStartAngle;

    juce::Path valuePath;
    valuePath.addCentredArc (c.x, c.y, a, a, 0.0f, arcStart, angle, true);

    const auto value = Theme::valueAccent[hot ? 1 : 0];

    // The wide, faint halo goes down first; the narrow core stroke, tip glow and white dot then
    // lie on top of it.
    g.setColour (value.withAlpha ((juce::uint8) 0x33));
    g.strokePath (valuePath, juce::PathStrokeType (3.0f * u, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));

    // JUCE measures arc angles clockwise from twelve o'clock, hence sine for x and minus cosine
    // for y: angle 0 is the top and a quarter turn is the right. This puts p0 and p1 exactly on
    // the ends of valuePath.
    const juce::Point<float> p0 { c.x + a * std::sin (arcStart), c.y - a * std::cos (arcStart) };
    const juce::Point<float> p1 { c.x + a * std::sin (angle), c.y - a * std::cos (angle) };

    // A gradient of no length has no direction; at the minimum the arc has no length either.
    if (p0.getDistanceFrom (p1) > 0.01f)
        g.setGradientFill ({ Theme::valueAccent[2].withAlpha ((juce::uint8) 0xcc), p0, value, p1, false });
    else
        g.setColour (value);

    g.strokePath (valuePath, juce::PathStrokeType (0.85f * u, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));

    const auto tipRadius = (hot ? 2.8f : 2.4f) * u;
    g.setGradientFill ({ Theme::action.withAlpha ((juce::uint8) (hot ? 0x8c : 0x6b)), p1,
                         Theme::action.withAlpha ((juce::uint8) 0), { p1.x, p1.y - tipRadius }, true });
    g.fillEllipse (disc (p1, tipRadius));

    g.setColour (juce::Colours::white);
    g.fillEllipse (disc (p1, 0.66f * u));
}

juce::Font KorvaneLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return Theme::mono (12.0f, false);
}

int KorvaneLookAndFeel::getSliderPopupPlacement (juce::Slider& slider)
{
    // The choice rests on the component ID, so renaming an ID that starts with "macro" moves its
    // pop-up below the knob.
    return slider.getComponentID().startsWith ("macro") ? juce::BubbleComponent::above
                                                         : juce::BubbleComponent::below;
}

//==============================================================================
juce::TextLayout KorvaneLookAndFeel::layoutTooltipText (const juce::String& text)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (0.0f);
    s.append (text, Theme::sans (12.5f, false), Theme::ink.withAlpha ((juce::uint8) 0xe6));

    juce::TextLayout layout;
    // Balancing narrows the wrap width so lines come out about equally long, instead of leaving a
    // short last line. The resulting width can therefore be well under 250.
    layout.createLayoutWithBalancedLineLengths (s, 250.0f);
    return layout;
}

juce::Rectangle<int> KorvaneLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (text);
    // Rounded up, since cutting off the fraction could leave the tip smaller than its text.
    const auto lw = (int) std::ceil (layout.getWidth());
    const auto lh = (int) std::ceil (layout.getHeight());

    // Open away from the nearer edges so the tip does not cover the pointer.
    const auto x = screenPos.x <= parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x + 24
                                                                                : screenPos.x - lw - 38;
    // When flipped, the offsets include the padding added below: the right edge lands at x - lw -
    // 38 + lw + 26, 12 left of the pointer, and the bottom edge 6 above it.
    const auto y = screenPos.y <= parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y + 6
                                                                                 : screenPos.y - lh - 26;

    // The padding has to match the text area in drawTooltip. A layout of 180.3 by 31.2 gives lw
    // 181 and lh 32, so a tip of 207 by 52; drawing takes off 25 and 19 and has 182 by 33 for the
    // text. constrainedWithin moves the tip inside the parent and shrinks it only if it is larger
    // than the parent.
    return juce::Rectangle<int> (x, y, lw + 26, lh + 20).constrainedWithin (parentArea);
}

void KorvaneLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    paintGlassPane (g, insetByHalfPixel ((float) width, (float) height), 8.0f, 1.0f);

    // Lays the text out again with the same function that sized the tip, so the line breaks are
    // the same.
    layoutTooltipText (text).draw (g, { 12.5f, 9.5f,
                                        (float) juce::jmax (width - 1 - 24, 0),
                                        (float) juce::jmax (height - 1 - 18, 0) });
}

void KorvaneLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour (Theme::faint.withAlpha ((juce::uint8) (isMouseDragging ? 0xf2 : (isMouseOver ? 0xbf : 0x73))));

    const auto fw = (float) w;
    const auto fh = (float) h;

    // Each stroke joins the bottom edge to the right edge at the same distance from the corner. In
    // an 18 by 18 area the inset of 5 runs from (13, 17) to (17, 13).
    for (auto inset : { 5.0f, 9.0f, 13.0f })
        g.drawLine (fw - inset, fh - 1.0f, fw - 1.0f, fh - inset, 1.0f);
}

//==============================================================================
void KorvaneLookAndFeel::paintGlassPane (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize,
                                         float opacity)
{
    // Built once and shared by all panes. Its strength is fixed, so the grain does not fade with
    // opacity.
    static const juce::Image tile = makeGrainTile (1346457157, 0.035f, 0.035f);

    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    const auto cx = x + w / 2.0f;

    // The layers are painted back to front: body, sheen, grain, shade, top edge. At the bubble's
    // opacity of 0.45 the body alpha goes from about 0.25 at the top to 0.32 at the bottom.
    g.setGradientFill ({ Theme::paperBright.interpolatedWith (Theme::paper, 0.45f).withAlpha (0.55f * opacity), cx, y,
                         Theme::paper.interpolatedWith (Theme::overlay, 0.3f).withAlpha (0.72f * opacity), cx, y + h,
                         false });
    g.fillRoundedRectangle (area, cornerSize);

    // A radial sheen centred above the pane, with radius 1.1 h. For a height of 40 the centre is
    // 12 above the top edge and the light has faded out 32 below it.
    g.setGradientFill ({ Theme::accentBright.withAlpha (0.09f * opacity), cx, y - 0.3f * h,
                         Theme::accentBright.withAlpha (0.0f), cx, y + 0.8f * h, true });
    g.fillRoundedRectangle (area, cornerSize);

    {
        // Restores the clip at the end of the block; otherwise the rounded clip would stay on for
        // the shade and edge, and for whatever the caller draws next.
        const juce::Graphics::ScopedSaveState saved (g);
        juce::Path rounded;
        rounded.addRoundedRectangle (area, cornerSize);
        g.reduceClipRegion (rounded);
        g.setTiledImageFill (tile, 0, 0, 1.0f);
        g.fillRect (area);
    }

    // Above its start point a linear gradient holds its first colour, here fully transparent, so
    // only the lower half darkens.
    g.setGradientFill ({ juce::Colours::black.withAlpha (0.0f), cx, y + h / 2.0f,
                         juce::Colours::black.withAlpha (0.15f * opacity), cx, y + h, false });
    g.fillRoundedRectangle (area, cornerSize);

    juce::ColourGradient edge (juce::Colours::white.withAlpha (0.0f), x, 0.0f,
                               juce::Colours::white.withAlpha (0.0f), x + w, 0.0f, false);
    edge.addColour (0.2, juce::Colours::white.withAlpha ((juce::uint8) 0x42));
    edge.addColour (0.8, juce::Colours::white.withAlpha ((juce::uint8) 0x42));
    g.setGradientFill (edge);
    // Starts 0.7 of the corner size in from each side to stay off the curve: with corners of 8 the
    // line begins 5.6 in and is w - 11.2 long.
    g.fillRect (juce::Rectangle<float> (x + 0.7f * cornerSize, y, w - 1.4f * cornerSize, 1.0f));
}

//==============================================================================
SettingsGearButton::SettingsGearButton (const juce::Image& iconImage)
    : juce::Button ("settings"),
      icon (tintImage (iconImage, Theme::muted))
{
}

// gearIcon is already tinted, so it is copied as it is, unlike the picture given to the other
// constructor.
SettingsGearButton::SettingsGearButton()
    : juce::Button ("settings"),
      icon (gearIcon())
{
}

void SettingsGearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down)
        g.fillAll (juce::Colours::white.withAlpha ((juce::uint8) (down ? 0x26 : 0x14)));

    // drawImage takes its opacity from the context, so this has to come before it. Pressed is
    // tested before hover, as both are usually true during a click.
    g.setOpacity (down ? 0.65f : (highlighted ? 1.0f : 0.95f));

    if (icon.isValid() && ! icon.getBounds().isEmpty())
        g.drawImage (icon, juce::Rectangle<float> (2.0f, 2.0f, (float) getWidth() - 4.0f, (float) getHeight() - 4.0f),
                     juce::RectanglePlacement::centred);
}

//==============================================================================
HairlineButton::HairlineButton (const juce::String& buttonText)
    : juce::Button (buttonText)
{
}

void HairlineButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto colour = (highlighted || down) ? Theme::muted : Theme::faint;

    // Comes last so that a disabled button ignores hover and press.
    if (! isEnabled())
        colour = Theme::faint.withAlpha ((juce::uint8) 0x80);

    g.setColour (colour);
    g.setFont (Theme::mono (10.0f, true).withExtraKerningFactor (0.08f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centredRight, true);
}

//==============================================================================
void KorvaneLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    const auto W = (float) juce::jmax (width - 1, 0);
    const auto H = (float) juce::jmax (height - 1, 0);
    const juce::Rectangle<float> track (0.5f, 0.5f, W, H);

    paintChipWell (g, track);

    // Passing true counts child components as well. The text label covers the middle of the box,
    // and without it the highlight would drop out there. The pop-up test keeps the box lit while
    // its list is open.
    const auto hot = box.isEnabled() && (box.isMouseOver (true) || box.isPopupActive());
    g.setColour (Theme::ink.withAlpha ((juce::uint8) (hot ? 0x42 : 0x29)));
    g.drawRoundedRectangle (track, 5.0f, 1.0f);

    // A down mark at the right end: the field opens a list.
    const auto cx = W - 9.5f;
    const auto cy = H / 2.0f + 0.5f;
    juce::Path mark;
    // At a width of 120, cx is 109.5 and the mark spans 106.5 to 112.5, clear of the label, which
    // ends at 100.
    mark.addTriangle (cx - 3.0f, cy - 2.0f, cx + 3.0f, cy - 2.0f, cx, cy + 2.5f);
    g.setColour (Theme::ink.withAlpha ((juce::uint8) (hot ? 0x8c : 0x52)));
    g.fillPath (mark);
}

juce::Font KorvaneLookAndFeel::getComboBoxFont (juce::ComboBox&) { return Theme::mono (11.0f, false); }

void KorvaneLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The same 20 is kept free on both sides, although the mark is only on the right, so the text
    // is centred in the whole box. drawComboBoxTextWhenNothingSelected reuses these bounds and
    // this justification.
    label.setBounds (20, 0, juce::jmax (box.getWidth() - 40, 0), box.getHeight());
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
}

void KorvaneLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // A box without the property reads as false and gets the base class drawing.
    if (! (bool) box.getProperties()[showsLastChoice])
    {
        LookAndFeel_V4::drawComboBoxTextWhenNothingSelected (g, box, label);
        return;
    }
    g.setColour (box.findColour (juce::ComboBox::textColourId));
    g.setFont (getComboBoxFont (box));
    // One line at a minimum horizontal scale of 1.0: text that is too long is cut with an
    // ellipsis, not squeezed.
    g.drawFittedText (box.getTextWhenNothingSelected(), label.getBounds(), label.getJustificationType(), 1, 1.0f);
}

juce::Font KorvaneLookAndFeel::getPopupMenuFont() { return Theme::sans (13.0f, false); }
