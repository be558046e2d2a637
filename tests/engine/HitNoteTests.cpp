// Hits as notes and notes as hits, on the processor itself: the notes out sit
// on the hits' placed onsets a look-ahead later, whatever the block size and
// the engine's path; a note in opens the gate as a detected onset on its own
// sample would; with MIDI Out off nothing goes out; and with everything new at
// its defaults the audio is what it was.

#include "EngineTestSupport.h"

#include "processor/MidiNotes.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace engine_test;
using HitEvent = KorvaneAudioProcessor::HitEvent;

namespace
{
struct Note
{
    int64_t sample; // input samples for notes in; output samples for notes out
    int status, note, velocity;

    bool isOn() const { return (status & 0xf0) == 0x90 && velocity > 0; }
    bool operator== (const Note& o) const
    {
        return sample == o.sample && status == o.status && note == o.note && velocity == o.velocity;
    }
};

std::ostream& operator<< (std::ostream& os, const Note& n)
{
    return os << "{" << n.sample << ", 0x" << std::hex << n.status << std::dec << ", " << n.note << ", " << n.velocity << "}";
}

struct Run
{
    Signal output;
    std::vector<Note> notesOut;
    std::vector<HitEvent> hits;
    int displayHits = 0;
};

// Blocks of `blockSize` with the notes in where they fall, the MIDI buffer
// read back after each block as a host reads it.
Run play (KorvaneAudioProcessor& proc, const Signal& input, int blockSize, const std::vector<Note>& notesIn = {})
{
    Run run;
    const auto channels = (int) input.size();
    const auto length = (int) input[0].size();
    run.output = input;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);

        midi.clear();
        for (const auto& note : notesIn)
            if (note.sample >= start && note.sample < start + n)
            {
                const juce::uint8 bytes[] { (juce::uint8) note.status, (juce::uint8) note.note, (juce::uint8) note.velocity };
                midi.addEvent (bytes, 3, (int) (note.sample - start));
            }

        proc.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, run.output[(size_t) ch].begin() + start);
        for (const auto metadata : midi)
        {
            EXPECT_GE (metadata.samplePosition, 0);
            EXPECT_LT (metadata.samplePosition, n);
            const auto* d = metadata.data;
            run.notesOut.push_back ({ start + metadata.samplePosition, d[0], d[1], metadata.numBytes > 2 ? d[2] : 0 });
        }

        HitEvent chunk[16];
        for (int got; (got = proc.pullHitEvents (chunk, 16)) > 0;)
            run.hits.insert (run.hits.end(), chunk, chunk + got);
        for (const auto& point : pullAllUiPoints (proc))
            run.displayHits += point.hit ? 1 : 0;
    }
    proc.finishPendingHits();
    HitEvent chunk[16];
    for (int got; (got = proc.pullHitEvents (chunk, 16)) > 0;)
        run.hits.insert (run.hits.end(), chunk, chunk + got);
    return run;
}

std::vector<Note> onsOf (const std::vector<Note>& notes)
{
    std::vector<Note> ons;
    std::copy_if (notes.begin(), notes.end(), std::back_inserter (ons), [] (const Note& n) { return n.isOn(); });
    return ons;
}

constexpr double rate = 48000.0;
} // namespace

// Notes out: one note-on per hit on its onset's output sample, with the hit's
// velocity; its note-off 20 ms later or with the next note-on; the same notes
// at every block size and on the plain path.
TEST (HitNotes, EachHitSendsItsNoteOnItsOnsetALookAheadLater)
{
    const auto input = mixedDrumSignal (rate, 2);
    const Params params { { "midi", 1.0f }, { "note", 40.0f }, { "threshold", -30.0f } };

    std::vector<Note> reference;
    for (const auto blockSize : { 1, 7, 32, 33, 512, 4096 })
        for (const auto plain : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << blockSize << (plain ? ", plain path" : ""));
            auto proc = makePrepared (rate, params);
            if (plain)
                KorvaneProcessorProbe::useFastPaths (*proc, 0);
            const auto lookahead = KorvaneProcessorProbe (*proc).lookaheadSamples();
            const auto run = play (*proc, input, blockSize);

            const auto ons = onsOf (run.notesOut);
            ASSERT_EQ (ons.size(), run.hits.size());
            ASSERT_GE (ons.size(), 5u);
            for (size_t k = 0; k < ons.size(); ++k)
            {
                EXPECT_EQ (ons[k].sample, run.hits[k].onsetSample + lookahead) << "hit " << k;
                EXPECT_EQ (ons[k].status, 0x99); // channel 10
                EXPECT_EQ (ons[k].note, 40);
                EXPECT_EQ (ons[k].velocity, korvane::midi::velocityFor (run.hits[k].peak)) << "hit " << k;
            }

            // Every note-on is followed by its note-off before the next one.
            const auto noteLength = nearest (0.02f * (float) rate);
            for (size_t k = 0; k < run.notesOut.size(); k += 2)
            {
                ASSERT_LT (k + 1, run.notesOut.size());
                const auto& on = run.notesOut[k];
                const auto& off = run.notesOut[k + 1];
                EXPECT_TRUE (on.isOn()) << on;
                EXPECT_EQ (off.status, 0x89) << off;
                const auto nextOn = k + 2 < run.notesOut.size() ? run.notesOut[k + 2].sample : INT64_MAX;
                EXPECT_EQ (off.sample, std::min (on.sample + noteLength, nextOn)) << on;
            }

            if (reference.empty())
                reference = run.notesOut;
            else
                EXPECT_EQ (run.notesOut, reference);
        }
}

// A hit's onset is placed on its attack, and the hit events say the same
// whether MIDI Out asks for it or a hit map does.
TEST (HitNotes, HitEventsArePlacedAsTheNotesAre)
{
    const auto input = mixedDrumSignal (rate, 2);
    auto withNotes = makePrepared (rate, { { "midi", 1.0f }, { "threshold", -30.0f } });
    auto forAMap = makePrepared (rate, { { "threshold", -30.0f } });
    forAMap->setHitPlacement (true);
    auto unplaced = makePrepared (rate, { { "threshold", -30.0f } });

    const auto a = play (*withNotes, input, 64);
    const auto b = play (*forAMap, input, 64);
    const auto c = play (*unplaced, input, 64);
    ASSERT_EQ (a.hits.size(), b.hits.size());
    ASSERT_EQ (a.hits.size(), c.hits.size());
    for (size_t k = 0; k < a.hits.size(); ++k)
    {
        EXPECT_EQ (a.hits[k].onsetSample, b.hits[k].onsetSample);
        EXPECT_FLOAT_EQ (a.hits[k].peak, b.hits[k].peak);
    }
    EXPECT_TRUE (b.notesOut.empty());
    // Placing the hits changes neither the audio nor which hits were taken.
    expectSameBits (a.output, c.output);
    expectSameBits (b.output, c.output);
}

// "MIDI Out" off sends nothing, in either mode and whatever comes in; with
// every new parameter at its default the audio is bit for bit what it is
// without any MIDI at all.
TEST (HitNotes, MidiOutOffSendsNothingAndTheDefaultsIgnoreMidiIn)
{
    const auto input = mixedDrumSignal (rate, 2);
    const std::vector<Note> notesIn { { 4800, 0x90, 38, 100 }, { 5000, 0x80, 38, 0 }, { 30000, 0x99, 38, 90 },
                                      { 30500, 0x89, 38, 0 }, { 60000, 0x90, 60, 64 }, { 60100, 0xb0, 7, 100 } };

    auto plain = makePrepared (rate);
    const auto without = play (*plain, input, 256);

    for (const auto trigger : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (trigger > 0.5f ? "MIDI" : "Audio");
        auto proc = makePrepared (rate, { { "trigger", trigger } });
        const auto run = play (*proc, input, 256, notesIn);
        EXPECT_TRUE (run.notesOut.empty()) << run.notesOut.size() << " events, the first " << run.notesOut.front();
        if (trigger < 0.5f)
            expectSameBits (run.output, without.output);
    }
}

// Notes in: the detector no longer opens the gate; a note-on of the trigger
// note on any channel opens it, fully open half a millisecond before its
// sample leaves the delay line, for the open time; other notes do nothing.
// The display shows the note hits; the notes pass through on time.
TEST (HitNotes, ANoteInOpensTheGateOnItsSampleAndPassesThrough)
{
    // A steady tone far above the threshold: the detector alone would open
    // the gate at once and keep it open; in "MIDI" mode only notes do.
    const auto length = (int) (1.0 * rate);
    auto input = silence (2, length);
    addSine (input, 0, length, 0.5f, 997.0, rate); // no sample falls on a zero crossing

    const std::vector<Note> notesIn { { 9000, 0x90, 38, 101 },  { 9600, 0x80, 38, 0 },
                                      { 16000, 0x90, 36, 127 }, // another note: nothing
                                      { 24000, 0x95, 38, 77 },  // the trigger note on channel 6
                                      { 24100, 0x95, 38, 0 } }; // a note-on at velocity 0 ends it
    const Params params { { "trigger", 1.0f }, { "midi", 1.0f }, { "open", 50.0f }, { "release", 20.0f }, { "retrigger", 0.0f } };

    for (const auto blockSize : { 1, 64, 500, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        auto proc = makePrepared (rate, params);
        const KorvaneProcessorProbe probe (*proc);
        const auto lookahead = probe.lookaheadSamples();
        const auto preroll = probe.prerollSamples();
        const auto attack = probe.attackSamples();
        const auto open = nearest (0.05f * (float) rate);
        const auto run = play (*proc, input, blockSize, notesIn);

        // The output's gain, from the delayed input it gates. The open time
        // counts from the start of the opening ramp, as for a detected hit.
        const auto gainAt = [&] (int64_t outputSample)
        {
            const auto x = input[0][(size_t) (outputSample - lookahead)];
            return std::abs (x) > 1e-3f ? run.output[0][(size_t) outputSample] / x : -1.0f;
        };
        for (const auto note : { 9000, 24000 })
        {
            const auto fullyOpen = note + lookahead - preroll;
            EXPECT_NEAR (gainAt (fullyOpen), 1.0f, 1e-6f) << "note at " << note;
            EXPECT_NEAR (gainAt (fullyOpen - attack - 2), 0.0f, 1e-6f) << "note at " << note;
            EXPECT_NEAR (gainAt (fullyOpen - attack + open - 1), 1.0f, 1e-6f) << "note at " << note;
        }
        EXPECT_NEAR (gainAt (2000), 0.0f, 1e-6f);          // the tone alone opens nothing
        EXPECT_NEAR (gainAt (16000 + lookahead), 0.0f, 1e-6f); // nor another note

        ASSERT_EQ (run.hits.size(), 2u);
        EXPECT_EQ (run.hits[0].onsetSample, 9000);
        EXPECT_EQ (run.hits[1].onsetSample, 24000);
        EXPECT_EQ (run.displayHits, 2);

        const std::vector<Note> through { { 9000 + lookahead, 0x90, 38, 101 }, { 9600 + lookahead, 0x80, 38, 0 },
                                          { 24000 + lookahead, 0x95, 38, 77 }, { 24100 + lookahead, 0x95, 38, 0 } };
        EXPECT_EQ (run.notesOut, through);
    }
}

// Switched off with a note sounding, MIDI Out ends it rather than leaving it
// hanging in the host.
TEST (HitNotes, SwitchingMidiOutOffEndsTheSoundingNote)
{
    auto proc = makePrepared (rate, { { "midi", 1.0f }, { "threshold", -30.0f } });
    auto input = silence (2, 9600);
    addSnare (input, 480, 0.8f, rate, 3);

    // Up to just after the note-on (the onset plus the look-ahead, inside 20 ms).
    const auto first = play (*proc, Signal { { input[0].begin(), input[0].begin() + 1400 }, { input[1].begin(), input[1].begin() + 1400 } }, 1400);
    ASSERT_EQ (first.notesOut.size(), 1u) << first.hits.size() << " hits, the first at " << (first.hits.empty() ? -1 : first.hits[0].onsetSample);
    EXPECT_TRUE (first.notesOut[0].isOn());

    setParam (*proc, "midi", 0.0f);
    const auto rest = play (*proc, Signal { { input[0].begin() + 1400, input[0].end() }, { input[1].begin() + 1400, input[1].end() } }, 512);
    ASSERT_EQ (rest.notesOut.size(), 1u);
    EXPECT_EQ (rest.notesOut[0].sample, 0);
    EXPECT_EQ (rest.notesOut[0].status, 0x89);
    EXPECT_EQ (rest.notesOut[0].note, 38);
}

// The trigger note shows its number and name, and reads either back.
TEST (HitNotes, TheTriggerNoteReadsAsNumberOrName)
{
    KorvaneAudioProcessor proc;
    auto* note = proc.valueTreeState.getParameter (korvane::param::note.id);
    EXPECT_EQ (note->getCurrentValueAsText(), "38 (D1)");

    const struct { const char* text; int note; } cases[] = {
        { "38", 38 }, { "38 (D1)", 38 }, { "D1", 38 }, { "f#1", 42 }, { "Acoustic Snare", 38 }, { "Bass Drum 1", 36 },
        { "C-2", 0 }, { "G8", 127 }, { "0", 0 }, { "127", 127 },
        // Neither a note nor a name: the snare's note.
        { "", 38 }, { "128", 38 }, { "-1", 38 }, { "H2", 38 }, { "snare", 38 }, { "nan", 38 },
    };
    for (const auto& c : cases)
    {
        const auto normalised = note->getValueForText (c.text);
        EXPECT_EQ ((int) std::lround (note->convertFrom0to1 (normalised)), c.note) << '"' << c.text << '"';
    }
    for (const auto n : { 0, 38, 42, 60, 127 })
        EXPECT_EQ ((int) std::lround (note->convertFrom0to1 (note->getValueForText (korvane::midi::noteText (n)))), n);
}

// Live there is no look-ahead to put a note on its attack: each hit's note
// goes out on the sample that took the hit, as loud as the attack was up to
// there. An impulse is taken on its own sample, with its own peak.
TEST (HitNotes, LiveEachHitSendsItsNoteOnTheSampleThatTookIt)
{
    const int at[] { 3000, 20011, 30500 };
    const float amplitude[] { 0.9f, 0.3f, 0.6f };
    auto input = silence (2, 40000);
    for (size_t k = 0; k < std::size (at); ++k)
        for (auto& ch : input)
            ch[(size_t) at[k]] = amplitude[k];

    for (const auto blockSize : { 1, 33, 512, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        auto proc = makePrepared (rate, { { "midi", 1.0f }, { "live", 1.0f } });
        const auto ons = onsOf (play (*proc, input, blockSize).notesOut);
        ASSERT_EQ (ons.size(), std::size (at));
        for (size_t k = 0; k < ons.size(); ++k)
        {
            EXPECT_EQ (ons[k].sample, at[k]) << "hit " << k;
            EXPECT_EQ (ons[k].velocity, korvane::midi::velocityFor (amplitude[k])) << "hit " << k;
        }
    }

    // On drums, each note is on or after its hit's onset and no more than
    // the onset search's reach (a look-ahead) behind it.
    auto proc = makePrepared (rate, { { "midi", 1.0f }, { "live", 1.0f }, { "threshold", -30.0f } });
    const auto lookahead = KorvaneProcessorProbe (*proc).lookaheadSamples();
    const auto run = play (*proc, mixedDrumSignal (rate, 2), 256);
    const auto ons = onsOf (run.notesOut);
    ASSERT_EQ (ons.size(), run.hits.size());
    ASSERT_GE (ons.size(), 5u);
    for (size_t k = 0; k < ons.size(); ++k)
    {
        EXPECT_GE (ons[k].sample, run.hits[k].onsetSample) << "hit " << k;
        EXPECT_LE (ons[k].sample, run.hits[k].onsetSample + lookahead) << "hit " << k;
    }
}

TEST (HitNotes, LiveANoteInOpensTheGateOnItsSampleAndPassesThroughThere)
{
    const auto length = (int) (0.5 * rate);
    auto input = silence (2, length);
    addSine (input, 0, length, 0.5f, 997.0, rate);
    const std::vector<Note> notesIn { { 9000, 0x90, 38, 101 }, { 9600, 0x80, 38, 0 } };

    for (const auto blockSize : { 1, 64, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        auto proc = makePrepared (rate, { { "trigger", 1.0f }, { "midi", 1.0f }, { "live", 1.0f } });
        const auto attack = KorvaneProcessorProbe (*proc).attackSamples();
        const auto run = play (*proc, input, blockSize, notesIn);
        const auto gainAt = [&] (int sample) { return run.output[0][(size_t) sample] / input[0][(size_t) sample]; };

        EXPECT_NEAR (gainAt (8999), 0.0f, 1e-6f);
        EXPECT_NEAR (gainAt (9000), 1.0f / (float) attack, 1e-6f);
        EXPECT_NEAR (gainAt (9000 + attack + 1), 1.0f, 1e-6f);
        EXPECT_EQ (run.notesOut, notesIn);
    }
}
