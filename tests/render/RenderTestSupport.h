#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <ostream>
#include <vector>

namespace rendertest
{

/** A fresh folder under the system's temp folder, removed with everything in it. */
class TempDir
{
public:
    TempDir();
    ~TempDir();

    juce::File file (const juce::String& relativePath) const { return root.getChildFile (relativePath); }
    const juce::File& path() const noexcept { return root; }

    /** Every file below the folder, as sorted relative paths. */
    juce::StringArray listing() const;

private:
    juce::File root;
};

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String format;
};

/** Writes through JUCE's own writers; the extension picks WAV, AIFF or FLAC.
    Bits 32 means float (WAV only). */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits);

/** Reads any WAV, AIFF or FLAC; fails the current test when it cannot. */
Audio readAudio (const juce::File& file);

/** Noise bursts that decay like drum hits, over a low noise floor, so that a
    gate has something to open on and something to cut. Deterministic. */
juce::AudioBuffer<float> drumLikeSignal (int numChannels, int numSamples, double sampleRate,
                                         const std::vector<double>& hitSeconds, float hitPeak,
                                         float floorLevel = 0.001f);

struct RunResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

/** Runs the built korvane-render with the arguments, in the given working
    folder, and collects its exit status and both output streams. */
RunResult runTool (const juce::StringArray& args, const juce::File& workingDirectory);

/** The line of the tool's summary that starts with key, without the key. */
juce::String summaryValue (const juce::String& summary, const juce::String& key);

/** Sum of the red, green and blue bytes. */
float brightness (juce::Colour c);

/** The display's amber (openings and hits), as opposed to its greys. */
bool isAmber (juce::Colour c);

/** The height of a horizontal line near `around`: the brightness-weighted
    centre of the rows within 5 px, measured between x0 and x1 where nothing
    else is drawn. Pixel row y covers y to y + 1. */
float measuredLineY (const juce::Image& image, float around, int x0, int x1);

// A command line the tool must refuse: exit status 2, one line holding
// messagePart, nothing written.
struct RefusedCommand
{
    const char* name;
    std::vector<const char*> args;
    const char* messagePart;

    friend void PrintTo (const RefusedCommand& c, std::ostream* os) { *os << c.name; }
};

// What every refusal leaves: exit status 2, one line naming the tool and
// holding messagePart, nothing on stdout, and the folder as it was.
inline void expectRefused (const RunResult& run, const RefusedCommand& c, const juce::StringArray& listingBefore,
                           const juce::StringArray& listingAfter)
{
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.err.startsWith ("korvane-render: ")) << run.err;
    EXPECT_TRUE (run.err.contains (c.messagePart)) << run.err;
    EXPECT_EQ (run.err.trimEnd().indexOfChar ('\n'), -1) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (listingAfter, listingBefore);
}

} // namespace rendertest
