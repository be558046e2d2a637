// A torture run of the built VST3 in JUCE's VST3 hosting, the way a DAW
// drives a plug-in over a long session: many prepare and release cycles at
// rates from 22.05 to 384 kHz, mono and stereo, blocks from 0 to 8192
// samples, bursts of NaN, inf and denormals, minutes of silence before a hit,
// automation of every parameter every block and state saves and restores in
// the middle of the stream. The process calls run on a thread marked as the
// audio thread, so any allocation in them, host side or plug-in side, counts.

#include "HostExpectations.h"
#include "HostMidi.h"
#include "../stress/AudioThreadAllocations.h"

#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

using namespace korvane::host;
using korvane::test::AudioWork;
using korvane::test::ScopedAudioWork;

namespace
{
class Vst3Torture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = createInstance (format, KORVANE_VST3_BUNDLE);
        ASSERT_NE (instance, nullptr);
        // The host's MIDI buffer has room for the notes a block brings back,
        // as a real host's has; growing it would be the host's allocation.
        midi.ensureSize (8192);
    }

    // Processes one block of `numSamples` from a buffer that can hold at
    // least that many, and counts non-finite output samples.
    void process (juce::AudioBuffer<float>& storage, int numSamples)
    {
        const auto channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, numSamples);
        {
            const ScopedAudioWork marker (AudioWork::processing);
            instance->processBlock (block, midi);
        }
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (block.getSample (c, i)))
                    ++nonFinite;
    }

    void automateEverything()
    {
        for (auto* p : instance->getParameters())
            p->setValue (random.nextFloat());
    }

    // Drum-like material, with bursts of the samples a broken source sends.
    void fill (juce::AudioBuffer<float>& storage, int numSamples)
    {
        const auto special = random.nextInt (12);
        for (int c = 0; c < storage.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                float x = 0.0f;
                switch (special)
                {
                    case 0:  x = std::numeric_limits<float>::quiet_NaN(); break;
                    case 1:  x = (i & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity(); break;
                    case 2:  x = std::numeric_limits<float>::denorm_min() * static_cast<float> (1 + (i % 97)); break;
                    case 3:  x = 0.0f; break;
                    default: x = ((position + i) % 9000 < 300 ? 0.9f : 0.01f) * std::sin (0.07f * static_cast<float> (position + i) + static_cast<float> (c));
                }
                storage.setSample (c, i, x);
            }
        position += numSamples;
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    juce::Random random { 314 };
    long long nonFinite = 0;
    long long position = 0;
};

// Host automation as a VST3 host hands it to process: one point at the start
// of the block for each parameter. Owned by the test, so it counts no references.
class AutomationPoints final : public Steinberg::Vst::IParameterChanges
{
public:
    explicit AutomationPoints (size_t count) : queues (count) {}

    void set (size_t index, Steinberg::Vst::ParamID id, double value)
    {
        queues[index].id = id;
        queues[index].value = value;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32> (queues.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t> (index)] : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override
    {
        return nullptr;
    }

private:
    struct Point final : Steinberg::Vst::IParamValueQueue
    {
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& v) override
        {
            if (index != 0)
                return Steinberg::kResultFalse;
            offset = 0;
            v = value;
            return Steinberg::kResultTrue;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override
        {
            return Steinberg::kResultFalse;
        }

        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0.0;
    };

    std::vector<Point> queues;
};

// A host's event list of fixed room, as a DAW preallocates it: notes into
// the plug-in, or the room for its notes out. Owned by the test.
class HostEvents final : public Steinberg::Vst::IEventList
{
public:
    void clear() noexcept { count = 0; }

    void addNote (bool on, Steinberg::int32 offset, Steinberg::int16 pitch)
    {
        Steinberg::Vst::Event e {};
        e.sampleOffset = offset;
        e.type = on ? Steinberg::Vst::Event::kNoteOnEvent : Steinberg::Vst::Event::kNoteOffEvent;
        if (on)
            e.noteOn = { 9, pitch, 0.0f, 0.8f, 0, -1 };
        else
            e.noteOff = { 9, pitch, 0.0f, -1, 0.0f };
        addEvent (e);
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32> (count); }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        if (index < 0 || static_cast<size_t> (index) >= count)
            return Steinberg::kResultFalse;
        e = events[static_cast<size_t> (index)];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
    {
        if (count == events.size())
            return Steinberg::kResultFalse;
        events[count++] = e;
        return Steinberg::kResultOk;
    }

private:
    std::array<Steinberg::Vst::Event, 512> events {};
    size_t count = 0;
};

} // namespace

TEST_F (Vst3Torture, SurvivesALongSessionOfRateChangesOddBlocksAndBadSamples)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const int announced[] = { 1, 64, 441, 512, 2048, 8192 };
    juce::AudioBuffer<float> storage (2, 8192);

    const auto allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);

    for (int cycle = 0; cycle < 40; ++cycle)
    {
        const auto rate = rates[random.nextInt (juce::numElementsInArray (rates))];
        const auto maximum = announced[random.nextInt (juce::numElementsInArray (announced))];
        SCOPED_TRACE ("cycle " + std::to_string (cycle) + " at " + std::to_string (rate) + " Hz, announced " + std::to_string (maximum));

        if (cycle % 5 == 4)
        {
            auto layout = instance->getBusesLayout();
            const auto set = random.nextBool() ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            layout.getChannelSet (true, 0) = set;
            layout.getChannelSet (false, 0) = set;
            ASSERT_TRUE (instance->setBusesLayout (layout));
        }

        // The look-ahead, or none while the automation holds "live" On.
        const auto* live = instance->getParameters()[18];
        instance->prepareToPlay (rate, maximum);
        EXPECT_NEAR (instance->getLatencySamples(), live->getValue() >= 0.5f ? 0.0 : 0.01 * rate, 0.5);

        juce::MemoryBlock midStream;
        for (int b = 0; b < 60; ++b)
        {
            automateEverything();
            const auto n = random.nextInt (100) < 5 ? 0 : 1 + random.nextInt (maximum);
            fill (storage, n);
            process (storage, n);

            if (b == 20)
                instance->getStateInformation (midStream);
            if (b == 40)
                instance->setStateInformation (midStream.getData(), static_cast<int> (midStream.getSize()));
        }

        // Automation moved "live" since; the host heard of whichever it was last told.
        instance->releaseResources();
        const auto latency = instance->getLatencySamples();
        EXPECT_TRUE (latency == 0 || std::abs (latency - 0.01 * rate) <= 0.5) << latency << " after release";
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore, 0)
        << "allocations inside processBlock, host side or plug-in side";

    // A state saved at the end restores the same values in a new instance.
    juce::MemoryBlock finalState;
    instance->getStateInformation (finalState);
    auto restored = createInstance (format, KORVANE_VST3_BUNDLE);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (finalState.getData(), static_cast<int> (finalState.getSize()));

    // The host's own copy of a value is what it last sent, before the plug-in
    // snapped it to its step; the text shows the value the plug-in holds.
    const auto& original = instance->getParameters();
    const auto& copy = restored->getParameters();
    ASSERT_EQ (original.size(), copy.size());
    for (int i = 0; i < original.size(); ++i)
    {
        const juce::String id (expectedParameters[i].id);
        const bool isListen = id == "listen" || id == "keylisten"; // audition switches, never saved as on
        EXPECT_EQ (copy[i]->getCurrentValueAsText(), isListen ? juce::String ("Off") : original[i]->getCurrentValueAsText())
            << expectedParameters[i].id;
    }
}

TEST_F (Vst3Torture, OpensOnAHitAfterMinutesOfSilence)
{
    constexpr int blockSize = 512;
    instance->prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> storage (2, blockSize);

    // Three minutes of digital silence: the closed gate gives digital silence.
    float loudest = 0.0f;
    for (int done = 0; done < 3 * 60 * 48000; done += blockSize)
    {
        storage.clear();
        process (storage, blockSize);
        loudest = juce::jmax (loudest, storage.getMagnitude (0, blockSize));
    }
    EXPECT_EQ (loudest, 0.0f);

    // Then a snare-like hit: it comes out, delayed by the look-ahead.
    float hitOut = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = b * blockSize + i;
                storage.setSample (c, i, 0.8f * std::exp (-static_cast<float> (t) / 2000.0f) * std::sin (0.04f * static_cast<float> (t)));
            }
        process (storage, blockSize);
        hitOut = juce::jmax (hitOut, storage.getMagnitude (0, blockSize));
    }
    EXPECT_GT (hitOut, 0.3f);
    EXPECT_EQ (nonFinite, 0);
}

// Some hosts send more samples than they announced to prepareToPlay. JUCE
// 8.0.6's VST3 wrapper copied such a block into scratch buffers sized by the
// announced maximum and wrote past them; our patched wrapper processes it in
// slices of the announced size. The slices must sound exactly like the same
// audio sent in blocks of the announced size, each channel at its own offset.
TEST_F (Vst3Torture, BlocksBeyondTheAnnouncedSizeNeitherCrashNorAllocate)
{
    constexpr int announcedBlock = 256;
    instance->prepareToPlay (48000.0, announcedBlock);
    juce::AudioBuffer<float> storage (2, 8192);
    const auto allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);

    for (const auto n : { 257, 1024, 4096, 8192, 300, 8192 })
    {
        automateEverything();
        fill (storage, n);
        process (storage, n);
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore, 0);
}

TEST_F (Vst3Torture, ABlockBeyondTheAnnouncedSizeSoundsLikeTheSameAudioInAnnouncedBlocks)
{
    constexpr int announcedBlock = 256;
    const int oversized[] = { 1000, 8192, 257, 3000 };

    auto reference = createInstance (format, KORVANE_VST3_BUNDLE);
    ASSERT_NE (reference, nullptr);
    instance->prepareToPlay (48000.0, announcedBlock);
    reference->prepareToPlay (48000.0, announcedBlock);

    // Hits that differ between the channels, so a slice that read the wrong
    // channel or offset would show.
    int64_t t = 0;
    float loudest = 0.0f;
    int closedSamples = 0;
    auto nextSample = [] (int channel, int64_t n)
    {
        const auto phase = (n + channel * 1700) % 6000;
        return (phase < 400 ? 0.8f : 0.003f) * std::sin (0.03f * static_cast<float> (n) * static_cast<float> (channel + 1));
    };

    for (const auto n : oversized)
    {
        juce::AudioBuffer<float> whole (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                whole.setSample (c, i, nextSample (c, t + i));
        t += n;

        juce::AudioBuffer<float> sliced (whole);
        process (whole, n);

        for (int start = 0; start < n; start += announcedBlock)
        {
            juce::AudioBuffer<float> part (sliced.getArrayOfWritePointers(), 2, start, juce::jmin (announcedBlock, n - start));
            reference->processBlock (part, midi);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (whole.getSample (c, i), sliced.getSample (c, i)) << "block of " << n << ", channel " << c << ", sample " << i;
                loudest = juce::jmax (loudest, std::abs (whole.getSample (c, i)));
                closedSamples += whole.getSample (c, i) == 0.0f ? 1 : 0;
            }
    }
    // The comparison means something only if the gate both passed hits and
    // closed between them.
    EXPECT_GT (loudest, 0.3f);
    EXPECT_GT (closedSamples, 0);
}

// The slices of a block beyond the announced size each get the notes in on
// their own samples, and the notes out of every slice reach the host, on the
// samples the same audio and notes give in announced blocks. The notes in
// pass through a look-ahead later, so each comes out in a later slice than
// it went in; so do the notes of the hits in the audio.
TEST_F (Vst3Torture, NotesInAndOutOfABlockBeyondTheAnnouncedSizeKeepTheirSamples)
{
    constexpr int announcedBlock = 256, blockSize = 2048, numBlocks = 3;
    constexpr juce::uint8 triggerNote = 38;
    struct Case
    {
        const char* name;
        const char* trigger;
        std::vector<int> notesIn; // note-on offsets in each block, a note-off 50 samples later
    };
    const Case cases[] = {
        { "notes in, Trigger on MIDI", "MIDI", { 300, 700, 1100, 1500, 1900 } },
        { "hits in the audio, Trigger on Audio", "Audio", {} },
    };

    // Two hits a block, the second in a later slice.
    const auto sampleAt = [] (int channel, int64_t n)
    {
        const auto phase = n % blockSize;
        const bool hit = (phase >= 100 && phase < 400) || (phase >= 1200 && phase < 1500);
        return (hit ? 0.8f : 0.002f) * std::sin (0.05f * static_cast<float> (n) + static_cast<float> (channel));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto sliced = createInstance (format, KORVANE_VST3_BUNDLE);
        auto reference = createInstance (format, KORVANE_VST3_BUNDLE);
        ASSERT_NE (sliced, nullptr);
        ASSERT_NE (reference, nullptr);
        for (auto* instancePtr : { sliced.get(), reference.get() })
        {
            applySettings (*instancePtr, hostedFormats[0], { { "Trigger", c.trigger, c.trigger }, { "MIDI Out", "On", "On" } });
            instancePtr->prepareToPlay (48000.0, announcedBlock);
        }
        const auto latency = sliced->getLatencySamples();

        std::vector<TimedNote> slicedOut, referenceOut;
        const auto collect = [] (const juce::MidiBuffer& midi, int64_t start, std::vector<TimedNote>& into)
        {
            for (const auto m : midi)
                if (m.numBytes == 3)
                    into.push_back ({ start + m.samplePosition, m.data[0], m.data[1], m.data[2] });
        };
        // The block's notes in from `from`, moved by `shift`, into a buffer of host room.
        const auto notesIn = [&c] (juce::MidiBuffer& midi, int from, int length)
        {
            midi.clear();
            for (const auto on : c.notesIn)
                for (const auto& [offset, status, velocity] : { std::tuple { on, 0x99, 100 }, std::tuple { on + 50, 0x89, 0 } })
                    if (offset >= from && offset < from + length)
                    {
                        const juce::uint8 bytes[] { (juce::uint8) status, triggerNote, (juce::uint8) velocity };
                        midi.addEvent (bytes, 3, offset - from);
                    }
        };

        juce::MidiBuffer midiIn;
        midiIn.ensureSize (8192);
        const auto allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto start = static_cast<int64_t> (b) * blockSize;
            juce::AudioBuffer<float> whole (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    whole.setSample (ch, i, sampleAt (ch, start + i));
            juce::AudioBuffer<float> parts (whole);

            notesIn (midiIn, 0, blockSize);
            {
                const ScopedAudioWork marker (AudioWork::processing);
                sliced->processBlock (whole, midiIn);
            }
            collect (midiIn, start, slicedOut);

            for (int from = 0; from < blockSize; from += announcedBlock)
            {
                juce::AudioBuffer<float> part (parts.getArrayOfWritePointers(), 2, from, announcedBlock);
                notesIn (midiIn, from, announcedBlock);
                reference->processBlock (part, midiIn);
                collect (midiIn, start + from, referenceOut);
            }

            int firstDifference = -1;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize && firstDifference < 0; ++i)
                    if (whole.getSample (ch, i) != parts.getSample (ch, i))
                        firstDifference = i;
            EXPECT_EQ (firstDifference, -1) << "the audio of block " << b << " differs from there";
        }
        EXPECT_EQ (korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore, 0);

        EXPECT_EQ (slicedOut, referenceOut);
        int inLaterSlices = 0;
        for (const auto& note : referenceOut)
            inLaterSlices += note.isOn() && note.sample % blockSize >= announcedBlock ? 1 : 0;
        EXPECT_GT (inLaterSlices, 0) << "no note-on comes out after a block's first slice";

        // The notes in come out a look-ahead later, every one.
        if (! c.notesIn.empty())
        {
            std::vector<int64_t> expectedOns, ons;
            for (int b = 0; b < numBlocks; ++b)
                for (const auto on : c.notesIn)
                    if (const auto out = static_cast<int64_t> (b) * blockSize + on + latency; out < numBlocks * blockSize)
                        expectedOns.push_back (out);
            for (const auto& note : slicedOut)
                if (note.isOn())
                    ons.push_back (note.sample);
            EXPECT_EQ (ons, expectedOns);
        }
    }
}

// The plug-in's own side of a block, called as any VST3 host calls it, takes
// no lock and allocates nothing: in place, into separate outputs and through
// the scratch buffers. The values set on the hosted parameters every block
// stay on the host's side here (JUCE's hosting hands them over in its own
// processBlock); automation inside process is the next test's.
TEST_F (Vst3Torture, ProcessesWithoutLockingOrAllocating)
{
    if (korvane::test::locksDuring (AudioWork::processing) < 0)
        GTEST_SKIP() << "locks are not counted under a sanitizer";

    constexpr int blockSize = 64, stride = 256;
    instance->prepareToPlay (48000.0, blockSize);
    auto* processor = audioProcessorOf (*instance);
    ASSERT_NE (processor, nullptr);

    juce::AudioBuffer<float> storage (4, stride);
    float* ins[2] = { storage.getWritePointer (0), storage.getWritePointer (1) };
    float* outs[2];
    Vst3StereoBlock block (ins, outs);
    block.data.numSamples = blockSize;

    const auto locksBefore = korvane::test::locksDuring (AudioWork::processing);
    const auto allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);

    // Notes in (a trigger note every other block, its off in the next) and
    // the host's room for the notes out, through the event buses.
    HostEvents notesIn, notesOut;
    block.data.inputEvents = &notesIn;
    block.data.outputEvents = &notesOut;
    size_t notesBack = 0;
    AutomationPoints midiSwitches (2);

    // Outputs in place, on channels 2 and 3, and crossed (through the scratch
    // buffers).
    const int outputChannels[][2] = { { 0, 1 }, { 2, 3 }, { 1, 0 } };
    for (int b = 0; b < 600; ++b)
    {
        for (int c = 0; c < 2; ++c)
            outs[c] = storage.getWritePointer (outputChannels[(b / 50) % 3][c]);
        automateEverything();
        fill (storage, blockSize);
        notesIn.clear();
        notesIn.addNote (b % 2 == 0, b % blockSize, 38);
        notesOut.clear();

        // MIDI Out on, and the gate opened by the detector, then by the
        // notes: switched in blocks not counted, as a change takes JUCE's
        // parameter listener lock.
        const bool switching = b == 0 || b == 300;
        midiSwitches.set (0, hostParameterNumber ("midi"), 1.0);
        midiSwitches.set (1, hostParameterNumber ("trigger"), b < 300 ? 0.0 : 1.0);
        block.data.inputParameterChanges = switching ? &midiSwitches : nullptr;
        {
            const ScopedAudioWork marker (switching ? AudioWork::none : AudioWork::processing);
            ASSERT_EQ (processor->process (block.data), Steinberg::kResultTrue);
        }
        notesBack += static_cast<size_t> (notesOut.getEventCount());
    }

    EXPECT_EQ (korvane::test::locksDuring (AudioWork::processing) - locksBefore, 0);
    EXPECT_EQ (korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore, 0);
    EXPECT_GT (notesBack, 0u) << "the hits' notes went out into the host's room";
    processor->release();
}

// Host automation inside process, as a VST3 host sends it, on an audio thread
// of its own, first with the editor closed and then with it open. Each change
// reaches the parameter's listeners there, the editor's attachments among them.
// JUCE locks for them, editor or not: the parameter its listener list, and the
// value tree state its own for a change that survives the step. The open
// editor must add no lock to those, and nothing may allocate: JUCE's
// attachments used to ask the message manager under a mutex whether they were
// on the message thread and post a message for each change, which takes the
// message queue's lock, writes to a socket and may allocate.
TEST_F (Vst3Torture, AutomationInProcessAddsNoLockOrAllocationForTheOpenEditor)
{
    if (korvane::test::locksDuring (AudioWork::processing) < 0)
        GTEST_SKIP() << "locks are not counted under a sanitizer";

    constexpr int blockSize = 64, blocks = 300;
    instance->prepareToPlay (48000.0, blockSize);
    auto* processor = audioProcessorOf (*instance);
    ASSERT_NE (processor, nullptr);

    juce::AudioBuffer<float> storage (2, blockSize);
    float* channels[2] = { storage.getWritePointer (0), storage.getWritePointer (1) };
    Vst3StereoBlock block (channels, channels);
    block.data.numSamples = blockSize;
    std::vector<const char*> automated;
    for (const auto& parameter : expectedParameters)
        if (parameter.automatable)
            automated.push_back (parameter.id);
    AutomationPoints automation (automated.size());
    block.data.inputParameterChanges = &automation;

    struct Counts { long long locks, allocations; };
    auto play = [&]
    {
        // The same values in both runs: JUCE's value tree state locks only for
        // a change that survives the parameter's step.
        random.setSeed (23);
        const auto locksBefore = korvane::test::locksDuring (AudioWork::processing);
        const auto allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);

        std::atomic<bool> done { false };
        std::thread audio ([&]
        {
            // Block -1 is not counted: in a new thread the plug-in's first
            // automated block touches its thread-local storage, which the C
            // library allocates then, once per thread.
            for (int b = -1; b < blocks; ++b)
            {
                // A new value for every automatable parameter in every block.
                // (The editor itself switches the two audition switches off.)
                for (size_t i = 0; i < automated.size(); ++i)
                    automation.set (i, hostParameterNumber (automated[i]), 0.05 + 0.9 * random.nextDouble());
                fill (storage, blockSize);
                {
                    const ScopedAudioWork marker (b < 0 ? AudioWork::none : AudioWork::processing);
                    processor->process (block.data);
                }
                // Blocks come at the pace of a real device, so the message
                // thread takes up each block's changes before the next.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            done = true;
        });
        // The host's message loop runs meanwhile; once the editor is open the
        // plug-in's messages and timers run through it.
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        audio.join();

        return Counts { korvane::test::locksDuring (AudioWork::processing) - locksBefore,
                        korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore };
    };

    const auto closed = play();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    const auto open = play();
    editor.reset();

    std::cout << "audio thread, " << blocks << " blocks of " << automated.size() << " changes: editor closed "
              << closed.locks << " locks, " << closed.allocations << " allocations; editor open "
              << open.locks << " locks, " << open.allocations << " allocations" << std::endl;
    EXPECT_EQ (closed.allocations, 0);
    EXPECT_EQ (open.allocations, 0);
    EXPECT_EQ (open.locks, closed.locks) << "locks taken for the open editor";
    processor->release();
}

// The same through JUCE's LV2 hosting, which itself takes no lock per block,
// so any lock would be the plug-in's. Counting starts after the first blocks:
// there the plug-in reports its values, and the hosting passes them to its
// parameters' listeners under their lock.
TEST (Lv2Torture, ProcessesWithoutLockingOrAllocating)
{
    if (korvane::test::locksDuring (AudioWork::processing) < 0)
        GTEST_SKIP() << "locks are not counted under a sanitizer";

    juce::LV2PluginFormat format;
    auto instance = createInstance (format, KORVANE_LV2_BUNDLE);
    ASSERT_NE (instance, nullptr);
    constexpr int blockSize = 64;
    instance->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    constexpr int settlingBlocks = 10;
    long long locksBefore = 0, allocationsBefore = 0;

    for (int b = 0; b < 600; ++b)
    {
        if (b == settlingBlocks)
        {
            locksBefore = korvane::test::locksDuring (AudioWork::processing);
            allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, ((b * blockSize + i) % 9000 < 300 ? 0.9f : 0.01f) * std::sin (0.07f * (float) (b * blockSize + i)));

        const ScopedAudioWork marker (AudioWork::processing);
        instance->processBlock (buffer, midi);
    }

    EXPECT_EQ (korvane::test::locksDuring (AudioWork::processing) - locksBefore, 0);
    EXPECT_EQ (korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore, 0);
    instance->releaseResources();
}
