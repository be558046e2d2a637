// The built VST3 bundle as a host sees it, loaded through JUCE's own VST3
// hosting: identity, parameters and their host numbers, latency, state.

#include "HostExpectations.h"
#include "processor/FactoryPresets.h"

#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace korvane::host;

namespace
{
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = createInstance (format, KORVANE_VST3_BUNDLE, &description);
        ASSERT_NE (instance, nullptr);
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

juce::HostedAudioProcessorParameter* hosted (juce::AudioProcessorParameter* p)
{
    return dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
}
} // namespace

TEST_F (Vst3Host, DescribesAnEffectNamedKorvane)
{
    EXPECT_EQ (description.name, juce::String ("KORVANE"));
    EXPECT_EQ (description.manufacturerName, juce::String ("ostrivel"));
    EXPECT_EQ (description.pluginFormatName, juce::String ("VST3"));
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), juce::String ("KORVANE"));
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (instance->acceptsMidi()) << "notes in can open the gate";
    EXPECT_TRUE (instance->producesMidi()) << "notes out follow the hits";
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

// A VST3 host routes notes through event buses: one in for the trigger
// notes, one out for the hits' notes.
TEST_F (Vst3Host, HasAnEventBusInAndOneOut)
{
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);
    for (const auto direction : { Steinberg::Vst::kInput, Steinberg::Vst::kOutput })
    {
        SCOPED_TRACE (direction == Steinberg::Vst::kInput ? "in" : "out");
        ASSERT_EQ (component->getBusCount (Steinberg::Vst::kEvent, direction), 1);
        Steinberg::Vst::BusInfo info {};
        ASSERT_EQ (component->getBusInfo (Steinberg::Vst::kEvent, direction, 0, info), Steinberg::kResultOk);
        EXPECT_EQ (info.mediaType, Steinberg::Vst::kEvent);
        EXPECT_EQ (info.busType, Steinberg::Vst::kMain);
        EXPECT_GE (info.channelCount, 1);
    }
}

TEST_F (Vst3Host, ExposesTheParametersInOrder)
{
    const auto& parameters = instance->getParameters();
    constexpr auto count = (int) std::size (expectedParameters);
    ASSERT_EQ (parameters.size(), count) << "no extra bypass or program parameter is added by the wrapper";

    for (int i = 0; i < count; ++i)
    {
        const auto& e = expectedParameters[i];
        auto* p = parameters[i];
        SCOPED_TRACE (e.id);

        EXPECT_EQ (p->getName (100), juce::String (e.name));
        EXPECT_NEAR (p->getDefaultValue(), e.normalisedDefault, 1.0e-5f);
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (e.defaultText));
        EXPECT_EQ (p->getText (0.0f, 100), juce::String (e.minimumText));
        EXPECT_EQ (p->getText (1.0f, 100), juce::String (e.maximumText));
        EXPECT_EQ (p->getText (e.normalisedDefault, 100), juce::String (e.defaultText));
        EXPECT_EQ (p->isAutomatable(), e.automatable);
        EXPECT_TRUE (p->getLabel().isEmpty());
    }
}

TEST_F (Vst3Host, NumbersEachParameterByTheHashOfItsStringId)
{
    const auto& parameters = instance->getParameters();
    constexpr auto count = (int) std::size (expectedParameters);
    ASSERT_EQ (parameters.size(), count);

    for (int i = 0; i < count; ++i)
    {
        const auto& e = expectedParameters[i];
        auto* p = hosted (parameters[i]);
        ASSERT_NE (p, nullptr);

        const auto expected = hostParameterNumber (e.id);
        EXPECT_EQ (p->getParameterID(), juce::String (expected)) << e.id;
        // The same rule as the framework's own conversion for Studio One compatible IDs.
        EXPECT_EQ (expected, juce::VST3ClientExtensions::convertJuceParameterId (e.id, true)) << e.id;
    }

    // Spot values worked out by hand from the rule.
    EXPECT_EQ (hostParameterNumber ("hpf"), 103518u);
    EXPECT_EQ (hostParameterNumber ("open"), 3417674u);
}

TEST_F (Vst3Host, ReportsBypassAsItsBypassParameter)
{
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, instance->getParameters()[11]);
    EXPECT_EQ (bypass->getName (100), juce::String ("Bypass"));
    ASSERT_NE (hosted (bypass), nullptr);
    EXPECT_EQ (hosted (bypass)->getParameterID(), juce::String (hostParameterNumber ("bypass")));

    // The host's switch flips the parameter and audio keeps flowing through processBlock.
    instance->prepareToPlay (48000.0, 256);
    bypass->setValueNotifyingHost (1.0f);
    processSomeBlocks (*instance, 2, 256, 8);
    EXPECT_EQ (bypass->getCurrentValueAsText(), juce::String ("On"));
    instance->releaseResources();
}

TEST_F (Vst3Host, ReportsTenMillisecondsOfLatency)
{
    const struct { double rate; int latency; } cases[] = { { 44100.0, 441 }, { 48000.0, 480 }, { 44100.0, 441 } };

    for (const auto& c : cases)
    {
        instance->prepareToPlay (c.rate, 512);
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << c.rate;
        processSomeBlocks (*instance, 2, 512, 4);
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << c.rate;
        instance->releaseResources();
    }
}

// "live" On: no latency, and the host hears of it as a latency change
// (restartComponent with kLatencyChanged), both ways, while it plays.
TEST_F (Vst3Host, LiveReportsNoLatencyAndTellsTheHostOfTheChange)
{
    auto* live = instance->getParameters()[18];
    ASSERT_EQ (hosted (live)->getParameterID(), juce::String (hostParameterNumber ("live")));
    LatencyChanges changes;
    instance->addListener (&changes);
    instance->prepareToPlay (48000.0, 512);
    ASSERT_EQ (instance->getLatencySamples(), 480);

    switchLiveAndWaitForLatency (*instance, *live, true, 0);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_GE (changes.count.load(), 1);

    const auto before = changes.count.load();
    switchLiveAndWaitForLatency (*instance, *live, false, 480);
    EXPECT_EQ (instance->getLatencySamples(), 480);
    EXPECT_GT (changes.count.load(), before);

    // A new timeline with "live" On starts with no latency.
    switchLiveAndWaitForLatency (*instance, *live, true, 0);
    instance->releaseResources();
    instance->prepareToPlay (44100.0, 256);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    instance->releaseResources();
    instance->removeListener (&changes);
}

TEST_F (Vst3Host, AcceptsMonoAndStereoLayoutsOnly)
{
    using Set = juce::AudioChannelSet;
    const struct { Set input, output; bool supported; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.inputBuses.add (Set::disabled()); // the side-chain, off
        layout.outputBuses.add (c.output);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " to " << c.output.getDescription();
    }

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.inputBuses.add (Set::disabled());
    mono.outputBuses.add (Set::mono());
    ASSERT_TRUE (instance->setBusesLayout (mono));
    instance->prepareToPlay (48000.0, 128);
    processSomeBlocks (*instance, 1, 128, 8);
    EXPECT_EQ (instance->getLatencySamples(), 480);
    instance->releaseResources();
}

TEST_F (Vst3Host, RestoresAStateSavedFromAnotherInstance)
{
    const struct { int index; const char* typed; const char* shown; } edits[] = {
        { 0, "-31.7 dB", "-31.7 dB" }, { 1, "321", "321 ms" }, { 2, "777 Hz", "777 Hz" }, { 3, "12%", "12%" },
        { 4, "0", "0%" }, { 5, "199", "199 ms" }, { 6, "0 ms", "0 ms" }, { 7, "-11.9", "-11.9 dB" },
        { 8, "On", "On" }, { 9, "Side Only", "Side Only" }, { 10, "On", "Off" }, { 11, "On", "On" },
    };

    auto& source = *instance;
    for (const auto& e : edits)
    {
        auto* p = source.getParameters()[e.index];
        p->setValueNotifyingHost (p->getValueForText (e.typed));
    }
    EXPECT_EQ (source.getParameters()[10]->getCurrentValueAsText(), juce::String ("On")) << "listen is on before saving";

    juce::MemoryBlock state;
    source.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    EXPECT_EQ (source.getParameters()[10]->getCurrentValueAsText(), juce::String ("On")) << "saving changes nothing";

    auto restored = createInstance (format, KORVANE_VST3_BUNDLE);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    for (const auto& e : edits)
        EXPECT_EQ (restored->getParameters()[e.index]->getCurrentValueAsText(), juce::String (e.shown))
            << expectedParameters[e.index].id;
}

TEST_F (Vst3Host, NamesItsOneProgramInTheProgramList)
{
    // JUCE's hosting lists programs only when there is a program parameter,
    // so the wrapper's program list is read through its unit interface.
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)),
               Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultTrue);
    EXPECT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    EXPECT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultTrue);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))),
               juce::String ("Default"));
    units->release();
}

// A host may hand the plug-in its input as the output buffers (in place),
// separate output buffers, or outputs that lie on other channels' inputs. The
// wrapper processes in the host's outputs where that is safe, and remembers a
// layout it found safe; whatever the layout, and however it changes from block
// to block, the output must be the same and separate inputs stay untouched.
// Blocks alternate between 16 and 64 samples: an output that ends 32 samples
// into the other channel's input in a long block is clear of it in a short one,
// where it is safe in place.
TEST_F (Vst3Host, GivesTheSameOutputWhereverTheHostPutsTheOutputBuffers)
{
    constexpr int blockSizes[] = { 16, 64 };
    constexpr int maxBlockSize = 64, blocks = 300, stride = 1024;

    // Where each output channel lies: in which of four channel-sized slots
    // (the inputs are slots 0 and 1), and how many samples into it. The last
    // row takes the other rows' places in turn, one per block.
    const struct Layout { const char* name; int slot[2]; int shift[2]; } layouts[] = {
        { "separate",                      { 2, 3 }, { 0, 0 } },
        { "in place",                      { 0, 1 }, { 0, 0 } },
        { "crossed",                       { 1, 0 }, { 0, 0 } },
        { "separate, not 16-byte aligned", { 2, 3 }, { 1, 3 } },
        { "over its own input, later",     { 0, 1 }, { 16, 16 } },
        { "just before the other's input", { 1, 3 }, { -32, 0 } },
        { "another of these every block",  { -1, -1 }, { 0, 0 } },
    };
    constexpr int numFixed = (int) std::size (layouts) - 1;

    std::vector<std::vector<float>> outputs;
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        auto plugin = createInstance (format, KORVANE_VST3_BUNDLE);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, maxBlockSize);

        auto* processor = audioProcessorOf (*plugin);
        ASSERT_NE (processor, nullptr);

        std::vector<float> memory (4 * stride, 0.0f);
        float* ins[2] = { memory.data(), memory.data() + stride };
        float* outs[2];
        Vst3StereoBlock block (ins, outs);
        auto& data = block.data;

        std::vector<float> output;
        float written[2][maxBlockSize];
        for (int b = 0, start = 0; b < blocks; start += data.numSamples, ++b)
        {
            const auto blockSize = blockSizes[b % 2];
            data.numSamples = blockSize;

            const auto& place = layout.slot[0] >= 0 ? layout : layouts[b % numFixed];
            for (int c = 0; c < 2; ++c)
                outs[c] = memory.data() + place.slot[c] * stride + place.shift[c];

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = start + i;
                    written[c][i] = ins[c][i] = (t % 4800) < 300 ? (c == 0 ? 0.7f : -0.5f) * std::sin (0.07f * (float) t)
                                                                 : 0.001f * (float) ((t * 7919 + c * 104729) % 13 - 6);
                }

            ASSERT_EQ (processor->process (data), Steinberg::kResultTrue);

            for (int c = 0; c < 2; ++c)
                output.insert (output.end(), outs[c], outs[c] + blockSize);

            if (place.slot[0] > 1 && place.slot[1] > 1)
                for (int c = 0; c < 2; ++c)
                    ASSERT_TRUE (std::equal (ins[c], ins[c] + blockSize, written[c])) << "input " << c << " in block " << b;
        }

        processor->release();
        plugin->releaseResources();
        outputs.push_back (std::move (output));
    }

    // The gate opened and closed: the output is neither the input nor silence.
    const auto& reference = outputs.front();
    ASSERT_GT (std::count_if (reference.begin(), reference.end(), [] (float x) { return std::abs (x) > 0.1f; }), 1000);
    for (size_t k = 1; k < outputs.size(); ++k)
        EXPECT_EQ (outputs[k], reference) << layouts[k].name;
}

// A host may switch the side-chain on after the plug-in has run without it, in
// place in the host's buffers. From then on the gate follows the key: a tone
// under the threshold on the main input opens with the key's hits, as in an
// instance that had the side-chain from the start.
TEST_F (Vst3Host, FollowsTheKeyOnceTheHostSwitchesTheSideChainOn)
{
    constexpr int blockSize = 64, blocks = 400;
    const auto signal = [] (int channel, int t)
    {
        return channel < 2 ? 0.02f * std::sin (0.03f * (float) t)                                 // main, -34 dB
                           : ((t % 4800) < 300 ? 0.8f * std::sin (0.11f * (float) t) : 0.0f);    // key hits
    };

    const auto keyOn = [] (juce::AudioPluginInstance& plugin)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == "Key")
                p->setValueNotifyingHost (p->getValueForText ("External"));
    };

    const auto sideChainOn = [] (juce::AudioPluginInstance& plugin)
    {
        auto layout = plugin.getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        return plugin.setBusesLayout (layout);
    };

    // The same memory throughout, as a host's own buffers would be.
    juce::AudioBuffer<float> storage (4, blockSize);
    const auto run = [&] (juce::AudioPluginInstance& plugin, int channels)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, signal (c, b * blockSize + i));
            plugin.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return output;
    };

    // Without the side-chain, the key falls back to the main input: the tone
    // stays under the threshold and the gate stays shut.
    keyOn (*instance);
    instance->prepareToPlay (48000.0, blockSize);
    const auto before = run (*instance, 2);
    EXPECT_LT (*std::max_element (before.begin(), before.end()), 1.0e-4f);

    instance->releaseResources();
    ASSERT_TRUE (sideChainOn (*instance));
    instance->prepareToPlay (48000.0, blockSize);
    const auto after = run (*instance, 4);
    EXPECT_GT (*std::max_element (after.begin(), after.end()), 0.015f) << "the key's hits open the gate";

    auto fresh = createInstance (format, KORVANE_VST3_BUNDLE);
    ASSERT_NE (fresh, nullptr);
    keyOn (*fresh);
    ASSERT_TRUE (sideChainOn (*fresh));
    fresh->prepareToPlay (48000.0, blockSize);
    EXPECT_EQ (after, run (*fresh, 4));
}

namespace
{
// The plug-in's state block in a .vstpreset: the component chunk that the
// file's chunk list points at (the layout of the SDK's PresetFile).
std::unique_ptr<juce::XmlElement> componentStateOf (const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const char*> (file.getData());
    const auto size = (juce::int64) file.getSize();
    if (size < 48 || std::memcmp (bytes, "VST3", 4) != 0)
        return {};

    const auto listOffset = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 40);
    if (listOffset < 48 || listOffset + 8 > size || std::memcmp (bytes + listOffset, "List", 4) != 0)
        return {};

    const auto entries = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);
    for (juce::int64 i = 0; i < entries && listOffset + 8 + (i + 1) * 20 <= size; ++i)
    {
        const auto* entry = bytes + listOffset + 8 + i * 20;
        const auto offset = (juce::int64) juce::ByteOrder::littleEndianInt64 (entry + 4);
        const auto length = (juce::int64) juce::ByteOrder::littleEndianInt64 (entry + 12);
        if (std::memcmp (entry, "Comp", 4) == 0 && offset >= 0 && length > 0 && offset + length <= size)
            return juce::AudioProcessor::getXmlFromBinary (bytes + offset, (int) length);
    }
    return {};
}

double plainValueIn (const juce::XmlElement& state, const juce::String& id)
{
    for (const auto* entry : state.getChildWithTagNameIterator ("PARAM"))
        if (entry->getStringAttribute ("id") == id)
            return entry->getDoubleAttribute ("value");
    ADD_FAILURE() << "no entry for " << id;
    return std::nan ("");
}

// JUCE's VST3 hosting hands its preset reader and writer to a visitor, for
// the length of the visit only.
bool loadPresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& file)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        explicit Visitor (const juce::MemoryBlock& f) : file (f) {}
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (file); }
        const juce::MemoryBlock& file;
        bool loaded = false;
    } visitor (file);
    instance.getExtensions (visitor);
    return visitor.loaded;
}

juce::MemoryBlock savePresetFile (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { file = client.getPreset(); }
        juce::MemoryBlock file;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.file;
}

int parameterIndex (const juce::String& id)
{
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        if (id == expectedParameters[i].id)
            return (int) i;
    ADD_FAILURE() << "no parameter " << id;
    return -1;
}
} // namespace

// The .vstpreset files the build writes beside the bundle (and the build
// script installs where VST3 hosts look): one per factory preset, each read
// through JUCE's VST3 hosting (the SDK's PresetFile) into the built plug-in.
TEST_F (Vst3Host, EachFactoryPresetFileLoadsTheTablesValuesAndKeepsTheMidiRouting)
{
    const juce::File folder (KORVANE_VST3_PRESETS);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(),
               (int) korvane::factoryPresets().size())
        << "the folder holds the table's presets and nothing else";

    auto* midi = instance->getParameters()[parameterIndex (korvane::param::midi.id)];

    for (const auto& preset : korvane::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        midi->setValueNotifyingHost (1.0f);
        processSomeBlocks (*instance, 2, 256, 2);

        juce::MemoryBlock file;
        ASSERT_TRUE (folder.getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (file));
        ASSERT_TRUE (loadPresetFile (*instance, file));

        // Read back as the host would save it: the plug-in's own state now.
        const auto state = componentStateOf (savePresetFile (*instance));
        ASSERT_NE (state, nullptr);
        for (const auto& v : preset.values)
            EXPECT_NEAR (plainValueIn (*state, v.id), v.value, 1.0e-4 * std::max (1.0, std::abs ((double) v.value))) << v.id;
        EXPECT_EQ (plainValueIn (*state, korvane::param::midi.id), 1.0) << "MIDI Out stays on";

        // The host's own parameters follow, once the plug-in's restart has come
        // through the message loop (it is sent after the host's call returns).
        const auto threshold = preset.values[0];
        ASSERT_STREQ (threshold.id, korvane::param::threshold.id);
        const auto* hostThreshold = instance->getParameters()[parameterIndex (threshold.id)];
        const auto wanted = juce::String (threshold.value, 1) + " dB";
        for (int wait = 0; wait < 100 && hostThreshold->getCurrentValueAsText() != wanted; ++wait)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (hostThreshold->getCurrentValueAsText(), wanted);
        EXPECT_EQ (midi->getValue(), 1.0f);
    }
}

// A preset file cut short, or one that is not a preset, is refused by the
// host's reader and leaves the plug-in as it was.
TEST_F (Vst3Host, APresetFileCutShortOrOfAnotherKindChangesNothing)
{
    const auto before = componentStateOf (savePresetFile (*instance));
    ASSERT_NE (before, nullptr);

    juce::MemoryBlock kick;
    ASSERT_TRUE (juce::File (KORVANE_VST3_PRESETS).getChildFile ("Kick.vstpreset").loadFileAsData (kick));
    const auto cutShort = juce::MemoryBlock (kick.getData(), kick.getSize() - 30);
    auto otherClass = kick;
    static_cast<char*> (otherClass.getData())[12] ^= 1; // a digit of the class ID

    for (const auto& bad : { juce::MemoryBlock(), juce::MemoryBlock (kick.getData(), 40), cutShort, otherClass })
    {
        EXPECT_FALSE (loadPresetFile (*instance, bad)) << bad.getSize() << " bytes";
        const auto after = componentStateOf (savePresetFile (*instance));
        ASSERT_NE (after, nullptr);
        EXPECT_TRUE (after->isEquivalentTo (before.get(), false));
    }
}
