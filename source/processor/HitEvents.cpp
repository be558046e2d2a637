// The producer side of the hit events: each hit the engine takes becomes one
// event with its onset, its detector level and the input's peak over the
// first 5 ms from the onset. That peak lies partly after the hit, so the
// event waits until those samples come out of the look-ahead delay (where the
// input is already cleaned of non-finite values) and is published then.
// Audio thread only, except finishPendingHits.

#include "PluginProcessor.h"

#include <limits>

void KorvaneAudioProcessor::noteHit (int64_t onsetSample, int64_t takenAt, float detectorLevel, bool fromNote) noexcept
{
    if (pendingHitCount == maxPendingHits)
    {
        hitEvents.push (pendingHits[static_cast<size_t> (pendingHitHead)].event);
        pendingHitHead = (pendingHitHead + 1) % maxPendingHits;
        --pendingHitCount;
    }

    const auto slot = (pendingHitHead + pendingHitCount) % maxPendingHits;
    // A detected hit waits to be placed on its attack when hits are placed; a
    // note's onset is its own sample, and its note goes out as it came in.
    const bool searched = placingHits && ! fromNote;
    // Live there is no look-ahead to place the note on the attack: it goes
    // out now, on the sample that took the hit, as loud as the attack has
    // been so far (the input is kept up to this stretch's end).
    const bool noteAtTake = liveGate && voicingHits && ! fromNote;
    pendingHits[static_cast<size_t> (slot)] = PendingHit { HitEvent { onsetSample, detectorLevel, 0.0f }, takenAt, searched,
                                                           ! searched, ! searched, noteAtTake };
    ++pendingHitCount;
    if (noteAtTake)
        voiceHit (takenAt, recentInput.peak (onsetSample, static_cast<int> (takenAt + 1 - onsetSample)));
}

void KorvaneAudioProcessor::trackHitPeaks (const Stretch& scratch, int numSamples) noexcept
{
    // The stretch's delayed samples are the input from lookaheadSamples earlier.
    const auto first = scratch.firstStamp - lookaheadSamples;
    const auto end = first + numSamples;

    for (int k = 0; k < pendingHitCount; ++k)
    {
        auto& hit = pendingHits[static_cast<size_t> ((pendingHitHead + k) % maxPendingHits)];
        if (hit.searched)
            continue; // measured on the input it was placed on
        auto& event = hit.event;
        const auto windowEnd = event.onsetSample + hitPeakSamples;
        const auto from = static_cast<int> (juce::jmax (event.onsetSample, first) - first);
        const auto to = static_cast<int> (juce::jmin (windowEnd, end) - first);

        auto peak = event.peak;
        for (int i = from; i < to; ++i)
            peak = juce::jmax (peak, std::abs (scratch.delayed0[i]), std::abs (scratch.delayed1[i]));
        event.peak = peak;
    }

    // Onsets come in order and every window is as long, so they end in order.
    while (pendingHitCount > 0)
    {
        const auto& oldest = pendingHits[static_cast<size_t> (pendingHitHead)];
        if (oldest.searched ? ! oldest.voiced : oldest.event.onsetSample + hitPeakSamples > end)
            break;

        hitEvents.push (oldest.event);
        pendingHitHead = (pendingHitHead + 1) % maxPendingHits;
        --pendingHitCount;
    }
}

void KorvaneAudioProcessor::finishPendingHits() noexcept
{
    // What follows the last block is silence: the hits still waiting to be
    // placed and measured are, on what the input holds.
    if (placingHits)
        placeAndVoiceHits (std::numeric_limits<int64_t>::max());

    for (; pendingHitCount > 0; --pendingHitCount)
    {
        hitEvents.push (pendingHits[static_cast<size_t> (pendingHitHead)].event);
        pendingHitHead = (pendingHitHead + 1) % maxPendingHits;
    }
}
