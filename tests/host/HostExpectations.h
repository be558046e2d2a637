#pragma once

// What any host must see of the built plug-in, written from the product's
// parameter table so the hosted bundles are checked against it, not against
// the code that produced them.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstdint>

namespace korvane::host
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum, maximum, plainDefault;
    float normalisedDefault; // through the parameter's own (skewed) range
    const char* minimumText;
    const char* maximumText;
    const char* defaultText;
    bool automatable;
};

inline constexpr ExpectedParameter expectedParameters[] = {
    { "threshold",   "Threshold",   -60.0f,    0.0f,  -24.0f, 0.6f,      "-60.0 dB", "0.0 dB",    "-24.0 dB", true },
    { "open",        "Open Time",     2.0f,  500.0f,   80.0f, 0.156627f, "2 ms",     "500 ms",    "80 ms",    true },
    { "hpf",         "Detect HPF",   20.0f, 1000.0f,   30.0f, 0.159775f, "20 Hz",    "1000 Hz",   "30 Hz",    true },
    { "sensitivity", "Sensitivity",   0.0f,  100.0f,   50.0f, 0.5f,      "0%",       "100%",      "50%",      true },
    { "depth",       "Depth",         0.0f,  100.0f,  100.0f, 1.0f,      "0%",       "100%",      "100%",     true },
    { "retrigger",   "Retrigger",     0.0f,  200.0f,   70.0f, 0.591608f, "0 ms",     "200 ms",    "70 ms",    true },
    { "release",     "Release",       0.0f,  400.0f,   20.0f, 0.165723f, "0 ms",     "400 ms",    "20 ms",    true },
    { "output",      "Output",      -12.0f,   12.0f,    0.0f, 0.5f,      "-12.0 dB", "12.0 dB",   "0.0 dB",   true },
    { "tail",        "Soft Tail",     0.0f,    1.0f,    0.0f, 0.0f,      "Off",      "On",        "Off",      true },
    { "target",      "Target",        0.0f,    1.0f,    0.0f, 0.0f,      "Stereo",   "Side Only", "Stereo",   true },
    { "listen",      "Listen",        0.0f,    1.0f,    0.0f, 0.0f,      "Off",      "On",        "Off",      false },
    { "bypass",      "Bypass",        0.0f,    1.0f,    0.0f, 0.0f,      "Off",      "On",        "Off",      true },
    { "key",         "Key",           0.0f,    1.0f,    0.0f, 0.0f,      "Internal", "External",  "Internal", true },
    { "lpf",         "Detect LPF", 1000.0f, 20000.0f, 20000.0f, 1.0f,    "1000 Hz",  "Off",       "Off",      true },
    { "keylisten",   "Key Listen",    0.0f,    1.0f,    0.0f, 0.0f,      "Off",      "On",        "Off",      false },
    { "note",        "Trigger Note",  0.0f,  127.0f,   38.0f, 0.299213f, "0 (C-2)",  "127 (G8)",  "38 (D1)",  true },
    { "midi",        "MIDI Out",      0.0f,    1.0f,    0.0f, 0.0f,      "Off",      "On",        "Off",      true },
    { "trigger",     "Trigger",       0.0f,    1.0f,    0.0f, 0.0f,      "Audio",    "MIDI",      "Audio",    true },
    { "live",        "Live",          0.0f,    1.0f,    0.0f, 0.0f,      "Off",      "On",        "Off",      true },
};

/** The host parameter number of a string ID: h = 31 h + code point over the
    ID in 32-bit arithmetic, keeping the low 31 bits. */
inline uint32_t hostParameterNumber (const juce::String& id)
{
    uint32_t h = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty();)
        h = 31u * h + static_cast<uint32_t> (p.getAndAdvance());
    return h & 0x7fffffffu;
}

inline constexpr const char* lv2Uri = "urn:ostrivel:korvane";

/** Finds the single plug-in type in a bundle and creates an instance of it. */
inline std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::AudioPluginFormat& format,
                                                                  const juce::String& bundle,
                                                                  juce::PluginDescription* descriptionOut = nullptr)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.size() != 1)
    {
        ADD_FAILURE() << found.size() << " plug-in types found in " << bundle;
        return {};
    }

    if (descriptionOut != nullptr)
        *descriptionOut = *found[0];

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        ADD_FAILURE() << "creating the instance failed: " << error;
    return instance;
}

/** The plug-in's own VST3 component behind a VST3 instance, to be called
    as any VST3 host calls it; null for other formats. */
inline Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

/** One stereo main bus in and one out, laid out as any VST3 host passes
    them to the component's processor. The channel pointers are the caller's
    arrays, which it may change between calls. */
struct Vst3StereoBlock
{
    Vst3StereoBlock (float** inputs, float** outputs)
    {
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = inputs;
        out.channelBuffers32 = outputs;
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
    }

    Vst3StereoBlock (const Vst3StereoBlock&) = delete;
    Vst3StereoBlock& operator= (const Vst3StereoBlock&) = delete;

    Steinberg::Vst::AudioBusBuffers in {}, out {};
    Steinberg::Vst::ProcessData data;
};

/** The audio processor of a VST3 instance's component, to be released by the
    caller; null for other formats. */
inline Steinberg::Vst::IAudioProcessor* audioProcessorOf (juce::AudioPluginInstance& instance)
{
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (auto* component = componentOf (instance))
        component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
    return processor;
}

/** Runs a few blocks of a test signal and checks the output stays finite. */
inline void processSomeBlocks (juce::AudioPluginInstance& instance, int channels, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    int64_t t = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++t)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, (t % 4800) < 200 ? 0.8f * std::sin (0.05f * static_cast<float> (t)) : 0.0f);

        instance.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "block " << b << " channel " << c;
    }
}
/** Counts the latency changes a hosted instance hears of from its plug-in. */
struct LatencyChanges final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.latencyChanged ? 1 : 0;
    }
    std::atomic<int> count { 0 };
};

/** Switches "live" through the host and plays on, running the host's message
    loop between blocks, until the instance reports `latency` or a few seconds
    have passed: the plug-in reports the change from its message thread. */
inline void switchLiveAndWaitForLatency (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& live,
                                         bool on, int latency)
{
    live.setValueNotifyingHost (on ? 1.0f : 0.0f);
    for (int round = 0; round < 200 && instance.getLatencySamples() != latency; ++round)
    {
        processSomeBlocks (instance, 2, 512, 1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}
} // namespace korvane::host
