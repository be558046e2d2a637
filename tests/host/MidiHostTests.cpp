// Notes out of and into the built VST3 and LV2, through JUCE's hosting, on
// the demo's snare track: the notes out are the hit map that korvane-render
// writes for the same track and settings, the gate opened by the cues played
// in as notes is korvane-render --trigger's, bit for bit, and "MIDI Out" Off
// sends nothing.

#include "HostExpectations.h"
#include "RendererMaps.h"

#include <map>

using namespace korvane::host;

namespace
{
juce::File workFolder()
{
    auto folder = juce::File (KORVANE_HOST_MIDI_WORK);
    folder.createDirectory();
    return folder;
}

std::unique_ptr<juce::AudioPluginInstance> instanceOf (const HostedFormat& f, juce::AudioPluginFormat& format,
                                                       const std::vector<Setting>& settings)
{
    auto instance = createInstance (format, f.bundle);
    if (instance != nullptr)
        applySettings (*instance, f, settings);
    return instance;
}

std::vector<Setting> withSnare (std::initializer_list<Setting> more)
{
    std::vector<Setting> settings (std::begin (snareSettings), std::end (snareSettings));
    settings.insert (settings.end(), more);
    return settings;
}
} // namespace

// Each hit's note goes out where its onset leaves the look-ahead, with the
// hit map's velocity; its note-off 20 ms later or with the next hit. The
// audio is what it is without notes out.
TEST (HostedNotes, NotesOutAreTheHitMapOfTheRendererOnTheSameTrack)
{
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);

    const auto map = workFolder().getChildFile ("snare-hits.csv");
    map.deleteFile();
    auto arguments = juce::StringArray { KORVANE_DRUM_TRACK, "--hits", map.getFullPathName() };
    arguments.addArray (renderSettings);
    ASSERT_TRUE (render (arguments));
    const auto hits = readHitMap (map);
    ASSERT_GE (hits.size(), 40u) << "the track's snare and ghost strokes";

    const auto noteLength = juce::roundToInt (0.02 * track.rate);
    for (const auto& f : hostedFormats)
    {
        SCOPED_TRACE (f.name);
        const auto format = f.create();
        auto quiet = instanceOf (f, *format, withSnare ({}));
        auto voiced = instanceOf (f, *format, withSnare ({ { "MIDI Out", "On", "On" } }));
        ASSERT_NE (quiet, nullptr);
        ASSERT_NE (voiced, nullptr);

        const auto withoutNotes = play (*quiet, track);
        const auto withNotes = play (*voiced, track);
        ASSERT_EQ (withNotes.latency, juce::roundToInt (0.01 * track.rate));

        std::vector<TimedNote> ons, offs;
        for (const auto& n : withNotes.notesOut)
            (n.isOn() ? ons : offs).push_back (n);

        ASSERT_EQ (ons.size(), hits.size());
        for (size_t k = 0; k < hits.size(); ++k)
        {
            SCOPED_TRACE ("hit " + std::to_string (k + 1) + " at " + std::to_string (hits[k].onset));
            EXPECT_EQ (ons[k].sample - withNotes.latency, hits[k].onset);
            EXPECT_EQ ((int) ons[k].velocity, hits[k].velocity);
            EXPECT_EQ (ons[k].status, drumNoteOn);
            EXPECT_EQ (ons[k].number, snare);

            ASSERT_LT (k, offs.size());
            const auto end = k + 1 < ons.size() ? juce::jmin (ons[k].sample + noteLength, ons[k + 1].sample)
                                                : ons[k].sample + noteLength;
            EXPECT_EQ (offs[k].sample, end);
            EXPECT_EQ (offs[k].status, drumNoteOff);
        }
        EXPECT_EQ (offs.size(), ons.size());

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < track.audio.getNumSamples(); ++i)
                ASSERT_EQ (withNotes.aligned.getSample (c, i), withoutNotes.aligned.getSample (c, i))
                    << "notes out changed channel " << c << " at sample " << i;
        EXPECT_TRUE (withoutNotes.notesOut.empty()) << withoutNotes.notesOut.size() << " notes with MIDI Out at its default";
    }
}

// The cues played in as notes open the gate as korvane-render --trigger opens
// it from the same onsets, bit for bit; with MIDI Out on the notes pass
// through a look-ahead later, and with it off nothing goes out.
TEST (HostedNotes, NotesInOpenTheGateAsTheRenderersTriggerMapDoes)
{
    const auto track = loadTrack();
    ASSERT_GT (track.audio.getNumSamples(), 0);
    const auto notesIn = cueNotes (track);
    ASSERT_GE (notesIn.size(), 80u);

    // The cues as a hit map, and korvane-render's gate opened by it.
    const auto expected = renderTriggeredBy (notesIn, workFolder());
    ASSERT_EQ (expected.getNumSamples(), track.audio.getNumSamples());

    const struct
    {
        const char* midiOut;
        bool passesThrough;
    } cases[] = { { "On", true }, { "Off", false } };

    for (const auto& f : hostedFormats)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (f.name) + ", MIDI Out " + c.midiOut);
            const auto format = f.create();
            auto instance = instanceOf (f, *format, withSnare ({ { "Trigger", "MIDI", "MIDI" }, { "MIDI Out", c.midiOut, c.midiOut } }));
            ASSERT_NE (instance, nullptr);
            EXPECT_EQ (byName (*instance, "Trigger")->getCurrentValueAsText(), juce::String ("MIDI"));

            const auto played = play (*instance, track, notesIn);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < track.audio.getNumSamples(); ++i)
                    ASSERT_EQ (played.aligned.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;

            if (c.passesThrough)
            {
                ASSERT_EQ (played.notesOut.size(), notesIn.size());
                for (size_t k = 0; k < notesIn.size(); ++k)
                {
                    auto late = notesIn[k];
                    late.sample += played.latency;
                    EXPECT_EQ (played.notesOut[k], late) << "note " << k;
                }
            }
            else
            {
                EXPECT_TRUE (played.notesOut.empty()) << played.notesOut.size() << " notes out with MIDI Out off";
            }
        }

    // The comparison means something only if the notes opened the gate:
    // every stroke they fall on comes out from its first sample.
    const auto window = juce::roundToInt (0.003 * track.rate);
    for (const auto& n : notesIn)
        if (n.isOn())
        {
            const auto source = juce::jmax (track.audio.getMagnitude (0, (int) n.sample, window), track.audio.getMagnitude (1, (int) n.sample, window));
            const auto gated = juce::jmax (expected.getMagnitude (0, (int) n.sample, window), expected.getMagnitude (1, (int) n.sample, window));
            EXPECT_GE (gated, 0.9f * source) << "the stroke at " << n.sample;
        }
}
