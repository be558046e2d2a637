#pragma once

// korvane-render's side of the MIDI host tests: the tool run with the demo's
// snare settings, the hit map it writes, and the demo's cues as the notes a
// drummer's MIDI would send, with the map that --trigger reads for them.

#include "HostMidi.h"

#include <algorithm>

namespace korvane::host
{
// The demo's snare settings, as korvane-render takes them.
inline const juce::StringArray renderSettings { "--threshold", "-26", "--hpf", "250", "--open", "110",
                                                "--release", "60", "--depth", "100", "--tail", "on" };

// Runs korvane-render; its output goes into the failure message.
inline bool render (juce::StringArray arguments)
{
    arguments.insert (0, KORVANE_RENDER_BINARY);
    juce::ChildProcess tool;
    if (! tool.start (arguments))
    {
        ADD_FAILURE() << "cannot run " << KORVANE_RENDER_BINARY;
        return false;
    }
    const auto output = tool.readAllProcessOutput();
    if (! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
    {
        ADD_FAILURE() << arguments.joinIntoString (" ") << ":\n" << output;
        return false;
    }
    return true;
}

struct MappedHit
{
    int64_t onset;
    int velocity;
};

inline std::vector<MappedHit> readHitMap (const juce::File& csv)
{
    std::vector<MappedHit> hits;
    auto lines = juce::StringArray::fromLines (csv.loadFileAsString().trim());
    const auto names = juce::StringArray::fromTokens (lines[0], ",", "");
    const auto onsetColumn = names.indexOf ("onset_sample"), velocityColumn = names.indexOf ("velocity");
    EXPECT_GE (onsetColumn, 0) << lines[0];
    EXPECT_GE (velocityColumn, 0) << lines[0];
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        hits.push_back ({ cells[onsetColumn].getLargeIntValue(), cells[velocityColumn].getIntValue() });
    }
    return hits;
}

inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return audio;
    }
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

inline constexpr juce::uint8 drumNoteOn = 0x99, drumNoteOff = 0x89, snare = 38;

// The snare and ghost strokes of the cue list, as note-ons (and their offs
// 20 ms later) on the samples where the strokes start.
inline std::vector<TimedNote> cueNotes (const Track& track)
{
    std::vector<TimedNote> notes;
    const auto noteLength = juce::roundToInt (0.02 * track.rate);
    for (const auto& cue : track.cues)
        if (cue.kind == "snare" || cue.kind == "ghost")
        {
            const auto at = (int64_t) std::floor (cue.seconds * track.rate);
            notes.push_back ({ at, drumNoteOn, snare, (juce::uint8) (cue.kind == "ghost" ? 40 : 110) });
            notes.push_back ({ at + noteLength, drumNoteOff, snare, 0 });
        }
    std::stable_sort (notes.begin(), notes.end(), [] (const TimedNote& a, const TimedNote& b) { return a.sample < b.sample; });
    return notes;
}

// The note-ons as the hit map that --trigger reads.
inline bool writeTriggerMap (const std::vector<TimedNote>& notes, const juce::File& map)
{
    juce::String csv = "index,onset_s,onset_sample,detector_dbfs,peak_dbfs,velocity\n";
    int index = 0;
    for (const auto& n : notes)
        if (n.isOn())
            csv << ++index << ",," << n.sample << ",,," << (int) n.velocity << "\n";
    return map.replaceWithText (csv);
}

// korvane-render's gate opened by the note-ons, with the demo's settings, in
// 32-bit float: what a host playing those notes into the plug-in must give.
inline juce::AudioBuffer<float> renderTriggeredBy (const std::vector<TimedNote>& notes, const juce::File& folder)
{
    const auto map = folder.getChildFile ("snare-cues.csv");
    const auto rendered = folder.getChildFile ("snare-triggered.wav");
    rendered.deleteFile();
    if (! writeTriggerMap (notes, map))
    {
        ADD_FAILURE() << "cannot write " << map.getFullPathName();
        return {};
    }
    auto arguments = juce::StringArray { KORVANE_DRUM_TRACK, rendered.getFullPathName(), "--trigger", map.getFullPathName(), "--float" };
    arguments.addArray (renderSettings);
    return render (arguments) ? readWav (rendered) : juce::AudioBuffer<float>();
}
} // namespace korvane::host
