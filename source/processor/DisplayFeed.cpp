// The producer side of the display feed: one point per display interval into
// the single-producer single-consumer FIFO that the editor drains with
// pullUiPoints. Runs on the audio thread and never waits: a full FIFO drops
// the point.

#include "PluginProcessor.h"

void KorvaneAudioProcessor::publishUiPoint (float levelPeak, float gainPeak, bool hit, int segmentWrite) noexcept
{
    // The level looks back over the latest completed segments as well, so a
    // low cutoff, whose ripple is slower than one point, still draws smoothly.
    const auto* segments = segmentPeaks.data();
    const auto numSegments = static_cast<int> (segmentPeaks.size());
    auto level = levelPeak;
    for (int back = 1; back <= peakWindowSegments; ++back)
    {
        const auto slot = segmentWrite - back;
        level = juce::jmax (level, segments[slot < 0 ? slot + numSegments : slot]);
    }

    // AbstractFifo keeps one slot free, so at most 255 points wait; the record
    // is written before finishedWrite publishes it.
    int start1, size1, start2, size2;
    uiFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 > 0)
    {
        uiPoints[static_cast<size_t> (start1)] = UiPoint { level, gainPeak, hit };
        uiFifo.finishedWrite (1);
    }
}
