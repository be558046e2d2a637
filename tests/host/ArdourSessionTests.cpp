// The built LV2 and VST3 in Ardour 7, a DAW not built on JUCE, run headless
// through tests/host/ardour/ardour_session.py: the drum track on a track with
// the plug-in and a few settings, saved, closed, reopened and exported twice.
// Ardour's export must equal korvane-render's output with the same settings
// bit for bit, at both openings, and Ardour must list the parameters with
// the values (VST3) or the ranges and value texts (LV2) that the plug-in has.
// The keyed cases add a second track, the snare-bottom mic, routed into the
// plug-in's side-chain input on the snare-top track.

#include "RendererMaps.h"
#include "processor/FactoryPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr const char* lv2Uri = "urn:ostrivel:korvane";

struct Setting
{
    const char* name;       // as Ardour lists the control
    const char* option;     // korvane-render's option, or none
    const char* text;       // its value there
    float plain;            // an LV2 port takes the plain value
    float start, end, skew; // a VST3 control takes the normalised value
};

// Non-default values that reach every kind of parameter: linear and skewed
// ranges, a switch and a choice.
const Setting settings[] = {
    { "Threshold",  "--threshold", "-26.0 dB", -26.0f, -60.0f,   0.0f, 1.0f },
    { "Detect HPF", "--hpf",       "250 Hz",   250.0f,  20.0f, 1000.0f, 0.4f },
    { "Open Time",  "--open",      "110 ms",   110.0f,   2.0f,  500.0f, 1.0f },
    { "Release",    "--release",   "60 ms",     60.0f,   0.0f,  400.0f, 0.6f },
    { "Output",     "--output",    "-1.5 dB",   -1.5f, -12.0f,   12.0f, 1.0f },
    { "Soft Tail",  "--tail",      "On",         1.0f,   0.0f,    1.0f, 1.0f },
    { "Target",     "--target",    "Side Only",  1.0f,   0.0f,    1.0f, 1.0f },
};

// The keyed demo's settings, with the key band narrowed. "Key" has no option of
// its own: korvane-render's --key FILE sets it to External.
const Setting keyedSettings[] = {
    { "Threshold",   "--threshold",   "-30.0 dB", -30.0f, -60.0f,     0.0f, 1.0f },
    { "Sensitivity", "--sensitivity", "75%",       75.0f,   0.0f,   100.0f, 1.0f },
    { "Detect HPF",  "--hpf",         "250 Hz",   250.0f,  20.0f,  1000.0f, 0.4f },
    { "Detect LPF",  "--lpf",         "6000 Hz", 6000.0f, 1000.0f, 20000.0f, 0.4f },
    { "Open Time",   "--open",        "110 ms",   110.0f,   2.0f,   500.0f, 1.0f },
    { "Release",     "--release",     "60 ms",     60.0f,   0.0f,   400.0f, 0.6f },
    { "Soft Tail",   "--tail",        "On",         1.0f,   0.0f,     1.0f, 1.0f },
    { "Key",         nullptr,         "External",   1.0f,   0.0f,     1.0f, 1.0f },
};

// Ardour 7.3 runs the VST3 on a mono track in its stereo layout, with the
// track's channel on both inputs: the gate then works on the mid alone,
// exactly as the mono layout does, but "Side Only" (which the mono layout
// ignores) would find no side to gate, so the mono case leaves the target
// at "Stereo".
std::vector<Setting> settingsFor (int channels)
{
    std::vector<Setting> result;
    for (const auto& s : settings)
        if (channels == 2 || juce::String (s.name) != "Target")
            result.push_back (s);
    return result;
}

// Ardour 7.3 feeds a mono track's channel to both of the plug-in's inputs
// only while every pin of the plug-in has something to take (its "split"):
// the plug-in's MIDI input, which an audio track has nothing for, stops
// that, and Ardour then feeds the second input silence instead. A user
// connects the track's input to both audio inputs in the plug-in's pin
// dialog; this is the same map, and the session keeps it.
constexpr const char* monoPinsLua = R"lua(
local pi = Session:route_by_name ("drums"):nth_plugin (0):to_insert ()
local before = pi:input_map (0)
if before:get (ARDOUR.DataType ("audio"), 1) == 0 then error ("Ardour split the channel itself") end
local map = ARDOUR.ChanMapping ()
map:set (ARDOUR.DataType ("audio"), 0, 0)
map:set (ARDOUR.DataType ("audio"), 1, 0)
pi:set_input_map (0, map)
)lua";

// The side-chain as Ardour's own example script ("Ducks") makes one: a
// side-chain input on the plug-in, fed by a pre-fader send on the bottom
// track. The bottom track's outputs stay off the master (the harness's
// "master": false) rather than muted: whether a mute also silences a
// pre-fader send is one of Ardour's preferences (off by default), while a
// track with no connection to the master can never reach the export, so it
// holds the gated top track alone.
constexpr const char* sideChainLua = R"lua(
local top, bottom = Session:route_by_name ("top"), Session:route_by_name ("bottom")
local plugin = top:nth_plugin (0)
if not top:add_sidechain (plugin) then error ("no side-chain input on the plug-in") end
local key = plugin:to_insert ():sidechain_input ()
local send = ARDOUR.LuaAPI.new_send (Session, bottom, bottom:amp ()):to_send ()
local out = send:output ()
if out:n_ports ():n_audio () ~= key:n_ports ():n_audio () then error ("the send and the key differ in channels") end
for c = 0, out:n_ports ():n_audio () - 1 do
  if out:audio (c):connect (key:audio (c):name ()) ~= 0 then error ("the send did not reach the key") end
end
)lua";

// The other ways Ardour offers to bring the bottom track into the side-chain;
// each one is added after this head, which leaves the side-chain input in
// `key` and connects an IO's outputs to it with `wire`.
constexpr const char* sideChainInputLua = R"lua(
local top, bottom = Session:route_by_name ("top"), Session:route_by_name ("bottom")
local plugin = top:nth_plugin (0)
if not top:add_sidechain (plugin) then error ("no side-chain input on the plug-in") end
local key = plugin:to_insert ():sidechain_input ()
local function wire (out)
  if out:n_ports ():n_audio () ~= key:n_ports ():n_audio () then error ("the source and the key differ in channels") end
  for c = 0, out:n_ports ():n_audio () - 1 do
    if out:audio (c):connect (key:audio (c):name ()) ~= 0 then error ("the source did not reach the key") end
  end
end
)lua";

struct KeyRouting
{
    const char* name;
    const char* lua;
};

const KeyRouting otherKeyRoutings[] = {
    // The bottom track's own outputs (kept off the master) straight into it.
    { "outputs", "wire (bottom:output ())" },
    // A send after the fader: placed before what follows the fader.
    { "post-fader", R"lua(
local after, i = nil, 0
while not bottom:nth_processor (i):isnil () do
  if bottom:nth_processor (i) == bottom:amp () then after = bottom:nth_processor (i + 1) end
  i = i + 1
end
if after == nil or after:isnil () then error ("nothing follows the fader") end
wire (ARDOUR.LuaAPI.new_send (Session, bottom, after):to_send ():output ()))lua" },
    // The side-chain send of the plug-in's pin dialog: a send before the
    // fader that is removed with its connection (Ardour's "Ducks" example
    // marks a side-chain send so).
    { "side-chain send", R"lua(
local send = ARDOUR.LuaAPI.new_send (Session, bottom, bottom:amp ()):to_send ()
send:set_remove_on_disconnect (true)
wire (send:output ()))lua" },
};

// The plug-in's notes as MIDI tracks see them. Ardour's Lua has no way to
// make a MIDI region or import a MIDI file, so the harness writes the cue
// notes as a MIDI file and region into the saved session (see
// ardour_session.py), at a tempo where one of Ardour's ticks is one sample.
const Setting triggerFromNotes { "Trigger", nullptr, "MIDI", 1.0f, 0.0f, 1.0f, 1.0f };
const Setting notesOut { "MIDI Out", nullptr, "On", 1.0f, 0.0f, 1.0f, 1.0f };

// A MIDI track into the plug-in: the pin dialog's side-chain with a MIDI
// port, the MIDI track's output on that port, and the port on the plug-in's
// MIDI pin, which Ardour does not connect by itself.
constexpr const char* notesInLua = R"lua(
local drums, cues = Session:route_by_name ("drums"), Session:route_by_name ("cues")
local plugin = drums:nth_plugin (0)
if not drums:add_sidechain (plugin) then error ("no side-chain input on the plug-in") end
local pi = plugin:to_insert ()
local side = pi:sidechain_input ()
side:add_port ("", nil, ARDOUR.DataType ("midi"))
if side:n_ports ():n_midi () ~= 1 then error ("no MIDI port on the side-chain") end
cues:output ():disconnect_all (nil)
if cues:output ():midi (0):connect (side:midi (0):name ()) ~= 0 then error ("the MIDI track did not reach the side-chain") end
local map = pi:input_map (0)
map:set (ARDOUR.DataType ("midi"), 0, 0)
pi:set_input_map (0, map)
)lua";

// The plug-in's notes out of the audio track: a MIDI port on its output,
// connected to the MIDI track that records them.
constexpr const char* notesOutLua = R"lua(
local drums, notes = Session:route_by_name ("drums"), Session:route_by_name ("notes")
drums:output ():add_port ("", nil, ARDOUR.DataType ("midi"))
local out = drums:output ()
if out:n_ports ():n_midi () ~= 1 then error ("no MIDI port on the track's output") end
if out:midi (0):connect (notes:input ():midi (0):name ()) ~= 0 then error ("the notes did not reach the MIDI track") end
)lua";

float normalised (const Setting& s, float plain)
{
    return std::pow ((plain - s.start) / (s.end - s.start), s.skew);
}

float plainFromNormalised (const Setting& s, float value)
{
    return s.start + (s.end - s.start) * std::pow (juce::jlimit (0.0f, 1.0f, value), 1.0f / s.skew);
}

enum class Format { lv2, vst3 };

// An LV2 control takes the plain value, a VST3 control the normalised one.
juce::var controlValue (Format format, const Setting& s)
{
    return format == Format::lv2 ? s.plain : normalised (s, s.plain);
}

juce::File workFolder (const juce::String& name)
{
    return juce::File (KORVANE_ARDOUR_WORK).getChildFile (name);
}

juce::String run (const juce::StringArray& command, int& exitCode, int timeoutMs = 600000)
{
    juce::ChildProcess child;
    if (! child.start (command))
    {
        exitCode = -1;
        return "cannot start " + command[0];
    }
    auto output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        exitCode = -1;
        return output + "\n(timed out)";
    }
    exitCode = (int) child.getExitCode();
    return output;
}

bool readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Where two renders first differ, or an empty string when they are equal
// sample for sample. Each channel of `actual` is compared with the same
// channel of `expected`, or with its last one (a mono render against a
// track that sends it to both sides of the master).
juce::String firstDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    if (expected.getNumSamples() != actual.getNumSamples())
        return "lengths " + juce::String (expected.getNumSamples()) + " and " + juce::String (actual.getNumSamples());
    if (actual.getNumChannels() < expected.getNumChannels())
        return "only " + juce::String (actual.getNumChannels()) + " channels";

    for (int c = 0; c < actual.getNumChannels(); ++c)
    {
        int differing = 0, first = -1;
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto want = expected.getSample (juce::jmin (c, expected.getNumChannels() - 1), i);
            if (actual.getSample (c, i) != want)
            {
                first = first < 0 ? i : first;
                ++differing;
            }
        }
        if (differing > 0)
        {
            const auto want = expected.getSample (juce::jmin (c, expected.getNumChannels() - 1), first);
            return juce::String (differing) + " samples of channel " + juce::String (c) + " differ, the first at "
                   + juce::String (first) + ": " + juce::String (actual.getSample (c, first), 9) + " instead of "
                   + juce::String (want, 9);
        }
    }
    return {};
}

// Under load, now and then (twice in about 25 VST3 sessions, never in an LV2
// one) an export comes back with the same eight bytes, numbers of 1e9 and more
// that no audio path makes, in the first two samples of every 2048-sample
// block of the right channel, while the rest matches to the bit. Ardour's
// export reads each master channel through a 2048-sample delay line, and in
// a core dump of Ardour 7.3 numbers of this kind had overwritten the heap just
// past one of its export buffers (README, "Tests"); the plug-in never sees
// those buffers. An export whose every difference is of that kind gets one
// more session, and the test says so in its output with the raw bits; any
// difference within audio range, or the same fault twice, fails.
bool onlyStrayNumbers (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    if (expected.getNumSamples() != actual.getNumSamples() || actual.getNumChannels() < expected.getNumChannels())
        return false;

    bool any = false;
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto got = actual.getSample (c, i);
            if (got == expected.getSample (juce::jmin (c, expected.getNumChannels() - 1), i))
                continue;
            if (std::isfinite (got) && std::abs (got) < 1.0e3f)
                return false;
            any = true;
        }
    return any;
}

// The raw bits of the first non-audio sample and of the one after it in the
// same channel: allocator bookkeeping, a pointer and text each look different.
juce::String strayBits (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto got = actual.getSample (c, i);
            if (got == expected.getSample (juce::jmin (c, expected.getNumChannels() - 1), i))
                continue;
            juce::String bits ("bits");
            for (int k = i; k < juce::jmin (i + 2, actual.getNumSamples()); ++k)
            {
                uint32_t word = 0;
                const auto value = actual.getSample (c, k);
                std::memcpy (&word, &value, sizeof (word));
                bits << " 0x" << juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8);
            }
            return bits + " at sample " + juce::String (i) + " of channel " + juce::String (c);
        }
    return "no difference";
}

class ArdourSession : public ::testing::Test
{
protected:
    void SetUp() override { started = std::chrono::steady_clock::now(); }

    void TearDown() override
    {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf ("[ ardour   ] %s took %.1f s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                     took.count());
    }

    // The track on which Ardour will play, as a file: the drum track, or its
    // left channel alone for a mono track.
    juce::File prepareInput (const juce::File& folder, int channels)
    {
        if (channels == 2)
            return juce::File (KORVANE_DRUM_TRACK);

        juce::AudioBuffer<float> stereo;
        double rate = 0.0;
        EXPECT_TRUE (readAudio (juce::File (KORVANE_DRUM_TRACK), stereo, rate));
        juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
        mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
        const auto file = folder.getSiblingFile (folder.getFileName() + "-mono.wav");
        EXPECT_TRUE (writeFloatWav (file, mono, rate));
        return file;
    }

    // korvane-render with the same settings, 32-bit float like Ardour's export.
    juce::AudioBuffer<float> reference (const juce::File& input, const juce::File& output,
                                        const std::vector<Setting>& used, double& rate,
                                        const juce::StringArray& extra = {})
    {
        juce::StringArray command { KORVANE_RENDER_BINARY, input.getFullPathName(), output.getFullPathName(), "--float" };
        command.addArray (extra);
        for (const auto& s : used)
            if (s.option != nullptr)
                command.addArray (juce::StringArray { s.option, s.text });
        int exitCode = 0;
        const auto log = run (command, exitCode);
        EXPECT_EQ (exitCode, 0) << log;
        juce::AudioBuffer<float> audio;
        EXPECT_TRUE (readAudio (output, audio, rate)) << output.getFullPathName();
        return audio;
    }

    // A track of the harness's description; with settings, it carries the
    // plug-in in the given format with those values.
    static juce::var track (const char* name, const juce::File& input, int channels, Format format,
                            const std::vector<Setting>& used)
    {
        juce::DynamicObject::Ptr result (new juce::DynamicObject());
        result->setProperty ("name", name);
        result->setProperty ("channels", channels);
        result->setProperty ("wav", input.getFullPathName());
        if (used.empty())
            return juce::var (result.get());

        juce::DynamicObject::Ptr plugin (new juce::DynamicObject());
        if (format == Format::lv2)
            plugin->setProperty ("lv2", lv2Uri);
        else
            plugin->setProperty ("vst3", "KORVANE");
        juce::DynamicObject::Ptr values (new juce::DynamicObject());
        for (const auto& s : used)
            values->setProperty (s.name, controlValue (format, s));
        result->setProperty ("plugins", juce::Array<juce::var> { juce::var (plugin.get()) });
        result->setProperty ("parameters", juce::var (values.get()));
        return juce::var (result.get());
    }

    // Runs the harness; returns its report, or an undefined var after
    // recording a failure or a skip.
    juce::var runArdour (const juce::File& folder, Format format, const juce::Array<juce::var>& tracks,
                         const juce::String& lua = {}, const juce::StringArray& record = {})
    {
        juce::DynamicObject::Ptr description (new juce::DynamicObject());
        description->setProperty ("folder", folder.getFullPathName());
        description->setProperty ("exports", 2);
        // At the last opening gdb reads what Ardour's Lua does not reach: the
        // VST3's value texts as Ardour shows them, or the values Ardour's LV2
        // host received from the plug-in.
        description->setProperty ("probe", format == Format::vst3 ? "texts" : "properties");
        if (format == Format::lv2)
            description->setProperty ("lv2_path", juce::Array<juce::var> { juce::File (KORVANE_LV2_BUNDLE).getParentDirectory().getFullPathName() });
        else
        {
            description->setProperty ("vst3_bundles", juce::Array<juce::var> { juce::String (KORVANE_VST3_BUNDLE) });
            // Where scripts/build.sh installs the preset files.
            juce::DynamicObject::Ptr presets (new juce::DynamicObject());
            presets->setProperty ("ostrivel/KORVANE", juce::String (KORVANE_VST3_PRESETS));
            description->setProperty ("vst3_presets", juce::var (presets.get()));
        }
        description->setProperty ("tracks", tracks);
        if (lua.isNotEmpty())
            description->setProperty ("lua", lua);
        if (! record.isEmpty())
        {
            juce::Array<juce::var> names;
            for (const auto& r : record)
                names.add (r);
            description->setProperty ("record", names);
        }

        const auto descriptionFile = folder.getSiblingFile (folder.getFileName() + ".json");
        descriptionFile.replaceWithText (juce::JSON::toString (juce::var (description.get())));

        int exitCode = 0;
        const auto log = run ({ "python3", KORVANE_ARDOUR_HARNESS, descriptionFile.getFullPathName() }, exitCode);
        if (exitCode == 77)
        {
            skipReason = "Ardour cannot start here: " + log;
            return {};
        }
        if (exitCode != 0)
        {
            ADD_FAILURE() << "the Ardour session failed (" << exitCode << "):\n" << log;
            return {};
        }
        return juce::JSON::parse (folder.getChildFile ("report.json"));
    }

    // Both exports (one per opening of the saved session) against `expected`.
    void checkExports (const juce::var& report, const juce::AudioBuffer<float>& expected, double rate)
    {
        if (const auto* crashes = report["ardour_crashes"].getArray())
            for (const auto& crash : *crashes)
                std::printf ("[ ardour   ] Ardour crashed and the run was repeated (%s)\n", crash.toString().toRawUTF8());

        const auto* exports = report["exports"].getArray();
        ASSERT_NE (exports, nullptr);
        ASSERT_EQ (exports->size(), 2);
        for (int n = 0; n < 2; ++n)
        {
            juce::AudioBuffer<float> exported;
            double exportRate = 0.0;
            ASSERT_TRUE (readAudio (juce::File (exports->getReference (n).toString()), exported, exportRate)) << n;
            EXPECT_EQ (exportRate, rate);
            EXPECT_EQ (firstDifference (expected, exported), juce::String()) << "export " << n + 1;
        }
    }

    // The exports prove that the plug-in kept the values; here is what
    // Ardour itself lists for each parameter at each opening.
    void checkControls (const juce::var& report, Format format, const std::vector<Setting>& used)
    {
        const auto* openings = report["controls"].getArray();
        ASSERT_NE (openings, nullptr);
        ASSERT_EQ (openings->size(), 2);
        for (const auto& opening : *openings)
            for (const auto& s : used)
            {
                SCOPED_TRACE (s.name);
                const juce::var* control = nullptr;
                for (const auto& c : *opening.getArray())
                    if (c["name"].toString() == s.name)
                        control = &c;
                ASSERT_NE (control, nullptr);

                if (format == Format::vst3)
                {
                    EXPECT_NEAR (plainFromNormalised (s, (float) (double) (*control)["value"]), s.plain, 0.01f);
                    // Ardour keeps a VST3 value from 0 to 1 but shows the plug-in's own text for it.
                    if (&opening == &openings->getReference (openings->size() - 1))
                        EXPECT_EQ (report["texts"][juce::Identifier ((*control)["id"].toString())].toString(), juce::String (s.text));
                    continue;
                }

                // LV2: what the plug-in sent Ardour after the reopen. Ardour 7.3
                // keeps a number (atom:Float) but takes nothing from a switch's
                // atom:Bool or a list's atom:Int, and never shows any of them on
                // its controls, which read 0 after a reopen.
                const auto isNumber = juce::String (s.text).containsAnyOf ("0123456789");
                if (isNumber && &opening == &openings->getReference (openings->size() - 1))
                {
                    const auto held = report["properties"][juce::Identifier ((*control)["id"].toString())];
                    ASSERT_FALSE (held.isVoid()) << "Ardour holds no value the plug-in sent";
                    EXPECT_NEAR ((double) held, s.plain, 0.001);
                }

                // LV2: the range, and for a number the text Ardour renders
                // through the unit's format, which must be the plug-in's own.
                // Detect LPF has no unit to render: its top value reads "Off".
                EXPECT_EQ ((float) (double) (*control)["lower"], s.start);
                EXPECT_EQ ((float) (double) (*control)["upper"], s.end);
                const auto isSwitch = juce::String (s.name) == "Soft Tail";
                EXPECT_EQ ((bool) (*control)["toggled"], isSwitch);
                if (juce::String (s.text).containsAnyOf ("0123456789") && juce::String (s.name) != "Detect LPF")
                {
                    char shown[64] {};
                    std::snprintf (shown, sizeof (shown), (*control)["print_fmt"].toString().toRawUTF8(), (double) s.plain);
                    EXPECT_EQ (juce::String (shown), juce::String (s.text));
                }
            }
    }

    void checkFormat (Format format, int channels)
    {
        const auto name = juce::String (format == Format::lv2 ? "lv2" : "vst3") + (channels == 1 ? "-mono" : "-stereo");
        const auto folder = workFolder (name);
        folder.getParentDirectory().createDirectory();
        const auto input = prepareInput (folder, channels);
        double rate = 0.0;
        const auto expected = reference (input, folder.getSiblingFile (name + "-reference.wav"), settingsFor (channels), rate);
        ASSERT_GT (expected.getNumSamples(), 0);

        const juce::Array<juce::var> tracks { track ("drums", input, channels, format, settingsFor (channels)) };
        const auto lua = juce::String (channels == 1 ? monoPinsLua : "");
        auto report = runArdour (folder, format, tracks, lua);
        if (skipReason.isNotEmpty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE (report.isObject());

        if (const auto garbled = exportWithStrayNumbers (report, expected); garbled.isNotEmpty())
        {
            std::printf ("[ ardour   ] %s: %s; the whole session runs once more\n", name.toRawUTF8(), garbled.toRawUTF8());
            report = runArdour (folder, format, tracks, lua);
            ASSERT_TRUE (report.isObject());
        }

        const auto latency = (int) report["latency"]["drums"];
        std::printf ("[ ardour   ] %s: Ardour found a latency of %d samples on the track; Ardour ran %.1f s\n",
                     name.toRawUTF8(), latency, (double) report["seconds"]["ardour"]);
        EXPECT_EQ (latency, juce::roundToInt (0.01 * rate)); // the look-ahead

        checkExports (report, expected, rate);
        checkControls (report, format, settingsFor (channels));
    }

    // "Kick" chosen from Ardour's own preset list for the plug-in, which
    // lists every factory preset: the exports equal korvane-render's with
    // --preset Kick, sample for sample.
    void checkPreset (Format format)
    {
        const auto name = juce::String (format == Format::lv2 ? "lv2" : "vst3") + "-preset-kick";
        const auto folder = workFolder (name);
        folder.getParentDirectory().createDirectory();
        const juce::File input (KORVANE_DRUM_TRACK);
        double rate = 0.0;
        const auto expected = reference (input, folder.getSiblingFile (name + "-reference.wav"), {}, rate,
                                         { "--preset", "Kick" });
        ASSERT_GT (expected.getNumSamples(), 0);

        auto drums = track ("drums", input, 2, format, {});
        juce::DynamicObject::Ptr plugin (new juce::DynamicObject());
        plugin->setProperty (format == Format::lv2 ? "lv2" : "vst3", format == Format::lv2 ? juce::String (lv2Uri) : juce::String ("KORVANE"));
        plugin->setProperty ("preset", "Kick");
        drums.getDynamicObject()->setProperty ("plugins", juce::Array<juce::var> { juce::var (plugin.get()) });
        auto report = runArdour (folder, format, { drums });
        if (skipReason.isNotEmpty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE (report.isObject());

        juce::StringArray listed;
        if (const auto* labels = report["presets"]["drums"].getArray())
            for (const auto& label : *labels)
                listed.add (label.toString());
        std::printf ("[ ardour   ] %s: Ardour lists %s\n", name.toRawUTF8(), listed.joinIntoString (", ").toRawUTF8());
        for (const auto& preset : korvane::factoryPresets())
            EXPECT_TRUE (listed.contains (preset.name)) << preset.name;

        if (const auto garbled = exportWithStrayNumbers (report, expected); garbled.isNotEmpty())
        {
            std::printf ("[ ardour   ] %s: %s; the whole session runs once more\n", name.toRawUTF8(), garbled.toRawUTF8());
            report = runArdour (folder, format, { drums });
            ASSERT_TRUE (report.isObject());
        }
        checkExports (report, expected, rate);
    }

    // The snare-top track keyed from the snare-bottom track through Ardour's
    // side-chain. Ardour 7.3 reads a track's playlist as far ahead of the
    // master as its playback latency: the top track's includes the plug-in's
    // look-ahead, while the side-chain input counts only what follows the
    // plug-in, so the bottom track is read later by the difference and the
    // key reaches the plug-in that many samples behind the main input. The
    // export must equal korvane-render's with the key delayed by exactly
    // that difference, which must be nothing or the look-ahead.
    void checkKeyed (Format format, const KeyRouting* routing = nullptr)
    {
        const auto name = juce::String (format == Format::lv2 ? "lv2" : "vst3") + "-keyed"
                          + (routing != nullptr ? "-" + juce::String (routing->name).replace (" ", "-") : juce::String());
        const auto lua = routing != nullptr ? juce::String (sideChainInputLua) + routing->lua : juce::String (sideChainLua);
        const auto folder = workFolder (name);
        folder.getParentDirectory().createDirectory();
        const std::vector<Setting> used (std::begin (keyedSettings), std::end (keyedSettings));
        const juce::File top (KORVANE_KEYED_TOP), bottom (KORVANE_KEYED_BOTTOM);

        auto bottomTrack = track ("bottom", bottom, 2, format, {});
        bottomTrack.getDynamicObject()->setProperty ("master", false);
        const juce::Array<juce::var> tracks { track ("top", top, 2, format, used), bottomTrack };
        auto report = runArdour (folder, format, tracks, lua);
        if (skipReason.isNotEmpty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE (report.isObject());

        const auto keyDelayIn = [] (const juce::var& r)
        {
            return (int) r["playback_latency"]["top"] - (int) r["playback_latency"]["bottom"];
        };
        const auto latency = (int) report["latency"]["top"];
        const auto keyDelay = keyDelayIn (report);
        std::printf ("[ ardour   ] %s: latency %d on the top track, the key %d samples behind its input; Ardour ran %.1f s\n",
                     name.toRawUTF8(), latency, keyDelay, (double) report["seconds"]["ardour"]);
        EXPECT_TRUE (keyDelay == 0 || keyDelay == latency) << keyDelay;
        if (routing != nullptr)
            EXPECT_EQ (keyDelay, latency) << "a routing that delivers the key on time is the one the README should recommend";

        juce::AudioBuffer<float> key;
        double rate = 0.0;
        ASSERT_TRUE (readAudio (bottom, key, rate));
        EXPECT_EQ (latency, juce::roundToInt (0.01 * rate)); // the look-ahead
        ASSERT_TRUE (keyDelay >= 0 && keyDelay < key.getNumSamples()) << keyDelay;
        juce::AudioBuffer<float> late (key.getNumChannels(), key.getNumSamples());
        late.clear();
        for (int c = 0; c < key.getNumChannels(); ++c)
            late.copyFrom (c, keyDelay, key, c, 0, key.getNumSamples() - keyDelay);
        const auto lateKey = folder.getSiblingFile (name + "-key.wav");
        ASSERT_TRUE (writeFloatWav (lateKey, late, rate));

        const auto expected = reference (top, folder.getSiblingFile (name + "-reference.wav"), used, rate,
                                         { "--key", lateKey.getFullPathName() });
        ASSERT_GT (expected.getNumSamples(), 0);

        if (const auto garbled = exportWithStrayNumbers (report, expected); garbled.isNotEmpty())
        {
            std::printf ("[ ardour   ] %s: %s; the whole session runs once more\n", name.toRawUTF8(), garbled.toRawUTF8());
            report = runArdour (folder, format, tracks, lua);
            ASSERT_TRUE (report.isObject());
            EXPECT_EQ (keyDelayIn (report), keyDelay);
        }

        checkExports (report, expected, rate);
        checkControls (report, format, used);

        // The delay must show in the audio, or the comparison above could not
        // tell a late key from one on time.
        if (keyDelay > 0)
        {
            double onTimeRate = 0.0;
            const auto onTime = reference (top, folder.getSiblingFile (name + "-on-time.wav"), used, onTimeRate,
                                           { "--key", bottom.getFullPathName() });
            EXPECT_NE (firstDifference (onTime, expected), juce::String());
        }
    }

    static juce::var midiTrack (const char* name)
    {
        juce::DynamicObject::Ptr result (new juce::DynamicObject());
        result->setProperty ("name", name);
        result->setProperty ("midi", true);
        result->setProperty ("master", false);
        return juce::var (result.get());
    }

    // A MIDI track plays the demo's cues as notes into the plug-in's MIDI pin
    // through a side-chain, "Trigger" on "MIDI". Like the audio key, the
    // notes come as late as the audio track's playback latency is ahead of
    // the MIDI track's: the export must equal korvane-render --trigger with
    // the cues moved by that difference, bit for bit.
    void checkNotesIn (Format format)
    {
        const auto name = juce::String (format == Format::lv2 ? "lv2" : "vst3") + "-notes-in";
        const auto folder = workFolder (name);
        folder.getParentDirectory().createDirectory();
        const auto drumTrack = korvane::host::loadTrack();
        const auto notes = korvane::host::cueNotes (drumTrack);
        ASSERT_GE (notes.size(), 80u);

        juce::Array<juce::var> played;
        for (size_t k = 0; k < notes.size(); ++k)
            if (notes[k].isOn())
            {
                const auto off = std::find_if (notes.begin() + (long) k, notes.end(), [&] (const korvane::host::TimedNote& n)
                                               { return ! n.isOn() && n.number == notes[k].number; });
                ASSERT_NE (off, notes.end());
                played.add (juce::Array<juce::var> { (juce::int64) notes[k].sample, (juce::int64) off->sample,
                                                     (int) notes[k].number, (int) notes[k].velocity });
            }
        auto cues = midiTrack ("cues");
        cues.getDynamicObject()->setProperty ("notes", played);

        auto used = settingsFor (2);
        used.push_back (triggerFromNotes);
        const juce::Array<juce::var> tracks { track ("drums", juce::File (KORVANE_DRUM_TRACK), 2, format, used), cues };
        const auto report = runArdour (folder, format, tracks, notesInLua);
        if (skipReason.isNotEmpty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE (report.isObject());

        const auto latency = (int) report["latency"]["drums"];
        const auto delay = (int) report["playback_latency"]["drums"] - (int) report["playback_latency"]["cues"];
        std::printf ("[ ardour   ] %s: latency %d on the audio track, the notes %d samples behind its input; Ardour ran %.1f s\n",
                     name.toRawUTF8(), latency, delay, (double) report["seconds"]["ardour"]);
        EXPECT_TRUE (delay == 0 || delay == latency) << delay;

        auto late = notes;
        for (auto& n : late)
            n.sample += delay;
        const auto map = folder.getSiblingFile (name + "-cues.csv");
        ASSERT_TRUE (korvane::host::writeTriggerMap (late, map));
        double rate = 0.0;
        const auto expected = reference (juce::File (KORVANE_DRUM_TRACK), folder.getSiblingFile (name + "-reference.wav"),
                                         settingsFor (2), rate, { "--trigger", map.getFullPathName() });
        ASSERT_GT (expected.getNumSamples(), 0);
        checkExports (report, expected, rate);

        // The gate must be opened by the notes and not by the detector: the
        // detector's own render differs.
        double detectedRate = 0.0;
        const auto detected = reference (juce::File (KORVANE_DRUM_TRACK), folder.getSiblingFile (name + "-detected.wav"),
                                         settingsFor (2), detectedRate);
        EXPECT_NE (firstDifference (detected, expected), juce::String());
    }

    // "MIDI Out" On, the audio track's MIDI output recorded on a MIDI track in
    // a record pass after the exports. The audio is korvane-render's, and the
    // recorded note-ons are its hit map: the same count, velocities, and
    // samples moved by one offset, which is what Ardour's latency
    // compensation does to them.
    void checkNotesOut (Format format)
    {
        const auto name = juce::String (format == Format::lv2 ? "lv2" : "vst3") + "-notes-out";
        const auto folder = workFolder (name);
        folder.getParentDirectory().createDirectory();
        auto used = settingsFor (2);
        used.push_back (notesOut);
        const juce::Array<juce::var> tracks { track ("drums", juce::File (KORVANE_DRUM_TRACK), 2, format, used), midiTrack ("notes") };
        const auto report = runArdour (folder, format, tracks, notesOutLua, { "notes" });
        if (skipReason.isNotEmpty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE (report.isObject());

        const auto map = folder.getSiblingFile (name + "-hits.csv");
        map.deleteFile();
        double rate = 0.0;
        const auto expected = reference (juce::File (KORVANE_DRUM_TRACK), folder.getSiblingFile (name + "-reference.wav"),
                                         settingsFor (2), rate, { "--hits", map.getFullPathName() });
        ASSERT_GT (expected.getNumSamples(), 0);
        checkExports (report, expected, rate);
        const auto hits = korvane::host::readHitMap (map);
        ASSERT_GE (hits.size(), 40u) << "the track's snare and ghost strokes";

        std::vector<korvane::host::TimedNote> ons, offs;
        if (const auto* events = report["recorded"]["notes"].getArray())
            for (const auto& e : *events)
            {
                const korvane::host::TimedNote n { (juce::int64) e[0], (juce::uint8) (int) e[1], (juce::uint8) (int) e[2],
                                                   (juce::uint8) (int) e[3] };
                (n.isOn() ? ons : offs).push_back (n);
            }
        const auto latency = (int) report["latency"]["drums"];
        ASSERT_EQ (ons.size(), hits.size()) << "recorded note-ons against the hit map";
        const auto offset = ons.front().sample - hits.front().onset;
        std::printf ("[ ardour   ] %s: %zu notes recorded, each %lld samples after its hit (latency %d, playback latency "
                     "%d on the audio track, %d on the MIDI track)\n",
                     name.toRawUTF8(), ons.size(), (long long) offset, latency, (int) report["playback_latency"]["drums"],
                     (int) report["playback_latency"]["notes"]);
        for (size_t k = 0; k < hits.size(); ++k)
        {
            SCOPED_TRACE ("hit " + std::to_string (k + 1) + " at " + std::to_string (hits[k].onset));
            EXPECT_EQ (ons[k].sample - hits[k].onset, offset);
            EXPECT_EQ ((int) ons[k].velocity, hits[k].velocity);
            EXPECT_EQ (ons[k].status, korvane::host::drumNoteOn);
            EXPECT_EQ (ons[k].number, korvane::host::snare);
        }
        EXPECT_EQ (offs.size(), ons.size()) << "a note-off for every note-on";
        EXPECT_TRUE (offset == 0 || offset == latency) << offset;
    }

    // Which export, if any, differs only by stray numbers (see onlyStrayNumbers).
    static juce::String exportWithStrayNumbers (const juce::var& report, const juce::AudioBuffer<float>& expected)
    {
        if (const auto* exports = report["exports"].getArray())
            for (int n = 0; n < exports->size(); ++n)
            {
                juce::AudioBuffer<float> exported;
                double exportRate = 0.0;
                if (readAudio (juce::File (exports->getReference (n).toString()), exported, exportRate)
                    && onlyStrayNumbers (expected, exported))
                    return "export " + juce::String (n + 1) + " has non-audio values only (" + firstDifference (expected, exported)
                           + "; " + strayBits (expected, exported) + ")";
            }
        return {};
    }

    std::chrono::steady_clock::time_point started;
    juce::String skipReason;
};
} // namespace

TEST_F (ArdourSession, Lv2StereoExportMatchesTheRendererAndSurvivesAReopen) { checkFormat (Format::lv2, 2); }

TEST_F (ArdourSession, Vst3StereoExportMatchesTheRendererAndSurvivesAReopen) { checkFormat (Format::vst3, 2); }

TEST_F (ArdourSession, Vst3OnAMonoTrackGatesAsTheMonoLayout) { checkFormat (Format::vst3, 1); }

TEST_F (ArdourSession, Lv2KickPresetFromArdoursListMatchesTheRenderersPreset) { checkPreset (Format::lv2); }

TEST_F (ArdourSession, Vst3KickPresetFromArdoursListMatchesTheRenderersPreset) { checkPreset (Format::vst3); }

TEST_F (ArdourSession, Lv2KeyedFromTheBottomTrackThroughASideChain) { checkKeyed (Format::lv2); }

TEST_F (ArdourSession, Vst3KeyedFromTheBottomTrackThroughASideChain) { checkKeyed (Format::vst3); }

// Ardour 7.3 delivers the key just as late through each of its other routings
// (the delay is where the bottom track is read, whatever feeds the
// side-chain); these hold the README's advice to what Ardour does.
TEST_F (ArdourSession, Lv2KeyedThroughTheBottomTracksOutputs) { checkKeyed (Format::lv2, &otherKeyRoutings[0]); }

TEST_F (ArdourSession, Lv2KeyedThroughAPostFaderSend) { checkKeyed (Format::lv2, &otherKeyRoutings[1]); }

TEST_F (ArdourSession, Lv2KeyedThroughThePinDialogsSideChainSend) { checkKeyed (Format::lv2, &otherKeyRoutings[2]); }

TEST_F (ArdourSession, Lv2GateOpenedByAMidiTracksNotes) { checkNotesIn (Format::lv2); }

TEST_F (ArdourSession, Lv2NotesOutRecordedOnAMidiTrack) { checkNotesOut (Format::lv2); }

// The retry above must never excuse a difference that audio could make.
TEST (ArdourExportCheck, OnlyNonAudioValuesCountAsStrayNumbers)
{
    struct Row { const char* name; float value; bool stray; };
    const Row rows[] {
        { "the same samples", 0.25f, false },
        { "a wrong gain", 0.3f, false },
        { "a loud but real sample", 900.0f, false },
        { "a stray number", 6.7e9f, true },
        { "infinity", std::numeric_limits<float>::infinity(), true },
    };

    juce::AudioBuffer<float> expected (2, 4096);
    expected.clear();
    expected.setSample (1, 2048, 0.25f);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::AudioBuffer<float> exported (expected);
        exported.setSample (1, 2048, row.value);
        EXPECT_EQ (onlyStrayNumbers (expected, exported), row.stray);

        // A second difference within audio range always counts.
        exported.setSample (0, 10, 0.5f);
        EXPECT_FALSE (onlyStrayNumbers (expected, exported));
    }
}
