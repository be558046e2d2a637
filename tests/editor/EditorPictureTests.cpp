// The whole editor rendered by the software renderer at 1.0, 1.25 and 1.5:
// backdrop gradient ends, top glow, controls panel, grain, title and footer,
// checked against colours computed from the design's numbers.

#include "EditorHarness.h"

#include <set>

namespace
{
    constexpr float glowRadius = 291.6f;

    // The backdrop at a design point, before the grain.
    juce::Colour backdropAt (float x, float y)
    {
        auto c = Theme::paperBright.interpolatedWith (Theme::paper, juce::jlimit (0.0f, 1.0f, y / 486.0f));
        const auto d = std::hypot (x - 300.0f, y + 48.6f);
        const auto glow = juce::jmax (0.0f, 1.0f - d / glowRadius) * 15.0f / 255.0f;
        c = c.overlaidWith (Theme::accent.withAlpha (glow));

        if (juce::Rectangle<float> (26.0f, 250.0f, 548.0f, 200.0f).contains (x, y)) // well inside the rounded panel
            c = c.overlaidWith (Theme::panel.withAlpha ((juce::uint8) 153));

        return c;
    }

    // The grain is laid one tile pixel per window pixel, anchored at the top left.
    juce::Colour withGrain (juce::Colour c, int px, int py)
    {
        return c.overlaidWith (grainTile().getPixelAt (px % 64, py % 64));
    }

    struct Rendered
    {
        explicit Rendered (float scale)
        {
            processor.valueTreeState.state.setProperty ("uiScale", scale, nullptr);
            editor = std::make_unique<KorvaneAudioProcessorEditor> (processor);
            image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        }

        ScopedTempHome home;
        KorvaneAudioProcessor processor;
        std::unique_ptr<KorvaneAudioProcessorEditor> editor;
        juce::Image image;
    };

    juce::Rectangle<int> toPixels (juce::Rectangle<int> design, float k)
    {
        return design.toFloat().transformedBy (juce::AffineTransform::scale (k)).getSmallestIntegerContainer();
    }

    int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += colourDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
        return count;
    }

    // Mean colour of an area, each channel.
    std::array<float, 3> mean (const juce::Image& image, juce::Rectangle<int> area, bool expected, float k)
    {
        std::array<float, 3> sum {};
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = expected ? withGrain (backdropAt (((float) x + 0.5f) / k, ((float) y + 0.5f) / k), x, y)
                                        : image.getPixelAt (x, y);
                sum[0] += c.getRed();
                sum[1] += c.getGreen();
                sum[2] += c.getBlue();
            }
        for (auto& s : sum)
            s /= (float) area.getWidth() * (float) area.getHeight();
        return sum;
    }
}

TEST (EditorPicture, BackdropTitleAndFooterAtEachScale)
{
    ASSERT_TRUE (grainTile().isValid());

    for (const float k : { 1.0f, 1.25f, 1.5f })
    {
        SCOPED_TRACE (k);
        Rendered r (k);
        const auto& image = r.image;
        ASSERT_EQ (image.getWidth(), juce::roundToInt (600.0f * k));
        savePng (image, "editor-" + juce::String (k, 2) + ".png");

        // Pure backdrop areas: top left (gradient top), top centre (under the
        // glow), bottom left (gradient bottom), inside the controls panel.
        const juce::Rectangle<int> areas[] { { 1, 1, 12, 6 }, { 290, 1, 20, 5 }, { 1, 476, 12, 8 }, { 222, 341, 16, 8 } };

        for (const auto& designArea : areas)
        {
            const auto area = toPixels (designArea, k).reduced (1);
            SCOPED_TRACE (area.toString());

            // Exact pixel mapping at 1.0 and 1.5, where the picture lands one to one.
            if (k != 1.25f)
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        ASSERT_LE (colourDistance (image.getPixelAt (x, y),
                                                   withGrain (backdropAt (((float) x + 0.5f) / k, ((float) y + 0.5f) / k), x, y)),
                                   3) << x << ", " << y;

            const auto seen = mean (image, area, false, k);
            const auto wanted = mean (image, area, true, k);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR (seen[c], wanted[c], 1.5f) << "channel " << c;
        }

        // Outside the display's rounded corners the backdrop shows; the display
        // covers the rest of its area itself.
        if (k != 1.25f)
            for (const auto corner : { juce::Point<int> (16, 42), juce::Point<int> (583, 42),
                                       juce::Point<int> (16, 227), juce::Point<int> (583, 227) })
            {
                const auto px = (int) ((float) corner.x * k), py = (int) ((float) corner.y * k);
                EXPECT_LE (colourDistance (image.getPixelAt (px, py),
                                           withGrain (backdropAt (((float) px + 0.5f) / k, ((float) py + 0.5f) / k), px, py)),
                           3) << "display corner " << corner.toString();
            }

        // The glow lifts the top centre above the top corners.
        EXPECT_GT (mean (image, toPixels ({ 290, 1, 20, 5 }, k), false, k)[0],
                   mean (image, toPixels ({ 1, 1, 12, 5 }, k), false, k)[0] + 4.0f);

        // Title "KORVANE" in the darkened amber inside its area, and nowhere else in the bar.
        const auto titleColour = Theme::action.darker (0.35f);
        EXPECT_GT (countNear (image, toPixels ({ 16, 8, 154, 28 }, k), titleColour, 24), (int) (40 * k * k));
        EXPECT_EQ (countNear (image, toPixels ({ 176, 8, 290, 28 }, k), titleColour, 60), 0);
        // Left-justified: the text starts near x = 16 and ends well before 170.
        EXPECT_GT (countNear (image, toPixels ({ 16, 8, 20, 28 }, k), titleColour, 40), 0);
        EXPECT_EQ (countNear (image, toPixels ({ 150, 8, 20, 28 }, k), titleColour, 60), 0);

        // Footer: "ostrivel" in accent at the left, the version in faint at the right.
        EXPECT_GT (countNear (image, toPixels ({ 16, 465, 80, 16 }, k), Theme::accent, 40), (int) (10 * k * k));
        EXPECT_GT (countNear (image, toPixels ({ 530, 465, 50, 16 }, k), Theme::faint, 20), (int) (5 * k * k));
        EXPECT_EQ (countNear (image, toPixels ({ 200, 465, 200, 16 }, k), Theme::accent, 40), 0);
    }
}

TEST (EditorPicture, TheBackdropIsRenderedAtWindowPixelsWithTheSameGrainEveryRun)
{
    for (const float k : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (k);
        Rendered first (k), second (k);
        const auto& backdrop = KorvaneEditorProbe (*first.editor).backdrop();
        EXPECT_EQ (backdrop.getWidth(), juce::roundToInt (600 * k));
        EXPECT_EQ (backdrop.getHeight(), juce::roundToInt (486 * k));

        // Identical run to run, and grain present: a flat gradient area has many shades.
        std::set<juce::uint32> shades;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                ASSERT_EQ (first.image.getPixelAt (x, y).getARGB(), second.image.getPixelAt (x, y).getARGB());
                shades.insert (first.image.getPixelAt (x, y).getARGB());
            }
        EXPECT_GT (shades.size(), 8u);

        // The grain tile repeats every 64 window pixels along a flat row below the footer.
        const auto row = first.image.getHeight() - 3;
        for (int x = 0; x < 64; ++x)
            EXPECT_LE (colourDistance (first.image.getPixelAt (x, row), first.image.getPixelAt (x + 64, row)), 1) << x;
    }
}

TEST (EditorPicture, TheVeilDimsTheDisplayButNotTheBypassChip)
{
    ScopedTempHome home;
    KorvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    OnScreenEditor editor (processor);
    KorvaneEditorProbe probe (editor);

    const auto before = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    processor.valueTreeState.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    for (int tick = 0; tick < 80; ++tick)
        editor.timerCallback();
    ASSERT_TRUE (probe.veil().isVisible());
    const auto after = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    savePng (after, "editor-bypassed.png");

    // Over the display: the overlay colour at 140/255, scaled by the veil's opacity.
    const auto veilColour = Theme::overlay.withAlpha ((juce::uint8) 140).withMultipliedAlpha (probe.veil().getAlpha());
    for (const auto& at : { juce::Point<int> (100, 120), juce::Point<int> (300, 300) })
        EXPECT_LE (colourDistance (after.getPixelAt (at.x, at.y), before.getPixelAt (at.x, at.y).overlaidWith (veilColour)), 3)
            << at.toString();

    // The title bar and the bypass chip stay as they were (the chip shows its new state, not the veil).
    EXPECT_EQ (after.getPixelAt (300, 20).getARGB(), before.getPixelAt (300, 20).getARGB());
}

// The tooltip is a glass pane: the editor shows through its translucent body
// and around its rounded corners (JUCE makes the window opaque, which would
// leave those pixels unpainted beneath it).
TEST (EditorPicture, ATooltipIsGlassOverTheEditor)
{
    Rendered r (1.0f);
    auto* tips = KorvaneEditorProbe (*r.editor).tooltipWindow();
    ASSERT_NE (tips, nullptr);

    tips->displayTip (r.editor->localPointToGlobal (juce::Point<int> (200, 300)),
                      "Which hits open the gate - only hits louder than this count.");
    ASSERT_TRUE (tips->isVisible());
    const auto bounds = tips->getBoundsInParent();
    ASSERT_TRUE (r.editor->getLocalBounds().contains (bounds));
    ASSERT_GT (bounds.getWidth(), 40);

    // The pane alone, on transparent pixels.
    juce::Image pane (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    {
        juce::Graphics g (pane);
        tips->paintEntireComponent (g, true);
    }

    const auto shown = r.editor->createComponentSnapshot (r.editor->getLocalBounds(), true, 1.0f);
    savePng (shown, "editor-tooltip.png");

    // Corners, an edge of the body and its middle below the text.
    const juce::Point<int> spots[] { { 0, 0 }, { bounds.getWidth() - 1, bounds.getHeight() - 1 },
                                     { 3, bounds.getHeight() / 2 }, { bounds.getWidth() / 2, bounds.getHeight() - 4 } };

    for (const auto spot : spots)
    {
        SCOPED_TRACE (spot.toString());
        const auto at = bounds.getPosition() + spot;
        const auto glass = pane.getPixelAt (spot.x, spot.y);
        EXPECT_LT (glass.getAlpha(), 255);
        EXPECT_LE (colourDistance (shown.getPixelAt (at.x, at.y), r.image.getPixelAt (at.x, at.y).overlaidWith (glass)), 3);
    }
}

//==============================================================================
// The detection strip at 1.0 and 1.5: the plot's threshold line stops before
// it, DETECT LPF's arc runs from "Off" at the top of its range down to the
// value (so at "Off" nothing is lit and at 1 kHz the whole ring is), and the
// key caption turns amber "NO KEY" while the key is External and missing.
TEST (EditorPicture, TheDetectionStripAtEachScale)
{
    for (const float k : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (k);
        ScopedTempHome home;
        KorvaneAudioProcessor processor;
        processor.valueTreeState.state.setProperty ("uiScale", k, nullptr);
        OnScreenEditor editor (processor);
        KorvaneEditorProbe probe (editor);
        auto& lpf = *processor.valueTreeState.getParameter ("lpf");
        auto& key = *processor.valueTreeState.getParameter ("key");

        const auto snapshot = [&editor]
        {
            editor.timerCallback();
            return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        };

        // A point on the LPF knob's value ring, at an angle from the top (design space).
        const auto ringPoint = [&] (float angle)
        {
            const auto knob = probe.lpfKnob().slider.getBounds().toFloat();
            const auto radius = 22.0f - (2.8f * 2.0f + 1.0f); // the look's ring radius for a 52 px knob
            const auto centre = knob.getCentre();
            return juce::Point<int> ((int) ((centre.x + radius * std::sin (angle)) * k),
                                     (int) ((centre.y - radius * std::cos (angle)) * k));
        };
        // Lit: a warm pixel near the point (the arc's gradient runs from deep to bright amber).
        const auto amberAt = [&] (const juce::Image& image, juce::Point<int> p)
        {
            for (int y = p.y - 1; y <= p.y + 1; ++y)
                for (int x = p.x - 1; x <= p.x + 1; ++x)
                    if (const auto c = image.getPixelAt (x, y); (int) c.getRed() - (int) c.getBlue() > 50)
                        return true;
            return false;
        };
        const auto& rotary = probe.lpfKnob().slider.getRotaryParameters();

        // Defaults: lpf "Off", key Internal.
        auto image = snapshot();
        savePng (image, "strip-" + juce::String (k, 2) + ".png");
        EXPECT_FALSE (amberAt (image, ringPoint (0.0f))) << "the ring's top is dark at Off";
        EXPECT_FALSE (amberAt (image, ringPoint (0.5f * (rotary.startAngleRadians + juce::MathConstants<float>::twoPi))));
        EXPECT_GT (countNear (image, toPixels ({ 400, 118, 92, 14 }, k), Theme::muted, 40), (int) (8 * k * k)) << "KEY";
        EXPECT_EQ (countNear (image, toPixels ({ 400, 118, 92, 14 }, k), Theme::action, 60), 0);

        // The threshold line's last dash ends 9 px before the plot's right edge.
        const auto thresholdY = 42 + juce::roundToInt (KorvaneAudioProcessorEditor::DetectorView::levelToY (
                                                             std::pow (10.0f, 0.05f * -24.0f), 186.0f));
        EXPECT_EQ (countNear (image, toPixels ({ 16 + 567 - 185 - 8, thresholdY - 1, 8, 3 }, k), Theme::faint, 30), 0);

        // The bottom of the range: the arc spans the ring, start to end.
        lpf.setValueNotifyingHost (0.0f);
        image = snapshot();
        EXPECT_TRUE (amberAt (image, ringPoint (0.0f))) << "the ring's top is lit at 1 kHz";
        EXPECT_TRUE (amberAt (image, ringPoint (0.5f * (rotary.startAngleRadians + juce::MathConstants<float>::twoPi))));
        EXPECT_TRUE (amberAt (image, ringPoint (0.5f * (rotary.endAngleRadians + juce::MathConstants<float>::twoPi))));

        // External without a key bus: the processor finds it missing on its next block.
        key.setValueNotifyingHost (1.0f);
        ASSERT_TRUE (processor.getBus (true, 1)->enable (false));
        processor.prepareToPlay (48000.0, 64);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        image = snapshot();
        savePng (image, "strip-no-key-" + juce::String (k, 2) + ".png");
        EXPECT_GT (countNear (image, toPixels ({ 400, 118, 92, 14 }, k), Theme::action, 60), (int) (10 * k * k)) << "NO KEY";
    }
}

//==============================================================================
// The settings panel open over the editor at 1.0 and 1.5: the MIDI section's
// controls land on the card at their design coordinates, scaled with the
// canvas, and the host's "MIDI" moves the trigger's pill in the picture.
TEST (EditorPicture, TheSettingsPanelsMidiSectionOverTheEditor)
{
    for (const float k : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (k);
        ScopedTempHome home;
        KorvaneAudioProcessor processor;
        processor.valueTreeState.state.setProperty ("uiScale", k, nullptr);
        OnScreenEditor editor (processor);
        KorvaneEditorProbe probe (editor);
        auto& panel = probe.settingsPanel();
        juce::uint32 now = 1000;
        panel.clock = [&now] { return now += 1000; };
        panel.show (false);
        panel.timerCallback();
        ASSERT_FLOAT_EQ (panel.getAlpha(), 1.0f);

        auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        savePng (image, "settings-open-" + juce::String (k, 2) + ".png");

        // The card's bright pills: Audio (left of the trigger, design x 334..410) and Off.
        const auto brightIn = [&image, k] (juce::Rectangle<int> design)
        {
            return countNear (image, toPixels (design, k).reduced (1), Theme::accent, 40);
        };
        const auto card = panel.getCardOrigin();
        const auto triggerY = card.y + SettingsPanel::midiRowY[0] + 3;
        const auto midiOutY = card.y + SettingsPanel::midiRowY[2] + 3;
        EXPECT_GT (brightIn ({ 337, triggerY, 70, 6 }), (int) (50 * k * k));
        EXPECT_EQ (brightIn ({ 413, triggerY, 70, 6 }), 0);
        EXPECT_GT (brightIn ({ 337, midiOutY, 70, 6 }), (int) (50 * k * k));
        const auto liveY = card.y + SettingsPanel::liveRowY + 3;
        EXPECT_GT (brightIn ({ 337, liveY, 70, 6 }), (int) (50 * k * k)) << "Live, Off";

        auto& trigger = *processor.valueTreeState.getParameter ("trigger");
        trigger.setValueNotifyingHost (1.0f);
        for (int i = 0; i < 40; ++i) // the pill glides while the panel shows
            panel.triggerChips->timerCallback();
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        savePng (image, "settings-open-midi-" + juce::String (k, 2) + ".png");
        EXPECT_EQ (brightIn ({ 337, triggerY, 70, 6 }), 0);
        EXPECT_GT (brightIn ({ 413, triggerY, 70, 6 }), (int) (50 * k * k));

        // Live On from the host moves its pill too, and nothing else of the view.
        processor.valueTreeState.getParameter ("live")->setValueNotifyingHost (1.0f);
        for (int i = 0; i < 40; ++i)
            panel.liveChips->timerCallback();
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        savePng (image, "settings-open-live-" + juce::String (k, 2) + ".png");
        EXPECT_EQ (brightIn ({ 337, liveY, 70, 6 }), 0);
        EXPECT_GT (brightIn ({ 413, liveY, 70, 6 }), (int) (50 * k * k));
    }
}

// The footer shows the version the build was given (CMake's project version,
// passed in by the test build): the editor's footer at 1.0 matches that text
// drawn over the editor's own backdrop, and not another version's.
TEST (EditorPicture, TheFooterShowsTheProjectVersion)
{
    Rendered r (1.0f);
    const auto& backdrop = KorvaneEditorProbe (*r.editor).backdrop();
    ASSERT_EQ (backdrop.getWidth(), r.image.getWidth());

    const juce::Rectangle<int> footer { 16, 465, 568, 16 };
    const auto footerWith = [&] (const juce::String& text)
    {
        juce::Image picture (juce::Image::ARGB, r.image.getWidth(), r.image.getHeight(), true);
        juce::Graphics g (picture);
        g.drawImageAt (backdrop, 0, 0);
        g.setFont (Theme::mono (11.0f, false));
        g.setColour (Theme::faint);
        g.drawText (text, footer.toFloat(), juce::Justification::centredRight, true);
        return picture;
    };
    // Only the right half: "ostrivel" sits at the left.
    const juce::Rectangle<int> versionArea { 300, 465, 284, 16 };
    const auto largestDifference = [&] (const juce::Image& wanted)
    {
        int largest = 0;
        for (int y = versionArea.getY(); y < versionArea.getBottom(); ++y)
            for (int x = versionArea.getX(); x < versionArea.getRight(); ++x)
                largest = std::max (largest, colourDistance (r.image.getPixelAt (x, y), wanted.getPixelAt (x, y)));
        return largest;
    };

    EXPECT_LE (largestDifference (footerWith ("v" KORVANE_PROJECT_VERSION)), 3);
    // The comparison tells versions apart.
    EXPECT_GT (largestDifference (footerWith ("v1.1.1")), 40);
    EXPECT_GT (largestDifference (footerWith ("v" KORVANE_PROJECT_VERSION ".1")), 40);
}
