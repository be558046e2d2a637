/*
 * Checks how the editor's theme and look and feel draw, mostly by rendering a control to an image
 * and comparing chosen pixels with colours computed by hand. Knob and chip tests go through Stage,
 * which applies the look and feel to an opaque backing, so a translucent layer has a known colour
 * beneath it. Expected values are built by blending the theme colours in the order the layers are
 * painted. Other tests call the look and feel directly for fonts, colours, popup placement and
 * tooltip geometry. Some images are also passed to saveArtefact under a name that includes the
 * scale where it varies.
 */
#include "LookTestSupport.h"

#include "editor/KorvaneLookAndFeel.h"

using namespace looktest;

namespace
{
// The fractional scales make logical pixel edges fall between device pixels, so the knob and chip
// checks also cover partly covered rows and rounded positions.
constexpr float scales[] = { 1.0f, 1.25f, 1.5f };


/** Renders one control on an opaque paper-coloured backing with the look and feel. */
struct Stage
{
    // Only the size of bounds matters, because its origin is dropped. The control has no look and
    // feel of its own, so it inherits the one set on the backing. It is held as a plain child and
    // not owned, so the caller must declare it before the Stage and keep it alive for as long as
    // the Stage.
    explicit Stage (juce::Component& control, juce::Rectangle<int> bounds)
    {
        backing.setLookAndFeel (&lookAndFeel);
        backing.setBounds (bounds.withZeroOrigin());
        control.setBounds (backing.getLocalBounds());
        backing.addAndMakeVisible (control);
    }

    // Detaches the caller's control, then clears the backing's look and feel, so that no component
    // still refers to lookAndFeel when the members are destroyed.
    ~Stage()
    {
        backing.removeAllChildren();
        backing.setLookAndFeel (nullptr);
    }

    // The snapshot is clipped to the backing and measured in device pixels: a 76 x 76 stage at
    // scale 1.5 gives a 114 x 114 image, so sample positions have to be scaled as well.
    juce::Image render (float scale) { return backing.createComponentSnapshot (backing.getLocalBounds(), true, scale); }

    // Declared before backing so that it is destroyed after it.
    KorvaneLookAndFeel lookAndFeel;
    Backing backing { Theme::paper };
};
}

TEST (Theme, PaletteDerivedColoursAndFonts)
{
    // 0x33 is 51 of 255, so the line colour is the grey c3c7ce at 20 percent opacity.
    EXPECT_EQ (Theme::line.getARGB(), 0x33c3c7ceu);
    EXPECT_EQ (Theme::valueAccent[0], Theme::action);
    EXPECT_EQ (Theme::valueAccent[1], Theme::actionBright);
    EXPECT_EQ (Theme::valueAccent[2], Theme::actionDeep);
    EXPECT_EQ (Theme::valueAccent[3], Theme::actionBright);

    const auto mono = Theme::mono (12.0f, true);
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_EQ (mono.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (mono.getHeight(), 12.0f);
    EXPECT_EQ (Theme::mono (11.0f, false).getTypefaceStyle(), "Regular");

    const auto sans = Theme::sans (12.5f, true);
    EXPECT_EQ (sans.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_TRUE (sans.isBold());
    EXPECT_FALSE (Theme::sans (12.5f, false).isBold());
}

TEST (Theme, BlinkPulseCyclesEvery560msBetweenItsFloorAndOne)
{
    struct Case { juce::uint32 ms; float expected; };
    // The pulse starts at 1, reaches the floor half way through at 280 ms and is back at 1 by 560
    // ms. At either quarter point it is midway: 0.25 + 0.75 * 0.5 = 0.625. The last case is 1000
    // whole cycles plus 280 ms, so it must land on the floor again.
    for (auto c : { Case { 0, 1.0f }, Case { 560, 1.0f }, Case { 280, 0.25f }, Case { 140, 0.625f },
                    Case { 420, 0.625f }, Case { 560 * 1000 + 280, 0.25f } })
        EXPECT_NEAR (blinkPulse (0.25f, c.ms), c.expected, 1.0e-5f) << c.ms;

    // Takes 80 samples over one cycle with no tolerance, so even a rounding error that goes past 1
    // or below the floor fails.
    for (juce::uint32 ms = 0; ms < 560; ms += 7)
    {
        const auto v = blinkPulse (0.25f, ms);
        EXPECT_GE (v, 0.25f);
        EXPECT_LE (v, 1.0f);
    }
}

TEST (Theme, TintKeepsOnlyTheSourceAlpha)
{
    // The image starts cleared, and the third pixel is left that way to show that tinting adds no
    // colour where the source is empty.
    juce::Image source (juce::Image::ARGB, 3, 1, true);
    source.setPixelAt (0, 0, juce::Colour (62, 63, 63));
    source.setPixelAt (1, 0, juce::Colours::red.withAlpha ((juce::uint8) 0x80));

    // The tint colour's own alpha is ignored.
    const auto tinted = tintImage (source, Theme::muted.withAlpha (0.1f));
    ASSERT_EQ (tinted.getFormat(), source.getFormat());
    ASSERT_EQ (tinted.getBounds(), source.getBounds());

    EXPECT_EQ (tinted.getPixelAt (0, 0), Theme::muted);
    EXPECT_EQ (tinted.getPixelAt (1, 0).getAlpha(), 0x80);
    // ARGB pixels are stored premultiplied, so reading a colour back at half alpha can be off by a
    // rounding step. The opaque pixel has no such loss and is compared exactly.
    EXPECT_TRUE (pixelNear (tinted, 1, 0, rgbOf (Theme::muted), 2));
    EXPECT_EQ (tinted.getPixelAt (2, 0).getAlpha(), 0);
}

TEST (Theme, GrainTileFollowsItsSeedRowByRowBooleanBeforeFloat)
{
    const auto& tile = grainTile();
    ASSERT_EQ (tile.getWidth(), 64);
    ASSERT_EQ (tile.getHeight(), 64);
    // The same address on a second call shows that the tile is built once and then shared.
    EXPECT_EQ (&tile, &grainTile());

    // Replays the tile's random sequence from the same seed. The values match only if the draws
    // are made in the same order: row by row, with the boolean before the float for each pixel.
    // One extra or swapped draw would shift everything after it.
    juce::Random random (1414090053);
    int mismatches = 0;

    for (int y = 0; y < 64; ++y)
    {
        for (int x = 0; x < 64; ++x)
        {
            const auto white = random.nextBool();
            const auto f = random.nextFloat();
            // The factor sets the highest alpha: 0.06 gives at most about 15 for white grains and
            // 0.09 about 23 for dark ones. With f = 0.5, a white grain gets 7.65, rounded to 8.
            const auto alpha = juce::roundToInt ((white ? 0.06 : 0.09) * f * 255.0);
            const auto p = tile.getPixelAt (x, y);

            // Alpha may differ by one for rounding. The colour is checked only where alpha is
            // above zero, since a fully transparent pixel keeps no colour to read.
            if (std::abs ((int) p.getAlpha() - alpha) > 1
                || (p.getAlpha() > 0 && (p.getRed() > 128) != white))
                ++mismatches;
        }
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (GlassPane, IsIdenticalFromRenderToRenderAndLightsItsTopEdge)
{
    auto render = []
    {
        juce::Image image (juce::Image::RGB, 120, 60, true);
        juce::Graphics g (image);
        g.fillAll (Theme::paper);
        KorvaneLookAndFeel::paintGlassPane (g, { 0.0f, 0.0f, 120.0f, 60.0f }, 8.0f, 1.0f);
        return image;
    };

    // Two separate renders must agree, so the pane's painting may not depend on random state that
    // advances between calls.
    const auto first = render();
    const auto second = render();
    saveArtefact (first, "glass-pane");

    // ASSERT stops at the first differing pixel, where EXPECT could report up to 7200 failures.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ (first.getPixelAt (x, y), second.getPixelAt (x, y)) << x << ", " << y;

    // The one-pixel edge light at alpha 0x42 across the middle of the top edge.
    EXPECT_GT (first.getPixelAt (60, 0).getGreen(), first.getPixelAt (60, 2).getGreen() + 30);
    // Nothing is drawn outside the rounded corners.
    EXPECT_EQ (first.getPixelAt (0, 0), Theme::paper);
}

//==============================================================================
TEST (KnobDrawing, AtItsMinimumShowsRingGlowAndDotButNoArc)
{
    for (auto scale : scales)
    {
        SCOPED_TRACE (scale);
        // Without a text box the knob gets the full 76 x 76 area, which puts its centre at 38, 38
        // as the geometry below assumes.
        juce::Slider minimum (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        minimum.setRange (0.0, 1.0);
        minimum.setValue (0.0);
        Stage stage (minimum, { 0, 0, 76, 76 });
        const auto image = stage.render (scale);
        saveArtefact (image, "knob-min-" + juce::String (scale));

        // 76 x 76: R = 34, u = 2.89, arc radius a = 24.908, start angle 1.2 pi.
        const auto pi = juce::MathConstants<double>::pi;
        const double c = 38.0, u = 0.085 * 34.0, a = 34.0 - (2.8 * u + 1.0);
        // Angles run clockwise from 12 o'clock, hence sine for x and minus cosine for y. 1.2 pi is
        // 216 degrees, which puts the tip at about (23.36, 58.15), at the lower left.
        const double p0x = c + a * std::sin (1.2 * pi), p0y = c - a * std::cos (1.2 * pi);

        // The white tip dot sits at the start angle.
        EXPECT_TRUE (pixelNear (image, px (p0x, scale), px (p0y, scale), { 255, 255, 255 }, 2));

        // The track ring at 12 o'clock, 1 px thick, alpha 0x38.
        for (int row = px (c - a - 1.0, scale); row <= px (c - a + 1.0, scale); ++row)
        {
            // The share of this device row that the ring covers. The ring spans 12.592 to 13.592
            // in logical pixels, so at scale 1 row 12 is covered by 0.408 and row 13 by 0.592, and
            // the ring's alpha is reduced to match.
            const auto coverage = overlap (row, row + 1, (c - a - 0.5) * scale, (c - a + 0.5) * scale);
            EXPECT_TRUE (pixelNear (image, px (c, scale), row,
                                    over (rgbOf (Theme::accent), 0x38 / 255.0 * coverage, rgbOf (Theme::paper)), 4))
                << "ring row " << row;
        }

        // The inner glow at the centre: action at alpha 0x0f.
        EXPECT_TRUE (pixelNear (image, px (c, scale), px (c, scale),
                                over (rgbOf (Theme::action), 0x0f / 255.0, rgbOf (Theme::paper)), 3));

        // Along the ring past the start there is no amber arc: the ring stays neutral grey.
        const auto along = 1.2 * pi + 1.0;
        // One radian past the start is about 273 degrees, just beyond 9 o'clock and well clear of
        // the tip dot.
        const auto ax = px (c + a * std::sin (along), scale), ay = px (c - a * std::cos (along), scale);
        const auto ring = image.getPixelAt (ax, ay);
        // Amber has far more red than blue, so a small difference means that no arc was painted
        // here.
        EXPECT_LT ((int) ring.getRed() - (int) ring.getBlue(), 10);

        // A knob at full value is sampled at the same pixel. This proves that the point does lie
        // on the arc's path, so the missing amber at the minimum is a real result and not a badly
        // placed sample.
        juce::Slider maximum (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        maximum.setRange (0.0, 1.0);
        maximum.setValue (1.0);
        Stage full (maximum, { 0, 0, 76, 76 });
        const auto lit = full.render (scale).getPixelAt (ax, ay);
        EXPECT_GT ((int) lit.getRed() - (int) lit.getBlue(), 60);
    }
}

TEST (KnobDrawing, SmallKnobsUseTheMinimumStrokeUnit)
{
    // 52 x 52: R = 22, u = max (1.87, 2) = 2, a = 22 - 6.6 = 15.4; the dot has radius 1.32.
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (0.0, 1.0);
    // The sweep runs from 1.2 pi to 2.8 pi, so the middle value lands on 1.2 pi + 0.5 * 1.6 pi = 2
    // pi.
    knob.setValue (0.5);
    Stage stage (knob, { 0, 0, 52, 52 });
    const auto image = stage.render (1.0f);
    saveArtefact (image, "knob-small-mid");

    // Half way the tip is at 2 pi (12 o'clock).
    EXPECT_TRUE (pixelNear (image, 26, (int) std::floor (26.0 - 15.4), { 255, 255, 255 }, 2));
}

TEST (KnobDrawing, DisabledKnobIsDrawnAt35PercentOpacity)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (0.0, 1.0);
    knob.setValue (0.0);
    knob.setEnabled (false);
    Stage stage (knob, { 0, 0, 76, 76 });
    const auto image = stage.render (1.0f);

    const auto pi = juce::MathConstants<double>::pi;
    const double a = 34.0 - (2.8 * 0.085 * 34.0 + 1.0);
    // The tip dot is white at full strength, so fading the knob leaves 35 percent white over 65
    // percent paper at the same spot as on an enabled knob.
    EXPECT_TRUE (pixelNear (image, px (38.0 + a * std::sin (1.2 * pi), 1.0f), px (38.0 - a * std::cos (1.2 * pi), 1.0f),
                            over ({ 255, 255, 255 }, 0.35, rgbOf (Theme::paper)), 3));
}

//==============================================================================
namespace
{
juce::Image renderChip (bool on, bool enabled, float scale)
{
    juce::TextButton chip ("BYPASS");
    chip.setClickingTogglesState (true);
    chip.setToggleState (on, juce::dontSendNotification);
    chip.setEnabled (enabled);
    // The stage is declared after the chip and so is destroyed first, detaching the chip before it
    // goes. The returned image holds its own pixels and outlives both.
    Stage stage (chip, { 0, 0, 100, 20 });
    return stage.render (scale);
}
}

TEST (ChipDrawing, LedIsLitWhenOnAndAnEmptySocketWhenOff)
{
    for (auto scale : scales)
    {
        SCOPED_TRACE (scale);
        const auto on = renderChip (true, true, scale);
        const auto off = renderChip (false, true, scale);
        saveArtefact (on, "chip-on-" + juce::String (scale));
        saveArtefact (off, "chip-off-" + juce::String (scale));

        // Inside the lamp (radius 2.6 around (10.5, 10)), clear of its highlight.
        EXPECT_TRUE (pixelNear (on, px (11.3, scale), px (11.5, scale), rgbOf (Theme::action), 2));

        // Off: the socket at alpha 0xe6 over the chip's base gradient (ink 0x13 to 0x04).
        const auto row = px (10.0, scale);
        // Converts the centre of the device row back to logical pixels and places it on a gradient
        // running from y = 0.5 to y = 19.5. At scale 1, row 10 gives t = 10 / 19 = 0.526, and so a
        // base alpha of about 11.
        const auto t = ((row + 0.5) / scale - 0.5) / 19.0;
        const auto base = over (rgbOf (Theme::ink), (0x13 + (0x04 - 0x13) * t) / 255.0, rgbOf (Theme::paper));
        // The socket is only 90 percent opaque, so the chip's base has to be blended over the
        // paper first and the socket over that result.
        EXPECT_TRUE (pixelNear (off, px (10.5, scale), row, over (rgbOf (Theme::overlay), 0xe6 / 255.0, base), 3));
    }
}

TEST (ChipDrawing, DisabledChipIsDrawnAt30PercentOpacity)
{
    for (auto scale : scales)
    {
        SCOPED_TRACE (scale);
        // The chip is on as well as disabled: its lamp stays lit and only the opacity drops, so
        // the expected colour is the action colour at 0.3 over paper.
        const auto image = renderChip (true, false, scale);
        saveArtefact (image, "chip-disabled-" + juce::String (scale));
        EXPECT_TRUE (pixelNear (image, px (11.3, scale), px (11.5, scale),
                                over (rgbOf (Theme::action), 0.3, rgbOf (Theme::paper)), 3));
    }
}

//==============================================================================
TEST (LookAndFeel, PopupGoesAboveOnlyForMacroSliders)
{
    KorvaneLookAndFeel lf;
    struct Case { const char* id; int placement; };
    // The match is case-sensitive and accepts longer IDs that begin with macro, so macroKnob goes
    // above while Macro goes below.
    for (auto c : { Case { "macro", juce::BubbleComponent::above }, Case { "macroKnob", juce::BubbleComponent::above },
                    Case { "", juce::BubbleComponent::below }, Case { "Macro", juce::BubbleComponent::below },
                    Case { "knob", juce::BubbleComponent::below } })
    {
        juce::Slider slider;
        slider.setComponentID (c.id);
        EXPECT_EQ (lf.getSliderPopupPlacement (slider), c.placement) << c.id;
    }

    juce::Slider slider;
    const auto font = lf.getSliderPopupFont (slider);
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_FALSE (font.isBold());
}

TEST (LookAndFeel, CaptionLabelsUseWideBoldSansAndOthersMono)
{
    KorvaneLookAndFeel lf;
    juce::Label label;
    // The label's own font supplies only the height. The look and feel replaces the typeface and,
    // for captions, the weight and spacing.
    label.setFont (juce::FontOptions (10.0f, juce::Font::plain));

    const auto plain = lf.getLabelFont (label);
    EXPECT_EQ (plain.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (plain.getHeight(), 10.0f);
    EXPECT_FALSE (plain.isBold());
    EXPECT_FLOAT_EQ (plain.getExtraKerningFactor(), 0.0f);

    label.setComponentID ("caption");
    const auto caption = lf.getLabelFont (label);
    EXPECT_EQ (caption.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (caption.getHeight(), 10.0f);
    EXPECT_TRUE (caption.isBold());
    // The kerning factor is a proportion of the font height, so 0.22 at height 10 adds 2.2 pixels
    // per character.
    EXPECT_FLOAT_EQ (caption.getExtraKerningFactor(), 0.22f);
}

TEST (LookAndFeel, ColourTableAndBubbleWithoutShadow)
{
    KorvaneLookAndFeel lf;
    EXPECT_EQ (lf.findColour (juce::Slider::textBoxTextColourId), Theme::muted);
    // The text box highlight and the focused outline share the grey c3c7ce, at alpha 0x59 (35
    // percent) and 0x80 (50 percent).
    EXPECT_EQ (lf.findColour (juce::Slider::textBoxHighlightColourId).getARGB(), 0x59c3c7ceu);
    EXPECT_EQ (lf.findColour (juce::Label::textColourId), Theme::muted);
    EXPECT_EQ (lf.findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (lf.findColour (juce::TextEditor::focusedOutlineColourId).getARGB(), 0x80c3c7ceu);
    EXPECT_EQ (lf.findColour (juce::CaretComponent::caretColourId), Theme::accent);

    struct Bubble final : juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override { w = 40; h = 16; }
        void paintContent (juce::Graphics&, int, int) override {}
    } bubble;
    juce::DropShadowEffect shadow;
    // A real effect is installed first, so the null check shows that it was removed and not merely
    // absent. The component does not own the effect.
    bubble.setComponentEffect (&shadow);
    lf.setComponentEffectForBubbleComponent (bubble);
    EXPECT_EQ (bubble.getComponentEffect(), nullptr);

    // The effect is put back because drawBubble must clear it too, independently of the call
    // above.
    bubble.setComponentEffect (&shadow);
    juce::Image image (juce::Image::ARGB, 60, 30, true);
    juce::Graphics g (image);
    lf.drawBubble (g, bubble, { 0.0f, 0.0f }, { 0.0f, 0.0f, 60.0f, 30.0f });
    EXPECT_EQ (bubble.getComponentEffect(), nullptr);
}

TEST (LookAndFeel, TooltipOpensAwayFromTheNearerEdgesAndStaysInsideTheArea)
{
    KorvaneLookAndFeel lf;
    const juce::String text ("Click-free bypass.");
    const auto layout = KorvaneLookAndFeel::layoutTooltipText (text);
    // Text sizes are rounded up to whole pixels. The tip then adds 26 to the width and 20 to the
    // height, giving the lw + 26 and lh + 20 used below.
    const auto lw = (int) std::ceil (layout.getWidth());
    const auto lh = (int) std::ceil (layout.getHeight());
    ASSERT_GT (lw, 0);
    ASSERT_LE (lw, 250);

    const juce::Rectangle<int> area (0, 0, 600, 486);
    struct Case { juce::Point<int> mouse; juce::Rectangle<int> expected; };
    // Each axis is decided separately against the area's centre (300, 243). Up to and including
    // the centre, the tip opens 24 right of and 6 below the mouse. Past it, the tip flips so that
    // its right edge is 12 left of the mouse and its bottom edge 6 above. At (301, 244) the right
    // edge is 301 - 12 = 289. The last case mixes both: right of the mouse, but above it.
    const Case cases[] = {
        { { 100, 100 }, { 124, 106, lw + 26, lh + 20 } },
        { { 300, 243 }, { 324, 249, lw + 26, lh + 20 } },
        { { 301, 244 }, { 301 - lw - 38, 244 - lh - 26, lw + 26, lh + 20 } },
        { { 500, 400 }, { 500 - lw - 38, 400 - lh - 26, lw + 26, lh + 20 } },
        { { 295, 480 }, { juce::jmin (319, 600 - (lw + 26)), 480 - lh - 26, lw + 26, lh + 20 } },
    };

    for (const auto& c : cases)
    {
        const auto bounds = lf.getTooltipBounds (text, c.mouse, area);
        EXPECT_EQ (bounds, c.expected) << c.mouse.toString();
        EXPECT_TRUE (area.contains (bounds)) << c.mouse.toString();
    }

    // An area narrower than the tip shrinks it to the area's width.
    const juce::Rectangle<int> narrow (10, 10, 40, 300);
    const auto shrunk = lf.getTooltipBounds (text, { 20, 20 }, narrow);
    EXPECT_EQ (shrunk.getWidth(), 40);
    EXPECT_TRUE (narrow.contains (shrunk));

    // Long texts wrap at 250.
    const auto longLayout = KorvaneLookAndFeel::layoutTooltipText (
        "How easily a hit is taken - raise it for soft hits, lower it if ghost notes or bleed open the gate.");
    EXPECT_LE (longLayout.getWidth(), 250.0f);
    EXPECT_GT (longLayout.getNumLines(), 1);
}

TEST (LookAndFeel, TooltipIsAGlassPaneWithReadableText)
{
    KorvaneLookAndFeel lf;
    const juce::String text ("Click-free bypass.");
    const auto bounds = lf.getTooltipBounds (text, { 0, 0 }, { 0, 0, 600, 486 });
    juce::Image image (juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true);
    {
        // The inner scope ends the graphics context before the image is saved and read, so all
        // drawing has finished by then.
        juce::Graphics g (image);
        g.fillAll (Theme::paper);
        lf.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight());
    }
    saveArtefact (image, "tooltip");

    int brightest = 0;
    // The margins leave out the pane's border and its bright top edge, so the brightest pixel is
    // looked for only where the text is drawn.
    for (int y = 9; y < image.getHeight() - 9; ++y)
        for (int x = 12; x < image.getWidth() - 12; ++x)
            brightest = std::max (brightest, (int) image.getPixelAt (x, y).getGreen());
    EXPECT_GT (brightest, 180);
}

//==============================================================================
TEST (Buttons, GearIconIsTintedMutedAndDrawnAt95PercentOpacity)
{
    SettingsGearButton gear;
    ASSERT_TRUE (gear.icon.isValid());
    EXPECT_EQ (gear.icon.getWidth(), 128);

    // Black adds nothing to a blend, so the brightest red value is the icon's own red times its
    // opacity. Edge smoothing can only lower it. The backing is declared after the gear, so it is
    // destroyed first and lets go of its child.
    Backing black (juce::Colours::black);
    black.setBounds (0, 0, 22, 22);
    gear.setBounds (black.getLocalBounds());
    black.addAndMakeVisible (gear);
    const auto image = black.createComponentSnapshot (black.getLocalBounds(), true, 2.0f);
    saveArtefact (image, "gear");

    int brightest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            brightest = std::max (brightest, (int) image.getPixelAt (x, y).getRed());
    EXPECT_NEAR (brightest, Theme::muted.getRed() * 0.95, 3.0);
}

TEST (Buttons, HairlineButtonDrawsRightAlignedTextOnly)
{
    HairlineButton button ("CLOSE");
    Backing black (juce::Colours::black);
    black.setBounds (0, 0, 56, 18);
    button.setBounds (black.getLocalBounds());
    black.addAndMakeVisible (button);
    const auto image = black.createComponentSnapshot (black.getLocalBounds());
    saveArtefact (image, "hairline");

    // The starting values describe an empty image. If nothing is drawn, right stays at -1 and the
    // check for at least 50 fails.
    int left = 56, right = -1, brightest = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 56; ++x)
            if (const auto v = (int) image.getPixelAt (x, y).getRed(); v > 10)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                brightest = std::max (brightest, v);
            }

    EXPECT_GE (right, 50);
    EXPECT_GT (left, 10);
    // On black, smoothed text can be no brighter than its own colour, so this limit rules out a
    // lighter text colour, with 3 levels allowed for rounding.
    EXPECT_LE (brightest, Theme::faint.getRed() + 3);
    // No outline: the corners stay black.
    EXPECT_EQ (image.getPixelAt (0, 0).getRed(), 0);
}
