// Proves that processBlock never allocates. This binary replaces the global
// allocation functions (malloc and friends, operator new and delete) with
// versions that count the calls made by the test thread while counting is
// armed, and forwards them to the C library's allocator.

#include "EngineTestSupport.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// glibc exports its allocator under these second names as well. The replacements below must call
// them, because calling malloc from inside the replaced malloc would recurse without end. This
// ties the test to glibc.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // Both variables are per thread, so allocations made by other threads while a test is counting
    // are left out. Their constant initialisers mean they can be read by a malloc call that runs
    // before any constructor in the program.
    thread_local bool counting = false;
    // Frees are counted here too, so a total of zero also means that no heap memory was released.
    thread_local long allocations = 0;

    // Runs inside every replaced function, including the noexcept ones, so it must neither throw
    // nor allocate: an allocation here would come straight back to note().
    void note() noexcept
    {
        if (counting)
            ++allocations;
    }

    // Goes to __libc_malloc directly rather than through the replaced malloc, which would count
    // each new twice. A request for zero bytes becomes one byte, because operator new must return
    // a non-null pointer and null is taken here as failure.
    void* allocate (size_t size)
    {
        note();
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (size_t size, size_t alignment)
    {
        note();
        if (auto* p = __libc_memalign (alignment, size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    // Counts allocations made by the calling thread inside its scope.
    struct AllocationCounter
    {
        // Counters must not be nested: an inner one resets the shared count to zero, and its
        // destructor disarms counting for the outer one as well.
        AllocationCounter() { allocations = 0; counting = true; }
        ~AllocationCounter() { counting = false; }
        long count() const { return allocations; }
    };
}

extern "C"
{
    void* malloc (size_t size) { note(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size) { note(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size) { note(); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size) { note(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { note(); return __libc_memalign (alignment, size); }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        note();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    void free (void* p) { if (p != nullptr) note(); __libc_free (p); } // free (nullptr) does nothing
}

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
// The nothrow forms report failure by returning null, so they cannot share allocate(), which
// throws.
void* operator new (size_t size, const std::nothrow_t&) noexcept { note(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { note(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, (size_t) a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, (size_t) a); }
// One __libc_free serves every form of delete, the aligned ones included, because glibc releases
// memalign blocks the same way as malloc blocks.
void operator delete (void* p) noexcept { note(); __libc_free (p); }
void operator delete[] (void* p) noexcept { note(); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { note(); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { note(); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { note(); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { note(); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { note(); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { note(); __libc_free (p); }

using namespace engine_test;

TEST (RealTime, TheCounterSeesAllocations)
{
    // The instrument itself: allocations and frees in scope are counted.
    long seen;
    {
        AllocationCounter counter;
        auto* p = new int (3);
        delete p;
        std::free (std::malloc (16));
        {
            std::vector<float> v (100);
        }
        // Read before the scope ends and checked outside it, so that nothing the test framework
        // allocates is included. The six are new, delete, malloc, free, and the vector's one
        // allocation and one release.
        seen = counter.count();
    }
    EXPECT_EQ (seen, 6);

    // Including those made inside the processor's own code.
    KorvaneAudioProcessor proc;
    // Declared after the processor and therefore destroyed before it, so counting has stopped by
    // the time the processor is torn down.
    AllocationCounter counter;
    proc.prepareToPlay (48000.0, 512);
    EXPECT_GT (counter.count(), 0);
}

TEST (RealTime, ProcessBlockNeverAllocates)
{
    const int blockSizes[] = { 0, 1, 7, 64, 480, 512, 4096 };
    const double rates[] = { 22050, 44100, 48000, 96000, 192000 };

    // Parameter values visited between blocks: every mode switch and every
    // recomputed length and filter.
    struct Setting { const char* id; float value; };
    const Setting settings[] = {
        { "hpf", 250.0f }, { "release", 0.0f }, { "tail", 1.0f }, { "target", 1.0f }, { "listen", 1.0f },
        { "output", 6.0f }, { "depth", 40.0f }, { "bypass", 1.0f }, { "sensitivity", 100.0f }, { "open", 2.0f },
        { "retrigger", 0.0f }, { "threshold", -50.0f }, { "bypass", 0.0f }, { "listen", 0.0f }, { "hpf", 30.0f },
        { "target", 0.0f }, { "release", 400.0f }, { "tail", 0.0f },
    };

    for (const auto rate : rates)
    {
        for (const auto channels : { 2, 1 })
        {
            auto proc = makePrepared (rate, {}, channels);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (channels, 4096);
            juce::Random random (42);
            int settingIndex = 0;
            int64_t processed = 0;

            for (const auto blockSize : blockSizes)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " ch, blocks of " << blockSize);
                buffer.setSize (channels, blockSize, false, false, true);
                long total = 0;

                for (int block = 0; block < 40; ++block)
                {
                    // A drum-like input: noise with a hit every 250 ms.
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const auto t = (processed + i) % (int64_t) (0.25 * rate);
                            const auto hit = t < 2000 ? 0.8f * std::exp (-(float) t / 300.0f) : 0.0f;
                            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (0.01f + hit));
                        }
                    // Now and then a sample no audio reaches, which takes the engine's containment path.
                    if (block % 7 == 3)
                        buffer.setSample (0, blockSize / 2, 3.0e38f);

                    const auto& s = settings[(size_t) (settingIndex++ % (int) std::size (settings))];
                    setParam (*proc, s.id, s.value);

                    AllocationCounter counter;
                    if (block % 5 == 4)
                        proc->processBlockBypassed (buffer, midi);
                    else
                        proc->processBlock (buffer, midi);
                    total += counter.count();
                    processed += blockSize;
                }
                EXPECT_EQ (total, 0);
            }

            // The audio did go through the gate: display points and hit events were produced.
            EXPECT_GT (proc->getNumUiPointsReady(), 0);
            KorvaneAudioProcessor::HitEvent hit;
            EXPECT_EQ (proc->pullHitEvents (&hit, 1), 1);
        }
    }
}

TEST (RealTime, LearningNeverAllocates)
{
    // LEARN listening: the plain path feeds the candidate ring on every sample.
    auto proc = makePrepared (48000.0);
    proc->getLearnTap().start();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    long total = 0;
    int64_t processed = 0;
    for (int block = 0; block < 200; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const auto t = (processed + i) % 12000;
                buffer.setSample (ch, i, t < 2000 ? 0.8f * std::exp (-(float) t / 300.0f) * std::sin (0.05f * (float) t) : 0.0f);
            }
        AllocationCounter counter;
        proc->processBlock (buffer, midi);
        total += counter.count();
        processed += 512;
    }
    EXPECT_EQ (total, 0);
    korvane::LearnCandidate c;
    EXPECT_EQ (proc->getLearnTap().pull (&c, 1), 1) << "the hits were heard";
}

// Notes out on every hit and notes in opening the gate, into a MIDI buffer
// with room reserved, as the hosts' wrappers reserve it.
TEST (RealTime, NotesInAndOutNeverAllocate)
{
    for (const auto trigger : { 0.0f, 1.0f })
        for (const auto blockSize : { 1, 32, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << (trigger > 0.5f ? "MIDI" : "Audio") << ", blocks of " << blockSize);
            auto proc = makePrepared (48000.0, { { "midi", 1.0f }, { "trigger", trigger } });
            juce::MidiBuffer midi;
            midi.ensureSize (2048);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::Random random (5);
            long total = 0;
            int notesOut = 0;
            int64_t processed = 0;

            while (processed < 48000)
            {
                midi.clear();
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = (processed + i) % 6000; // a hit, and a note, every 125 ms
                    const auto hit = t < 2000 ? 0.8f * std::exp (-(float) t / 300.0f) : 0.0f;
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (0.01f + hit));
                    if (t == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100), i);
                    if (t == 900)
                        midi.addEvent (juce::MidiMessage::noteOff (1, 38), i);
                }

                AllocationCounter counter;
                proc->processBlock (buffer, midi);
                total += counter.count();
                notesOut += midi.getNumEvents();
                processed += blockSize;
            }
            EXPECT_EQ (total, 0);
            EXPECT_GE (notesOut, 12); // the notes did go out: six ons and their offs at least
            EXPECT_EQ (proc->getNumDroppedNotes(), 0u);
        }
}

namespace
{
// An audio device as the Standalone's device manager hands it to the
// player: stereo in and out at 48 kHz in blocks of 512. Nothing here runs.
class StandaloneDevice final : public juce::AudioIODevice
{
public:
    StandaloneDevice() : juce::AudioIODevice ("test", "test") {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

// The plug-in, counting the notes it leaves in the player's buffer: the
// buffer that the player then sends to the selected MIDI output.
struct NotesLeftForTheOutput final : KorvaneAudioProcessor
{
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        KorvaneAudioProcessor::processBlock (buffer, midi);
        notes += midi.getNumEvents();
    }
    int notes = 0;
};
} // namespace

// The Standalone plays the plug-in through JUCE's AudioProcessorPlayer, whose
// one MidiBuffer takes the notes in and then the notes out for its MIDI
// output: it must have their room before the audio runs.
TEST (RealTime, TheStandalonesPlayerCarriesNotesOutWithoutAllocating)
{
    NotesLeftForTheOutput plugin;
    setParam (plugin, "midi", 1.0f);
    StandaloneDevice device;
    juce::AudioProcessorPlayer player;
    player.setProcessor (&plugin);
    player.audioDeviceAboutToStart (&device);

    juce::AudioBuffer<float> input (2, 512), output (2, 512);
    long total = 0;
    for (int64_t done = 0; done < 48000; done += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const auto t = (done + i) % 6000; // a hit every 125 ms
                input.setSample (ch, i, t < 2000 ? 0.8f * std::exp (-(float) t / 300.0f) * std::sin (0.05f * (float) t) : 0.0f);
            }
        AllocationCounter counter;
        player.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, 512, {});
        total += counter.count();
    }
    player.audioDeviceStopped();
    player.setProcessor (nullptr);

    EXPECT_EQ (total, 0);
    EXPECT_GE (plugin.notes, 12); // the notes did go out: six ons and their offs at least
}

TEST (RealTime, SilentBlocksNeverAllocate)
{
    // A hit, its release into digital silence, then the engine at rest, where
    // blocks take the silence path and still publish display points.
    for (const auto channels : { 2, 1 })
    {
        SCOPED_TRACE (testing::Message() << channels << " ch");
        auto proc = makePrepared (48000.0, { { "tail", 1.0f } }, channels);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (channels, 512);
        long total = 0;

        for (int block = 0; block < 300; ++block) // rest comes about 1.7 s after the hit
        {
            // Processing writes into this same buffer, so without the clear each block's output
            // would be fed back as the next input and the engine would not see digital silence.
            buffer.clear();
            if (block == 0)
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.8f * std::exp (-(float) i / 100.0f) * (i % 2 == 0 ? 1.0f : -1.0f));

            AllocationCounter counter;
            proc->processBlock (buffer, midi);
            total += counter.count();
        }

        EXPECT_EQ (total, 0);
        // 300 blocks of 512 samples last 3.2 s. With rest at about 1.7 s, or block 160, some 140
        // blocks should take the silence path, which leaves a margin over 100.
        EXPECT_GT (KorvaneProcessorProbe (*proc).silentBlocks(), 100);
        EXPECT_GT (proc->getNumUiPointsReady(), 0);
    }
}

// With the key bus on, in every layout, while the key, its low-pass and key
// listen are switched and the host turns the bus off and on between blocks.
TEST (RealTime, ProcessBlockWithTheKeyNeverAllocates)
{
    struct Setting { const char* id; float value; };
    const Setting settings[] = {
        { "key", 1.0f }, { "lpf", 3000.0f }, { "keylisten", 1.0f }, { "hpf", 250.0f }, { "bypass", 1.0f },
        { "lpf", 20000.0f }, { "keylisten", 0.0f }, { "target", 1.0f }, { "bypass", 0.0f }, { "lpf", 1000.0f },
        { "key", 0.0f }, { "tail", 1.0f },
    };

    for (const auto rate : { 44100.0, 96000.0 })
    {
        for (const auto mainChannels : { 2, 1 })
        {
            for (const auto keyChannels : { 1, 2 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << mainChannels << " + " << keyChannels << " ch");
                auto proc = std::make_unique<KorvaneAudioProcessor>();
                auto layout = proc->getBusesLayout();
                const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                layout.inputBuses.getReference (0) = main;
                layout.outputBuses.getReference (0) = main;
                layout.inputBuses.getReference (1) = keyChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                ASSERT_TRUE (proc->setBusesLayout (layout));
                // 4096 is the largest block size used below, and the layout has to be settled
                // before preparing.
                proc->prepareToPlay (rate, 4096);

                juce::MidiBuffer midi;
                juce::Random random (7);
                long total = 0;
                int settingIndex = 0;

                // The bus is toggled at blocks 9, 19 and 29, an odd number of times, so each block
                // size starts with the key bus in the opposite state to the one before.
                for (const auto blockSize : { 0, 1, 33, 512, 4096 })
                {
                    for (int block = 0; block < 30; ++block)
                    {
                        // The bus goes off and back on now and then, as a host may do.
                        if (block % 10 == 9)
                            proc->getBus (true, 1)->enable (! proc->getBus (true, 1)->isEnabled());

                        // Sized outside the counted call, as a host's buffers are.
                        juce::AudioBuffer<float> buffer (proc->getTotalNumInputChannels(), blockSize);
                        // The channel count follows the bus: a stereo track with a mono key has 3
                        // channels while the bus is on and 2 while it is off. The loud burst
                        // restarts with each block, so blocks of 1 and 33 samples are loud
                        // throughout, while one of 512 is loud at 0 to 39 and 400 to 439.
                        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                            for (int i = 0; i < blockSize; ++i)
                                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (i % 400 < 40 ? 0.8f : 0.01f));

                        const auto& s = settings[(size_t) (settingIndex++ % (int) std::size (settings))];
                        setParam (*proc, s.id, s.value);

                        AllocationCounter counter;
                        if (block % 7 == 6)
                            proc->processBlockBypassed (buffer, midi);
                        else
                            proc->processBlock (buffer, midi);
                        total += counter.count();
                    }
                }
                EXPECT_EQ (total, 0);
                EXPECT_GT (proc->getNumUiPointsReady(), 0);
            }
        }
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Lives until the last test has returned, so JUCE is initialised for every processor the tests
    // create and destroy.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
