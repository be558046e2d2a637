// A real drum recording through the built VST3 and LV2, hosted by JUCE as a
// DAW hosts them: a snare track made from Hydrogen's sampled kit, with kick
// and hi-hat bleed, gated with settings that suit it. Both formats must give
// the same audio, every snare stroke must come through from its first sample
// (the look-ahead opens the gate before the stroke), and the bleed between
// the strokes must go.

#include "DrumTrack.h"
#include "HostExpectations.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

using namespace korvane::host;

namespace
{
// Runs the whole track in 512-sample blocks followed by one look-ahead of
// silence, and returns the output moved back by the reported latency, so it
// lines up with the input as a host's delay compensation would.
// A key, when given, goes into the channels after the main pair, where a
// host puts a side-chain.
juce::AudioBuffer<float> gate (juce::AudioPluginInstance& instance, const Track& track, const Track* key = nullptr)
{
    constexpr int blockSize = 512;
    const auto length = track.audio.getNumSamples();
    instance.prepareToPlay (track.rate, blockSize);

    const auto paddedLength = length + (int) std::ceil (0.01 * track.rate) + blockSize;
    const auto channels = juce::jmax (2, instance.getTotalNumInputChannels());
    juce::AudioBuffer<float> io (channels, paddedLength);
    io.clear();
    for (int c = 0; c < 2; ++c)
        io.copyFrom (c, 0, track.audio, c, 0, length);
    if (key != nullptr)
        for (int c = 2; c < channels; ++c)
            io.copyFrom (c, 0, key->audio, (c - 2) % key->audio.getNumChannels(), 0, juce::jmin (length, key->audio.getNumSamples()));

    juce::MidiBuffer midi;
    int latency = -1;
    for (int start = 0; start < paddedLength; start += blockSize)
    {
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, start, juce::jmin (blockSize, paddedLength - start));
        instance.processBlock (block, midi);
        latency = instance.getLatencySamples(); // an LV2 latency port is read after a run
    }
    instance.releaseResources();

    EXPECT_EQ (latency, juce::roundToInt (0.01 * track.rate));
    juce::AudioBuffer<float> aligned (2, length);
    for (int c = 0; c < 2; ++c)
        aligned.copyFrom (c, 0, io, c, juce::jmax (0, latency), length);
    return aligned;
}

float peak (const juce::AudioBuffer<float>& audio, int start, int length)
{
    float result = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        result = juce::jmax (result, audio.getMagnitude (c, start, juce::jmin (length, audio.getNumSamples() - start)));
    return result;
}

float rms (const juce::AudioBuffer<float>& audio, int start, int length)
{
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = start; i < juce::jmin (start + length, audio.getNumSamples()); ++i, ++count)
            sum += (double) audio.getSample (c, i) * audio.getSample (c, i);
    return count > 0 ? (float) std::sqrt (sum / count) : 0.0f;
}
} // namespace

TEST (DrumRecording, Vst3AndLv2GateASnareTrackAlikeKeepingEveryStrokeAndCuttingTheBleed)
{
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);
    ASSERT_EQ (track.audio.getNumChannels(), 2);
    ASSERT_FALSE (track.cues.empty());

    juce::VST3PluginFormat vst3Format;
    juce::LV2PluginFormat lv2Format;
    auto vst3 = createInstance (vst3Format, KORVANE_VST3_BUNDLE);
    auto lv2 = createInstance (lv2Format, KORVANE_LV2_BUNDLE);
    ASSERT_NE (vst3, nullptr);
    ASSERT_NE (lv2, nullptr);

    for (const auto& s : snareSettings)
    {
        auto* v = byName (*vst3, s.name);
        auto* l = byName (*lv2, s.name);
        ASSERT_NE (v, nullptr);
        ASSERT_NE (l, nullptr);
        v->setValueNotifyingHost (v->getValueForText (s.vst3Text));
        l->setValueNotifyingHost (l->getValueForText (s.lv2Text));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (const auto& s : snareSettings)
    {
        const auto* l = byName (*lv2, s.name);
        const auto* v = byName (*vst3, s.name);
        if (l->isDiscrete())
            EXPECT_EQ (l->getCurrentValueAsText(), v->getCurrentValueAsText()) << s.name;
        else
            EXPECT_EQ (l->getCurrentValueAsText().getFloatValue(), v->getCurrentValueAsText().getFloatValue()) << s.name;
    }
    const auto fromVst3 = gate (*vst3, track);
    const auto fromLv2 = gate (*lv2, track);

    // Both formats run the same processor with the same values.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.audio.getNumSamples(); ++i)
            ASSERT_EQ (fromVst3.getSample (c, i), fromLv2.getSample (c, i)) << "channel " << c << ", sample " << i;

    const auto samplesAt = [&track] (double seconds) { return (int) std::floor (seconds * track.rate); };
    const auto window = samplesAt (0.003);

    // Every stroke, backbeat or ghost, comes out whole from its first
    // milliseconds: a gate that opened on the detection, without the
    // look-ahead, would cut the attack.
    int strokes = 0;
    for (const auto& cue : track.cues)
    {
        if (cue.kind != "snare" && cue.kind != "ghost")
            continue;
        ++strokes;
        const auto start = samplesAt (cue.seconds);
        ASSERT_GT (peak (track.audio, start, window), 0.02f) << "no attack at the " << cue.kind << " cue " << cue.seconds;
        EXPECT_GE (peak (fromVst3, start, window), 0.9f * peak (track.audio, start, window))
            << cue.kind << " at " << cue.seconds << " s";
    }
    EXPECT_GE (strokes, 40);

    // A kick or hi-hat far from any stroke is bleed: at least 20 dB less of it.
    auto nearStroke = [&track] (double seconds)
    {
        for (const auto& cue : track.cues)
            if ((cue.kind == "snare" || cue.kind == "ghost") && seconds > cue.seconds - 0.03 && seconds < cue.seconds + 0.25)
                return true;
        return false;
    };

    int bleeds = 0;
    for (const auto& cue : track.cues)
    {
        if ((cue.kind != "kick" && cue.kind != "hat") || nearStroke (cue.seconds) || nearStroke (cue.seconds + 0.05))
            continue;
        ++bleeds;
        const auto start = samplesAt (cue.seconds);
        const auto length = samplesAt (0.05);
        EXPECT_LE (rms (fromVst3, start, length), 0.1f * rms (track.audio, start, length))
            << cue.kind << " at " << cue.seconds << " s";
    }
    EXPECT_GT (bleeds, 5);
}

namespace
{
// How a gated track fares: strokes that lost their attack (under 90 % of the
// source's peak in their first 3 ms), and bleed between strokes that is not
// at least 20 dB down.
struct Verdict
{
    int strokes = 0, lostStrokes = 0, bleeds = 0, loudBleeds = 0;
};

Verdict judge (const Track& track, const juce::AudioBuffer<float>& gated)
{
    Verdict v;
    const auto samplesAt = [&track] (double seconds) { return (int) std::floor (seconds * track.rate); };
    auto nearStroke = [&track] (double seconds)
    {
        for (const auto& cue : track.cues)
            if ((cue.kind == "snare" || cue.kind == "ghost") && seconds > cue.seconds - 0.03 && seconds < cue.seconds + 0.25)
                return true;
        return false;
    };

    for (const auto& cue : track.cues)
    {
        const auto start = samplesAt (cue.seconds);
        if (cue.kind == "snare" || cue.kind == "ghost")
        {
            ++v.strokes;
            const auto window = samplesAt (0.003);
            v.lostStrokes += peak (gated, start, window) < 0.9f * peak (track.audio, start, window) ? 1 : 0;
        }
        else if (! nearStroke (cue.seconds) && ! nearStroke (cue.seconds + 0.05))
        {
            ++v.bleeds;
            const auto length = samplesAt (0.05);
            v.loudBleeds += rms (gated, start, length) > 0.1f * rms (track.audio, start, length) ? 1 : 0;
        }
    }
    return v;
}

void apply (juce::AudioPluginInstance& instance, const char* name, const juce::String& text)
{
    if (auto* p = byName (instance, name))
        p->setValueNotifyingHost (p->getValueForText (text));
}
} // namespace

// A snare top mic whose hi-hat bleed is as loud as its ghost notes: no
// threshold on that track alone keeps the ghosts and cuts the hats. Keyed
// from the snare-bottom mic through the VST3's side-chain bus and the LV2's
// key ports, the gate keeps every stroke and takes the bleed 20 dB down.
TEST (DrumRecording, KeyedFromTheBottomMicTheGateKeepsEveryStrokeAndCutsLoudBleed)
{
    const auto top = loadTrack (KORVANE_KEYED_TOP, KORVANE_KEYED_CUES);
    const auto bottom = loadTrack (KORVANE_KEYED_BOTTOM, KORVANE_KEYED_CUES);
    ASSERT_GT (top.audio.getNumSamples(), 0);
    ASSERT_EQ (bottom.audio.getNumSamples(), top.audio.getNumSamples());

    juce::VST3PluginFormat vst3Format;
    juce::LV2PluginFormat lv2Format;
    auto vst3 = createInstance (vst3Format, KORVANE_VST3_BUNDLE);
    auto lv2 = createInstance (lv2Format, KORVANE_LV2_BUNDLE);
    ASSERT_NE (vst3, nullptr);
    ASSERT_NE (lv2, nullptr);

    // The VST3's side-chain is an auxiliary bus, the LV2's key its optional
    // ports: the host switches them on.
    for (auto* instance : { vst3.get(), lv2.get() })
    {
        ASSERT_EQ (instance->getBusCount (true), 2);
        auto layout = instance->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (instance->setBusesLayout (layout)) << instance->getPluginDescription().pluginFormatName;
        EXPECT_EQ (instance->getTotalNumInputChannels(), 4);
    }

    const Setting settings[] = {
        { "Threshold", "-30 dB", "-30" }, { "Sensitivity", "75%", "75" }, { "Detect HPF", "250 Hz", "250" },
        { "Open Time", "110 ms", "110" }, { "Release", "60 ms", "60" },   { "Depth", "100%", "100" },
        { "Soft Tail", "On", "On" },
    };
    for (const auto& s : settings)
    {
        apply (*vst3, s.name, s.vst3Text);
        apply (*lv2, s.name, s.lv2Text);
    }

    // Without the key, on the top mic alone.
    const auto unkeyed = judge (top, gate (*vst3, top, &bottom));
    EXPECT_GT (unkeyed.loudBleeds + unkeyed.lostStrokes, 0) << "the top mic alone can be gated with these settings";

    apply (*vst3, "Key", "External");
    apply (*lv2, "Key", "External");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto fromVst3 = gate (*vst3, top, &bottom);
    const auto fromLv2 = gate (*lv2, top, &bottom);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < top.audio.getNumSamples(); ++i)
            ASSERT_EQ (fromVst3.getSample (c, i), fromLv2.getSample (c, i)) << "channel " << c << ", sample " << i;

    const auto keyed = judge (top, fromVst3);
    EXPECT_GE (keyed.strokes, 40);
    EXPECT_EQ (keyed.lostStrokes, 0);
    EXPECT_GT (keyed.bleeds, 5);
    EXPECT_EQ (keyed.loudBleeds, 0);
    std::cout << "unkeyed: " << unkeyed.lostStrokes << " of " << unkeyed.strokes << " strokes lost, " << unkeyed.loudBleeds
              << " of " << unkeyed.bleeds << " bleeds under 20 dB down; keyed: " << keyed.lostStrokes << " lost, "
              << keyed.loudBleeds << " loud\n";
}
