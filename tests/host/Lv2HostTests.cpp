// The built LV2 bundle as Linux hosts see it: through JUCE's LV2 hosting
// (which reads the bundle with lilv), through lilv's own API on the bundle's
// Turtle files, and through lilv's lv2info.

#include "HostExpectations.h"
#include "processor/FactoryPresets.h"

#include <lilv/lilv.h>

#include <cstdlib>
#include <map>

using namespace korvane::host;

namespace
{
// Two spellings of one parameter address, each completed by appending a string ID. For "hpf", the
// Turtle tests look up lv2Uri + ":hpf", while the hosting tests look for the same text with "des:"
// in front.
const juce::String uriPrefix = juce::String (lv2Uri) + ":";
// JUCE's LV2 hosting names a patch parameter "des:" followed by its URI.
const juce::String hostedPrefix = "des:" + uriPrefix;

// Each test gets its own plug-in instance, so values edited in one test can't leak into the next.
// The test bodies use instance without checking it, because a fatal failure in SetUp makes
// GoogleTest skip the body.
class Lv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The third argument is filled in by the call, and the identity test later reads the
        // description it leaves behind.
        instance = createInstance (format, KORVANE_LV2_BUNDLE, &description);
        ASSERT_NE (instance, nullptr);
    }

    // The hosted parameter for a string ID; LV2 names parameters by URI.
    juce::AudioProcessorParameter* parameter (const juce::String& id) const
    {
        // A linear search by string ID rather than by index. The cast passes over parameters that
        // carry no string ID, and the first match wins.
        for (auto* p : instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (hosted->getParameterID() == hostedPrefix + id)
                    return p;
        // This failure is not fatal: the test goes on and receives a null pointer. Callers that
        // can't rely on the ID existing have to assert on the result before using it.
        ADD_FAILURE() << "no hosted parameter " << id;
        return nullptr;
    }

    // Parameter changes reach an LV2 plug-in with the next run.
    void run (int channels = 2, int blockSize = 256)
    {
        // Call this between prepareToPlay and releaseResources, with a block size no larger than
        // the prepared one. The callers here keep the two equal, at 256 or 512.
        processSomeBlocks (*instance, channels, blockSize, 2);
    }

    // Members are destroyed in reverse order, so the instance goes before the format that created
    // it. Keep instance declared last.
    juce::LV2PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// A plain value's place between minimum and maximum, without a skew. With a range of 2 to 500, 321
// becomes 319 / 498, about 0.6406. The VST3 tests compare with normalisedDefault instead, so the
// two formats need not agree on the position of the same plain value. The range must not be empty,
// or this divides by zero.
float linearNormalised (const ExpectedParameter& e, float plainValue)
{
    return (plainValue - e.minimum) / (e.maximum - e.minimum);
}
} // namespace

TEST_F (Lv2Host, DescribesAnEffectNamedKorvane)
{
    EXPECT_EQ (description.name, juce::String ("KORVANE"));
    EXPECT_EQ (description.pluginFormatName, juce::String ("LV2"));
    EXPECT_EQ (description.fileOrIdentifier, juce::String (lv2Uri));
    EXPECT_EQ (description.manufacturerName, juce::String ("ostrivel"));
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), juce::String ("KORVANE"));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getBusCount (true), 2) << "the key's optional ports form a second input bus";
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (instance->acceptsMidi()) << "notes in can open the gate";
    EXPECT_TRUE (instance->producesMidi()) << "notes out follow the hits";
}

TEST_F (Lv2Host, ExposesTheParametersByUri)
{
    // Only parameters with the plug-in's own URI prefix are counted. A parameter the hosting adds
    // by itself is left out, while an undeclared extra one from the plug-in makes the count too
    // high.
    int found = 0;
    for (auto* p : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            found += hosted->getParameterID().startsWith (hostedPrefix) ? 1 : 0;
    EXPECT_EQ (found, (int) std::size (expectedParameters));

    for (const auto& e : expectedParameters)
    {
        SCOPED_TRACE (e.id);
        auto* p = parameter (e.id);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getName (100), juce::String (e.name));
        // A fresh instance has to report the default both as the declared default and as the
        // current value, so a plug-in that starts up with other values fails on the next check.
        EXPECT_NEAR (p->getDefaultValue(), linearNormalised (e, e.plainDefault), 1.0e-5f);
        EXPECT_NEAR (p->getValue(), linearNormalised (e, e.plainDefault), 1.0e-5f);

        // LV2 carries no value texts: a host shows plain numbers, and the
        // labels of the scale points of switches and choices.
        if (p->isDiscrete())
        {
            EXPECT_EQ (p->getText (0.0f, 100), juce::String (e.minimumText));
            EXPECT_EQ (p->getText (1.0f, 100), juce::String (e.maximumText));
        }
        else
        {
            // getFloatValue reads the number at the start of the text, so the check is on the
            // value shown at each end and not on how many decimals it has.
            EXPECT_FLOAT_EQ (p->getText (0.0f, 100).getFloatValue(), e.minimum);
            EXPECT_FLOAT_EQ (p->getText (1.0f, 100).getFloatValue(), e.maximum);
        }
    }
}

TEST_F (Lv2Host, ReportsTenMillisecondsOfLatencyThroughItsLatencyPort)
{
    const struct { double rate; int latency; } cases[] = { { 44100.0, 441 }, { 48000.0, 480 } };

    for (const auto& c : cases)
    {
        // Ten milliseconds are 44100 * 0.01 = 441 and 48000 * 0.01 = 480 samples. Preparing the
        // same instance again at the second rate also shows that the reported latency follows the
        // rate and isn't kept from the first.
        instance->prepareToPlay (c.rate, 512);
        run (2, 512); // the port is read after each run
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << c.rate;
        instance->releaseResources();
    }
}

// "live" On: the latency port reads 0 after the next runs, and the look-ahead
// again once it is Off.
TEST_F (Lv2Host, LiveReportsNoLatencyThroughItsLatencyPort)
{
    auto* live = parameter ("live");
    ASSERT_NE (live, nullptr);
    LatencyChanges changes;
    instance->addListener (&changes);
    instance->prepareToPlay (48000.0, 512);
    run (2, 512);
    ASSERT_EQ (instance->getLatencySamples(), 480);

    switchLiveAndWaitForLatency (*instance, *live, true, 0);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_GE (changes.count.load(), 1);

    switchLiveAndWaitForLatency (*instance, *live, false, 480);
    EXPECT_EQ (instance->getLatencySamples(), 480);
    EXPECT_GE (changes.count.load(), 2);
    instance->releaseResources();
    instance->removeListener (&changes);
}

TEST_F (Lv2Host, MapsTheHostsBypassOntoTheBypassParameter)
{
    // The host's switch is fetched through getBypassParameter and the plug-in's own parameter by
    // its URI. The test sets the first and watches the second, so it needs both.
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    auto* bypass = parameter ("bypass");
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getCurrentValueAsText(), juce::String ("Off"));

    instance->prepareToPlay (48000.0, 256);
    // The order matters: the value is set, the run carries it into the plug-in, and the message
    // loop then gives the hosted parameter time to take over what the plug-in reports back.
    // Reading the text straight after the set could still give "Off".
    hostBypass->setValueNotifyingHost (1.0f);
    run();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (bypass->getCurrentValueAsText(), juce::String ("On"));
    instance->releaseResources();
}

// JUCE's hosting connects the key's optional ports to nothing (NULL) while
// their bus is off, as a host does that routes nothing into the side-chain.
// With "key" External the gate must then detect from its own track, exactly
// as with "key" Internal, and not take the missing key for a silent one; a key
// that is connected but silent still keeps the gate shut.
TEST_F (Lv2Host, WithTheKeyPortsUnconnectedTheGateDetectsFromItsOwnTrack)
{
    constexpr int length = 24000, blockSize = 256;
    juce::AudioBuffer<float> hits (2, length);
    hits.clear();
    for (const auto at : { 3000, 12000, 19000 })
        for (int i = 0; i < 2400; ++i)
            for (int c = 0; c < 2; ++c)
                hits.setSample (c, at + i, 0.8f * std::exp (-0.002f * (float) i) * std::sin (0.07f * (float) i));

    // The whole signal in blocks, after one silent block that carries the
    // parameter change to the plug-in; returns the main output.
    const auto gate = [&] (float keyChoice, bool keyBusOn)
    {
        auto plugin = createInstance (format, KORVANE_LV2_BUNDLE);
        if (plugin == nullptr)
            return juce::AudioBuffer<float>();
        if (keyBusOn)
        {
            auto layout = plugin->getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            EXPECT_TRUE (plugin->setBusesLayout (layout));
        }
        for (auto* p : plugin->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == hostedPrefix + "key")
                p->setValueNotifyingHost (keyChoice);

        plugin->prepareToPlay (48000.0, blockSize);
        const auto channels = juce::jmax (2, plugin->getTotalNumInputChannels());
        juce::AudioBuffer<float> io (channels, blockSize + length);
        io.clear();
        for (int c = 0; c < 2; ++c)
            io.copyFrom (c, blockSize, hits, c, 0, length);
        juce::MidiBuffer midi;
        for (int start = 0; start < io.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, start, juce::jmin (blockSize, io.getNumSamples() - start));
            plugin->processBlock (block, midi);
        }
        plugin->releaseResources();

        juce::AudioBuffer<float> output (2, length);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, 0, io, c, blockSize, length);
        return output;
    };

    const auto own = gate (0.0f, false);
    ASSERT_EQ (own.getNumSamples(), length);
    ASSERT_GT (own.getMagnitude (0, length), 0.1f) << "the gate opens on the track's own hits";

    const auto unconnected = gate (1.0f, false);
    ASSERT_EQ (unconnected.getNumSamples(), length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (unconnected.getSample (c, i), own.getSample (c, i)) << "channel " << c << ", sample " << i;

    const auto silentKey = gate (1.0f, true);
    ASSERT_EQ (silentKey.getNumSamples(), length);
    EXPECT_EQ (silentKey.getMagnitude (0, length), 0.0f) << "a connected, silent key keeps the gate shut";
}

TEST_F (Lv2Host, RestoresAStateSavedFromAnotherInstance)
{
    // These are plain values, turned into normalised ones when they are applied and again when
    // they are compared.
    const struct { const char* id; float value; } edits[] = {
        { "threshold", -31.7f }, { "open", 321.0f }, { "hpf", 777.0f }, { "sensitivity", 12.0f },
        { "depth", 0.0f }, { "retrigger", 199.0f }, { "release", 0.0f }, { "output", -11.9f },
        { "tail", 1.0f }, { "target", 1.0f }, { "listen", 1.0f },
    };
    // "bypass" is left out: under LV2 the host's own "enabled" port sets it at
    // every run, and hosts keep that port's value themselves.

    instance->prepareToPlay (48000.0, 256);
    for (const auto& e : edits)
    {
        // The result of the search is dereferenced at once, so each ID in edits must also be in
        // expectedParameters.
        const auto& expected = *std::find_if (std::begin (expectedParameters), std::end (expectedParameters),
                                              [&] (const auto& x) { return juce::String (x.id) == e.id; });
        parameter (e.id)->setValueNotifyingHost (linearNormalised (expected, e.value));
    }
    // The edits reach the plug-in only with a run, so the state must be taken after this. Saved
    // earlier, it could still hold the old values.
    run();

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // A second instance that has seen none of the edits, so an edited value found in it can only
    // have come through the saved state.
    auto restored = createInstance (format, KORVANE_LV2_BUNDLE);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    restored->prepareToPlay (48000.0, 256);
    processSomeBlocks (*restored, 2, 256, 2);
    // The blocks and the message loop let the restored values travel back to the hosted
    // parameters, which are what the comparison below reads.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    for (const auto& e : edits)
    {
        const auto& expected = *std::find_if (std::begin (expectedParameters), std::end (expectedParameters),
                                              [&] (const auto& x) { return juce::String (x.id) == e.id; });
        // The fixture's parameter() searches only its own instance, so the same search is repeated
        // here on the restored one.
        auto* p = [&]() -> juce::AudioProcessorParameter*
        {
            for (auto* q : restored->getParameters())
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (q))
                    if (hosted->getParameterID() == hostedPrefix + e.id)
                        return q;
            return nullptr;
        }();
        ASSERT_NE (p, nullptr) << e.id;
        // "listen" is saved while on but must come back off. The other edits must return with the
        // value they were given.
        const auto value = juce::String (e.id) == "listen" ? 0.0f : e.value;
        EXPECT_NEAR (p->getValue(), linearNormalised (expected, value), 1.0e-4f) << e.id;
    }
}

// JUCE's LV2 hosting lists the bundle's presets as its programs and loads
// one through lilv's state API (lilv_state_new_from_world, then
// lilv_state_restore into the plug-in), as Ardour and jalv do.
TEST_F (Lv2Host, EachFactoryPresetLoadsTheTablesValuesAndKeepsTheMidiRouting)
{
    std::map<juce::String, int> programs;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        programs[instance->getProgramName (i)] = i;
    EXPECT_EQ (programs.size(), korvane::factoryPresets().size() + 1) << "the presets and \"Default\"";
    EXPECT_EQ (programs.count ("Default"), 1u);

    auto* midi = parameter (korvane::param::midi.id);
    ASSERT_NE (midi, nullptr);
    for (const auto& preset : korvane::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        ASSERT_EQ (programs.count (preset.name), 1u);
        midi->setValueNotifyingHost (1.0f);
        run();

        instance->setCurrentProgram (programs[preset.name]);
        run(); // the plug-in sends its values back in its next run

        for (const auto& v : preset.values)
        {
            const auto& e = *std::find_if (std::begin (expectedParameters), std::end (expectedParameters),
                                           [&] (const auto& x) { return juce::String (x.id) == v.id; });
            auto* p = parameter (v.id);
            ASSERT_NE (p, nullptr);
            EXPECT_NEAR (p->getValue(), linearNormalised (e, v.value), 1.0e-5f) << v.id;
        }
        EXPECT_EQ (midi->getValue(), 1.0f) << "MIDI Out stays on";
    }
}

//==============================================================================
namespace
{
// lilv's view of the bundle, the same library JUCE's hosting reads it with.
class Lv2Turtle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world = lilv_world_new();
        // lilv expects a bundle's URI to end in a slash, because the relative file names in the
        // manifest are resolved against it. The URL made from the file is given one here.
        const auto bundleUri = juce::URL (juce::File (KORVANE_LV2_BUNDLE)).toString (false) + "/";
        auto* bundle = lilv_new_uri (world, bundleUri.toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uri = node (lv2Uri);
        // The plug-in belongs to the world and is not freed separately. It is found only after the
        // bundle has been loaded.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        ASSERT_NE (plugin, nullptr) << "no plug-in " << lv2Uri << " in " << bundleUri;
        // The manifest only points at the plug-in's data; read those files too.
        ASSERT_GE (lilv_world_load_resource (world, uri), 0);
    }

    void TearDown() override
    {
        // Nodes refer to their world, so they are freed before it. GoogleTest calls TearDown after
        // a failed SetUp too, and the list then holds just the nodes made up to that point.
        for (auto* n : nodes)
            lilv_node_free (n);
        lilv_world_free (world);
    }

    // Makes a URI node that lives until TearDown, so it can be created right inside a call.
    // Callers must not free it, or it would be freed twice.
    LilvNode* node (const juce::String& uri)
    {
        nodes.push_back (lilv_new_uri (world, uri.toRawUTF8()));
        return nodes.back();
    }

    // The one value of a property, or an empty string.
    juce::String get (const LilvNode* subject, const char* predicate)
    {
        // The returned node belongs to the caller and is kept out of the nodes list. Its text is
        // copied into a juce::String before the node is freed, as the character pointer dies with
        // it.
        auto* value = lilv_world_get (world, subject, node (predicate), nullptr);
        if (value == nullptr)
            return {};
        const juce::String text (lilv_node_as_string (value));
        lilv_node_free (value);
        return text;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;
};

// Full URIs, because lilv_new_uri doesn't expand prefixed names such as lv2:minimum.
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* lv2Default = "http://lv2plug.in/ns/lv2core#default";
constexpr const char* lv2Minimum = "http://lv2plug.in/ns/lv2core#minimum";
constexpr const char* lv2Maximum = "http://lv2plug.in/ns/lv2core#maximum";
constexpr const char* lv2PortProperty = "http://lv2plug.in/ns/lv2core#portProperty";
constexpr const char* lv2ScalePoint = "http://lv2plug.in/ns/lv2core#scalePoint";
constexpr const char* rdfsRange = "http://www.w3.org/2000/01/rdf-schema#range";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* atomBool = "http://lv2plug.in/ns/ext/atom#Bool";
constexpr const char* atomInt = "http://lv2plug.in/ns/ext/atom#Int";
constexpr const char* atomFloat = "http://lv2plug.in/ns/ext/atom#Float";
constexpr const char* patchWritable = "http://lv2plug.in/ns/ext/patch#writable";
} // namespace

TEST_F (Lv2Turtle, NamesThePluginAndItsLatencyPort)
{
    // The name is a new node that the caller frees. The port and its symbol further down belong to
    // the plug-in and are left alone.
    auto* name = lilv_plugin_get_name (plugin);
    ASSERT_NE (name, nullptr);
    EXPECT_EQ (juce::String (lilv_node_as_string (name)), juce::String ("KORVANE"));
    lilv_node_free (name);

    ASSERT_TRUE (lilv_plugin_has_latency (plugin));
    // The index means something only for a plug-in that has a latency port, so that is asserted
    // first.
    const auto index = lilv_plugin_get_latency_port_index (plugin);
    auto* port = lilv_plugin_get_port_by_index (plugin, index);
    ASSERT_NE (port, nullptr);
    EXPECT_EQ (juce::String (lilv_node_as_string (lilv_port_get_symbol (plugin, port))), juce::String ("latency"));
    EXPECT_TRUE (lilv_port_is_a (plugin, port, node ("http://lv2plug.in/ns/lv2core#OutputPort")));
}

// The presets lilv finds for the plug-in, as hosts' preset menus list them:
// JUCE's program preset and every factory preset, each with its label.
TEST_F (Lv2Turtle, RelatesTheFactoryPresetsToThePluginWithTheirLabels)
{
    auto* presets = lilv_plugin_get_related (plugin, node ("http://lv2plug.in/ns/ext/presets#Preset"));
    ASSERT_NE (presets, nullptr);
    juce::StringArray labels;
    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        EXPECT_GE (lilv_world_load_resource (world, preset), 0);
        labels.add (get (preset, rdfsLabel));
    }
    lilv_nodes_free (presets);

    juce::StringArray expected { "Default" };
    for (const auto& preset : korvane::factoryPresets())
        expected.add (preset.name);
    labels.sort (false);
    expected.sort (false);
    EXPECT_EQ (labels.joinIntoString ("|"), expected.joinIntoString ("|"));
}

TEST_F (Lv2Turtle, DeclaresTheParametersWithLabelDefaultAndRange)
{
    auto* writable = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), node (patchWritable), nullptr);
    ASSERT_NE (writable, nullptr);
    EXPECT_EQ (lilv_nodes_size (writable), std::size (expectedParameters));
    lilv_nodes_free (writable);

    for (const auto& e : expectedParameters)
    {
        SCOPED_TRACE (e.id);
        auto* subject = node (uriPrefix + e.id);

        EXPECT_EQ (get (subject, rdfsLabel), juce::String (e.name));

        const struct { const char* predicate; float expected; } numbers[] = {
            { lv2Default, e.plainDefault }, { lv2Minimum, e.minimum }, { lv2Maximum, e.maximum },
        };
        for (const auto& n : numbers)
        {
            const auto text = get (subject, n.predicate);
            ASSERT_TRUE (text.isNotEmpty()) << n.predicate;
            EXPECT_FLOAT_EQ (text.getFloatValue(), n.expected) << n.predicate;
        }

        // Port properties are for ports only: a switch and a choice say what
        // they are through their value type and label every value. The
        // trigger note is a number to the host (JUCE's integer parameters are
        // not discrete); the plug-in takes the nearest whole note.
        const auto isSwitch = juce::String (e.minimumText) == "Off";
        const auto isChoice = juce::String (e.id) == "target" || juce::String (e.id) == "key" || juce::String (e.id) == "trigger";
        const auto range = isSwitch ? atomBool : isChoice ? atomInt : atomFloat;
        EXPECT_EQ (get (subject, rdfsRange), juce::String (range));
        EXPECT_FALSE (lilv_world_ask (world, subject, node (lv2PortProperty), nullptr));

        std::map<juce::String, float> labels;
        auto* points = lilv_world_find_nodes (world, subject, node (lv2ScalePoint), nullptr);
        LILV_FOREACH (nodes, i, points)
        {
            const auto* point = lilv_nodes_get (points, i);
            labels[get (point, rdfsLabel)] = get (point, rdfValue).getFloatValue();
        }
        lilv_nodes_free (points);

        if (isSwitch || isChoice)
            EXPECT_EQ (labels, (std::map<juce::String, float> { { e.minimumText, 0.0f }, { e.maximumText, 1.0f } }));
        else
            EXPECT_TRUE (labels.empty());
    }
}

TEST_F (Lv2Turtle, ListsTheParametersInTheirIndexOrder)
{
    // RDF keeps no order, so the order a host may show is the order of the
    // definitions in the plug-in's Turtle file.
    const auto dsp = juce::File (KORVANE_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    // indexOf gives -1 for a missing definition. Starting at -1 lets the first definition lie at
    // position 0 and still makes a miss fail, since -1 is not greater than -1.
    int previous = -1;
    for (const auto& e : expectedParameters)
    {
        // The line break and the type after the name tie the match to the definition itself, not
        // to another mention of the parameter. The test therefore depends on the exact layout of
        // the file.
        const auto at = dsp.indexOf ("plug:" + juce::String (e.id) + "\n\ta lv2:Parameter");
        EXPECT_GT (at, previous) << e.id;
        previous = at;
    }
}

namespace
{
// lv2info's report on the plug-in, found through the bundle of this build tree.
juce::String lv2infoReport()
{
    const auto bundle = juce::File (KORVANE_LV2_BUNDLE);
    EXPECT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    EXPECT_EQ (setenv ("LV2_PATH", bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1), 0);

    juce::ChildProcess lv2info;
    if (! lv2info.start (juce::StringArray { KORVANE_LV2INFO, lv2Uri }))
    {
        ADD_FAILURE() << "cannot run " << KORVANE_LV2INFO;
        return {};
    }
    const auto output = lv2info.readAllProcessOutput();
    EXPECT_TRUE (lv2info.waitForProcessToFinish (30000));
    EXPECT_EQ (lv2info.getExitCode(), 0u) << output;
    return output;
}
} // namespace

// lv2info's "Presets:" list, as jalv's preset menu shows the same presets.
TEST (Lv2Info, ListsEveryFactoryPresetUnderPresets)
{
    const auto lines = juce::StringArray::fromLines (lv2infoReport());
    const auto start = lines.indexOf ("\tPresets: ");
    ASSERT_GE (start, 0) << lines.joinIntoString ("\n");
    juce::StringArray listed;
    for (int i = start + 1; i < lines.size() && lines[i].startsWith ("\t ") ; ++i)
        listed.add (lines[i].trim());
    for (const auto& preset : korvane::factoryPresets())
        EXPECT_TRUE (listed.contains (preset.name)) << preset.name;
    EXPECT_EQ (listed.size(), (int) korvane::factoryPresets().size() + 1) << listed.joinIntoString (", ");
}

TEST (Lv2Info, FindsThePluginByItsUriWithItsNameAndLatencyPort)
{
    const auto output = lv2infoReport();
    auto lines = juce::StringArray::fromLines (output);
    lines.trim();
    EXPECT_EQ (lines[0], juce::String (lv2Uri)) << output;
    EXPECT_TRUE (lines.contains ("Name:              KORVANE")) << output;

    int latencyLineIndex = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith ("Has latency:"))
            latencyLineIndex = i;
    ASSERT_GE (latencyLineIndex, 0) << output;
    const auto latencyText = lines[latencyLineIndex];
    ASSERT_TRUE (latencyText.startsWith ("Has latency:       yes, reported by port ")) << latencyText;
    const auto port = latencyText.fromLastOccurrenceOf ("port ", false, false).getIntValue();

    const auto portAt = lines.indexOf ("Port " + juce::String (port) + ":");
    ASSERT_GE (portAt, 0) << output;
    bool latencySymbolInPort = false;
    for (int i = portAt + 1; i < lines.size() && ! lines[i].startsWith ("Port "); ++i)
        latencySymbolInPort |= lines[i] == "Symbol:      latency";
    EXPECT_TRUE (latencySymbolInPort) << output;
}

// The notes come in and go out through the atom ports that also carry the
// parameters' messages. lv2info names each port's classes but not the events
// a port supports; that they are MIDI is Lv2Turtle's check below.
TEST (Lv2Info, ShowsAnAtomInputAndAnAtomOutputPort)
{
    auto lines = juce::StringArray::fromLines (lv2infoReport());
    lines.trim();

    int atomIn = 0, atomOut = 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (! lines[i].startsWith ("Port ") || ! lines[i + 1].startsWith ("Type:"))
            continue;
        const bool atom = lines[i + 1].endsWith ("atom#AtomPort");
        atomIn += atom && lines[i + 2] == "http://lv2plug.in/ns/lv2core#InputPort" ? 1 : 0;
        atomOut += atom && lines[i + 2] == "http://lv2plug.in/ns/lv2core#OutputPort" ? 1 : 0;
    }
    EXPECT_EQ (atomIn, 1) << lines.joinIntoString ("\n");
    EXPECT_EQ (atomOut, 1) << lines.joinIntoString ("\n");
}

TEST_F (Lv2Turtle, ItsAtomInputAndOutputCarryMidi)
{
    auto* atomPort = node ("http://lv2plug.in/ns/ext/atom#AtomPort");
    auto* input = node ("http://lv2plug.in/ns/lv2core#InputPort");
    auto* output = node ("http://lv2plug.in/ns/lv2core#OutputPort");
    auto* midiEvent = node ("http://lv2plug.in/ns/ext/midi#MidiEvent");

    int midiIn = 0, midiOut = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        if (! lilv_port_is_a (plugin, port, atomPort) || ! lilv_port_supports_event (plugin, port, midiEvent))
            continue;
        midiIn += lilv_port_is_a (plugin, port, input) ? 1 : 0;
        midiOut += lilv_port_is_a (plugin, port, output) ? 1 : 0;
    }
    EXPECT_EQ (midiIn, 1);
    EXPECT_EQ (midiOut, 1);
}

TEST (Lv2Validate, FindsNoErrorInTheBundlesDescription)
{
    // lv2_validate checks the files it is given against the installed LV2
    // schemas; every Turtle file of the bundle is checked at once.
    const auto bundle = juce::File (KORVANE_LV2_BUNDLE);
    juce::StringArray command { KORVANE_LV2_VALIDATE };
    for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        command.add (ttl.getFullPathName());
    // The command already holds the validator's path, so three entries mean at least two Turtle
    // files were found.
    ASSERT_GE (command.size(), 3) << "no Turtle files in " << bundle.getFullPathName();

    juce::ChildProcess validator;
    ASSERT_TRUE (validator.start (command)) << "cannot run " << KORVANE_LV2_VALIDATE;
    const auto output = validator.readAllProcessOutput();
    ASSERT_TRUE (validator.waitForProcessToFinish (60000));
    EXPECT_EQ (validator.getExitCode(), 0u) << output;
    EXPECT_FALSE (output.contains ("error:")) << output;
    // The summary must be present as well, so a run that ends without printing one fails even if
    // no error text appeared.
    EXPECT_TRUE (output.contains ("Found 0 errors")) << output;
}
