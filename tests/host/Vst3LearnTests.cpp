// LEARN through JUCE's VST3 hosting, as a user runs it: the built VST3's own
// editor open in a window on a private X server, its gear and its "LEARN"
// chip clicked with the pointer (xdotool), the demo's snare track played in
// blocks of 512 after the host has loaded the "Snare Top" preset file. The
// plug-in must learn the threshold that korvane-render --preset "Snare Top"
// --learn learns over the same audio, and the host must see one gesture for
// each parameter that LEARN changed.

#include "HostExpectations.h"
#include "processor/FactoryPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>
#include <map>

using namespace korvane::host;

namespace
{
juce::String run (const juce::StringArray& command, int& exitCode)
{
    juce::ChildProcess child;
    if (! child.start (command))
    {
        exitCode = -1;
        return "cannot start " + command[0];
    }
    const auto output = child.readAllProcessOutput();
    exitCode = child.waitForProcessToFinish (120000) ? (int) child.getExitCode() : -1;
    return output;
}

// A private X server for the test. Never display 0: JUCE falls back to ":0.0"
// without a DISPLAY, so plug-ins in other tests (in Ardour, say) would open
// their windows on it.
class PrivateXServer
{
public:
    bool start()
    {
        for (int n = 150; n < 250; ++n)
        {
            if (juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists()
                || juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists())
                continue;
            display = ":" + juce::String (n);
            // -terminate: it ends by itself once its last client has gone; -br: a black root.
            if (! server.start ({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-terminate", "-br" }, 0))
                return false;
            for (int wait = 0; wait < 100 && server.isRunning() && held == nullptr; ++wait)
            {
                held = XOpenDisplay (display.toRawUTF8());
                if (held == nullptr)
                    juce::Thread::sleep (50);
            }
            if (held != nullptr)
            {
                ::setenv ("DISPLAY", display.toRawUTF8(), 1);
                internWindowManagerAtoms();
                return true;
            }
            if (server.isRunning())
                server.kill();
            // Another server took the number first: the next one.
        }
        return false;
    }

    // Killing the server first would end this process, whose JUCE stays
    // connected to it; it goes once its last client has. Only the test's own
    // connection closes here.
    ~PrivateXServer()
    {
        if (held != nullptr)
            XCloseDisplay (held);
    }

    void click (juce::Point<int> at) const
    {
        int exitCode = 0;
        const auto log = run ({ "xdotool", "mousemove", juce::String (at.x), juce::String (at.y), "click", "1" }, exitCode);
        EXPECT_EQ (exitCode, 0) << log;
    }

    // What the screen shows at a point, as the user sees it.
    juce::Colour pixel (juce::Point<int> at) const
    {
        auto* image = XGetImage (held, DefaultRootWindow (held), at.x, at.y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        const auto value = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return juce::Colour ((juce::uint8) ((value >> 16) & 0xff), (juce::uint8) ((value >> 8) & 0xff), (juce::uint8) (value & 0xff));
    }

    juce::String display;

private:
    // A window manager creates these; JUCE takes them only where they exist,
    // and on a bare server sets window properties with an atom of 0 (BadAtom).
    // The connection that interns them stays open, so that the server does
    // not reset (and forget them) between clients.
    void internWindowManagerAtoms()
    {
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS" })
            XInternAtom (held, name, False);
        XSync (held, False);
    }

    juce::ChildProcess server;
    Display* held = nullptr;
};

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the host's message loop until `shown` holds, for at most 10 s (a loaded
// machine may take seconds to map a window or repaint it).
bool waitUntil (const std::function<bool()>& shown)
{
    for (int i = 0; i < 500; ++i)
    {
        if (shown())
            return true;
        pump (20);
    }
    return shown();
}

int brightness (juce::Colour c) { return juce::jmax ((int) c.getRed(), (int) c.getGreen(), (int) c.getBlue()); }

// Begin and end gestures and value changes of each hosted parameter, as the host receives them.
struct GestureLog final : public juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }
    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }
    void parameterValueChanged (int index, float) override { ++changes[index]; }
    void parameterGestureChanged (int index, bool starting) override { ++(starting ? begins : ends)[index]; }

    juce::AudioProcessor& processor;
    std::map<int, int> begins, ends, changes;
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

// "-31.2 dB" from korvane-render's "learn:    Learned: threshold -31.2 dB ..." line.
bool learnedThreshold (const juce::String& output, float& db)
{
    const auto line = output.fromFirstOccurrenceOf ("Learned: threshold ", false, false);
    if (line.isEmpty())
        return false;
    db = line.upToFirstOccurrenceOf (" dB", false, false).getFloatValue();
    return true;
}
} // namespace

namespace
{
// closeEditor: close the editor right after the click, as a user may; the
// run belongs to the plug-in's processor and must finish and apply without it.
void learnThroughTheEditor (bool closeEditor)
{
    const char* const preset = "Snare Top";
    int exitCode = 0;
    const auto rendered = run ({ KORVANE_RENDER_BINARY, KORVANE_DRUM_TRACK,
                                 juce::File::createTempFile (".wav").getFullPathName(), "--preset", preset, "--learn" },
                               exitCode);
    ASSERT_EQ (exitCode, 0) << rendered;
    float renderDb = 0.0f;
    ASSERT_TRUE (learnedThreshold (rendered, renderDb)) << rendered;

    PrivateXServer x;
    if (! x.start())
        GTEST_SKIP() << "no X server (package xvfb) to open the editor on";

    juce::VST3PluginFormat format;
    auto instance = createInstance (format, KORVANE_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (KORVANE_DRUM_TRACK)));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> track ((int) reader->numChannels, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&track, 0, track.getNumSamples(), 0, true, true));
    const auto rate = reader->sampleRate;
    constexpr int blockSize = 512;

    auto layout = instance->getBusesLayout();
    for (int bus = 1; bus < layout.inputBuses.size(); ++bus)
        layout.inputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (instance->setBusesLayout (layout));
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);

    // Step one of the set-up: the drum's preset, as the host loads its file.
    {
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (KORVANE_VST3_PRESETS).getChildFile (juce::String (preset) + ".vstpreset").loadFileAsData (file));
        struct Visitor final : juce::ExtensionsVisitor
        {
            explicit Visitor (const juce::MemoryBlock& f) : data (f) {}
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
            const juce::MemoryBlock& data;
            bool loaded = false;
        } visitor (file);
        instance->getExtensions (visitor);
        ASSERT_TRUE (visitor.loaded);
        // Once the host's own values have followed: the preset's threshold.
        const auto* table = korvane::findFactoryPreset (preset);
        ASSERT_NE (table, nullptr);
        auto* start = parameterNamed (*instance, "Threshold");
        ASSERT_NE (start, nullptr);
        const auto wanted = juce::String (table->values[0].value, 1) + " dB";
        ASSERT_TRUE (waitUntil ([start, wanted] { return start->getCurrentValueAsText() == wanted; }))
            << start->getCurrentValueAsText();
    }

    auto* threshold = parameterNamed (*instance, "Threshold");
    auto* sensitivity = parameterNamed (*instance, "Sensitivity");
    ASSERT_NE (threshold, nullptr);
    ASSERT_NE (sensitivity, nullptr);
    const auto sensitivityBefore = sensitivity->getValue();
    GestureLog log (*instance);

    // The editor in a window at the top left of the screen, where the
    // pointer's coordinates are the editor's design coordinates.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_EQ (editor->getWidth(), 600) << "the editor opens at its design size";

    // Each click waits for what the user would wait for: the editor drawn (its
    // plot, away from black), the settings card over the dimmed view, and the
    // chip filling as it listens.
    const juce::Point<int> footer { 300, 470 }, card { 300, 200 }, chip { 340, 146 };
    ASSERT_TRUE (waitUntil ([&] { return brightness (x.pixel (footer)) > 0x10; })) << "the editor never showed";
    x.click ({ 489, 22 }); // the gear
    ASSERT_TRUE (waitUntil ([&] { return brightness (x.pixel (card)) >= 0x1c && brightness (x.pixel ({ 50, 300 })) <= 0x10; }))
        << "no settings card after the click on the gear";
    const auto idleChip = brightness (x.pixel (chip));
    x.click ({ 410, 146 }); // "LEARN" (the card at y 24, its row at 112)
    ASSERT_TRUE (waitUntil ([&] { return brightness (x.pixel (chip)) > idleChip + 20; })) << "the chip does not show it listens";
    if (closeEditor)
    {
        editor.reset();
        pump (100);
    }

    // The track in blocks of 512 at about twice real time, the host's
    // message loop running between blocks as a host's does.
    juce::AudioBuffer<float> block (instance->getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    int played = 0;
    const auto before = juce::Time::getMillisecondCounterHiRes();
    for (; played + blockSize <= track.getNumSamples() && log.begins[threshold->getParameterIndex()] == 0;
         played += blockSize)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, track, juce::jmin (ch, track.getNumChannels() - 1), played, blockSize);
        midi.clear();
        instance->processBlock (block, midi);
        const auto due = before + 500.0 * (played + blockSize) / rate;
        while (juce::Time::getMillisecondCounterHiRes() < due)
            pump (2);
    }
    pump (500); // the last gestures reach the host

    const auto heardSeconds = (double) played / rate;
    const auto pluginDb = -60.0f + 60.0f * threshold->getValue();
    const auto index = threshold->getParameterIndex();
    ASSERT_EQ (log.begins[index], 1) << "LEARN set no threshold within the track";
    EXPECT_EQ (log.ends[index], 1);
    EXPECT_GE (heardSeconds, 8.0) << "LEARN listens to at least 8 seconds";

    // The tool over the part of the track the plug-in heard before it stopped.
    const auto heardFile = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (heardFile.createOutputStream().release(), rate, (unsigned) track.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (track, 0, played));
    }
    const auto renderedHeard = run ({ KORVANE_RENDER_BINARY, heardFile.getFullPathName(),
                                      juce::File::createTempFile (".wav").getFullPathName(), "--preset", preset, "--learn" },
                                    exitCode);
    heardFile.deleteFile();
    float heardDb = 0.0f;
    ASSERT_TRUE (learnedThreshold (renderedHeard, heardDb)) << renderedHeard;

    std::printf ("[ learn    ] Snare Top, then LEARN: the VST3 stopped after %.2f s of the %.2f s track: %s; korvane-render --learn over "
                 "those %.2f s: %.1f dB, over the whole track: %.1f dB\n",
                 heardSeconds, track.getNumSamples() / rate, threshold->getCurrentValueAsText().toRawUTF8(),
                 heardSeconds, (double) heardDb, (double) renderDb);
    EXPECT_NEAR (pluginDb, heardDb, 1.0f);
    // And what the tool learns over the whole track, which the plug-in stopped short of.
    EXPECT_NEAR (pluginDb, renderDb, 1.0f);

    // Sensitivity has a gesture exactly when LEARN moved it; nothing else moves.
    const auto s = sensitivity->getParameterIndex();
    EXPECT_EQ (log.begins[s], juce::exactlyEqual (sensitivity->getValue(), sensitivityBefore) ? 0 : 1);
    EXPECT_EQ (log.ends[s], log.begins[s]);
    for (const auto& [i, n] : log.begins)
        if (i != index && i != s)
            EXPECT_EQ (n, 0) << instance->getParameters()[i]->getName (100);

    editor.reset();
    pump (100);
    instance->releaseResources();
}
} // namespace

TEST (Vst3Learn, TheChipLearnsTheRenderersThresholdOnTheSnareTrackInBlocksOf512) { learnThroughTheEditor (false); }

TEST (Vst3Learn, LearningFinishesAndReachesTheHostWithTheEditorClosed) { learnThroughTheEditor (true); }
