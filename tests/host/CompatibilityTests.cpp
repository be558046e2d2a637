// States handed between release 1.1.1 and this build, both as built VST3 and
// LV2 bundles hosted by JUCE as a DAW hosts them: a session saved with 1.1.1
// opens here with its twelve values and sounds as it did, and a session saved
// here opens in 1.1.1 with the twelve values it knows. The 1.1.1 bundles are
// built from its own commit (tests/host/build-release-1.1.1.sh).

#include "DrumTrack.h"
#include "HostExpectations.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>

using namespace korvane::host;

namespace
{
// The first twelve by name, as both releases show them.
const char* const twelve[] { "Threshold", "Open Time", "Detect HPF", "Sensitivity", "Depth", "Retrigger",
                             "Release", "Output", "Soft Tail", "Target", "Listen", "Bypass" };

using Texts = std::map<juce::String, juce::String>;

// Two sessions: the gate working with every value off its default, and the
// same bypassed. "Listen" is set on in both: no state brings it back.
const Texts sessions[] {
    { { "Threshold", "-31.5 dB" }, { "Open Time", "137 ms" }, { "Detect HPF", "180 Hz" }, { "Sensitivity", "65%" },
      { "Depth", "80%" }, { "Retrigger", "45 ms" }, { "Release", "90 ms" }, { "Output", "-2.5 dB" },
      { "Soft Tail", "On" }, { "Target", "Side Only" }, { "Listen", "On" }, { "Bypass", "Off" } },
    { { "Threshold", "-40.0 dB" }, { "Open Time", "20 ms" }, { "Detect HPF", "600 Hz" }, { "Sensitivity", "10%" },
      { "Depth", "35%" }, { "Retrigger", "150 ms" }, { "Release", "0 ms" }, { "Output", "6.0 dB" },
      { "Soft Tail", "Off" }, { "Target", "Stereo" }, { "Listen", "On" }, { "Bypass", "On" } },
};

// What this build adds, away from its defaults, as a 1.2.0 session may hold it.
const Texts additions { { "Key", "External" }, { "Detect LPF", "6000 Hz" }, { "Trigger Note", "40" },
                        { "MIDI Out", "On" }, { "Trigger", "MIDI" } };

// Each instance gets a format object of its own: an LV2 world then holds
// only the one bundle, as the two releases share their URI.
struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    const char* now;
    const char* release111;
    // Under LV2 the host's own "enabled" port sets "bypass" at every run and
    // the host keeps it: a state does not carry it to the host.
    bool hostOwnsBypass;
};

const Format formats[] {
    { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, KORVANE_VST3_BUNDLE, KORVANE_RELEASE_111_VST3, false },
    { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, KORVANE_LV2_BUNDLE, KORVANE_RELEASE_111_LV2, true },
};

// JUCE's LV2 host passes values to the plug-in, and learns the plug-in's,
// only while it runs it: one block of silence after every change.
void settle (juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 512);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);
    instance.releaseResources();
}

void apply (juce::AudioPluginInstance& instance, const Texts& texts, const Format& format)
{
    for (const auto& [name, text] : texts)
        if (! (format.hostOwnsBypass && name == "Bypass"))
            if (auto* parameter = byName (instance, name.toRawUTF8()))
                parameter->setValueNotifyingHost (parameter->getValueForText (text));
    settle (instance);
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation (state.getData(), (int) state.getSize());
    settle (instance);
}

struct Loaded
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioPluginInstance* operator->() const { return instance.get(); }
    juce::AudioPluginInstance& operator*() const { return *instance; }
};

Loaded load (const Format& format, const char* bundle)
{
    // The build leaves the reason here when it could not build release 1.1.1.
    const auto missing = juce::File (KORVANE_RELEASE_111_DIR).getChildFile ("release-1.1.1-missing.txt");
    if (missing.existsAsFile())
        ADD_FAILURE() << missing.loadFileAsString();

    Loaded loaded { format.make(), nullptr };
    loaded.instance = createInstance (*loaded.format, bundle);
    if (loaded.instance != nullptr)
        loaded.instance->enableAllBuses();
    return loaded;
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

// The drum track through an instance in 512-sample blocks, the raw output
// (both releases report the same latency, which the test checks).
juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, const Track& track)
{
    constexpr int blockSize = 512;
    instance.prepareToPlay (track.rate, blockSize);
    const auto channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const auto length = track.audio.getNumSamples();
    juce::AudioBuffer<float> io (channels, length);
    io.clear();
    for (int c = 0; c < 2; ++c)
        io.copyFrom (c, 0, track.audio, c, 0, length);

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, start, juce::jmin (blockSize, length - start));
        midi.clear();
        instance.processBlock (block, midi);
    }
    instance.releaseResources();
    io.setSize (2, length, true);
    return io;
}

int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;
    return -1;
}

void expectTwelveAsIn (juce::AudioPluginInstance& loaded, juce::AudioPluginInstance& saved, const Format& format)
{
    for (const auto* name : twelve)
    {
        if (format.hostOwnsBypass && juce::String (name) == "Bypass")
            continue;
        SCOPED_TRACE (name);
        auto* wanted = byName (saved, name);
        auto* got = byName (loaded, name);
        ASSERT_NE (wanted, nullptr);
        ASSERT_NE (got, nullptr);
        if (juce::String (name) == "Listen")
            EXPECT_EQ (got->getValue(), 0.0f); // never restored on
        else
            EXPECT_EQ (got->getCurrentValueAsText(), wanted->getCurrentValueAsText());
        if (juce::String (name) != "Listen")
            EXPECT_NEAR (got->getValue(), wanted->getValue(), 1.0e-6f);
    }
}
} // namespace

TEST (Compatibility, ASessionSavedBy111OpensHereWithItsValuesAndSoundsTheSame)
{
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);

    for (const auto& format : formats)
    for (const auto& session : sessions)
    {
        SCOPED_TRACE (juce::String (format.name) + ", Bypass " + session.at ("Bypass"));
        auto old = load (format, format.release111);
        auto now = load (format, format.now);
        ASSERT_TRUE (old.instance != nullptr && now.instance != nullptr);
        for (auto* parameter : old->getParameters())
            EXPECT_EQ (additions.count (parameter->getName (100)), 0u) << "1.1.1 has no " << parameter->getName (100);

        apply (*old, session, format);
        restore (*now, stateOf (*old));

        expectTwelveAsIn (*now, *old, format);
        // What 1.1.1 did not have stays at its default.
        for (const auto& [name, text] : additions)
            if (auto* parameter = byName (*now, name.toRawUTF8()))
                EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << name;

        // 1.1.1's own instance has "Listen" on; the loaded one has it off.
        apply (*old, { { "Listen", "Off" } }, format);
        const auto before = run (*old, track);
        const auto after = run (*now, track);
        EXPECT_EQ (now->getLatencySamples(), old->getLatencySamples());
        EXPECT_EQ (firstDifference (before, after), -1);
    }
}

TEST (Compatibility, ASessionSavedHereOpensIn111WithTheTwelveValues)
{
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);

    for (const auto& format : formats)
    for (const auto& session : sessions)
    {
        SCOPED_TRACE (juce::String (format.name) + ", Bypass " + session.at ("Bypass"));
        auto now = load (format, format.now);
        auto old = load (format, format.release111);
        ASSERT_TRUE (old.instance != nullptr && now.instance != nullptr);

        apply (*now, session, format);
        apply (*now, additions, format);
        const auto state = stateOf (*now);
        restore (*old, state);

        expectTwelveAsIn (*old, *now, format);

        // 1.1.1 sounds as this build does with the same twelve and the rest at
        // their defaults.
        auto reference = load (format, format.now);
        ASSERT_NE (reference.instance, nullptr);
        restore (*reference, state);
        for (const auto& [name, text] : additions)
            if (auto* parameter = byName (*reference, name.toRawUTF8()))
                parameter->setValueNotifyingHost (parameter->getDefaultValue());
        settle (*reference);
        EXPECT_EQ (firstDifference (run (*old, track), run (*reference, track)), -1);
    }
}
