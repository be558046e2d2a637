// A host's randomised state check, through JUCE's VST3 and LV2 hosting: random
// raw values on every parameter, save, other random raw values, restore. Each
// parameter must then read exactly the normalised form of the plain value the
// saved block holds, also where that plain value equals the one it read before
// the restore (a switch at a raw 0.32 reads as Off, like a saved 0).

#include "HostExpectations.h"

#include <functional>
#include <map>

using namespace korvane::host;

namespace
{
// The steps and skews of the plug-in's parameter ranges, which a VST3 host
// sees in the normalised values. Switches and choices step by whole numbers.
struct Grid
{
    const char* id;
    float step, skew;
};

constexpr Grid grids[] = {
    { "threshold", 0.1f, 1.0f }, { "open", 1.0f, 1.0f }, { "hpf", 1.0f, 0.4f }, { "sensitivity", 1.0f, 1.0f },
    { "depth", 1.0f, 1.0f }, { "retrigger", 1.0f, 0.5f }, { "release", 1.0f, 0.6f }, { "output", 0.1f, 1.0f },
    { "tail", 1.0f, 1.0f }, { "target", 1.0f, 1.0f }, { "listen", 1.0f, 1.0f }, { "bypass", 1.0f, 1.0f },
    { "key", 1.0f, 1.0f }, { "lpf", 1.0f, 0.4f }, { "keylisten", 1.0f, 1.0f },
    { "note", 1.0f, 1.0f }, { "midi", 1.0f, 1.0f }, { "trigger", 1.0f, 1.0f }, { "live", 1.0f, 1.0f },
};

juce::NormalisableRange<float> rangeOf (const ExpectedParameter& e)
{
    for (const auto& g : grids)
        if (juce::String (g.id) == e.id)
            return { e.minimum, e.maximum, g.step, g.skew };
    ADD_FAILURE() << "no grid for " << e.id;
    return { e.minimum, e.maximum };
}

using PlainValues = std::map<juce::String, float>;

// The PARAM entries of the plug-in's own block (the framework's binary XML).
PlainValues entriesOf (const void* data, int size)
{
    PlainValues values;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, size))
        for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            values[child->getStringAttribute ("id")] = static_cast<float> (child->getDoubleAttribute ("value"));
    return values;
}

// JUCE's VST3 host keeps the component's block in base64 inside its own XML.
PlainValues vst3Entries (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    const auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock block;
    if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()))
        return {};
    return entriesOf (block.getData(), static_cast<int> (block.getSize()));
}

// JUCE's LV2 host saves a Turtle document; the plug-in's block is the base64
// string of its state property.
PlainValues lv2Entries (const juce::MemoryBlock& hostState)
{
    const auto turtle = hostState.toString();
    const auto afterKey = turtle.fromFirstOccurrenceOf ("StateString", false, false);
    const auto base64 = afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock block;
    if (base64.isEmpty() || ! block.fromBase64Encoding (base64))
        return {};
    return entriesOf (block.getData(), static_cast<int> (block.getSize()));
}

struct HostedFormat
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    const char* bundle;
    std::function<juce::String (const ExpectedParameter&)> hostedId;
    // The normalised value a host reads for a plain value: a VST3 host gets the
    // plug-in's own (skewed, stepped) one; an LV2 host gets the plain value and
    // normalises it linearly over the declared range.
    std::function<float (const ExpectedParameter&, float plain)> normalised;
    // JUCE's LV2 host passes values to the plug-in and learns its values
    // (patch messages) only while it runs the plug-in.
    bool learnsWhileProcessing;
    std::function<PlainValues (const juce::MemoryBlock&)> entries;
};

const HostedFormat formats[] = {
    { "VST3",
      [] { return std::make_unique<juce::VST3PluginFormat>(); },
      KORVANE_VST3_BUNDLE,
      [] (const ExpectedParameter& e) { return juce::String (hostParameterNumber (e.id)); },
      [] (const ExpectedParameter& e, float plain)
      {
          const auto range = rangeOf (e);
          return range.convertTo0to1 (range.snapToLegalValue (plain));
      },
      false,
      vst3Entries },
    { "LV2",
      [] { return std::make_unique<juce::LV2PluginFormat>(); },
      KORVANE_LV2_BUNDLE,
      [] (const ExpectedParameter& e) { return "des:" + juce::String (lv2Uri) + ":" + e.id; },
      [] (const ExpectedParameter& e, float plain)
      {
          return juce::NormalisableRange<float> (e.minimum, e.maximum).convertTo0to1 (rangeOf (e).snapToLegalValue (plain));
      },
      true,
      lv2Entries },
};
} // namespace

TEST (HostedStateRestore, EveryParameterReadsTheSavedValueWhateverRawValueItHeld)
{
    constexpr int rounds = 12;

    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        const auto format = f.create();
        auto plugin = createInstance (*format, f.bundle);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 256);

        std::map<juce::String, juce::AudioProcessorParameter*> byId;
        for (auto* p : plugin->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                for (const auto& e : expectedParameters)
                    if (hosted->getParameterID() == f.hostedId (e))
                        byId[e.id] = p;
        ASSERT_EQ (byId.size(), std::size (expectedParameters));

        // Under LV2 the host's own "enabled" port sets "bypass" at every run,
        // and the host keeps that port's value itself.
        const auto randomised = [&f] (const ExpectedParameter& e)
        { return ! (f.learnsWhileProcessing && juce::String (e.id) == "bypass"); };

        juce::Random random (0x5eed23);
        const auto setRandomRawValues = [&]
        {
            for (const auto& e : expectedParameters)
                if (randomised (e))
                    byId[e.id]->setValueNotifyingHost (random.nextFloat());
            if (f.learnsWhileProcessing)
                processSomeBlocks (*plugin, 2, 256, 1);
        };

        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE ("round " + juce::String (round));
            setRandomRawValues();

            juce::MemoryBlock saved;
            plugin->getStateInformation (saved);
            const auto held = f.entries (saved);
            ASSERT_EQ (held.size(), std::size (expectedParameters)) << "entries in the saved block";

            setRandomRawValues();
            plugin->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
            if (f.learnsWhileProcessing)
                processSomeBlocks (*plugin, 2, 256, 1);

            for (const auto& e : expectedParameters)
                if (randomised (e))
                    EXPECT_EQ (byId[e.id]->getValue(), f.normalised (e, held.at (e.id)))
                        << e.id << " holds " << held.at (e.id) << " in the state";
        }

        plugin->releaseResources();
    }
}
