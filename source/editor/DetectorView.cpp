// The scrolling detector display and the editor's 16 ms refresh timer that
// feeds it, keeps the target selector and listen button in step with the
// instance, and fades the bypass veil.

#include "PluginEditor.h"
#include "../processor/ParameterIds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    constexpr float floorDb = -80.0f;
    constexpr float fallPerPoint = 0.45f; // share of the remaining dB distance closed per point
    constexpr float veilFadePerTick = 0.12f;
    constexpr float veilHiddenBelow = 0.01f;
    constexpr float topY = 46.0f;         // y of 0 dBFS
    constexpr float tintTop = 40.0f;      // top of gate tints and hit markers
    constexpr float hitGlowHalfWidth = 2.0f;

    float decibelsToGain (float db, float silentAtOrBelow) noexcept
    {
        return db > silentAtOrBelow ? std::pow (10.0f, 0.05f * db) : 0.0f;
    }

    // Also maps NaN to 0, so one bad point cannot poison the smoothing.
    float clampUnit (float v) noexcept
    {
        return v > 0.0f ? std::min (v, 1.0f) : 0.0f;
    }

    juce::uint8 alphaByte (float alpha) noexcept
    {
        if (alpha <= 0.0f)
            return 0;
        if (alpha >= 1.0f)
            return 255;
        return (juce::uint8) juce::roundToInt (255.0f * alpha);
    }

    // Constant-length histories: shift in place instead of push/pop, so the
    // deque never allocates or frees a block once it holds its 150 entries.
    template <typename T>
    void shiftIn (std::deque<T>& history, T value, size_t length)
    {
        while (history.size() > length)
            history.pop_front();

        if (history.size() < length)
        {
            history.push_back (value);
            return;
        }

        std::move (std::next (history.begin()), history.end(), history.begin());
        history.back() = value;
    }

    float readThresholdDb (const KorvaneAudioProcessor& processor)
    {
        auto* raw = processor.valueTreeState.getRawParameterValue (korvane::param::threshold.id);
        return raw != nullptr ? raw->load() : 0.0f;
    }

    // Tint of the open segments first .. last - 1: the action colour at 10 %
    // of the gate gain from y = 40 down, and at 62 % more under the level
    // curve. Each point's alpha is a gradient stop, so the run blends linearly.
    // Under the curve the two are one fill, at the alpha the one blended over
    // the other gives, so that no pixel is blended twice.
    constexpr float stripShare = 0.1f;
    constexpr float underShare = 0.62f;

    template <typename XAt, typename Ys, typename Gains>
    void tintRunImpl (juce::Graphics& g, int first, int last, XAt xAt, float h, juce::Colour action,
                      const Ys& ys, const Gains& gains)
    {
        const auto x0 = xAt (first);
        const auto x1 = xAt (last);
        const auto width = x1 - x0;
        const auto bottom = h + 3.0f;

        const auto gradient = [&] (auto alphaOfGain)
        {
            const auto colourAt = [&] (int i) { return action.withAlpha (alphaByte (alphaOfGain (gains[(size_t) i]))); };
            juce::ColourGradient grad (colourAt (first), x0, 0.0f, colourAt (last), x1, 0.0f, false);
            for (int i = first + 1; i < last; ++i)
                grad.addColour ((double) ((xAt (i) - x0) / width), colourAt (i));
            return grad;
        };
        const auto strip = [] (float gain) { return stripShare * gain; };
        const auto stripAndUnder = [] (float gain) { return 1.0f - (1.0f - stripShare * gain) * (1.0f - underShare * gain); };

        const auto yAt = [&] (int i) { return ys[(size_t) i]; };

        juce::Path above;
        above.preallocateSpace (3 * (last - first) + 12);
        above.startNewSubPath (x0, tintTop);
        above.lineTo (x1, tintTop);
        for (int i = last; i >= first; --i)
            above.lineTo (xAt (i), yAt (i));
        above.closeSubPath();
        g.setGradientFill (gradient (strip));
        g.fillPath (above);

        juce::Path under;
        under.preallocateSpace (3 * (last - first) + 12);
        under.startNewSubPath (x0, yAt (first));
        for (int i = first + 1; i <= last; ++i)
            under.lineTo (xAt (i), yAt (i));
        under.lineTo (x1, bottom);
        under.lineTo (x0, bottom);
        under.closeSubPath();
        g.setGradientFill (gradient (stripAndUnder));
        g.fillPath (under);
    }
}

//==============================================================================
KorvaneAudioProcessorEditor::DetectorView::DetectorView (KorvaneAudioProcessor& p)
    : processor (p),
      levels ((size_t) historyLength, 0.0f),
      gains ((size_t) historyLength, 0.0f),
      hits ((size_t) historyLength, (unsigned char) 0)
{
}

KorvaneAudioProcessorEditor::DetectorView::~DetectorView() = default;

float KorvaneAudioProcessorEditor::DetectorView::levelToY (float level, float height) noexcept
{
    const auto v = level > 1.0e-6f ? std::min (level, 1.0f) : 1.0e-6f;
    const auto db = std::max (20.0f * std::log10 (v), -100.0f);
    const auto t = db <= -40.0f ? 0.0f : (db + 40.0f) / 40.0f;
    const auto shaped = t < 0.0f ? 0.0f : std::pow (std::min (t, 1.0f), 1.4f);
    const auto floorY = height + 1.0f;
    return floorY + shaped * (topY - floorY);
}

void KorvaneAudioProcessorEditor::DetectorView::push (float level, float gain, bool hit)
{
    shiftIn (levels, level, (size_t) historyLength);
    shiftIn (gains, gain, (size_t) historyLength);
    shiftIn (hits, (unsigned char) (hit ? 1 : 0), (size_t) historyLength);
}

float KorvaneAudioProcessorEditor::DetectorView::plotRight() const noexcept
{
    return ((float) getWidth() - 1.0f) - (float) plotRightInset;
}

juce::Rectangle<int> KorvaneAudioProcessorEditor::DetectorView::getPlotArea() const noexcept
{
    // The newest hit's glow reaches 2 px right of the last point, 1 px past
    // the fade; one more column takes its antialiased edge.
    const auto right = (int) std::ceil (plotRight() + hitGlowHalfWidth) + 1;
    return getLocalBounds().withRight (std::clamp (right, 0, getWidth()));
}

void KorvaneAudioProcessorEditor::DetectorView::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto n = std::min ((int) levels.size(), historyLength);
    const auto plotRight = this->plotRight();
    const auto step = (plotRight - 1.0f) / (float) std::max (1, n - 1);
    const auto xAt = [step] (int i) { return 1.0f + (float) i * step; };
    const auto bottom = h + 3.0f; // below the clip, so area edges never show

    const juce::Rectangle<float> frame { 0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f) };
    g.setColour (Theme::well);
    g.fillRoundedRectangle (frame, 10.0f);

    {
        juce::Graphics::ScopedSaveState clipped (g);
        juce::Path framePath;
        framePath.addRoundedRectangle (frame, 10.0f);
        g.reduceClipRegion (framePath);

        if (n >= 2)
        {
            // Each point's height once: the curve and every tint run take it.
            std::array<float, historyLength> ys;
            for (int i = 0; i < n; ++i)
                ys[(size_t) i] = levelToY (levels[(size_t) i], h);

            juce::Path curve;
            curve.preallocateSpace (3 * n + 8);
            curve.startNewSubPath (xAt (0), ys[0]);
            for (int i = 1; i < n; ++i)
                curve.lineTo (xAt (i), ys[(size_t) i]);

            juce::Path area (curve);
            area.lineTo (xAt (n - 1), bottom);
            area.lineTo (xAt (0), bottom);
            area.closeSubPath();
            g.setGradientFill ({ kEnvFillTop, 0.0f, topY, kEnvFillBase, 0.0f, h + 1.0f, false });
            g.fillPath (area);

            // Gate tints. Each segment's tint runs linearly from one point's
            // alpha to the next, so a run of open segments is one piecewise
            // linear gradient: one fill per run instead of two per segment,
            // and no antialiasing seams where neighbouring segments meet.
            const juce::Colour action = kAction;
            for (int i = 0; i + 1 < n;)
            {
                if (gains[(size_t) i] <= 0.001f && gains[(size_t) i + 1] <= 0.001f)
                {
                    ++i;
                    continue;
                }

                const auto first = i;
                while (i + 1 < n && (gains[(size_t) i] > 0.001f || gains[(size_t) i + 1] > 0.001f))
                    ++i;
                const auto last = i; // segments first .. last - 1 are open

                tintRunImpl (g, first, last, xAt, h, action, ys, gains);
            }

            g.setColour (kEnvelope);
            g.strokePath (curve, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        if (n >= 1)
        {
            for (int i = 0; i < n; ++i)
            {
                if (hits[(size_t) i] == 0)
                    continue;

                const auto x = xAt (i);
                g.setColour (kTriggerGlow);
                g.fillRect (juce::Rectangle<float> { x - hitGlowHalfWidth, tintTop, 2.0f * hitGlowHalfWidth, h - 39.0f });
                g.setColour (kTrigger);
                g.fillRect (juce::Rectangle<float> { x - 0.75f, tintTop, 1.5f, h - 39.0f });
            }
        }

        // The curve fades out before the strip where the small knobs sit.
        g.setGradientFill ({ Theme::well.withAlpha ((juce::uint8) 0), plotRight - 64.0f, 0.0f,
                             Theme::well, plotRight, 0.0f, false });
        g.fillRect (juce::Rectangle<float> { plotRight - 64.0f, 0.0f, 65.0f, h });

        // Dashes of 4 px with 4 px gaps, beginning with a dash. A horizontal
        // 1 px line is exactly these rectangles, filled in one call.
        const auto thresholdY = levelToY (decibelsToGain (readThresholdDb (processor), -100.0f), h);
        const auto lineEnd = plotRight - 9.0f;
        juce::RectangleList<float> dashes;
        dashes.ensureStorageAllocated (80);
        for (auto x = 10.0f; x < lineEnd; x += 8.0f)
            dashes.addWithoutMerging ({ x, thresholdY - 0.5f, std::min (4.0f, lineEnd - x), 1.0f });
        g.setColour (kThreshold);
        g.fillRectList (dashes);
    }

    g.setColour (Theme::line);
    g.drawRoundedRectangle (frame, 10.0f, 1.0f);
}

//==============================================================================
float KorvaneAudioProcessorEditor::currentThresholdDb() const
{
    return readThresholdDb (audioProcessor);
}

void KorvaneAudioProcessorEditor::timerCallback()
{
    // Pacing: 60 points/s arrive against 62.5 ticks/s, so one point per tick
    // scrolls smoothly; a backlog of 9 or more is cleared at once.
    const auto ready = audioProcessor.getNumUiPointsReady();
    auto remaining = ready >= 9 ? ready - 1 : ready >= 3 ? 2 : ready >= 1 ? 1 : 0;

    uiPointsPulled = 0;
    KorvaneAudioProcessor::UiPoint points[32];
    auto thresholdGain = -1.0f; // read once, when the first hit needs it

    while (remaining > 0)
    {
        const auto count = audioProcessor.pullUiPoints (points, std::min (32, remaining));
        if (count <= 0)
            break;

        uiPointsPulled += count;

        for (int i = 0; i < count; ++i)
        {
            const auto& point = points[i];
            const auto level = clampUnit (point.level);
            const auto db = level > 0.0f ? std::max (20.0f * std::log10 (level), floorDb) : floorDb;

            // Rise at once, fall smoothly.
            if (displayLevelDb < db || displayLevelDb < floorDb + 1.0f)
                displayLevelDb = db;
            else
                displayLevelDb += fallPerPoint * (db - displayLevelDb);

            auto shown = decibelsToGain (displayLevelDb, floorDb);

            // A hit is never drawn below the threshold line.
            if (point.hit)
            {
                if (thresholdGain < 0.0f)
                    thresholdGain = decibelsToGain (currentThresholdDb(), -100.0f);
                shown = std::max (shown, 1.01f * thresholdGain);
            }

            detectorView.push (shown, clampUnit (point.gain), point.hit);
        }

        remaining -= count;
    }

    if (! isShowing())
        return;

    const auto covered = settingsPanel.isVisible() && settingsPanel.getAlpha() >= 1.0f;
    const auto threshold = currentThresholdDb();

    // approximatelyEqual: relative float epsilon, absolute smallest normal,
    // exact comparison when either value is not finite.
    if (! covered && (uiPointsPulled > 0 || ! juce::approximatelyEqual (threshold, lastThresholdDb)))
    {
        detectorView.repaint (detectorView.getPlotArea());
        lastThresholdDb = threshold;
    }

    // Its pulse is drawn from the clock, so it needs a repaint on every tick.
    if (listenButton.getToggleState())
        listenButton.repaint();

    if (const auto keyMissing = audioProcessor.isKeyMissing(); keyMissing != showingNoKey)
        showKeyState (keyMissing);

    // The main input's channels: a key bus adds inputs but no side to a mono track.
    if (audioProcessor.getChannelCountOfBus (true, 0) >= 2)
    {
        const auto side = targetRaw != nullptr && targetRaw->load() > 0.5f;

        if (! segmentChips->isEnabled())
            segmentChips->setEnabled (true);

        if (listenButton.isEnabled() != side)
        {
            listenButton.setEnabled (side);
            listenButton.setInterceptsMouseClicks (side, false);

            if (! side && listenButton.getToggleState())
                switchListenOff();
        }
    }
    else
    {
        if (segmentChips->isEnabled())
            segmentChips->setEnabled (false);

        if (listenButton.isEnabled())
        {
            listenButton.setEnabled (false);
            listenButton.setInterceptsMouseClicks (false, false);
        }

        // Listening has no meaning on a mono instance; end it even when the
        // button was already disabled when it was switched on elsewhere.
        if (listenButton.getToggleState())
            switchListenOff();
    }

    const auto veilTarget = bypassRaw != nullptr && bypassRaw->load() > 0.5f ? 1.0f : 0.0f;
    veilAmount += veilFadePerTick * (veilTarget - veilAmount);

    if (veilAmount < veilHiddenBelow)
    {
        if (veil.isVisible())
            veil.setVisible (false);
    }
    else
    {
        veil.setVisible (true);
        veil.setAlpha (veilAmount);
    }
}
