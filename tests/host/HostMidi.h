#pragma once

// Notes into and out of a hosted plug-in, block by block as a host plays a
// track: the notes go in on their input samples, and what comes out is kept
// with its sample in the output's timeline.

#include "DrumTrack.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace korvane::host
{
struct TimedNote
{
    int64_t sample; // in the timeline of the buffer it belongs to
    juce::uint8 status, number, velocity;

    bool isOn() const noexcept { return (status & 0xf0) == 0x90 && velocity > 0; }
    bool operator== (const TimedNote& o) const noexcept
    {
        return sample == o.sample && status == o.status && number == o.number && velocity == o.velocity;
    }
};

struct PlayedTrack
{
    juce::AudioBuffer<float> aligned; // the output moved back by the latency, as long as the input
    std::vector<TimedNote> notesOut;  // at their samples of the output as it came (not moved back)
    int latency = -1;
};

/** Plays a track through an instance in blocks as korvane-render cuts it:
    the input in blocks of blockSize (the last one shorter), then one
    latency of silence, in blocks of at most blockSize. Notes in (input
    samples) go into the block that holds their sample. */
inline PlayedTrack play (juce::AudioPluginInstance& instance, const Track& track, const std::vector<TimedNote>& notesIn = {},
                         int blockSize = 512)
{
    PlayedTrack played;
    const auto length = track.audio.getNumSamples();
    instance.prepareToPlay (track.rate, blockSize);
    const auto latency = juce::roundToInt (0.01 * track.rate);
    const auto total = length + latency;

    juce::AudioBuffer<float> io (2, total);
    io.clear();
    for (int c = 0; c < 2; ++c)
        io.copyFrom (c, 0, track.audio, c % track.audio.getNumChannels(), 0, length);

    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    size_t nextIn = 0;
    for (int start = 0; start < total;)
    {
        const auto n = start < length ? juce::jmin (blockSize, length - start) : juce::jmin (blockSize, total - start);
        midi.clear();
        for (; nextIn < notesIn.size() && notesIn[nextIn].sample < start + n; ++nextIn)
        {
            const auto& note = notesIn[nextIn];
            const juce::uint8 bytes[] { note.status, note.number, note.velocity };
            midi.addEvent (bytes, 3, (int) (note.sample - start));
        }

        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, start, n);
        instance.processBlock (block, midi);
        played.latency = instance.getLatencySamples(); // an LV2 latency port is read after a run

        for (const auto metadata : midi)
            if (metadata.numBytes == 3)
                played.notesOut.push_back ({ start + metadata.samplePosition, metadata.data[0], metadata.data[1], metadata.data[2] });
        start += n;
    }
    instance.releaseResources();

    played.aligned.setSize (2, length);
    for (int c = 0; c < 2; ++c)
        played.aligned.copyFrom (c, 0, io, c, juce::jmax (0, played.latency), length);
    return played;
}

/** The two formats as the MIDI tests host them, with the text each one's
    host takes for a value (see Setting). */
struct HostedFormat
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    const char* bundle;
    bool lv2;
};

inline const HostedFormat hostedFormats[] = {
    { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, KORVANE_VST3_BUNDLE, false },
    { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, KORVANE_LV2_BUNDLE, true },
};

/** Sets each setting as the format's host would; an LV2 plug-in takes
    them with its next run. */
inline void applySettings (juce::AudioPluginInstance& instance, const HostedFormat& format,
                           const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
        if (auto* p = byName (instance, s.name))
            p->setValueNotifyingHost (p->getValueForText (format.lv2 ? s.lv2Text : s.vst3Text));
}
} // namespace korvane::host
