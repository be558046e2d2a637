/*
 * Fuzz checks that turn raw bytes into work for the processor and return an empty string when
 * nothing is wrong or the input is skipped, otherwise a text that says what went wrong. One loads
 * the bytes as a saved state, runs audio on the result, then saves, reloads and saves again to see
 * that the settings survive. One types the bytes as text into the parameters and reads the shown
 * text back. The last decodes the bytes into settings and audio blocks, feeds them to two engines
 * that differ in their fast paths, and stops at the first difference. Noise is seeded by a
 * constant or by the input, so the same bytes replay the same audio.
 */
#include "FuzzChecks.h"

#include "processor/PluginProcessor.h"
#include "processor/SafeText.h"
#include "../editor/EditorProbes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

namespace korvane::fuzz
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::RangedAudioParameter& parameterAt (KorvaneAudioProcessor& processor, int index)
{
    // The cast is unchecked: it relies on the processor's parameter list holding nothing but
    // RangedAudioParameter objects, and on an index inside that list.
    return *static_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

float plainValue (KorvaneAudioProcessor& processor, juce::RangedAudioParameter& p)
{
    // Read from the value tree state's atomic, not converted from p.getValue(), so a check
    // compares two separately held copies of the setting.
    return processor.valueTreeState.getRawParameterValue (p.getParameterID())->load();
}

// Every parameter as the host and the engine see it: the normalised value
// inside 0..1 and the plain value the engine reads inside the range.
std::string checkRanges (KorvaneAudioProcessor& processor, const char* when)
{
    std::ostringstream failure;
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        auto& p = parameterAt (processor, i);
        const auto& range = p.getNormalisableRange();
        const auto normalised = p.getValue();
        const auto plain = plainValue (processor, p);

        // Written as a negated "inside" test because a NaN fails both comparisons and so counts as
        // a failure; "below 0 or above 1" would let it pass.
        if (! (normalised >= 0.0f && normalised <= 1.0f))
            failure << when << ": " << p.getParameterID() << " normalised " << normalised << "; ";
        if (! (plain >= range.start && plain <= range.end))
            failure << when << ": " << p.getParameterID() << " plain " << plain << "; ";
    }
    return failure.str();
}

// A stereo block with a hit over noise and one non-finite sample, so the
// detector, the gate and the gain stage all run with the loaded values.
std::string checkStillProcesses (KorvaneAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);

    // Rounds 0 and 2 are plain noise, round 1 adds the hit and round 3 takes the bypassed call.
    // The hit starts at sample 40 and falls from 0.8 to about 0.011 by sample 255, over noise
    // within 0.005 of zero. The rounds share one processor, so whatever a NaN leaves behind in its
    // state can still show in a later round.
    for (int round = 0; round < 4; ++round)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.01f * (random.nextFloat() - 0.5f) + (round == 1 && i >= 40 ? 0.8f * std::exp (-0.02f * (float) (i - 40)) : 0.0f));
        // Left channel in even rounds, right in odd ones. In round 1 it comes 23 samples ahead of
        // the hit, so the detector meets the hit just after the NaN.
        buffer.setSample (round % 2, 17, std::numeric_limits<float>::quiet_NaN());

        midi.clear(); // as a host does: the notes out of one block are not the next one's notes in
        if (round == 3)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return "non-finite output after loading";
    }
    return {};
}
// A value may come back one float step away after passing through the
// parameter's skewed normalised range; that is not a lost setting.
bool nearlyEqual (double a, double b)
{
    // Relative to a for large values, absolute below 1: at 1000 the values may differ by 0.01, at
    // 0.5 by 0.00001. A NaN on either side makes the comparison false, so it counts as different.
    return std::abs (a - b) <= 1.0e-5 * juce::jmax (1.0, std::abs (a));
}

juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    // The text sits between 8 leading bytes and 1 trailing byte, so a shorter block holds none and
    // gives an invalid tree. Without this test the length passed below would be negative.
    if (block.getSize() < 9)
        return {};
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                             static_cast<int> (block.getSize()) - 9));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Same shape and properties; "value" entries compared as numbers.
bool sameState (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // With equal property counts, finding each name of a in b is enough to show that both have the
    // same set; the order of properties does not matter. Children are matched by index, so their
    // order does.
    if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
        return false;

    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (! b.hasProperty (name))
            return false;
        const auto& x = a.getProperty (name);
        const auto& y = b.getProperty (name);
        // Numbers are compared with the tolerance because their text may differ in the last digits
        // after a reload; other properties must match as text.
        if (name.toString() == "value" ? ! nearlyEqual (static_cast<double> (x), static_cast<double> (y)) : x.toString() != y.toString())
            return false;
    }

    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! sameState (a.getChild (i), b.getChild (i)))
            return false;
    return true;
}
} // namespace

std::string checkStateBlock (const void* data, size_t size)
{
    // The state call takes its size as an int, so a larger block cannot be passed on and is
    // skipped as a pass.
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return {};

    KorvaneAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    // Switched on before the load, so that finding them off afterwards shows that loading turned
    // them off, not that they were off all along.
    for (const auto* audition : { "listen", "keylisten" })
        processor.valueTreeState.getParameter (audition)->setValueNotifyingHost (1.0f);

    processor.setStateInformation (data, static_cast<int> (size));

    auto failure = checkRanges (processor, "after loading");
    for (const auto* audition : { "listen", "keylisten" })
        if (processor.valueTreeState.getRawParameterValue (audition)->load() != 0.0f)
            failure += std::string (audition) + " is still on after loading; ";
    // Values out of range are reported before any audio runs, so the message names the parameter
    // and not a later effect of it.
    if (! failure.empty())
        return failure;

    if (auto audio = checkStillProcesses (processor); ! audio.empty())
        return audio;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // Never prepared, as it plays no audio: it is there to take the saved state and give its
    // parameters and its own save.
    KorvaneAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // All parameters are gone through before returning, so one message lists every value that was
    // lost.
    std::ostringstream mismatch;
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        auto& original = parameterAt (processor, i);
        auto& copy = parameterAt (reloaded, i);
        if (! nearlyEqual (plainValue (processor, original), plainValue (reloaded, copy)))
            mismatch << original.getParameterID() << " saved " << plainValue (processor, original)
                     << " reloaded " << plainValue (reloaded, copy) << "; ";
    }
    if (! mismatch.str().empty())
        return "a save does not reload the same values: " + mismatch.str();

    // Equal parameter values do not show that the rest of the state came back, so the second save
    // is compared with the first as a tree, numbers within the tolerance.
    juce::MemoryBlock savedAgain;
    reloaded.getStateInformation (savedAgain);
    if (! sameState (treeOf (saved), treeOf (savedAgain)))
        return "a reloaded save does not save to the same bytes: " + saved.toString().toStdString()
             + " | " + savedAgain.toString().toStdString();

    return {};
}

std::string checkTypedText (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // Over-long or malformed text is skipped as a pass. The size is tested first, which also keeps
    // the cast to int in range.
    if (size > 4096 || ! korvane::isWellFormedUtf8 (bytes, static_cast<int> (size)))
        return {};

    const auto text = juce::String::fromUTF8 (bytes, static_cast<int> (size));

    // Parsing holds no state, so one instance serves every input.
    static auto processor = std::make_unique<KorvaneAudioProcessor>();

    // The instance keeps its parameter values from one input to the next, but each parameter is
    // set from the typed text before its plain value is read, so old values do not reach the
    // result.
    std::ostringstream failure;
    for (int i = 0; i < processor->getParameters().size(); ++i)
    {
        auto& p = parameterAt (*processor, i);
        const auto& range = p.getNormalisableRange();
        const auto id = p.getParameterID();

        const auto typed = p.getValueForText (text);
        if (! (typed >= 0.0f && typed <= 1.0f))
        {
            failure << id << ": typed value " << typed << "; ";
            // The bad value is not set on the parameter, and the remaining parameters are still
            // tried with the same text.
            continue;
        }

        p.setValueNotifyingHost (typed);
        // Read back after the set, so this is the value after the parameter's own conversion and
        // snapping, the one the shown text has to match.
        const auto plain = plainValue (*processor, p);
        if (! (plain >= range.start && plain <= range.end))
        {
            failure << id << ": plain value " << plain << "; ";
            continue;
        }

        // What the knob then shows must read back as the same value, or a
        // second Enter on the unchanged field would move the parameter.
        const auto shown = p.getCurrentValueAsText();
        const auto readBack = p.convertFrom0to1 (p.getValueForText (shown));
        // A quarter of the parameter's step: with a step of 0.1 the value may be off by 0.025, so
        // landing on a neighbouring step fails. A range without a step has interval 0 and gets
        // 0.00000025 instead.
        const auto tolerance = 0.25f * juce::jmax (range.interval, 1.0e-6f);
        if (! (std::abs (readBack - plain) <= tolerance))
            failure << id << ": shows \"" << shown << "\" for " << plain << " which reads back as " << readBack << "; ";
    }
    return failure.str();
}
} // namespace korvane::fuzz

//==============================================================================
namespace korvane::fuzz
{
namespace
{
// Reads the fuzzer's bytes as small numbers; past the end, zeros.
struct ByteReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    // Turns false once the last byte is taken. A block already begun still completes, with zeros
    // for what it has yet to read.
    bool more() const noexcept { return at < size; }
    unsigned next() noexcept { return at < size ? data[at++] : 0u; }
    unsigned next16() noexcept { return next() | (next() << 8); }
    // Both ends can be reached: byte 0 gives 0, byte 51 gives 0.2 and byte 255 gives exactly 1.
    float unit() noexcept { return static_cast<float> (next()) / 255.0f; }
};

struct Engines
{
    std::unique_ptr<KorvaneAudioProcessor> plain, fast;
};

// The two engines are built through here with the same arguments except fastPaths, which is 0 for
// the plain one, so a difference in output can be put down to the paths.
std::unique_ptr<KorvaneAudioProcessor> makeEngine (double rate, int mainChannels, int keyChannels, int maxBlock,
                                                   unsigned fastPaths)
{
    auto proc = std::make_unique<KorvaneAudioProcessor>();
    auto layout = proc->getBusesLayout();
    const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // Input and output of the main bus get the same set. Input bus 1 is the key, disabled for 0
    // key channels.
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    layout.inputBuses.getReference (1) = keyChannels == 0 ? juce::AudioChannelSet::disabled()
                                         : keyChannels == 1 ? juce::AudioChannelSet::mono()
                                                            : juce::AudioChannelSet::stereo();
    proc->setBusesLayout (layout);
    // The layout and the choice of paths are settled before prepareToPlay, so the engine is
    // prepared for the channels and paths it will run with.
    KorvaneProcessorProbe::useFastPaths (*proc, fastPaths);
    proc->prepareToPlay (rate, maxBlock);
    return proc;
}

// One block's audio, the same for both engines: a shape chosen by a byte,
// with its level and seed from the next ones.
void fillBlock (juce::AudioBuffer<float>& buffer, ByteReader& in, int64_t start, double rate)
{
    // Four bytes are taken whatever the shape: one for the shape, one for the level and two for
    // the seed. The bytes after them therefore keep their meaning when a shape changes.
    const auto shape = in.next() % 7;
    // Byte 0 gives 1.0, byte 85 gives 0.1 (-20 dB) and byte 255 gives 0.001.
    const auto level = std::pow (10.0f, -3.0f * in.unit()); // 0 dB down to -60 dB
    juce::Random random ((int64_t) in.next16() + 1);
    // One generator runs on through the channels, so their noise differs. Key channels follow the
    // main ones in the buffer and are filled the same way.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Counted from the start of the run, not of the block, so the bursts and the sine
            // carry on smoothly over block edges of any size.
            const auto t = (double) (start + i) / rate;
            switch (shape)
            {
                case 0: x[i] = 0.0f; break;
                case 1: x[i] = level * (2.0f * random.nextFloat() - 1.0f); break;
                // A noise burst every 0.25 s; 0.1 s after its start it is down to about 0.018 of
                // its level.
                case 2: x[i] = level * (float) std::exp (-40.0 * std::fmod (t, 0.25)) * (2.0f * random.nextFloat() - 1.0f); break;
                // 60 Hz in the first channel, 100 Hz in the second and 40 Hz more in each further
                // one, so the channels are never copies of each other.
                case 3: x[i] = level * (float) std::sin (juce::MathConstants<double>::twoPi * (60.0 + 40.0 * ch) * t); break;
                case 4: x[i] = i == 0 ? level : 0.0f; break;
                // Sound in the first channel alone, which makes a stereo main input as lopsided as
                // it can be and leaves a key silent.
                case 5: x[i] = ch == 0 ? level * (2.0f * random.nextFloat() - 1.0f) : 0.0f; break;
                default:
                {
                    static constexpr float wild[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                                    -std::numeric_limits<float>::max(), 3.0e38f, 1.0e-40f, -0.0f, 2000.0f };
                    // About one sample in eight is taken from the table and the rest are ordinary
                    // noise, so extreme values keep landing in the middle of a normal signal.
                    x[i] = random.nextInt (8) == 0 ? wild[random.nextInt (7)] : level * (2.0f * random.nextFloat() - 1.0f);
                }
            }
        }
    }
}

std::string compareBlock (KorvaneAudioProcessor& plain, KorvaneAudioProcessor& fast, const juce::AudioBuffer<float>& a,
                          const juce::AudioBuffer<float>& b, int mainChannels, int blockIndex)
{
    // Compares bits, not values: 0.0 and -0.0 count as different, while two NaNs with the same
    // bits count as equal, which == would not allow.
    const auto same = [] (float x, float y) { return std::memcmp (&x, &y, sizeof x) == 0; };
    std::ostringstream where;
    // The buffers also hold the key channels, which are input, so the comparison stops at the main
    // channels.
    for (int ch = 0; ch < mainChannels; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! same (a.getSample (ch, i), b.getSample (ch, i)))
            {
                where << "block " << blockIndex << ", channel " << ch << ", sample " << i << ": " << b.getSample (ch, i)
                      << " on the fast paths, " << a.getSample (ch, i) << " on the plain path";
                return where.str();
            }

    // Both queues are emptied after every block, so a difference is reported against the block
    // that made it. The arrays hold a full queue, so one pull is enough.
    KorvaneAudioProcessor::UiPoint p[KorvaneAudioProcessor::uiFifoCapacity], q[KorvaneAudioProcessor::uiFifoCapacity];
    const auto np = plain.pullUiPoints (p, KorvaneAudioProcessor::uiFifoCapacity);
    const auto nq = fast.pullUiPoints (q, KorvaneAudioProcessor::uiFifoCapacity);
    if (np != nq)
        return "block " + std::to_string (blockIndex) + ": display points differ in number";
    for (int i = 0; i < np; ++i)
        if (! same (p[i].level, q[i].level) || ! same (p[i].gain, q[i].gain) || p[i].hit != q[i].hit)
            return "block " + std::to_string (blockIndex) + ": display point " + std::to_string (i) + " differs";

    KorvaneAudioProcessor::HitEvent h[16], k[16];
    // Pulled in chunks until nothing is left: 20 events come as 16, 4 and 0. The counts are
    // compared in each round, so when the plain engine has none left, neither has the fast one.
    for (;;)
    {
        const auto nh = plain.pullHitEvents (h, 16);
        const auto nk = fast.pullHitEvents (k, 16);
        if (nh != nk)
            return "block " + std::to_string (blockIndex) + ": hit events differ in number";
        if (nh == 0)
            break;
        for (int i = 0; i < nh; ++i)
            if (h[i].onsetSample != k[i].onsetSample || ! same (h[i].detectorLevel, k[i].detectorLevel) || ! same (h[i].peak, k[i].peak))
                return "block " + std::to_string (blockIndex) + ": a hit event differs";
    }
    return {};
}
} // namespace

std::string checkFastPathsAgree (const void* data, size_t size)
{
    ByteReader in { static_cast<const uint8_t*> (data), size };

    static constexpr double rates[] { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0, 8000.0, 88200.0, 32000.0 };
    const auto rate = rates[in.next() % 8];
    const auto layout = in.next();
    // The lowest bit picks stereo or mono and the rest picks the key: byte 4 is a stereo main with
    // a stereo key, byte 5 a mono main with a stereo key, byte 2 a stereo main with a mono key.
    const auto mainChannels = layout % 2 == 0 ? 2 : 1;
    const auto keyChannels = (int) ((layout / 2) % 3);
    constexpr int maxBlock = 2048;

    const auto plain = makeEngine (rate, mainChannels, keyChannels, maxBlock, 0u);
    const auto fast = makeEngine (rate, mainChannels, keyChannels, maxBlock, KorvaneProcessorProbe::allFastPaths);
    const auto channels = plain->getTotalNumInputChannels();
    const auto numParameters = plain->getParameters().size();

    juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);
    // Each its own MIDI, as each instance has its host: the notes one sends
    // must not reach the other as notes in.
    juce::MidiBuffer plainMidi, fastMidi;
    plainMidi.ensureSize (2048);
    fastMidi.ensureSize (2048);
    int64_t position = 0;

    // At most a few seconds of audio, so that one input stays quick.
    for (int block = 0; in.more() && position < (int64_t) (4.0 * rate); ++block)
    {
        // Parameter changes before the block: how many, then (index, value) pairs.
        for (auto changes = in.next() % 4; changes > 0; --changes)
        {
            const auto index = (int) (in.next() % (unsigned) numParameters);
            const auto value = in.unit();
            // Both engines get the same change between the same two blocks; a change given to one
            // alone would show up as a false difference.
            for (auto* proc : { plain.get(), fast.get() })
                proc->getParameters()[index]->setValueNotifyingHost (value);
        }

        const auto sizeByte = in.next();
        // 200 of the 256 byte values give a short block of 1 to 64 samples: 130 gives 3. The
        // others read two more bytes for 1 to 2048 samples, where 2048 wraps to 1. The length is
        // never 0 and never above what the engines were prepared for.
        const auto n = sizeByte < 200 ? 1 + (int) (sizeByte % 64) : 1 + (int) (in.next16() % (unsigned) maxBlock);
        // Keeps the memory and clears nothing, so the buffer still holds the last block's output
        // until fillBlock writes every sample.
        a.setSize (channels, n, false, false, true);
        fillBlock (a, in, position, rate);
        // Copied before either engine runs, since processing works in place and overwrites a.
        b.makeCopyOf (a, true);

        plainMidi.clear();
        fastMidi.clear();
        // One byte value in 16 takes the bypassed call. Input that ends inside a block reads 0
        // here, so such a last block is always bypassed.
        const auto bypassedCall = in.next() % 16 == 0;
        if (bypassedCall)
        {
            plain->processBlockBypassed (a, plainMidi);
            fast->processBlockBypassed (b, fastMidi);
        }
        else
        {
            plain->processBlock (a, plainMidi);
            fast->processBlock (b, fastMidi);
        }

        if (auto failure = compareBlock (*plain, *fast, a, b, mainChannels, block); ! failure.empty())
            return failure;

        // The notes out too: the hits are placed on the same samples.
        auto fastEvent = fastMidi.cbegin();
        for (const auto plainEvent : plainMidi)
        {
            // The two lists are walked in step, so a note that is absent, moved or changed on the
            // fast paths shows at the first place they part. Running out of fast notes is tested
            // first, before the iterator is read.
            if (fastEvent == fastMidi.cend() || (*fastEvent).samplePosition != plainEvent.samplePosition
                || (*fastEvent).getMessage().getDescription() != plainEvent.getMessage().getDescription())
                return "block " + std::to_string (block) + ": the notes out differ at sample "
                       + std::to_string (plainEvent.samplePosition);
            ++fastEvent;
        }
        // The loop ends with the plain notes, so surplus notes from the fast engine show only as
        // an iterator short of the end.
        if (fastEvent != fastMidi.cend())
            return "block " + std::to_string (block) + ": the fast paths sent more notes";
        position += n;
    }
    return {};
}
} // namespace korvane::fuzz
