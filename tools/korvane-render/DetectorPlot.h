#pragma once

#include "processor/PluginProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace korvane::render
{

/** Geometry of the picture: the detector display stretched over the whole
    file at the top, the time axis below it. */
struct PlotLayout
{
    static constexpr int width = 1600;
    static constexpr int viewHeight = 400; // the display, at (0, 0)
    static constexpr int axisHeight = 36;
    static constexpr int height = viewHeight + axisHeight;
};

/** The display's level-to-height mapping: 40 dB from the view's bottom edge
    (y = h + 1) up to 0 dBFS at y = 46, the upper part given more room. */
float levelToY (float level, float viewHeight);

/** The level history the editor would draw for these points: it rises at once,
    falls by 45 % of the remaining dB distance per point, and a point with a hit
    never lies below the threshold line. */
std::vector<float> displayLevels (const std::vector<KorvaneAudioProcessor::UiPoint>& points, float thresholdDb);

struct PlotInput
{
    std::vector<KorvaneAudioProcessor::UiPoint> points; // in the order the processor published them
    double secondsPerPoint = 1.0 / 60.0;
    double durationSeconds = 0.0;
    float thresholdDb = -24.0f;
    juce::String caption; // drawn top left, above the 0 dBFS line
    std::vector<double> bleedSeconds; // kit mode: onsets dropped as another drum's bleed, ticked at the foot
};

/** Draws the run as the editor's detector display shows it, over the file's
    whole length instead of the last 2.5 s. */
juce::Image drawDetectorPlot (const PlotInput& input);

/** Writes the image as PNG into file, which must exist and be empty or disposable. */
juce::Result writePng (const juce::Image& image, const juce::File& file);

} // namespace korvane::render
