// The silence path: a block of exact zeros into an engine at rest costs
// almost nothing.

#include "EngineSupport.h"

using namespace korvane::engine;


// A block of exact zeros into an engine at rest: every recurrence of the
// detector and the gain stage maps its state onto itself for a zero input
// (one step of the same code shows it), the gate is closed with no hit
// possible, and the delay line holds only zeros. Every sample of the block
// would then give the same output and leave the state as it found it, so what
// is left to do is the counting: the clocks, the envelope history and its
// minima, the display's segments and points. No hit event is still gathering its peak: at rest the last one was
// published long ago. Returns false, having changed nothing, when the engine
// is not at rest.
bool KorvaneAudioProcessor::runSilence (float* left, float* right, int numSamples, const BlockValues& block, Route route) noexcept
{
    const auto envelope = triggerEnvelope;
    if (gateState != gateIdle || ! juce::exactlyEqual (gateGain, 0.0f) || envelope >= block.thresholdGain
        || historyLength < 2 || ! juce::exactlyEqual (bypassMix, block.bypassTarget) || pendingHitCount != 0)
        return false;

    const auto detectorBefore = detectorState();
    auto detector = detectorBefore;
    if (lowPassActive)
        detectorStep<true> (0.0f, detector, detectorCoefficients());
    else
        detectorStep<false> (0.0f, detector, detectorCoefficients());
    if (! sameBits (detector, detectorBefore))
        return false;

    const auto stageBefore = gainState();
    auto stage = stageBefore;
    const auto gains = gainConstants (block);
    float out0 = 0.0f, out1 = 0.0f;
    switch (route)
    {
        case Route::mono:       gainStageStep<Route::mono, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::stereo:     gainStageStep<Route::stereo, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::sideOnly:   gainStageStep<Route::sideOnly, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::sideListen: gainStageStep<Route::sideListen, true> (0.0f, 0.0f, 0.0f, gateGain, stage, gains, out0, out1); break;
        case Route::keyListenMono:
        case Route::keyListenStereo: return false; // plays its own delay line, which the check does not cover
    }
    if (! sameBits (stage, stageBefore))
        return false;

    // The block came in as exact +0s, so where the stage rests at +0 the
    // buffer already holds its output.
    if (! allBitsOf (0.0f, &out0, 1))
        std::fill (left, left + numSamples, out0);
    if (right != nullptr && ! allBitsOf (0.0f, &out1, 1))
        std::fill (right, right + numSamples, out1);

    delayIndex = static_cast<int> ((static_cast<int64_t> (delayIndex) + numSamples) % lookaheadSamples);

    // The history takes the resting envelope, and its minima change as the
    // loop would change them: the minimum of a run of one value is that value,
    // so only the old slots before the run need the scan at a wrap.
    // Once a whole ring of it went in, every slot and every minimum already
    // holds it, and only the clocks move.
    if (historyAtRest && ! sameBits (envelope, historyRestingEnvelope))
        historyAtRest = false;
    if (historyAtRest)
    {
        for (int remaining = numSamples; remaining > 0;)
        {
            const auto step = juce::jmin (remaining, historyLength - historyIndex);
            cycleMinimum = juce::jmin (cycleMinimum, envelope);
            historyIndex += step;
            remaining -= step;
            if (historyIndex == historyLength)
            {
                historyIndex = 0;
                cycleMinimum = noMinimum;
            }
        }
        sampleCounter += numSamples;
    }
    else
    {
        auto* history = envelopeHistory.data();
        auto* later = laterMinima.data();
        const auto restingLowest = juce::jmin (noMinimum, envelope);
        int written = 0; // since the last wrap, or the block's start
        for (int remaining = numSamples; remaining > 0;)
        {
            const auto step = juce::jmin (remaining, historyLength - historyIndex);
            std::fill (history + historyIndex, history + historyIndex + step, envelope);
            cycleMinimum = juce::jmin (cycleMinimum, envelope);
            historyIndex += step;
            written += step;
            remaining -= step;
            if (historyIndex == historyLength)
            {
                historyIndex = 0;
                cycleMinimum = noMinimum;
                // A later wrap in this block would write the minima over again.
                if (remaining < historyLength)
                {
                    // Old slots that rested at the same envelope need no scan either.
                    auto from = juce::jmax (0, historyLength - written);
                    if (allBitsOf (envelope, history, from))
                    {
                        from = 0;
                        historyAtRest = true;
                        historyRestingEnvelope = envelope;
                    }
                    std::fill (later + from, later + historyLength, restingLowest);
                    scanLaterMinima (history, later, from);
                }
                written = 0;
            }
        }
        sampleCounter += numSamples;
    }

    retriggerCounter = juce::jmax (0, retriggerCounter - numSamples);

    // The display: the resting level and gain go into every segment and point,
    // which complete on the same samples as in the loop.
    const auto level = displayEnvelope;
    const auto numSegments = static_cast<int> (segmentPeaks.size());
    for (int remaining = numSamples; remaining > 0;)
    {
        const auto step = juce::jmin (remaining, samplesPerSegment - segmentCounter, samplesPerUiPoint - uiSampleCounter);
        segmentPeak = juce::jmax (segmentPeak, level);
        uiLevelPeak = juce::jmax (uiLevelPeak, level);
        uiGainPeak = juce::jmax (uiGainPeak, gateGain);

        segmentCounter += step;
        if (segmentCounter >= samplesPerSegment)
        {
            segmentCounter = 0;
            segmentPeaks[(size_t) segmentWriteIndex] = segmentPeak;
            if (++segmentWriteIndex == numSegments)
                segmentWriteIndex = 0;
            segmentPeak = 0.0f;
        }

        uiSampleCounter += step;
        if (uiSampleCounter >= samplesPerUiPoint)
        {
            publishUiPoint (uiLevelPeak, uiGainPeak, uiHit, segmentWriteIndex);
            uiSampleCounter = 0;
            uiLevelPeak = 0.0f;
            uiGainPeak = 0.0f;
            uiHit = false;
        }
        remaining -= step;
    }

    return true;
}
