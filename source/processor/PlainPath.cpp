// The plain path: the whole engine one sample at a time, in the order the
// signal flows, with the same step functions that the fast paths run. Every
// fast path is held to it bit for bit, and a build without SSE2 runs it. The
// samples go in the engine's stretches only for what happens once a stretch:
// the hit events' peaks and the output's guard against wild samples.

#include "EngineSupport.h"

using namespace korvane::engine;

template <KorvaneAudioProcessor::Route route>
void KorvaneAudioProcessor::runPlainPath (float* left, float* right, DetectorSource key, int numSamples,
                                          const BlockValues& block, int stretch, NoteHits notes) noexcept
{
    constexpr bool stereo = route != Route::mono && route != Route::keyListenMono;
    constexpr bool keyListen = route == Route::keyListenMono || route == Route::keyListenStereo;

    const auto coefficients = detectorCoefficients();
    const auto gains = gainConstants (block);
    auto* ring0 = delayBuffer.getWritePointer (0);
    auto* ring1 = delayBuffer.getWritePointer (1);
    auto* segments = segmentPeaks.data();
    const auto numSegments = static_cast<int> (segmentPeaks.size());
    auto* history = envelopeHistory.data();
    auto* later = laterMinima.data();
    auto* detectionRing = detectionDelay.data();
    Stretch scratch; // the stretch's delayed samples, for the hit events' peaks
    int nextNote = 0;
    const bool learning = learningBlock;
    const bool liveRuns = block.liveTarget > 0.0f || liveMix > 0.0f;
    auto mix = liveMix;

    for (int start = 0; start < numSamples; start += stretch)
    {
        const auto n = juce::jmin (stretch, numSamples - start);
        auto detector = detectorState();
        auto stage = gainState();
        auto gate = gateRun();
        auto display = displayRun();
        // The rest of the state in locals too, which the output stores
        // through float pointers would otherwise keep in memory.
        auto delayPos = delayIndex;
        auto historyPos = historyIndex;
        auto cycleLowest = cycleMinimum;
        auto stamp = sampleCounter;
        scratch.firstStamp = stamp;
        bool wild = false;
        keepRecentInput (left + start, stereo ? right + start : nullptr, n, stamp);

        for (int i = start; i < start + n; ++i)
        {
            const auto x0 = left[i];
            const auto x1 = stereo ? right[i] : x0;

            // The look-ahead delay line takes the input with non-finite
            // samples as zeros and gives it back a look-ahead later.
            const auto slot = delayPos;
            const auto d0 = ring0[slot];
            const auto d1 = ring1[slot];
            const auto clean0 = finiteOrZero (x0);
            const auto clean1 = finiteOrZero (x1);
            ring0[slot] = clean0;
            ring1[slot] = clean1;
            if (++delayPos == lookaheadSamples)
                delayPos = 0;
            wild = wild || std::abs (x0) > wildLevel || std::abs (x1) > wildLevel; // a NaN is not wild

            // The detector hears the key, or the input, wild samples as silence.
            const auto share = key.key0 == nullptr ? (stereo ? 0.5f * (detectableOrZero (x0) + detectableOrZero (x1))
                                                              : detectableOrZero (x0))
                             : key.key1 == nullptr ? detectableOrZero (key.key0[i])
                                                   : 0.5f * (detectableOrZero (key.key0[i]) + detectableOrZero (key.key1[i]));
            const auto detection = lowPassActive ? detectorStep<true> (share, detector, coefficients)
                                                 : detectorStep<false> (share, detector, coefficients);

            // Key listen plays the detection signal through a look-ahead of its own.
            auto delayedDetection = 0.0f;
            if constexpr (keyListen)
            {
                delayedDetection = detectionRing[slot];
                detectionRing[slot] = detection;
            }

            // The envelope's history, and its minimum over the last 30 ms.
            const auto envelope = detector.envelope;
            const auto historySlot = historyPos;
            history[historySlot] = envelope;
            cycleLowest = juce::jmin (cycleLowest, envelope);
            const auto lowest = juce::jmin (cycleLowest, later[historySlot + 1]);
            if (++historyPos == historyLength)
            {
                historyPos = 0;
                cycleLowest = noMinimum;
                scanLaterMinima (history, later, historyLength);
            }

            if (learning)
                learnTap->step (envelope, lowest, stamp);

            // The display's segment peaks.
            const auto shown = detector.displayEnvelope;
            display.segmentMax = juce::jmax (display.segmentMax, shown);
            display.levelPeak = juce::jmax (display.levelPeak, shown);
            if (++display.segmentCount >= samplesPerSegment)
            {
                display.segmentCount = 0;
                segments[display.segmentWrite] = display.segmentMax;
                if (++display.segmentWrite == numSegments)
                    display.segmentWrite = 0;
                display.segmentMax = 0.0f;
            }

            // The gate and its gain.
            // In "MIDI" mode a trigger note opens the gate, where the rule would.
            bool hitHere;
            if (notes.offsets == nullptr)
            {
                hitHere = hitRule (envelope, lowest, block);
            }
            else
            {
                hitHere = nextNote < notes.count && notes.offsets[nextNote] == i;
                while (nextNote < notes.count && notes.offsets[nextNote] <= i)
                    ++nextNote;
            }
            stepGate (gate, hitHere, envelope, historySlot, stamp, block, notes.offsets != nullptr);
            display.gainPeak = juce::jmax (display.gainPeak, gate.gain);

            // What the gain stage gates: the delayed input, or "live" the
            // input itself, faded from one to the other across a switch.
            auto in0 = d0, in1 = d1;
            if (liveRuns)
            {
                mix = mix < block.liveTarget ? juce::jmin (block.liveTarget, mix + gains.bypassStep)
                                             : juce::jmax (block.liveTarget, mix - gains.bypassStep);
                if (mix >= 1.0f)
                {
                    in0 = clean0;
                    in1 = clean1;
                    if constexpr (keyListen)
                        delayedDetection = detection;
                }
                else
                {
                    in0 = d0 + mix * (clean0 - d0);
                    in1 = d1 + mix * (clean1 - d1);
                    if constexpr (keyListen)
                        delayedDetection += mix * (detection - delayedDetection);
                }
            }

            // The gain stage.
            float out0, out1;
            gainStageStep<route, false> (in0, in1, delayedDetection, gate.gain, stage, gains, out0, out1);
            left[i] = out0;
            if constexpr (stereo)
                right[i] = out1;

            scratch.delayed0[i - start] = d0;
            scratch.delayed1[i - start] = d1;
            ++stamp;

            // A display point is due.
            if (++display.pointCount >= samplesPerUiPoint)
            {
                publishUiPoint (display.levelPeak, display.gainPeak, gate.hit, display.segmentWrite);
                display.pointCount = 0;
                display.levelPeak = 0.0f;
                display.gainPeak = 0.0f;
                gate.hit = false;
            }
        }

        liveMix = mix;
        delayIndex = delayPos;
        historyIndex = historyPos;
        cycleMinimum = cycleLowest;
        sampleCounter = stamp;
        setDetectorState (detector);
        setGainState (stage);
        setGateRun (gate);
        setDisplayRun (display);

        // Wild samples come out of the delay line within the look-ahead.
        if (wild)
            wildAudioSamples = juce::jmax (wildAudioSamples, n + lookaheadSamples + Stretch::length);

        if (pendingHitCount > 0)
        {
            if (placingHits)
                placeAndVoiceHits (stamp);
            trackHitPeaks (scratch, n);
        }

        if (wildAudioSamples > 0)
        {
            containWildAudio (left + start, stereo ? right + start : nullptr, n);
            wildAudioSamples = juce::jmax (0, wildAudioSamples - n);
        }
    }
}

#define KORVANE_PLAIN_PATH(route) \
    template void KorvaneAudioProcessor::runPlainPath<KorvaneAudioProcessor::Route::route> (float*, float*, DetectorSource, int, const BlockValues&, int, NoteHits) noexcept;
KORVANE_PLAIN_PATH (mono)
KORVANE_PLAIN_PATH (stereo)
KORVANE_PLAIN_PATH (sideOnly)
KORVANE_PLAIN_PATH (sideListen)
KORVANE_PLAIN_PATH (keyListenMono)
KORVANE_PLAIN_PATH (keyListenStereo)
#undef KORVANE_PLAIN_PATH
