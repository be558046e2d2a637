// The gate engine: look-ahead delay, detector, hit rule, gate state machine
// and gain ramp, the display producer and the gain stage. This file prepares
// the engine and runs a block; each stage has a file of its own. Everything
// runs on the audio thread except prepareToPlay; nothing allocates, locks or
// waits once prepareToPlay is done.
//
// The signal path, with the step function of each box (EngineSupport.h):
//
//   input (main, or the key) --+--> look-ahead delay line ---------------> delayed audio --+
//        delayCleanStretch     |                                                            |
//                              +--> detector share --> triggerStep: high-pass,             |
//                                   (mean of two)      [low-pass,] peak envelope            |
//                                                  --> displayStep: display envelope       |
//   envelope --> history and its 30 ms minimum (keepEnvelopeHistory, HistoryWriter)        |
//   per sample: hold-off, hit rule (threshold, rise over the minimum) --> takeHit          |
//       --> scheduleOpening (onset search) --> gate states idle / pending / open           |
//       --> gain ramp (attack, release)                                    gate gain ------+
//   gain stage, gainStageWet + gainStageStep: tail and shelf, depth, target                |
//       (stereo, side, listen), output gain, bypass crossfade  <----------------------------+
//   display segments and points (publishUiPoint); hit events (noteHit, trackHitPeaks)
//
// PlainPath.cpp runs exactly this, one sample at a time (runPlainPath): with
// every fast path off, and in every build without SSE2. The fast paths split
// the same work into passes over a stretch of up to 256 samples, in signal
// order: DetectorPass.cpp (delay line, detector, history: everything that
// depends on the input alone, run ahead), GatePass.cpp (runSamples: the gate
// loop with the display producer, or runGate's runs; scheduleOpening),
// GainStagePass.cpp (crossfade, shelf and output passes), and SilencePath.cpp.
//
// Fast paths (flags in fastPaths, KorvaneAudioProcessor::FastPath). Each is
// held to the plain path bit for bit, alone and with all the others, by
// FastPathEquivalence.EveryFastPathGivesThePlainPathsBits. Gains are the
// fastest time per frame with the path against all the others without it
// (bench/fast-paths.sh, January 2027):
//
// | Path                | Speeds up                  | File                   | Preconditions                              | Gain               |
// |---------------------|----------------------------|------------------------|--------------------------------------------|--------------------|
// | silencePath         | silent tracks              | SilencePath.cpp        | exact zeros in (and in a key in use), a    | silent blocks 94 % |
// |                     |                            |                        | look-ahead of them already in, engine at   | at 512, 85 % at 64 |
// |                     |                            |                        | rest, no key listen                        |                    |
// | pairedDetector      | the detector: both sections| DetectorPass.cpp,      | SSE2, no low-pass in the detector, rates   | 31 % stereo, 33 %  |
// |                     | in one vector              | PairedDetector.h       | from 72 Hz (release coefficient < 1/2)     | mono, 15 % tail    |
// | gatePasses          | the gate over a stretch,   | GatePass.cpp (runGate),| SSE2, bypass crossfade at rest, no key     | 35 % stereo, 28 %  |
// |                     | then the gain stage over it| GainStagePass.cpp      | listen; linear release ramps (descend)     | mono, 23 % tail    |
// | detectorBesideShelf | the next stretch's detector| GateEngine.cpp,        | pairedDetector and gatePasses, a next      | 8 % tail, Side     |
// |                     | in this one's shelf loop   | GainStagePass.cpp      | stretch in the block, a shelf that moves   | Only, 512          |
// | shelfInDetector     | a flat shelf in the        | DetectorPass.cpp       | pairedDetector and gatePasses, the tail    | 17 % stereo and    |
// |                     | detector's spare lanes     | (rideFlatShelf)        | following the gain (shelf amount 0),       | mono, 19 % at 32   |
// |                     |                            |                        | stereo, mono or side                       |                    |
//
// The four-at-a-time scans inside those passes (peakOf, scanLaterMinima, the
// history's running minimum, firstHitCandidate, leadingBetween and
// leadingAbove, descend, the delay line's wild-sample check) have no flag of
// their own: they switch with SSE2 (Simd.h), and the table holds the passes
// that use them to the plain path. Built once without one of them: the
// minima's scan bought 3.4 to 5.2 % on every block case, descend 3.3 % with
// the tail and Side Only at 512. korvane_engine_tests_portable and
// korvane_reference_tests_portable run every golden test and the release's
// hashes over the engine built without SSE2.
//
// To change what the engine does: change the step function and the plain
// path first, then mend each fast path until the equivalence table passes,
// or switch the path off (clear its flag in allFastPaths) until it does.

#include "EngineSupport.h"

using namespace korvane::engine;
#include "PairedDetector.h"
#include "ScopedDenormalsOff.h"

//==============================================================================
void KorvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto sr = static_cast<float> (sampleRate);
    currentSampleRate = sr;
    gateState = gateIdle;
    gateCounter = 0;
    gateGain = 0.0f;

    attackSamples = juce::jmax (1, nearest (0.0005f * sr));
    triggerEnvelope = 0.0f;
    envelopeReleaseCoeff = 1.0f - std::exp (-1.0f / (0.02f * sr));

    samplesPerSegment = juce::jmax (1, nearest (0.004f * sr));
    segmentPeaks.assign (20, 0.0f);
    segmentCounter = 0;
    segmentWriteIndex = 0;
    segmentPeak = 0.0f;
    displayEnvelope = 0.0f;
    displayLowPass = 0.0f;
    displayLowPassCoeff = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * 160.0f / sr);
    samplesPerUiPoint = juce::jmax (1, static_cast<int> (std::nearbyint (sampleRate / 60.0)));
    uiSampleCounter = 0;
    uiLevelPeak = 0.0f;
    uiGainPeak = 0.0f;
    uiHit = false;

    // The coefficients are overwritten by updateDetectorFilter below; any valid
    // frequency gives the second-order layout it writes into.
    for (auto* filter : { &triggerFilter, &displayFilter })
    {
        filter->reset();
        filter->coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, static_cast<float> (0.1 * sampleRate));
        filter->reset();
    }
    for (auto& state : triggerFilterStates)
        state = 0.0f;
    for (auto& state : displayFilterStates)
        state = 0.0f;

    peakWindowSegments = static_cast<int> (segmentPeaks.size());
    retriggerCounter = 0;

    // Events already in the queue stay for their reader; hits still waiting
    // for their peak belong to the old timeline.
    pendingHitHead = 0;
    pendingHitCount = 0;
    hitPeakSamples = juce::jmax (1, nearest (0.005f * sr));

    lookaheadSamples = juce::jmax (1, nearest (0.01f * sr));
    prerollSamples = juce::jmax (0, nearest (0.0005f * sr));

    if (delayBuffer.getNumChannels() != 2 || delayBuffer.getNumSamples() != lookaheadSamples)
        delayBuffer.setSize (2, lookaheadSamples);
    delayBuffer.clear();

    historyLength = juce::jmax (1, lookaheadSamples, nearest (0.03f * sr));
    const auto historySize = static_cast<size_t> (historyLength);
    envelopeHistory.assign (historySize, 0.0f);
    // As if a cycle of silence came before: the 30 ms minimum starts at zero.
    laterMinima.assign (historySize + 1, 0.0f);
    laterMinima.back() = noMinimum;
    cycleMinimum = noMinimum;
    historyAtRest = false;
    delayIndex = 0;
    quietSamples = lookaheadSamples; // the delay line was just cleared
    wildAudioSamples = 0;
    historyIndex = 0;
    sampleCounter = 0;

    setLatencySamples (lookaheadSamples);

    tailGain = 0.0f;
    for (auto& state : shelfStates)
        state = 0.0f;
    shelfAmount = 0.0f;
    crossoverCoeff = 1.0f - std::exp (-juce::MathConstants<float>::twoPi * 160.0f / sr);
    outputGain = gainFromDb (finiteOr (raw.output->load(), 0.0f));
    bypassStep = 1.0f / static_cast<float> (juce::jmax (1, nearest (0.015f * sr)));
    bypassMix = raw.bypass->load() > 0.5f ? 1.0f : 0.0f;

    lastHpf = -1.0f;
    lastRelease = -1.0f;
    derivedFrom = {}; // the sample rate may have changed
    updateDetectorFilter (finiteOr (raw.hpf->load(), 30.0f));
    updateReleaseLengths (finiteOr (raw.release->load(), 20.0f));

    lastLpf = -1.0f;
    lowPassActive = false;
    updateLowPass (finiteOr (raw.lpf->load(), korvane::param::lpfOff));
    lowPassStates[0] = lowPassStates[1] = 0.0f;
    detectionDelay.assign (static_cast<size_t> (lookaheadSamples), 0.0f);
    keyListenActive = false;

    // Hits as notes: the input back to the search window of a hit taken a
    // look-ahead after its onset and placed a stretch later, and no note from
    // the old timeline. No larger, to stay in the first-level cache.
    attackSearch.prepare (sampleRate);
    recentInput.prepare (lookaheadSamples + attackSearch.lookBack() + attackSearch.lookAhead() + hitPeakSamples
                         + 2 * Stretch::length);
    lastPlacedOnset = std::numeric_limits<int64_t>::min();
    noteLengthSamples = juce::jmax (1, nearest (0.02f * sr));
    noteQueueHead = noteQueueCount = 0;
    noteOffHeld = false;
    numTriggerNotes = 0;
    releaseAllNotes = true;
}

void KorvaneAudioProcessor::updateLowPass (float lpfHz)
{
    if (juce::exactlyEqual (lpfHz, lastLpf))
        return;

    lastLpf = lpfHz;

    // At "Off" the section leaves the chain, so the detector is what it was
    // without one; coming back, it starts from rest rather than from an old signal.
    const bool active = lpfHz < korvane::param::lpfOff;
    if (active && ! lowPassActive)
        lowPassStates[0] = lowPassStates[1] = 0.0f;
    lowPassActive = active;
    if (! active)
        return;

    // Second-order Butterworth low-pass by the bilinear transform; kept below
    // Nyquist, where the warped frequency would run off to infinity.
    const auto sqrt2 = juce::MathConstants<float>::sqrt2;
    const auto f = juce::jmin (lpfHz, 0.45f * currentSampleRate);
    const auto c = std::tan (juce::MathConstants<float>::pi * f / currentSampleRate);
    const auto n = 1.0f / (1.0f + sqrt2 * c + c * c);
    auto* k = lowPassCoefficients;
    k[0] = c * c * n;
    k[1] = 2.0f * k[0];
    k[2] = k[0];
    k[3] = 2.0f * n * (c * c - 1.0f);
    k[4] = n * (1.0f - sqrt2 * c + c * c);
}

void KorvaneAudioProcessor::updateDetectorFilter (float hpfHz)
{
    if (juce::exactlyEqual (hpfHz, lastHpf))
        return;

    lastHpf = hpfHz;

    // Second-order Butterworth high-pass by the bilinear transform, written in
    // place so the audio thread never allocates and the filter states survive.
    const auto sqrt2 = juce::MathConstants<float>::sqrt2;
    const auto c = std::tan (juce::MathConstants<float>::pi * hpfHz / currentSampleRate);
    const auto n = 1.0f / (1.0f + sqrt2 * c + c * c);

    for (auto* filter : { &triggerFilter, &displayFilter })
    {
        auto* k = filter->coefficients->getRawCoefficients();
        k[0] = n;
        k[1] = -2.0f * n;
        k[2] = n;
        k[3] = 2.0f * n * (c * c - 1.0f);
        k[4] = n * (1.0f - sqrt2 * c + c * c);
    }

    // About 4.8 periods of the cutoff, in 4 ms segments, between 8 and 80 ms.
    const auto periods = 4800.0f / juce::jmax (hpfHz, 1.0f);
    const auto window = periods < 8.0f ? 2 : static_cast<int> (std::ceil (0.25f * juce::jmin (periods, 80.0f)));
    peakWindowSegments = juce::jmin (window, static_cast<int> (segmentPeaks.size()));
}

void KorvaneAudioProcessor::updateReleaseLengths (float releaseMs)
{
    if (juce::exactlyEqual (releaseMs, lastRelease))
        return;

    lastRelease = releaseMs;
    // 3 ms more than the knob says, so a release of 0 still closes without a click.
    releaseSamples = juce::jmax (1, nearest ((releaseMs + 3.0f) * 0.001f * currentSampleRate));
    tailReleaseSamples = juce::jmax (1, nearest (((releaseMs + 3.0f) + 150.0f) * 0.001f * currentSampleRate));
}

//==============================================================================
void KorvaneAudioProcessor::processCore (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    const korvane::ScopedDenormalsOff noDenormals;

    // The block's MIDI in is read, and the buffer then carries what goes out.
    const auto blockStart = sampleCounter;
    const auto numSamples = buffer.getNumSamples();
    const bool notesIn = isSecondChoice (raw.trigger->load());
    readTriggerNotes (midi, numSamples, blockStart);
    midi.clear();

    processAudio (buffer, bypassed, notesIn ? NoteHits { triggerNoteOffsets.data(), numTriggerNotes } : NoteHits {});

    serveHitNotes (midi, blockStart, blockStart + numSamples);
}

void KorvaneAudioProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool bypassed, NoteHits notes)
{
    const auto numSamples = buffer.getNumSamples();
    auto numChannels = buffer.getNumChannels();

    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), numChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    // The key bus's channels follow the main input's. A host that hands over
    // fewer channels than the layout names has given no key.
    DetectorSource key;
    const auto keyChannels = getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0;
    if (keyChannels > 0)
    {
        const auto firstKey = getChannelCountOfBus (true, 0);
        if (firstKey > 0 && numChannels >= firstKey + keyChannels)
        {
            key.key0 = buffer.getReadPointer (firstKey);
            key.key1 = keyChannels > 1 ? buffer.getReadPointer (firstKey + 1) : nullptr;
        }
        numChannels = juce::jmin (numChannels, firstKey);
    }

    // Without a key the detector falls back to the main input, and says so.
    const bool wantsKey = isSecondChoice (raw.key->load());
    keyMissing.store (wantsKey && key.key0 == nullptr, std::memory_order_relaxed);
    if (! wantsKey)
        key = {};

    if (numChannels == 0 || delayBuffer.getNumSamples() == 0 || envelopeHistory.empty() || segmentPeaks.empty())
        return;

    const bool stereo = numChannels >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // The values behind a pow or a rounding are worked out again only when
    // their parameter moved: at small blocks they would cost more than the audio.
    auto& block = blockValues;
    if (const auto threshold = finiteOr (raw.threshold->load(), -24.0f); ! juce::exactlyEqual (threshold, derivedFrom.threshold))
    {
        derivedFrom.threshold = threshold;
        block.thresholdGain = gainFromDb (threshold);
        block.floorGain = gainFromDb (juce::jmax (threshold - 20.0f, -72.0f));
    }
    if (const auto open = finiteOr (raw.open->load(), 80.0f); ! juce::exactlyEqual (open, derivedFrom.open))
    {
        derivedFrom.open = open;
        block.openSamples = juce::jmax (1, nearest (open * 0.001f * currentSampleRate));
    }
    if (const auto retrigger = finiteOr (raw.retrigger->load(), 70.0f); ! juce::exactlyEqual (retrigger, derivedFrom.retrigger))
    {
        derivedFrom.retrigger = retrigger;
        block.retriggerSamples = juce::jmax (0, nearest (retrigger * 0.001f * currentSampleRate));
    }
    if (const auto sensitivity = finiteOr (raw.sensitivity->load(), 50.0f); ! juce::exactlyEqual (sensitivity, derivedFrom.sensitivity))
    {
        derivedFrom.sensitivity = sensitivity;
        block.riseGain = std::pow (10.0f, -0.05f * riseDbFor (sensitivity));
    }
    updateDetectorFilter (finiteOr (raw.hpf->load(), 30.0f));
    updateReleaseLengths (finiteOr (raw.release->load(), 20.0f));
    block.depthFloor = 1.0f - 0.01f * finiteOr (raw.depth->load(), 100.0f);
    if (const auto output = finiteOr (raw.output->load(), 0.0f); ! juce::exactlyEqual (output, derivedFrom.output))
    {
        derivedFrom.output = output;
        block.outputTarget = gainFromDb (output);
    }
    block.outputStep = 0.0f;
    const bool tailOn = raw.tail->load() > 0.5f;
    block.bypassTarget = bypassed ? 1.0f : (raw.bypass->load() > 0.5f ? 1.0f : 0.0f);
    const bool sideOnly = stereo && isSecondChoice (raw.target->load());
    const bool listenOn = sideOnly && raw.listen->load() > 0.5f;
    updateLowPass (finiteOr (raw.lpf->load(), korvane::param::lpfOff));

    // Key listen starts from silence rather than from what its look-ahead held
    // when it was last on.
    const bool keyListenOn = raw.keylisten->load() > 0.5f;
    if (keyListenOn && ! keyListenActive)
        std::fill (detectionDelay.begin(), detectionDelay.end(), 0.0f);
    keyListenActive = keyListenOn;

    block.attackStep = 1.0f / static_cast<float> (attackSamples);
    block.releaseStep = 1.0f / static_cast<float> (releaseSamples);
    block.tailReleaseStep = 1.0f / static_cast<float> (tailOn ? tailReleaseSamples : releaseSamples);

    if (numSamples > 0)
        block.outputStep = (block.outputTarget - outputGain) / static_cast<float> (numSamples);

    const auto route = keyListenOn ? (stereo ? Route::keyListenStereo : Route::keyListenMono)
                     : ! stereo    ? Route::mono
                     : ! sideOnly  ? Route::stereo
                     : ! listenOn  ? Route::sideOnly
                                   : Route::sideListen;

    // LEARN counts the audio it hears, silent or not.
    learningBlock = learnTap->beginBlock();
    if (learningBlock)
    {
        // A stroke must be taken this soon after its climb starts for the gate to be open at it.
        learnTap->setReach (lookaheadSamples - attackSamples - prerollSamples);
        learnTap->addHeard (numSamples);
    }

    // A silent track costs almost nothing once the engine has come to rest.
    // The delay line holds nothing but zeros once a look-ahead's worth of them
    // went in. The detector must hear exact zeros too, so a key in use must be
    // silent; key listen plays its own delay line and always takes the loop.
    if (isDigitalSilence (left, numSamples) && (right == nullptr || isDigitalSilence (right, numSamples)))
    {
        const bool delayLineSilent = quietSamples >= lookaheadSamples;
        quietSamples = numSamples >= lookaheadSamples - quietSamples ? lookaheadSamples : quietSamples + numSamples;
        const bool detectorSilent = ! keyListenOn
                                    && (key.key0 == nullptr
                                        || (isDigitalSilence (key.key0, numSamples)
                                            && (key.key1 == nullptr || isDigitalSilence (key.key1, numSamples))));
        if (delayLineSilent && detectorSilent && numSamples > 0 && uses (silencePath) && notes.count == 0
            && runSilence (left, right, numSamples, block, route))
        {
            ++silentBlocks;
            wildAudioSamples = juce::jmax (0, wildAudioSamples - numSamples);
            outputGain = block.outputTarget;
            return;
        }
    }
    else
    {
        quietSamples = 0;
    }

    // The loop below writes the envelope history.
    historyAtRest = false;

    // The look-ahead delay, the detector sections, the trigger envelope with
    // its history and running minimum, and the display envelope depend on
    // nothing but the input, so they run ahead over a stretch into stack
    // scratch; the main loop then makes no per-sample call and keeps its state
    // in registers. Every value is the same as in one interleaved loop. The
    // history written ahead must not reach the look-ahead's worth of slots
    // that an onset search reads back from a hit, which bounds the stretch
    // at very low rates.
    const auto stretch = juce::jmin (Stretch::length, historyLength - lookaheadSamples + 1);

    // With no fast path past the silence path, or none built, the plain path
    // runs the block; it alone opens the gate on notes, and feeds LEARN.
    if (! KORVANE_SSE2 || (fastPaths & ~unsigned (silencePath)) == 0 || notes.offsets != nullptr || learningBlock)
    {
        switch (route)
        {
            case Route::mono:            runPlainPath<Route::mono> (left, right, key, numSamples, block, stretch, notes); break;
            case Route::stereo:          runPlainPath<Route::stereo> (left, right, key, numSamples, block, stretch, notes); break;
            case Route::sideOnly:        runPlainPath<Route::sideOnly> (left, right, key, numSamples, block, stretch, notes); break;
            case Route::sideListen:      runPlainPath<Route::sideListen> (left, right, key, numSamples, block, stretch, notes); break;
            case Route::keyListenMono:   runPlainPath<Route::keyListenMono> (left, right, key, numSamples, block, stretch, notes); break;
            case Route::keyListenStereo: runPlainPath<Route::keyListenStereo> (left, right, key, numSamples, block, stretch, notes); break;
        }
        outputGain = block.outputTarget;
        return;
    }

    Stretch scratches[2];
    const auto blockStart = sampleCounter;

    // While the gain pass shelves a stretch, the next stretch's detector can
    // run alongside it when the detector runs in pairs. It writes the envelope
    // history only when it finishes, after this stretch's onset searches, as
    // it would have running on its own, and in a pass of its own: the loop it
    // shares is busy enough to feel those stores.
   #if KORVANE_SSE2
    const bool detectAhead = uses (detectorBesideShelf) && uses (gatePasses) && pairsServe() && ! keyListenOn;
    AheadDetector ahead;
    DetectorState aheadState;
   #endif
    bool detected = false;

    for (int start = 0, index = 0; start < numSamples; start += stretch, ++index)
    {
        auto& scratch = scratches[index & 1];
        const auto n = juce::jmin (stretch, numSamples - start);
        auto* l = left + start;
        auto* r = stereo ? right + start : nullptr;

        // The detector's chain is chosen once per stretch, never per sample.
        const auto keyAt = [&key] (int from) noexcept
        {
            return key.key0 == nullptr ? DetectorSource {}
                                       : DetectorSource { key.key0 + from, key.key1 != nullptr ? key.key1 + from : nullptr };
        };

        // With the crossfade at rest bypassMix cannot move during the stretch.
        const bool settled = juce::exactlyEqual (bypassMix, block.bypassTarget);
        const auto firstStamp = blockStart + start;
        keepRecentInput (l, r, n, firstStamp);

        if (! detected)
        {
           #if KORVANE_SSE2
            const bool flat = uses (shelfInDetector) && uses (gatePasses) && settled
                              && juce::exactlyEqual (block.tailReleaseStep, block.releaseStep)
                              && juce::exactlyEqual (tailGain, gateGain);
            using FlatShelf = Stretch::FlatShelf;
            scratch.flatShelf = ! flat                    ? FlatShelf::none
                              : route == Route::stereo    ? FlatShelf::channels
                              : route == Route::mono      ? FlatShelf::mono
                              : route == Route::sideOnly || route == Route::sideListen ? FlatShelf::side
                                                          : FlatShelf::none;
           #endif

            const auto stretchKey = keyAt (start);
            if (lowPassActive)
                keyListenOn ? runLookaheadAndFilters<true, true> (l, r, stretchKey, n, scratch)
                            : runLookaheadAndFilters<true, false> (l, r, stretchKey, n, scratch);
            else
                keyListenOn ? runLookaheadAndFilters<false, true> (l, r, stretchKey, n, scratch)
                            : runLookaheadAndFilters<false, false> (l, r, stretchKey, n, scratch);
        }
        detected = false;

       #if KORVANE_SSE2
        // A shelf that rode in this stretch's own detector leaves nothing to ride along.
        const auto next = start + stretch;
        if (detectAhead && settled && scratch.flatShelf == Stretch::FlatShelf::none && next < numSamples)
        {
            startAhead (left + next, stereo ? right + next : nullptr, keyAt (next), juce::jmin (stretch, numSamples - next),
                        scratches[(index + 1) & 1], ahead, aheadState);
            detectorAlongside = &ahead;
        }
       #endif

        switch (route)
        {
            case Route::mono:       settled ? runSamples<Route::mono, true> (l, r, n, block, scratch)
                                            : runSamples<Route::mono, false> (l, r, n, block, scratch); break;
            case Route::stereo:     settled ? runSamples<Route::stereo, true> (l, r, n, block, scratch)
                                            : runSamples<Route::stereo, false> (l, r, n, block, scratch); break;
            case Route::sideOnly:   settled ? runSamples<Route::sideOnly, true> (l, r, n, block, scratch)
                                            : runSamples<Route::sideOnly, false> (l, r, n, block, scratch); break;
            case Route::sideListen: settled ? runSamples<Route::sideListen, true> (l, r, n, block, scratch)
                                            : runSamples<Route::sideListen, false> (l, r, n, block, scratch); break;
            case Route::keyListenMono:
                settled ? runSamples<Route::keyListenMono, true> (l, r, n, block, scratch)
                        : runSamples<Route::keyListenMono, false> (l, r, n, block, scratch); break;
            case Route::keyListenStereo:
                settled ? runSamples<Route::keyListenStereo, true> (l, r, n, block, scratch)
                        : runSamples<Route::keyListenStereo, false> (l, r, n, block, scratch); break;
        }

       #if KORVANE_SSE2
        if (detectorAlongside != nullptr)
        {
            finishAhead (ahead, aheadState);
            detectorAlongside = nullptr;
            detected = true;
        }
       #endif

        if (pendingHitCount > 0)
        {
            if (placingHits)
                placeAndVoiceHits (firstStamp + n);
            trackHitPeaks (scratch, n);
        }

        if (wildAudioSamples > 0)
        {
            containWildAudio (l, r, n);
            wildAudioSamples = juce::jmax (0, wildAudioSamples - n);
        }
    }

    outputGain = block.outputTarget;
}
