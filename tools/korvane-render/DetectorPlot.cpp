// The detector display of the editor, drawn once over a whole file into a PNG.
// It uses the display's own mapping, smoothing and colours so that the picture
// reads exactly like the plug-in window; only the scrolling (and the fade at
// the right edge that goes with it) is left out.

#include "DetectorPlot.h"

#include "editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace korvane::render
{
namespace
{
using UiPoint = KorvaneAudioProcessor::UiPoint;

// The display's colours, derived from the palette like the editor's constants.
juce::Colour envelopeColour()   { return Theme::accentBright.withAlpha ((juce::uint8) 0xd9); }
// The uint8 cast picks the withAlpha overload that takes 0 to 255; the float overload wants 0 to
// 1.
juce::Colour envFillTop()       { return Theme::accent.withAlpha ((juce::uint8) 0x57); }
juce::Colour envFillBase()      { return Theme::accent.withAlpha ((juce::uint8) 0x0d); }
juce::Colour triggerColour()    { return Theme::action.withAlpha ((juce::uint8) 0xf2); }
juce::Colour triggerGlow()      { return Theme::action.withAlpha ((juce::uint8) 0x47); }
juce::Colour thresholdColour()  { return Theme::faint.withAlpha ((juce::uint8) 0xe6); }
// Not in the editor's palette: the editor never shows bleed that was dropped.
juce::Colour bleedColour()      { return juce::Colour (0xffd2483c); }

float decibelsToGain (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f;
}

struct Entry
{
    float level = 0.0f;
    float gain = 0.0f;
    bool hit = false;
};

// More points than twice the pixel columns would only overdraw; merge them
// keeping every peak, opening and hit.
std::vector<Entry> reduceToColumns (const std::vector<float>& levels,
                                    const std::vector<UiPoint>& points,
                                    size_t maxEntries)
{
    // levels and points must run in parallel, one level per point, as displayLevels returns them.
    // With no points count is 0, so the loop and its divisions by count never run.
    const auto n = levels.size();
    const auto count = std::min (n, maxEntries);
    std::vector<Entry> entries (count);

    for (size_t i = 0; i < count; ++i)
    {
        // Whole-number bounds split the points into neighbouring ranges with no gap or overlap: 5
        // points in 3 entries give [0, 1), [1, 3) and [3, 5). As count never exceeds n, each range
        // holds at least one point.
        const auto first = i * n / count;
        const auto last = std::max (first + 1, (i + 1) * n / count);
        auto& entry = entries[i];

        for (auto k = first; k < last; ++k)
        {
            entry.level = std::max (entry.level, levels[k]);
            entry.gain = std::max (entry.gain, juce::jlimit (0.0f, 1.0f, points[k].gain));
            entry.hit = entry.hit || points[k].hit;
        }
    }

    return entries;
}

juce::String timeLabel (double seconds, double tickStep, bool minutes)
{
    if (minutes)
    {
        // Minutes are used from a span of 120 s on, where drawTimeAxis steps by 10 s or more, so
        // rounding to whole seconds loses nothing. The padding makes 60 s read 1:00.
        const auto total = juce::roundToInt (seconds);
        return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
    }

    if (tickStep >= 1.0)
        return juce::String (juce::roundToInt (seconds)) + " s";

    return juce::String (seconds, tickStep >= 0.1 ? 1 : 2) + " s";
}

void drawTimeAxis (juce::Graphics& g, double spanSeconds, float plotRight)
{
    static constexpr double steps[] = { 0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30,
                                        60, 120, 300, 600, 900, 1800, 3600 };
    double tickStep = steps[std::size (steps) - 1];
    for (auto step : steps)
    {
        // Takes the finest step that leaves at most 16 intervals, so the list must stay in rising
        // order: 60 s is 30 steps of 2 s but 12 of 5 s, and gets a tick every 5 s. Spans over 16
        // hours keep the hourly step.
        if (spanSeconds / step <= 16.0)
        {
            tickStep = step;
            break;
        }
    }

    const auto minutes = spanSeconds >= 120.0;
    const auto top = (float) PlotLayout::viewHeight;
    const auto xOf = [spanSeconds, plotRight] (double t)
    {
        return 1.0f + (float) (t / spanSeconds) * (plotRight - 1.0f);
    };

    g.setFont (Theme::mono (11.0f, false));

    for (int i = 0;; ++i)
    {
        // Multiplying, rather than adding up tickStep, keeps rounding errors from piling up; the
        // 1e-9 below still admits a tick on the very end of the span.
        const auto t = i * tickStep;
        if (t > spanSeconds + 1e-9)
            break;

        const auto x = xOf (t);
        g.setColour (Theme::faint);
        g.fillRect (juce::Rectangle<float> (x - 0.5f, top + 3.0f, 1.0f, 5.0f));

        const auto labelWidth = 80.0f;
        // Centred on the tick but held inside the picture: at t = 0 the tick is at x = 1 and the
        // label would start at -39, so it is moved to 0 and set flush left.
        auto labelX = juce::jlimit (0.0f, (float) PlotLayout::width - labelWidth, x - labelWidth * 0.5f);
        auto justification = juce::Justification::centredTop;
        if (labelX <= 0.0f)
            justification = juce::Justification::topLeft;
        else if (labelX >= (float) PlotLayout::width - labelWidth)
            justification = juce::Justification::topRight;

        g.setColour (Theme::muted);
        g.drawText (timeLabel (t, tickStep, minutes),
                    juce::Rectangle<float> (labelX, top + 11.0f, labelWidth, 16.0f), justification, false);
    }
}
} // namespace

float levelToY (float level, float viewHeight)
{
    // The clamp keeps log10 away from zero; silence then lands on the foot, like every level up to
    // -40 dB.
    const auto v = juce::jlimit (1.0e-6f, 1.0f, level);
    const auto dB = std::max (20.0f * std::log10 (v), -100.0f);
    const auto t = dB <= -40.0f ? 0.0f : (dB + 40.0f) / 40.0f;
    // In a view 400 high, -20 dB gives t = 0.5, shaped = 0.379 and y = 401 - 0.379 * 355, about
    // 266.5: the upper 20 dB take some 62 % of the height.
    const auto shaped = t < 0.0f ? 0.0f : std::pow (std::min (t, 1.0f), 1.4f);
    return (viewHeight + 1.0f) + shaped * (46.0f - (viewHeight + 1.0f));
}

std::vector<float> displayLevels (const std::vector<UiPoint>& points, float thresholdDb)
{
    std::vector<float> levels;
    levels.reserve (points.size());

    auto displayLevelDb = -80.0f;
    const auto hitFloor = 1.01f * decibelsToGain (thresholdDb);

    for (const auto& point : points)
    {
        const auto v = juce::jlimit (0.0f, 1.0f, point.level);
        const auto dB = v <= 0.0f ? -80.0f : std::max (20.0f * std::log10 (v), -80.0f);

        // Below -79 dB the level jumps straight to the new one, since a fall by a share of the
        // distance only creeps towards -80. From 0 dB into silence it goes -36, -55.8, -66.7 and
        // so on; the eighth point, at -79.3, is the last before -80, which is shown as 0.
        if (displayLevelDb < dB || displayLevelDb < -79.0f)
            displayLevelDb = dB;
        else
            displayLevelDb += 0.45f * (dB - displayLevelDb);

        auto shown = displayLevelDb > -80.0f ? std::pow (10.0f, 0.05f * displayLevelDb) : 0.0f;
        // Only the shown value is raised. displayLevelDb keeps the measured level, so the points
        // after a hit fall from there and not from the threshold.
        if (point.hit)
            shown = std::max (shown, hitFloor);

        levels.push_back (shown);
    }

    return levels;
}

juce::Image drawDetectorPlot (const PlotInput& input)
{
    juce::Image image (juce::Image::ARGB, PlotLayout::width, PlotLayout::height, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const auto w = (float) PlotLayout::width;
    const auto h = (float) PlotLayout::viewHeight;
    const auto plotRight = w - 1.0f;

    // displayLevels has to see every point before they are merged, because its fall goes by point
    // and not by pixel.
    const auto entries = reduceToColumns (displayLevels (input.points, input.thresholdDb), input.points,
                                          (size_t) PlotLayout::width * 2);
    const auto n = entries.size();
    // Puts the first entry at x = 1 and the last at plotRight; the divisor of 1 covers zero or one
    // entry.
    const auto step = (plotRight - 1.0f) / (float) (n > 1 ? n - 1 : 1);
    const auto xOf = [step] (size_t i) { return 1.0f + (float) i * step; };
    const auto yOf = [h] (float level) { return levelToY (level, h); };

    g.fillAll (Theme::paper);

    const juce::Rectangle<float> frame (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    g.setColour (Theme::well);
    g.fillRoundedRectangle (frame, 10.0f);

    {
        // Everything in this block is cut to the rounded frame, so shapes may run past the foot to
        // h + 1 or h + 3. The clip ends with the block, and the frame's line is drawn over the
        // edge afterwards.
        juce::Graphics::ScopedSaveState clipped (g);
        juce::Path clip;
        clip.addRoundedRectangle (frame, 10.0f);
        g.reduceClipRegion (clip);

        if (n >= 2)
        {
            juce::Path curve;
            curve.startNewSubPath (xOf (0), yOf (entries[0].level));
            for (size_t i = 1; i < n; ++i)
                curve.lineTo (xOf (i), yOf (entries[i].level));

            auto area = curve;
            area.lineTo (xOf (n - 1), h + 3.0f);
            area.lineTo (xOf (0), h + 3.0f);
            area.closeSubPath();
            g.setGradientFill (juce::ColourGradient (envFillTop(), 0.0f, 46.0f, envFillBase(), 0.0f, h + 1.0f, false));
            g.fillPath (area);

            const auto action = Theme::action;
            // Each stretch between two entries is tinted by the gains at its ends, blending from
            // one to the other, so neighbouring stretches meet in the same shade. reduceToColumns
            // has limited the gains to 0 to 1, which keeps these alphas in range.
            for (size_t i = 0; i + 1 < n; ++i)
            {
                const auto gA = entries[i].gain;
                const auto gB = entries[i + 1].gain;
                if (gA <= 0.001f && gB <= 0.001f)
                    continue;

                const auto xA = xOf (i);
                const auto xB = xOf (i + 1);
                g.setGradientFill (juce::ColourGradient (action.withAlpha (0.1f * gA), xA, 0.0f,
                                                         action.withAlpha (0.1f * gB), xB, 0.0f, false));
                g.fillRect (juce::Rectangle<float> (xA, 40.0f, xB - xA, h - 39.0f));

                juce::Path under;
                under.startNewSubPath (xA, yOf (entries[i].level));
                under.lineTo (xB, yOf (entries[i + 1].level));
                under.lineTo (xB, h + 3.0f);
                under.lineTo (xA, h + 3.0f);
                under.closeSubPath();
                g.setGradientFill (juce::ColourGradient (action.withAlpha (0.62f * gA), xA, 0.0f,
                                                         action.withAlpha (0.62f * gB), xB, 0.0f, false));
                g.fillPath (under);
            }

            // Stroked after the fills so that the curve stays on top of them.
            g.setColour (envelopeColour());
            g.strokePath (curve, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        for (size_t i = 0; i < n; ++i)
        {
            if (! entries[i].hit)
                continue;

            const auto x = xOf (i);
            g.setColour (triggerGlow());
            g.fillRect (juce::Rectangle<float> (x - 2.0f, 40.0f, 4.0f, h - 39.0f));
            g.setColour (triggerColour());
            g.fillRect (juce::Rectangle<float> (x - 0.75f, 40.0f, 1.5f, h - 39.0f));
        }

        // Dropped candidates: a short tick at the foot of the view, each where
        // the onset lies on the time axis below.
        if (! input.bleedSeconds.empty() && n >= 2)
        {
            // The same span as the axis uses below; the two must change together or ticks and
            // labels drift apart. 6400 points at 1/60 s make 3200 entries of 2 points and a span
            // of 3199 * 2 / 60, about 106.6 s.
            const auto perEntry = (double) input.points.size() / (double) n;
            const auto shownSpan = (double) (n - 1) * perEntry * input.secondsPerPoint;
            g.setColour (bleedColour());
            for (const auto seconds : input.bleedSeconds)
            {
                const auto x = 1.0f + (float) (seconds / shownSpan) * (plotRight - 1.0f);
                g.fillRect (juce::Rectangle<float> (x - 0.75f, h - 26.0f, 1.5f, 20.0f));
            }
        }

        // Uses the curve's own mapping, so the two compare directly: -24 dB lies at about y = 303.
        // At -40 dB or lower the line falls on h + 1, outside the clip, and is not seen.
        const auto thresholdY = yOf (decibelsToGain (input.thresholdDb));
        const float dashes[] = { 4.0f, 4.0f };
        g.setColour (thresholdColour());
        g.drawDashedLine (juce::Line<float> (10.0f, thresholdY, plotRight - 9.0f, thresholdY), dashes, 2, 1.0f);

        if (input.caption.isNotEmpty())
        {
            g.setColour (Theme::muted);
            g.setFont (Theme::mono (12.0f, false));
            g.drawText (input.caption, juce::Rectangle<float> (14.0f, 12.0f, w - 28.0f, 18.0f),
                        juce::Justification::centredLeft, true);
        }
    }

    g.setColour (Theme::line);
    g.drawRoundedRectangle (frame, 10.0f, 1.0f);

    // The entries run from the first point's time to the last one's; the axis
    // is labelled on that same span.
    const auto pointsPerEntry = n > 0 ? (double) input.points.size() / (double) n : 1.0;
    // Fewer than two entries have no spacing to measure, so the axis falls back on the file's
    // length, and on 1 s if that is zero too, because drawTimeAxis divides by the span.
    auto span = n >= 2 ? (double) (n - 1) * pointsPerEntry * input.secondsPerPoint : input.durationSeconds;
    if (span <= 0.0)
        span = 1.0;

    drawTimeAxis (g, span, plotRight);
    return image;
}

juce::Result writePng (const juce::Image& image, const juce::File& file)
{
    juce::FileOutputStream stream (file);
    if (stream.failedToOpen())
        return juce::Result::fail (stream.getStatus().getErrorMessage());

    // FileOutputStream opens an existing file at its end, and truncate cuts at the current
    // position. Without the rewind the old bytes would stay in front of the PNG.
    stream.setPosition (0);
    stream.truncate();

    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, stream))
        return juce::Result::fail ("PNG encoding failed");

    // The stream buffers its writes, so a failed write may show only after the flush; the status
    // is read after it for that reason.
    stream.flush();
    if (stream.getStatus().failed())
        return stream.getStatus();

    return juce::Result::ok();
}

} // namespace korvane::render
