#pragma once

// The demo's drum tracks as the host tests read them: the audio, its cue list
// (the time and kind of every stroke), and the settings the demo gates the
// snare track with, as a user types them into each format's host.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <vector>

namespace korvane::host
{
struct Cue
{
    double seconds;
    juce::String kind;
};

struct Track
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    std::vector<Cue> cues;
};

inline Track loadTrack (const char* path = KORVANE_DRUM_TRACK, const char* cues = KORVANE_DRUM_CUES)
{
    Track track;
    const juce::File wav (path);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << wav.getFullPathName();
        return track;
    }

    track.rate = reader->sampleRate;
    track.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&track.audio, 0, (int) reader->lengthInSamples, 0, true, true);

    juce::StringArray lines;
    lines.addLines (juce::File (cues).loadFileAsString());
    for (const auto& line : lines)
        if (const auto fields = juce::StringArray::fromTokens (line, " ", ""); fields.size() >= 2) // time, kind[, where its audio starts]
            track.cues.push_back ({ fields[0].getDoubleValue(), fields[1] });
    return track;
}

// The settings the demo uses on this track, as a user would type them into a
// VST3 host's field, and as an LV2 host takes them: plain port values, and
// the label of a switch's scale point.
struct Setting
{
    const char* name;
    const char* vst3Text;
    const char* lv2Text;
};

inline const Setting snareSettings[] = {
    { "Threshold", "-26 dB", "-26" }, { "Detect HPF", "250 Hz", "250" }, { "Open Time", "110 ms", "110" },
    { "Release", "60 ms", "60" },     { "Depth", "100%", "100" },        { "Soft Tail", "On", "On" },
};

inline juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}
} // namespace korvane::host
