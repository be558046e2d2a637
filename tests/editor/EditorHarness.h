#pragma once

// Test harness for the editor: the probes and headless peer, a private HOME
// per test for the user settings file, picture artefacts and gesture counting.

#include "EditorProbes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace juce::detail
{
// JUCE's own loop step (juce_Messaging_linux.cpp); modal loops are compiled out.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Delivers the messages already posted: command messages, callAsync and due timers.
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

//==============================================================================
// A private HOME for each test: the user settings file goes there, never to
// the real user's folder.
class ScopedTempHome
{
public:
    ScopedTempHome()
    {
        if (const char* previous = std::getenv ("HOME"))
            oldHome = previous;

        folder = juce::File::createTempFile ("korvane-home");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTempHome()
    {
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // Where JUCE's getDefaultFile puts the settings on Linux for our options.
    juce::File settingsFile() const { return folder.getChildFile ("ostrivel").getChildFile ("KORVANE.prefs"); }

    juce::File folder;

private:
    juce::String oldHome;
};

// A directory for pictures the tests saw, so a person can look at them.
inline juce::File artefactFile (const juce::String& name)
{
    juce::File dir (KORVANE_TEST_ARTEFACTS);
    dir.createDirectory();
    return dir.getChildFile (name);
}

inline void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = artefactFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

// Largest per-channel difference between two colours, alpha included.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

// Counts begin and end of change gestures of one parameter, as a host would see them.
class GestureCounter final : public juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};
