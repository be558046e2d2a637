// Hits as notes, and notes as hits.
//
// Notes out ("MIDI Out" on): each detected hit is placed on the start of its
// attack (AttackSearch, over the input that the engine keeps while it places
// hits), and its note-on goes out on the output sample where that onset
// leaves the look-ahead delay, so a host that compensates the latency puts it
// on the hit. Its velocity is the input's peak over the 5 ms from the onset;
// its note-off comes 20 ms later, or with the next hit's note-on.
//
// Notes in ("Trigger" on "MIDI"): each note-on of the trigger note opens the
// gate as a hit on its own sample (the plain path, runPlainPath), and with
// "MIDI Out" on the trigger note's notes pass through, a look-ahead later, so
// they stay on time with the audio.
//
// Notes wait in a queue by stamp (the output's timeline: a stamp's output
// sample is the input sample one look-ahead earlier, or the same sample in
// "live") until their block. Live, a detected hit's note goes out on the
// sample that took the hit (noteHit), not on its attack.
// Audio thread only; nothing here allocates.

#include "EngineSupport.h"
#include "MidiNotes.h"

using namespace korvane::engine;

namespace
{
constexpr juce::uint8 noteOnStatus = 0x90, noteOffStatus = 0x80;
constexpr juce::uint8 drumChannel = 9; // MIDI channel 10, General MIDI's drums
} // namespace

void KorvaneAudioProcessor::readTriggerNotes (const juce::MidiBuffer& midi, int numSamples, int64_t blockStart) noexcept
{
    const bool notesIn = isSecondChoice (raw.trigger->load());
    const bool out = raw.midi->load() > 0.5f;
    const auto note = juce::jlimit (0, 127, nearest (finiteOr (raw.note->load(), korvane::param::note.defaultValue)));

    notesOut = out;
    voicingHits = out && ! notesIn;
    placingHits = voicingHits || hitPlacementWanted.load (std::memory_order_relaxed);
    triggerNote = note;
    numTriggerNotes = 0;

    if (! notesIn)
        return;

    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes < 3 || data[1] != note)
            continue;

        const auto type = data[0] & 0xf0;
        const bool on = type == noteOnStatus && data[2] > 0;
        const bool off = type == noteOffStatus || (type == noteOnStatus && data[2] == 0);
        if (! on && ! off)
            continue;

        const auto offset = juce::jlimit (0, juce::jmax (0, numSamples - 1), metadata.samplePosition);
        if (on && numTriggerNotes < maxTriggerNotes)
            triggerNoteOffsets[static_cast<size_t> (numTriggerNotes++)] = offset;
        if (out)
            queueNote (blockStart + offset + outputDelay(), data[0], data[1], data[2]);
    }

    // A buffer is in time order, but nothing makes a host keep to it.
    std::sort (triggerNoteOffsets.begin(), triggerNoteOffsets.begin() + numTriggerNotes);
}

void KorvaneAudioProcessor::queueNote (int64_t stamp, juce::uint8 status, juce::uint8 note, juce::uint8 velocity) noexcept
{
    if (noteQueueCount == noteQueueSize)
    {
        droppedNotes.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    // Later than the last queued note: a host's out-of-order events keep their order.
    if (noteQueueCount > 0)
        stamp = juce::jmax (stamp, noteQueue[static_cast<size_t> ((noteQueueHead + noteQueueCount - 1) % noteQueueSize)].stamp);
    noteQueue[static_cast<size_t> ((noteQueueHead + noteQueueCount) % noteQueueSize)] = { stamp, status, note, velocity };
    ++noteQueueCount;
}

void KorvaneAudioProcessor::placeAndVoiceHits (int64_t upTo) noexcept
{
    for (int k = 0; k < pendingHitCount; ++k)
    {
        auto& hit = pendingHits[static_cast<size_t> ((pendingHitHead + k) % maxPendingHits)];
        if (! hit.searched)
            continue;

        if (! hit.placed)
        {
            // The search has what it reads once the input reaches the later of
            // the hit and the search's reach past the onset; a note on an
            // onset a look-ahead before that still goes out on time at any
            // block size. A hit whose attack lies farther back keeps it as
            // near as its note can be.
            const auto decided = juce::jmax (hit.takenAt, attackSearch.readsUpTo (hit.event.onsetSample, hit.takenAt));
            if (decided > upTo)
                break; // later hits are later still
            const auto attack = attackSearch.find (recentInput, hit.event.onsetSample, hit.takenAt, lastPlacedOnset + 1);
            hit.event.onsetSample = juce::jmax (attack, decided - lookaheadSamples);
            hit.placed = true;
            lastPlacedOnset = hit.event.onsetSample;
        }

        // The note goes out with the onset's output sample; its peak window
        // is in by then, as the look-ahead is longer than the window.
        const auto noteAt = hit.event.onsetSample + lookaheadSamples;
        if (! hit.voiced && noteAt < upTo)
        {
            hit.voiced = true;
            hit.event.peak = recentInput.peak (hit.event.onsetSample, hitPeakSamples);
            if (voicingHits && ! hit.noteAtTake)
                voiceHit (noteAt, hit.event.peak);
        }
    }
}

void KorvaneAudioProcessor::voiceHit (int64_t noteAt, float peak) noexcept
{
    const auto velocity = korvane::midi::velocityFor (peak);
    if (noteOffHeld)
    {
        queueNote (juce::jmin (heldNoteOff.stamp, noteAt), heldNoteOff.status, heldNoteOff.note, 0);
        noteOffHeld = false;
    }
    queueNote (noteAt, noteOnStatus | drumChannel, static_cast<juce::uint8> (triggerNote), static_cast<juce::uint8> (velocity));
    heldNoteOff = { noteAt + noteLengthSamples, static_cast<juce::uint8> (noteOffStatus | drumChannel),
                    static_cast<juce::uint8> (triggerNote), 0 };
    noteOffHeld = true;
}

bool KorvaneAudioProcessor::sendNote (juce::MidiBuffer& midi, int offset, juce::uint8 status, juce::uint8 note,
                                      juce::uint8 velocity) noexcept
{
    const auto channel = static_cast<size_t> (status & 0x0f);
    const bool on = (status & 0xf0) == noteOnStatus && velocity > 0;
    auto& isSounding = sounding[channel][note & 0x7f];
    if (on == isSounding && ! on)
        return false; // nothing to end

    if (on != isSounding)
        numSounding += on ? 1 : -1;
    isSounding = on;

    const juce::uint8 bytes[] { status, note, velocity };
    midi.addEvent (bytes, 3, offset);
    return true;
}

void KorvaneAudioProcessor::silenceSoundingNotes (juce::MidiBuffer& midi) noexcept
{
    for (size_t channel = 0; channel < sounding.size() && numSounding > 0; ++channel)
        for (int note = 0; note < 128; ++note)
            if (sounding[channel][static_cast<size_t> (note)])
                sendNote (midi, 0, static_cast<juce::uint8> (noteOffStatus | channel), static_cast<juce::uint8> (note), 0);
}

void KorvaneAudioProcessor::serveHitNotes (juce::MidiBuffer& midi, int64_t blockStart, int64_t blockEnd) noexcept
{
    // Switched off, nothing more goes out but the end of what sounds; a new
    // timeline (prepareToPlay) ends what sounded in the old one.
    if (! notesOut)
    {
        noteQueueCount = 0;
        noteOffHeld = false;
    }
    if ((! notesOut || releaseAllNotes) && numSounding > 0)
        silenceSoundingNotes (midi);
    releaseAllNotes = false;
    if (! notesOut)
        return;

    // Most blocks have nothing due.
    const bool queuedDue = noteQueueCount > 0 && noteQueue[static_cast<size_t> (noteQueueHead)].stamp < blockEnd;
    if (! queuedDue && ! (noteOffHeld && heldNoteOff.stamp < blockEnd))
        return;

    const auto lastOffset = static_cast<int> (juce::jmax<int64_t> (0, blockEnd - blockStart - 1));
    const auto offsetOf = [blockStart, lastOffset] (int64_t stamp)
    { return static_cast<int> (juce::jlimit<int64_t> (0, lastOffset, stamp - blockStart)); };

    // The VST3 wrapper reserves 2048 bytes of MIDI per block and the LV2
    // wrapper 8192; more events than fit in the smaller would grow the host's
    // buffer on this thread, so the rest wait for the next block.
    constexpr int eventBytes = 3 + sizeof (juce::int32) + sizeof (juce::uint16);
    constexpr int maxEventsPerBlock = 2048 / eventBytes;
    auto sent = midi.getNumEvents();

    while (sent < maxEventsPerBlock)
    {
        const bool queued = noteQueueCount > 0 && noteQueue[static_cast<size_t> (noteQueueHead)].stamp < blockEnd;
        const bool held = noteOffHeld && heldNoteOff.stamp < blockEnd;
        if (! queued && ! held)
            break;

        // The held note-off goes first where it is due no later than the queue's next.
        if (held && (! queued || heldNoteOff.stamp <= noteQueue[static_cast<size_t> (noteQueueHead)].stamp))
        {
            sent += sendNote (midi, offsetOf (heldNoteOff.stamp), heldNoteOff.status, heldNoteOff.note, 0) ? 1 : 0;
            noteOffHeld = false;
            continue;
        }

        const auto next = noteQueue[static_cast<size_t> (noteQueueHead)];
        noteQueueHead = (noteQueueHead + 1) % noteQueueSize;
        --noteQueueCount;
        sent += sendNote (midi, offsetOf (next.stamp), next.status, next.note, next.velocity) ? 1 : 0;
    }
}
