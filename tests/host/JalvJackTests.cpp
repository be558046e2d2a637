// The built LV2 in jalv, a host not built on JUCE, on a JACK server of the
// test's own (the dummy backend, at the track's rate): the demo's snare track
// is played into jalv's audio inputs and notes into its MIDI input by one
// JACK client of the test, and another records jalv's audio and MIDI outputs.
// Both count samples on JACK's frame clock from the cycle in which the track
// starts, so what comes out is placed to the sample, not aligned afterwards.

#include "HostExpectations.h"
#include "RendererMaps.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace korvane::host;

namespace
{
constexpr int period = 512; // korvane-render's block: the same cuts through the track
constexpr const char* clientName = "korvane";

// The running test's name: ctest runs the tests side by side, each with a
// JACK server and a folder of its own.
juce::String testName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

juce::File workFolder()
{
    auto folder = juce::File (KORVANE_HOST_MIDI_WORK).getChildFile ("jalv").getChildFile (testName());
    folder.createDirectory();
    return folder;
}

// One server name per build tree and test: other trees' tests may run at the
// same time, and a fixed name keeps an unclean exit from filling JACK's
// registry with new entries.
juce::String serverName()
{
    return juce::String (KORVANE_JACK_SERVER) + "-" + juce::String::toHexString (testName().hashCode()).substring (0, 6);
}

juce::String onPath (const char* program)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        if (const auto f = juce::File (dir).getChildFile (program); dir.isNotEmpty() && f.existsAsFile())
            return f.getFullPathName();
    return {};
}

/** A program started with its output in a log file and its input a pipe held
    open (jalv reads commands there and quits at its end). Stopped with
    SIGTERM, so that jackd leaves nothing behind in JACK's registry. */
class Child final
{
public:
    Child (const juce::StringArray& command, const juce::File& log, const juce::StringPairArray& env)
        : logFile (log)
    {
        std::vector<std::string> args, vars;
        for (const auto& a : command)
            args.push_back (a.toStdString());
        for (char** e = environ; *e != nullptr; ++e)
            if (! env.containsKey (juce::String (*e).upToFirstOccurrenceOf ("=", false, false)))
                vars.emplace_back (*e);
        for (const auto& key : env.getAllKeys())
            vars.push_back ((key + "=" + env[key]).toStdString());
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        for (auto& v : vars)
            envp.push_back (v.data());
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        int commands[2];
        if (pipe (commands) != 0)
            return;
        input = commands[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, commands[0], 0);
        posix_spawn_file_actions_addclose (&actions, commands[1]);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        close (commands[0]);
    }

    ~Child()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            for (int i = 0; i < 100 && ! exited(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            if (! exited())
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }
        if (input >= 0)
            close (input);
    }

    bool running() { return pid > 0 && ! exited(); }
    juce::String log() const { return logFile.loadFileAsString(); }

private:
    bool exited()
    {
        if (! finished && waitpid (pid, nullptr, WNOHANG) == pid)
            finished = true;
        return finished;
    }

    juce::File logFile;
    pid_t pid = -1;
    int input = -1;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (Child)
};

/** The test's two JACK clients. The player sends the track (and any notes)
    from the cycle after start() is called; the recorder, after jalv in the
    graph, keeps jalv's outputs from that same cycle on. Their callbacks only
    copy into buffers sized beforehand. */
class Probe final
{
public:
    Probe (const Track& trackToPlay, const std::vector<TimedNote>& notesToSend, int samplesToKeep)
        : track (trackToPlay), notesIn (notesToSend), kept (2, samplesToKeep)
    {
        kept.clear();
        notesOut.resize (4096);
        player = jack_client_open ("korvane-player", JackNoStartServer, nullptr);
        recorder = jack_client_open ("korvane-recorder", JackNoStartServer, nullptr);
        if (player == nullptr || recorder == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
        {
            audioOut[c] = jack_port_register (player, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            audioIn[c] = jack_port_register (recorder, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        midiOut = jack_port_register (player, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        midiIn = jack_port_register (recorder, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (player, [] (jack_nframes_t n, void* p) { return static_cast<Probe*> (p)->play (n); }, this);
        jack_set_process_callback (recorder, [] (jack_nframes_t n, void* p) { return static_cast<Probe*> (p)->record (n); }, this);
        ready = jack_activate (player) == 0 && jack_activate (recorder) == 0;
    }

    ~Probe()
    {
        for (auto* c : { player, recorder })
            if (c != nullptr)
                jack_client_close (c);
    }

    /** Connects the probe around jalv's ports; an empty string or the ports that failed. */
    juce::String connect (const juce::String& jalv)
    {
        const std::pair<juce::String, juce::String> wires[] {
            { "korvane-player:out_1", jalv + ":audio_in_1" },  { "korvane-player:out_2", jalv + ":audio_in_2" },
            { "korvane-player:notes", jalv + ":in" },          { jalv + ":audio_out_1", "korvane-recorder:in_1" },
            { jalv + ":audio_out_2", "korvane-recorder:in_2" }, { jalv + ":out", "korvane-recorder:notes" },
        };
        juce::String failed;
        for (const auto& [from, to] : wires)
            if (jack_connect (player, from.toRawUTF8(), to.toRawUTF8()) != 0)
                failed << from << " -> " << to << "; ";
        return failed;
    }

    bool hasPort (const juce::String& name) const { return jack_port_by_name (player, name.toRawUTF8()) != nullptr; }

    void start() { startRequested = true; }
    bool done() const { return finished.load(); }

    bool ready = false;
    juce::AudioBuffer<float> kept;      // jalv's output from the track's first sample on
    std::vector<TimedNote> notesOut;    // jalv's notes, at their samples in that timeline
    std::atomic<size_t> notesCount { 0 };
    std::atomic<int64_t> firstRecorded { -1 }; // where recording began: 0 if the recorder ran in the player's cycle

private:
    int play (jack_nframes_t n)
    {
        float* out[] { (float*) jack_port_get_buffer (audioOut[0], n), (float*) jack_port_get_buffer (audioOut[1], n) };
        auto* midi = jack_port_get_buffer (midiOut, n);
        jack_midi_clear_buffer (midi);
        if (startRequested && startFrame.load() < 0)
            startFrame = (int64_t) jack_last_frame_time (player);

        const auto length = track.audio.getNumSamples();
        for (jack_nframes_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                out[c][i] = startFrame.load() >= 0 && position + (int) i < length
                              ? track.audio.getSample (c % track.audio.getNumChannels(), position + (int) i) : 0.0f;
        if (startFrame.load() < 0)
            return 0;

        for (; nextNote < notesIn.size() && notesIn[nextNote].sample < position + (int64_t) n; ++nextNote)
        {
            const auto& note = notesIn[nextNote];
            const jack_midi_data_t bytes[] { note.status, note.number, note.velocity };
            jack_midi_event_write (midi, (jack_nframes_t) (note.sample - position), bytes, 3);
        }
        position += (int) n;
        return 0;
    }

    int record (jack_nframes_t n)
    {
        const auto start = startFrame.load();
        if (start < 0 || finished)
            return 0;
        // Frame times are 32-bit and wrap; their difference does not.
        const auto at = (int64_t) (jack_nframes_t) (jack_last_frame_time (recorder) - (jack_nframes_t) start);
        if (firstRecorded.load() < 0)
            firstRecorded = at;

        for (int c = 0; c < 2; ++c)
        {
            const auto* in = (const float*) jack_port_get_buffer (audioIn[c], n);
            for (jack_nframes_t i = 0; i < n && at + i < (int64_t) kept.getNumSamples(); ++i)
                kept.setSample (c, (int) (at + i), in[i]);
        }
        auto* midi = jack_port_get_buffer (midiIn, n);
        const auto events = jack_midi_get_event_count (midi);
        for (uint32_t e = 0; e < events; ++e)
        {
            jack_midi_event_t event;
            if (jack_midi_event_get (&event, midi, e) == 0 && event.size == 3 && notesCount < notesOut.size())
                notesOut[notesCount++] = { at + event.time, event.buffer[0], event.buffer[1], event.buffer[2] };
        }
        if (at + n >= (int64_t) kept.getNumSamples())
            finished = true;
        return 0;
    }

    const Track& track;
    const std::vector<TimedNote>& notesIn;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* audioOut[2] {};
    jack_port_t* audioIn[2] {};
    jack_port_t* midiOut = nullptr;
    jack_port_t* midiIn = nullptr;
    std::atomic<bool> startRequested { false }, finished { false };
    std::atomic<int64_t> startFrame { -1 };
    int position = 0;
    size_t nextNote = 0;

    JUCE_DECLARE_NON_COPYABLE (Probe)
};

struct Recording
{
    juce::AudioBuffer<float> aligned; // jalv's output moved back by the look-ahead, as long as the track
    std::vector<TimedNote> notes;     // at their samples of the output as it came
    int latency = 0;
};

class JalvOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        jackd = onPath ("jackd");
        jalv = onPath ("jalv");
        if (jackd.isEmpty() || jalv.isEmpty())
            GTEST_SKIP() << "needs jackd (package jackd2) and jalv (package jalv) on the PATH";
        track = loadTrack();
        ASSERT_GT (track.audio.getNumSamples(), 0);
    }

    /** Plays the track (and notes) through the LV2 in jalv, started from
        this state, and records what comes out. */
    Recording run (const juce::File& state, const std::vector<TimedNote>& notes = {})
    {
        // One JACK server starting at a time: two started at once by ctest
        // side by side now and then both failed on JACK's shared registry.
        juce::InterProcessLock oneServer (KORVANE_JACK_SERVER);
        const juce::InterProcessLock::ScopedLockType held (oneServer);

        Recording result;
        result.latency = juce::roundToInt (0.01 * track.rate);
        const auto folder = workFolder();
        const auto home = folder.getChildFile ("home");
        home.createDirectory();

        const auto server = serverName();
        juce::StringPairArray env;
        env.set ("JACK_DEFAULT_SERVER", server);
        env.set ("JACK_NO_AUDIO_RESERVATION", "1");
        // The build's bundle and the system's only: a copy in ~/.lv2 would
        // give jalv two bundles with one URI.
        env.set ("LV2_PATH", juce::File (KORVANE_LV2_BUNDLE).getParentDirectory().getFullPathName() + ":/usr/lib/lv2");
        env.set ("HOME", home.getFullPathName());
        setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);

        Child jackServer ({ jackd, "-n", server, "-d", "dummy", "-r", juce::String ((int) track.rate), "-p", juce::String (period) },
                      folder.getChildFile ("jackd.log"), env);
        bool serverUp = false;
        for (int i = 0; i < 100 && ! serverUp && jackServer.running(); ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            if (auto* c = jack_client_open ("korvane-wait", JackNoStartServer, nullptr))
            {
                serverUp = true;
                jack_client_close (c);
            }
        }
        if (! serverUp)
        {
            ADD_FAILURE() << "jackd did not start:\n" << jackServer.log();
            return result;
        }

        if (! state.existsAsFile())
        {
            ADD_FAILURE() << "no state for jalv";
            return result;
        }
        const juce::StringArray command { jalv, "-x", "-n", clientName, "-l", state.getFullPathName(), "urn:ostrivel:korvane" };
        Child host (command, folder.getChildFile ("jalv.log"), env);

        const auto kept = track.audio.getNumSamples() + result.latency + period;
        Probe probe (track, notes, kept);
        if (! probe.ready)
        {
            ADD_FAILURE() << "the test's JACK clients did not start";
            return result;
        }

        juce::String failed = "jalv's ports never appeared";
        for (int i = 0; i < 200 && failed.isNotEmpty() && host.running(); ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            if (probe.hasPort (juce::String (clientName) + ":out"))
                failed = probe.connect (clientName);
        }
        if (failed.isNotEmpty())
        {
            ADD_FAILURE() << failed << "\n" << host.log();
            return result;
        }
        // A few cycles for the connections to settle before the first sample.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        probe.start();
        const auto seconds = (double) kept / track.rate;
        for (int i = 0; i < (int) (seconds * 10) + 100 && ! probe.done() && host.running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! probe.done())
        {
            ADD_FAILURE() << "the recording did not finish; jalv " << (host.running() ? "runs" : "stopped") << ":\n" << host.log();
            return result;
        }
        EXPECT_EQ (probe.firstRecorded.load(), 0) << "the recorder did not run in the cycle that started the track";

        result.aligned.setSize (2, track.audio.getNumSamples());
        for (int c = 0; c < 2; ++c)
            result.aligned.copyFrom (c, 0, probe.kept, c, result.latency, track.audio.getNumSamples());
        result.notes.assign (probe.notesOut.begin(), probe.notesOut.begin() + (long) probe.notesCount.load());
        return result;
    }

    /** Where jalv's output first differs from korvane-render's, or nothing. */
    static juce::String firstDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
    {
        if (expected.getNumSamples() != actual.getNumSamples())
            return "lengths " + juce::String (expected.getNumSamples()) + " and " + juce::String (actual.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                if (actual.getSample (c, i) != expected.getSample (c, i))
                    return "channel " + juce::String (c) + " at sample " + juce::String (i) + ": "
                           + juce::String (actual.getSample (c, i), 9) + " instead of " + juce::String (expected.getSample (c, i), 9);
        return {};
    }

    // jalv 1.6.6 without a UI does not pass its -c values for patch
    // properties (which all of KORVANE's parameters are) on to the plug-in:
    // the settings go in as a saved state instead, made by the plug-in
    // itself in JUCE's LV2 hosting, as a preset file for jalv's -l.
    static juce::File stateWith (std::initializer_list<Setting> more)
    {
        std::vector<Setting> settings (std::begin (snareSettings), std::end (snareSettings));
        settings.insert (settings.end(), more);
        const auto& lv2 = hostedFormats[1];
        const auto format = lv2.create();
        auto instance = createInstance (*format, lv2.bundle);
        if (instance == nullptr)
            return {};
        applySettings (*instance, lv2, settings);
        instance->prepareToPlay (44100.0, period);
        juce::AudioBuffer<float> block (instance->getTotalNumInputChannels(), period);
        block.clear();
        juce::MidiBuffer midi;
        instance->processBlock (block, midi);
        instance->releaseResources();
        juce::MemoryBlock state;
        instance->getStateInformation (state);

        // JUCE's text names the state <URI/savedState> and leaves out its
        // prefixes; lilv reads a preset file's state from the file's own subject.
        const auto file = workFolder().getChildFile ("state.ttl");
        file.replaceWithText ("@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                              + state.toString().replace ("<urn:ostrivel:korvane/savedState>", "<>"));
        return file;
    }

    juce::String jackd, jalv;
    Track track;
};
} // namespace

// MIDI Out On in "Audio": jalv's notes are korvane-render's hit map for the
// track, each note-on a look-ahead after its onset, with its velocity, and
// the audio is korvane-render's.
TEST_F (JalvOnJack, NotesOutAreTheRenderersHitMapOnTheSameSamples)
{
    const auto map = workFolder().getChildFile ("snare-hits.csv");
    const auto rendered = workFolder().getChildFile ("snare-gated.wav");
    map.deleteFile();
    rendered.deleteFile();
    auto arguments = juce::StringArray { KORVANE_DRUM_TRACK, rendered.getFullPathName(), "--hits", map.getFullPathName(), "--float" };
    arguments.addArray (renderSettings);
    ASSERT_TRUE (render (arguments));
    const auto hits = readHitMap (map);
    ASSERT_GE (hits.size(), 40u) << "the track's snare and ghost strokes";

    const auto played = run (stateWith ({ { "MIDI Out", "On", "On" } }));
    if (HasFailure())
        return;
    EXPECT_EQ (firstDifference (readWav (rendered), played.aligned), juce::String());

    std::vector<TimedNote> ons;
    for (const auto& n : played.notes)
        if (n.isOn())
            ons.push_back (n);
    ASSERT_EQ (ons.size(), hits.size());
    for (size_t k = 0; k < hits.size(); ++k)
    {
        SCOPED_TRACE ("hit " + std::to_string (k + 1) + " at " + std::to_string (hits[k].onset));
        EXPECT_EQ (ons[k].sample - played.latency, hits[k].onset);
        EXPECT_EQ ((int) ons[k].velocity, hits[k].velocity);
        EXPECT_EQ (ons[k].status, drumNoteOn);
        EXPECT_EQ (ons[k].number, snare);
    }
    EXPECT_EQ (played.notes.size(), 2 * hits.size()) << "a note-off for every note-on, nothing else";
}

// "MIDI" mode: the cues sent in as notes open the gate. Gated regions start
// on the notes, within the look-ahead's alignment, none opens without a
// note, the audio is korvane-render --trigger's from the same onsets, and
// with MIDI Out On the notes come back a look-ahead later.
TEST_F (JalvOnJack, NotesSentInOpenTheGateWhereTheyWereSent)
{
    const auto notesIn = cueNotes (track);
    ASSERT_GE (notesIn.size(), 80u);
    const auto expected = renderTriggeredBy (notesIn, workFolder());
    ASSERT_GT (expected.getNumSamples(), 0);

    const auto played = run (stateWith ({ { "Trigger", "MIDI", "MIDI" }, { "MIDI Out", "On", "On" } }), notesIn);
    if (HasFailure())
        return;
    EXPECT_EQ (firstDifference (expected, played.aligned), juce::String());

    ASSERT_EQ (played.notes.size(), notesIn.size());
    for (size_t k = 0; k < notesIn.size(); ++k)
    {
        auto late = notesIn[k];
        late.sample += played.latency;
        EXPECT_EQ (played.notes[k], late) << "note " << k;
    }

    // The gated regions: where the output sounds, closed by 64 silent
    // samples (a region's own zero crossings do not end it). The gate's ramp
    // starts a millisecond ahead of a note (fully open half a millisecond
    // ahead): each region must start no later than a note and no more than
    // 2 ms before it, and every note must fall in one.
    const auto& out = played.aligned;
    const auto sounding = [&] (int i) { return out.getSample (0, i) != 0.0f || out.getSample (1, i) != 0.0f; };
    std::vector<juce::Range<int64_t>> regions;
    for (int i = 0, silent = 64; i < out.getNumSamples(); ++i)
    {
        if (sounding (i))
        {
            if (silent >= 64)
                regions.push_back ({ i, i });
            regions.back().setEnd (i + 1);
            silent = 0;
        }
        else
        {
            ++silent;
        }
    }
    const auto ahead = juce::roundToInt (0.002 * track.rate);
    for (const auto& r : regions)
        EXPECT_TRUE (std::any_of (notesIn.begin(), notesIn.end(), [&] (const TimedNote& n)
                                  { return n.isOn() && n.sample >= r.getStart() && n.sample <= r.getStart() + ahead; }))
            << "the gate opened at sample " << r.getStart() << " with no note there";
    for (const auto& n : notesIn)
        if (n.isOn())
            EXPECT_TRUE (std::any_of (regions.begin(), regions.end(), [&] (const juce::Range<int64_t>& r) { return r.contains (n.sample); }))
                << "the note at " << n.sample << " opened nothing";
    std::printf ("[ jalv     ] %zu gated regions from %zu notes\n", regions.size(), notesIn.size() / 2);
}
