// States handed between release 1.1.1 and this build, both as built VST3
// bundles hosted by JUCE as a DAW hosts them: a session saved with 1.1.1
// opens here with its twelve values and sounds as it did, and a session saved
// here opens in 1.1.1 with the twelve values it knows. The 1.1.1 bundle is
// built from its own commit (tests/host/build-release-1.1.1.sh).

#include "DrumTrack.h"
#include "HostExpectations.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

void apply (juce::AudioPluginInstance& instance, const Texts& texts)
{
    for (const auto& [name, text] : texts)
        if (auto* parameter = byName (instance, name.toRawUTF8()))
            parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::VST3PluginFormat& format, const char* bundle)
{
    auto instance = createInstance (format, bundle);
    if (instance != nullptr)
        instance->enableAllBuses();
    return instance;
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

void expectTwelveAsIn (juce::AudioPluginInstance& loaded, juce::AudioPluginInstance& saved)
{
    for (const auto* name : twelve)
    {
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
    juce::VST3PluginFormat format;
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);

    for (const auto& session : sessions)
    {
        SCOPED_TRACE ("Bypass " + session.at ("Bypass"));
        auto old = load (format, KORVANE_RELEASE_111_VST3);
        auto now = load (format, KORVANE_VST3_BUNDLE);
        ASSERT_TRUE (old != nullptr && now != nullptr);
        ASSERT_EQ (old->getParameters().size(), 12);

        apply (*old, session);
        now->setStateInformation (stateOf (*old).getData(), (int) stateOf (*old).getSize());

        expectTwelveAsIn (*now, *old);
        // What 1.1.1 did not have stays at its default.
        for (const auto& [name, text] : additions)
            if (auto* parameter = byName (*now, name.toRawUTF8()))
                EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << name;

        // 1.1.1's own instance has "Listen" on; the loaded one has it off.
        byName (*old, "Listen")->setValueNotifyingHost (0.0f);
        const auto before = run (*old, track);
        const auto after = run (*now, track);
        EXPECT_EQ (now->getLatencySamples(), old->getLatencySamples());
        EXPECT_EQ (firstDifference (before, after), -1);
    }
}

TEST (Compatibility, ASessionSavedHereOpensIn111WithTheTwelveValues)
{
    juce::VST3PluginFormat format;
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);

    for (const auto& session : sessions)
    {
        SCOPED_TRACE ("Bypass " + session.at ("Bypass"));
        auto now = load (format, KORVANE_VST3_BUNDLE);
        auto old = load (format, KORVANE_RELEASE_111_VST3);
        ASSERT_TRUE (old != nullptr && now != nullptr);

        apply (*now, session);
        apply (*now, additions);
        const auto state = stateOf (*now);
        old->setStateInformation (state.getData(), (int) state.getSize());

        expectTwelveAsIn (*old, *now);

        // 1.1.1 sounds as this build does with the same twelve and the rest at
        // their defaults.
        auto reference = load (format, KORVANE_VST3_BUNDLE);
        ASSERT_NE (reference, nullptr);
        reference->setStateInformation (state.getData(), (int) state.getSize());
        for (const auto& [name, text] : additions)
            if (auto* parameter = byName (*reference, name.toRawUTF8()))
                parameter->setValueNotifyingHost (parameter->getDefaultValue());
        EXPECT_EQ (firstDifference (run (*old, track), run (*reference, track)), -1);
    }
}
