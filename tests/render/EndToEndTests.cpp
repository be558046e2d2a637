// The built korvane-render, run as a user runs it, on generated files.

#include "DetectorPlot.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>

using namespace rendertest;

namespace
{
// Burst start times in seconds. The last one is at 0.45 s, so a signal must be longer than that to
// hold all three: 28800 samples at 48 kHz last 0.6 s, while the 9600 samples written for the error
// cases end after the first burst.
const std::vector<double> threeHits { 0.05, 0.25, 0.45 };

juce::StringArray toArgs (const std::vector<const char*>& args)
{
    juce::StringArray result;
    for (auto* a : args)
        result.add (a);
    return result;
}

// Index of the first sample where the two differ, -1 when they are identical.
juce::int64 firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The extents of a bound both loops, so b must be at least as large; callers assert equal
    // lengths first. Time is the outer loop, so the index returned is the earliest mismatch over
    // the channels, not the first one in channel 0.
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (juce::exactlyEqual (a.getSample (ch, i), b.getSample (ch, i)) == false)
                return i;
    return -1;
}

// The space added to the id keeps "open" from matching a longer id that begins with the same
// letters. An id without a row gives an empty string, so the endsWith checks on it fail instead of
// reading another row.
juce::String listRow (const juce::String& table, const juce::String& id)
{
    for (const auto& line : juce::StringArray::fromLines (table))
        if (line.startsWith (id + " "))
            return line.trimEnd();
    return {};
}

// Silence is mapped to a finite number far below any real peak, so a comparison with a measured
// level fails by a large, readable distance. For other values getFloatValue reads the leading
// number and ignores the unit after it.
float summaryDecibels (const juce::String& summary, const juce::String& key)
{
    const auto value = summaryValue (summary, key);
    return value.startsWith ("-inf") ? -1000.0f : value.getFloatValue();
}
} // namespace

// GoogleTest builds a new fixture object for each test, so no test sees the files of another. The
// tests run the tool with this folder as working directory, which is why the commands can use bare
// names such as in.wav.
class RenderTool : public ::testing::Test
{
protected:
    TempDir dir;
};

//==============================================================================
struct AlignmentCase
{
    const char* name;
    // Both names are relative to the temp folder and become the first two arguments of the
    // command; their extensions vary over the rows to cover the formats.
    const char* inName;
    const char* outName;
    double rate;
    int bits;
    int channels;
    // Samples per channel, not the total over the channels.
    int numSamples;
    // Only the options; the test puts IN and OUT in front of them.
    std::vector<const char*> args;
    // OUT is expected to keep the bit depth of IN, so in this table it equals bits in each row,
    // also where WAV becomes FLAC or AIFF becomes WAV.
    int expectedOutBits;

    // GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without
    // it the struct would be printed as raw bytes.
    friend void PrintTo (const AlignmentCase& c, std::ostream* os) { *os << c.name; }
};

class Alignment : public RenderTool, public ::testing::WithParamInterface<AlignmentCase> {};

// With the gate unable to cut (depth 0) or bypassed, what comes out must be
// the source itself: same format, same length, every sample in its place.
TEST_P (Alignment, OutputIsTheInputSampleForSample)
{
    const auto& c = GetParam();
    const auto source = drumLikeSignal (c.channels, c.numSamples, c.rate, threeHits, 0.5f);
    writeAudio (dir.file (c.inName), source, c.rate, c.bits);
    // The reference is the file read back, not the generated signal: storing floats at 16 or 24
    // bits rounds them, and an exact comparison has to start from the rounded values.
    const auto in = readAudio (dir.file (c.inName));

    auto args = toArgs (c.args);
    // Inserting at 0 and then at 1 gives the order IN, OUT, options, for example in.wav out.wav
    // --depth 0.
    args.insert (0, c.inName);
    args.insert (1, c.outName);
    const auto run = runTool (args, dir.path());

    // Fatal, with the tool's own message, since without a successful run there is no output worth
    // reading.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto out = readAudio (dir.file (c.outName));
    EXPECT_EQ (out.samples.getNumChannels(), c.channels);
    EXPECT_EQ (out.sampleRate, c.rate);
    EXPECT_EQ (out.bits, c.expectedOutBits);
    // Fatal as well, because firstDifference takes its range from the input alone and would read
    // past the end of a shorter output.
    ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples());
    EXPECT_EQ (firstDifference (in.samples, out.samples), -1);
}

// Most block sizes leave a partial last block: 26460 samples in blocks of 77 are 343 blocks and 49
// samples, and 28800 in blocks of 333 leave 162. The 300-sample file is shorter than the 480
// samples of look-ahead at 48 kHz, so all its output emerges only after the input has ended. The
// case names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Files, Alignment, ::testing::Values (
    AlignmentCase { "Wav24StereoDepthZero", "in.wav", "out.wav", 48000, 24, 2, 28800, { "--depth", "0" }, 24 },
    AlignmentCase { "Wav16MonoStaysMono", "in.wav", "out.wav", 44100, 16, 1, 26460, { "--depth", "0%", "--block", "100" }, 16 },
    AlignmentCase { "WavFloatBypassed", "in.wav", "out.wav", 96000, 32, 2, 57600, { "--bypass", "on", "--block", "4096" }, 32 },
    AlignmentCase { "AiffInBlockOfOne", "in.aiff", "out.wav", 44100, 24, 2, 26460, { "--depth", "0", "--block", "1" }, 24 },
    AlignmentCase { "FlacRoundTrip", "in.flac", "out.flac", 48000, 24, 2, 28800, { "--depth", "0" }, 24 },
    AlignmentCase { "FlacMonoBypassed", "in.flac", "out.flac", 44100, 16, 1, 26460, { "--bypass", "on", "--block", "256" }, 16 },
    AlignmentCase { "WavToFlac", "in.wav", "out.flac", 48000, 24, 2, 28800, { "--depth", "0", "--block", "333" }, 24 },
    AlignmentCase { "ShorterThanTheLookAhead", "in.wav", "out.wav", 48000, 24, 2, 300, { "--depth", "0", "--block", "8192" }, 24 },
    // Live there is no look-ahead: nothing to compensate, and still every sample in its place.
    AlignmentCase { "LiveDepthZero", "in.wav", "out.wav", 48000, 24, 2, 28800, { "--live", "--depth", "0" }, 24 },
    AlignmentCase { "LiveBypassedMonoInBlocksOf77", "in.flac", "out.flac", 44100, 16, 1, 26460,
                    { "--live", "on", "--bypass", "on", "--block", "77" }, 16 }),
    [] (const auto& param) { return std::string (param.param.name); });

TEST_F (RenderTool, FloatOptionWritesThirtyTwoBitFloatWithTheSameSamples)
{
    // A 16-bit source shows that the 32 bits of the output come from the option and not from the
    // input's format. 16-bit values fit a float exactly, so the samples can still be compared for
    // equality.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 24000, 48000, threeHits, 0.5f), 48000, 16);

    const auto run = runTool ({ "in.wav", "out.wav", "--float", "--depth", "0" }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto in = readAudio (dir.file ("in.wav"));
    const auto out = readAudio (dir.file ("out.wav"));
    // The depth alone would not do, since a 32-bit WAV can also hold integers.
    EXPECT_TRUE (out.isFloat);
    EXPECT_EQ (out.bits, 32);
    ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples());
    EXPECT_EQ (firstDifference (in.samples, out.samples), -1);
}

//==============================================================================
TEST_F (RenderTool, ParameterOptionsReachTheProcessorInTheirTextForms)
{
    // The forms differ on purpose: a unit after a space, a unit joined to the number, a bare
    // number, a choice in lower case, and a value joined to its option by an equals sign. No IN or
    // OUT is needed with --list.
    const auto run = runTool ({ "--list", "--open", "120 ms", "--threshold", "-18.56 dB", "--target", "side only",
                                "--tail", "on", "--depth", "150", "--hpf=150Hz" },
                              dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The space that opens each expected ending anchors the whole value: " 120 ms" does not accept
    // a row that ends in "1120 ms".
    EXPECT_TRUE (listRow (run.out, "open").endsWith (" 120 ms")) << listRow (run.out, "open");
    // -18.56 is shown rounded to one decimal.
    EXPECT_TRUE (listRow (run.out, "threshold").endsWith (" -18.6 dB")) << listRow (run.out, "threshold");
    EXPECT_TRUE (listRow (run.out, "target").endsWith (" Side Only")) << listRow (run.out, "target");
    EXPECT_TRUE (listRow (run.out, "tail").endsWith (" On")) << listRow (run.out, "tail");
    // 150 is outside the range and is clamped to the upper end, not refused.
    EXPECT_TRUE (listRow (run.out, "depth").endsWith (" 100%")) << listRow (run.out, "depth");
    EXPECT_TRUE (listRow (run.out, "hpf").endsWith (" 150 Hz")) << listRow (run.out, "hpf");
    EXPECT_TRUE (listRow (run.out, "release").endsWith (" 20 ms")) << "untouched parameters keep their default";
}

TEST_F (RenderTool, OutputOptionScalesTheAlignedSignal)
{
    // A quarter of full scale leaves room for the boost: 0.25 times 1.995 is about 0.5, so nothing
    // comes near clipping.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 24000, 48000, threeHits, 0.25f), 48000, 24);

    const auto run = runTool ({ "in.wav", "out.wav", "--depth", "0", "--output", "+6 dB", "--float" }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto in = readAudio (dir.file ("in.wav"));
    const auto out = readAudio (dir.file ("out.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples());
    // Decibels to linear gain: 6 dB is a factor of about 1.995.
    const auto gain = std::pow (10.0f, 6.0f / 20.0f);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.samples.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (out.samples.getSample (ch, i) - gain * in.samples.getSample (ch, i)));
    // The gain is applied in floating point, so the match is within rounding rather than exact. A
    // shift by even one sample would show as a far larger error on the bursts.
    EXPECT_LT (worst, 1.0e-6f);
}

// Live, the gate opens where each hit is taken, so the summary says there
// was no latency and the start of each burst is lost to the ramp, where the
// look-ahead render keeps it.
TEST_F (RenderTool, LiveOpensOnTheHitWithNoLatencyToCompensate)
{
    // One source goes through both modes, so the two runs differ only in --live.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 28800, 48000, threeHits, 0.5f), 48000, 24);
    const auto live = runTool ({ "in.wav", "live.wav", "--live", "--float" }, dir.path());
    const auto ahead = runTool ({ "in.wav", "ahead.wav", "--float" }, dir.path());
    ASSERT_EQ (live.exitCode, 0) << live.err;
    ASSERT_EQ (ahead.exitCode, 0) << ahead.err;
    EXPECT_TRUE (live.out.contains ("live: no look-ahead, so no latency to compensate")) << live.out;
    // 480 samples at 48 kHz are 10 ms.
    EXPECT_TRUE (ahead.out.contains ("480 samples of look-ahead compensated")) << ahead.out;
    // The mode changes when the gain reaches the audio, not which hits are found, so the counts
    // must agree.
    EXPECT_EQ (summaryValue (live.out, "hits"), summaryValue (ahead.out, "hits"));

    const auto in = readAudio (dir.file ("in.wav"));
    const auto outLive = readAudio (dir.file ("live.wav"));
    const auto outAhead = readAudio (dir.file ("ahead.wav"));
    for (const auto at : threeHits)
    {
        // The first 0.2 ms of each burst: all there with the look-ahead, mostly gone live.
        const auto from = (int) (at * 48000.0), to = from + 10;
        // Peaks over the ten samples from the burst's start, 0.21 ms at 48 kHz. The first burst,
        // at 0.05 s, covers samples 2400 to 2409.
        float inPeak = 0.0f, livePeak = 0.0f, aheadPeak = 0.0f;
        for (int i = from; i < to; ++i)
        {
            inPeak = std::max (inPeak, std::abs (in.samples.getSample (0, i)));
            livePeak = std::max (livePeak, std::abs (outLive.samples.getSample (0, i)));
            aheadPeak = std::max (aheadPeak, std::abs (outAhead.samples.getSample (0, i)));
        }
        // With look-ahead the gate must already be fully open at the first sample of the burst, so
        // the peak passes unchanged but for rounding.
        EXPECT_NEAR (aheadPeak, inPeak, 1.0e-5f) << "burst at " << at;
        EXPECT_LT (livePeak, 0.5f * inPeak) << "burst at " << at;
    }
}

struct ThresholdCase
{
    // Passed to the tool as typed, so the rows also cover a threshold with and without its unit.
    const char* threshold;
    int expectedHits;
    // True when no burst reaches the threshold and the gate stays shut for the whole file.
    bool expectSilence;

    friend void PrintTo (const ThresholdCase& c, std::ostream* os) { *os << c.threshold; }
};

class ThresholdOption : public RenderTool, public ::testing::WithParamInterface<ThresholdCase> {};

// Four bursts peaking near -20 dBFS over a -66 dBFS floor.
TEST_P (ThresholdOption, DecidesWhichBurstsOpenTheGate)
{
    const auto& c = GetParam();
    // Amplitude 0.1 is -20 dBFS and the floor of 0.0005 is -66 dBFS. A threshold of -40 dB lies
    // between them and takes all four bursts; -6 dB lies above both and takes none.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 96000, 48000, { 0.2, 0.7, 1.2, 1.7 }, 0.1f, 0.0005f), 48000, 24);

    const auto run = runTool ({ "in.wav", "out.wav", "--threshold", c.threshold }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (summaryValue (run.out, "hits"), juce::String (c.expectedHits)) << run.out;
    const auto out = readAudio (dir.file ("out.wav"));
    // A gate that never opens must give exact zeros. The floor is thousands of 24-bit steps high,
    // so any of it leaking through would be seen. In the other case half the burst amplitude is
    // enough to show that the bursts came through.
    if (c.expectSilence)
        EXPECT_EQ (out.samples.getMagnitude (0, out.samples.getNumSamples()), 0.0f);
    else
        EXPECT_GT (out.samples.getMagnitude (0, out.samples.getNumSamples()), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Levels, ThresholdOption, ::testing::Values (
    ThresholdCase { "-40", 4, false },
    ThresholdCase { "-6 dB", 0, true }));

TEST_F (RenderTool, SummaryGivesDurationHitsOpenTimeAndPeaks)
{
    const auto source = drumLikeSignal (2, 96000, 48000, { 0.2, 0.7, 1.2, 1.7 }, 0.5f, 0.0005f);
    writeAudio (dir.file ("in.wav"), source, 48000, 24);
    const auto in = readAudio (dir.file ("in.wav"));

    // A fixed opening and no release make the open time predictable: four times 100 ms in 2000 ms
    // is 20 %.
    const auto run = runTool ({ "in.wav", "out.wav", "--open", "100", "--release", "0" }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (summaryValue (run.out, "duration").startsWith ("2.000 s")) << run.out;
    EXPECT_EQ (summaryValue (run.out, "hits"), "4") << run.out;

    // Four openings of about 100 ms in 2 s.
    const auto openPercent = summaryValue (run.out, "open").getFloatValue();
    // The bounds allow for ramps and for coarse counting: 17 % is 85 ms per hit and 30 % is 150
    // ms. A missed opening or a gate held far too long falls outside them.
    EXPECT_GT (openPercent, 17.0f) << run.out;
    EXPECT_LT (openPercent, 30.0f) << run.out;

    const auto peakIn = 20.0f * std::log10 (in.samples.getMagnitude (0, in.samples.getNumSamples()));
    // The tolerance leaves room for a printed figure rounded to one decimal, which can be off by
    // 0.05 dB.
    EXPECT_NEAR (summaryDecibels (run.out, "peak in"), peakIn, 0.06f) << run.out;
    const auto out = readAudio (dir.file ("out.wav"));
    const auto peakOut = 20.0f * std::log10 (out.samples.getMagnitude (0, out.samples.getNumSamples()));
    EXPECT_NEAR (summaryDecibels (run.out, "peak out"), peakOut, 0.06f) << run.out;
}

// NaN and infinity in IN are not levels: the peak is that of the finite
// samples, wherever they sit in a block (inside the scan's runs of eight or
// in a block's last few samples).
TEST_F (RenderTool, PeakInLeavesOutNonFiniteSamples)
{
    juce::AudioBuffer<float> source (2, 4803); // 4803 = 9 blocks of 512 and a ragged end
    // A new AudioBuffer has undefined contents, so without this the peak could come from leftover
    // memory.
    source.clear();
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Sample { int channel, index; float value; };
    // The highest finite magnitude is the negative -0.75, so the scan must also take absolute
    // values; skipping negative samples would give 0.5. The positions cover the first run of
    // eight, the start of the second, the end of the first block (511) and the last three samples
    // (4800 to 4802), which fill no run of eight.
    for (const auto& x : { Sample { 0, 3, nan }, Sample { 1, 8, inf }, Sample { 0, 511, -inf }, Sample { 1, 515, 0.5f },
                           Sample { 0, 2000, -0.75f }, Sample { 1, 2001, nan }, Sample { 0, 4801, inf }, Sample { 1, 4802, -nan } })
        source.setSample (x.channel, x.index, x.value);
    // Only a floating-point file can carry NaN and infinity; an integer format would lose them
    // before the tool ran.
    writeAudio (dir.file ("in.wav"), source, 48000, 32);

    const auto run = runTool ({ "in.wav", "out.wav", "--float" }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NEAR (summaryDecibels (run.out, "peak in"), 20.0f * std::log10 (0.75f), 0.06f) << run.out;
}

TEST_F (RenderTool, NoProgressBarWhenStandardErrorIsNotATerminal)
{
    // Eight seconds of audio, kept cheap by one channel and a low rate.
    writeAudio (dir.file ("long.wav"), drumLikeSignal (1, 8 * 22050, 22050, { 1.0, 5.0 }, 0.5f), 22050, 16);

    const auto run = runTool ({ "long.wav", "out.wav" }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
}

//==============================================================================
using ErrorCase = RefusedCommand;

class UserError : public RenderTool, public ::testing::WithParamInterface<ErrorCase>
{
protected:
    // Runs before each case and builds the files and folders that the table names, so the listing
    // taken in the test body already contains them and any later difference is due to the tool.
    void SetUp() override
    {
        writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 9600, 48000, threeHits, 0.5f), 48000, 24);
        // A valid mono file whose only mismatch with in.wav is its rate, so the rate check is what
        // refuses it as a key.
        writeAudio (dir.file ("key44.wav"), drumLikeSignal (1, 4410, 44100, { 0.05 }, 0.5f), 44100, 16);

        juce::MemoryBlock garbage (4000);
        // The fixed seed gives the same bytes on every run, so the file cannot turn into something
        // readable by chance on one of them.
        juce::Random (7).fillBitsRandomly (garbage.getData(), garbage.getSize());
        dir.file ("garbage.wav").replaceWithData (garbage.getData(), garbage.getSize());

        writeThreeChannelWav (dir.file ("three.wav"));
        dir.file ("afile").replaceWithText ("not a folder");
        // Serves as a folder given for IN, and has to exist for sub/../in.wav to resolve to
        // in.wav.
        dir.file ("sub").createDirectory();
        // Folders with accepted extensions: the name passes the extension check, so the refusal
        // must come from seeing that it is a folder.
        dir.file ("dir.wav").createDirectory();
        dir.file ("maps.csv").createDirectory();
        // link.wav points to in.wav. The assertion stops the case if the link cannot be made,
        // since OutIsALinkToIn would then test an ordinary new file.
        ASSERT_TRUE (dir.file ("in.wav").createSymbolicLink (dir.file ("link.wav"), false));
    }

    // Written by hand: a 16-bit PCM file with three interleaved channels.
    static void writeThreeChannelWav (const juce::File& file)
    {
        juce::MemoryOutputStream wav;
        const int channels = 3, frames = 4800, rate = 48000;
        const int dataBytes = frames * channels * 2;
        wav.write ("RIFF", 4);
        // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the format
        // chunk with its header and 8 for the data header make 36. With 4800 * 3 * 2 = 28800 bytes
        // of data the field holds 28836. writeInt and writeShort store little-endian, as WAV
        // requires.
        wav.writeInt (36 + dataBytes);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);
        wav.writeShort ((short) channels);
        wav.writeInt (rate);
        // Bytes per second, 48000 * 6 = 288000; the next field is the size of one frame, 3
        // channels of 2 bytes. Both must follow the channel count, or the file could be refused as
        // damaged instead of for its three channels.
        wav.writeInt (rate * channels * 2);
        wav.writeShort ((short) (channels * 2));
        wav.writeShort (16);
        wav.write ("data", 4);
        wav.writeInt (dataBytes);
        // A repeating ramp from -1000 to 999, well inside 16 bits.
        for (int i = 0; i < frames * channels; ++i)
            wav.writeShort ((short) ((i * 37) % 2000 - 1000));
        file.replaceWithData (wav.getData(), wav.getDataSize());
    }
};

// Every user error: exit status 2, one line on stderr saying what is wrong,
// nothing on stdout, no file created or changed.
TEST_P (UserError, GivesStatusTwoOneLineAndLeavesNothingBehind)
{
    const auto& c = GetParam();
    const auto before = dir.listing();
    // Some cases name in.wav as OUT or as the plot, so its bytes are kept too; a file rewritten in
    // place could leave the same names in the folder.
    juce::MemoryBlock inData;
    dir.file ("in.wav").loadFileAsData (inData);

    const auto run = runTool (toArgs (c.args), dir.path());

    expectRefused (run, c, before, dir.listing());
    juce::MemoryBlock inAfter;
    dir.file ("in.wav").loadFileAsData (inAfter);
    EXPECT_TRUE (inAfter == inData) << "IN was changed";
}

// Each row is meant to fail for one reason, with the rest of its command valid. Three rows reach
// in.wav by its own name, through a folder and through a link, so comparing the path text is not
// enough. The value -1 after --note must be read as a number and not as an option, and 128 is the
// first number past the range.
INSTANTIATE_TEST_SUITE_P (Cases, UserError, ::testing::Values (
    ErrorCase { "NoArguments", {}, "missing IN and OUT" },
    ErrorCase { "MissingOut", { "in.wav" }, "missing OUT" },
    ErrorCase { "MissingInput", { "missing.wav", "out.wav" }, "no such file" },
    ErrorCase { "InputIsAFolder", { "sub", "out.wav" }, "folder" },
    ErrorCase { "UnreadableInput", { "garbage.wav", "out.wav" }, "not a readable WAV, AIFF or FLAC" },
    ErrorCase { "ThreeChannels", { "three.wav", "out.wav" }, "3 channels" },
    ErrorCase { "UnknownOption", { "in.wav", "out.wav", "--frobnicate" }, "unknown option --frobnicate" },
    ErrorCase { "UnknownParameter", { "in.wav", "out.wav", "--thresh", "-30" }, "unknown option --thresh" },
    ErrorCase { "NotANumber", { "in.wav", "out.wav", "--threshold", "loud" }, "--threshold needs a number" },
    ErrorCase { "UnknownChoice", { "in.wav", "out.wav", "--target", "Mid" }, "--target must be one of" },
    ErrorCase { "BadBlock", { "in.wav", "out.wav", "--block", "0" }, "--block" },
    ErrorCase { "OutFolderMissing", { "in.wav", "nodir/out.wav" }, "does not exist" },
    ErrorCase { "OutParentIsAFile", { "in.wav", "afile/out.wav" }, "cannot write" },
    ErrorCase { "OutIsAFolder", { "in.wav", "dir.wav" }, "folder" },
    ErrorCase { "OutIsIn", { "in.wav", "in.wav" }, "same file as IN" },
    ErrorCase { "OutIsInSpelledOtherwise", { "in.wav", "sub/../in.wav" }, "same file as IN" },
    ErrorCase { "OutIsALinkToIn", { "in.wav", "link.wav" }, "same file as IN" },
    ErrorCase { "OutFormatUnknown", { "in.wav", "out.mp3" }, ".wav or .flac" },
    ErrorCase { "FloatFlac", { "in.wav", "out.flac", "--float" }, "--float" },
    ErrorCase { "PlotFolderMissing", { "in.wav", "out.wav", "--plot", "nodir/p.png" }, "does not exist" },
    ErrorCase { "PlotOverwritesIn", { "in.wav", "out.wav", "--plot", "in.wav" }, "must not overwrite" },
    ErrorCase { "PlotNotPng", { "in.wav", "out.wav", "--plot", "p.jpg" }, ".png" },
    ErrorCase { "KeyAtAnotherRate", { "in.wav", "out.wav", "--key", "key44.wav" }, "both must have the same rate" },
    ErrorCase { "KeyMissing", { "in.wav", "out.wav", "--key", "nokey.wav" }, "no such file" },
    ErrorCase { "KeyWithoutFile", { "in.wav", "out.wav", "--key" }, "--key needs a file name" },
    ErrorCase { "KeyUnreadable", { "in.wav", "out.wav", "--key", "garbage.wav" }, "not a readable WAV, AIFF or FLAC" },
    ErrorCase { "KeyThreeChannels", { "in.wav", "out.wav", "--key", "three.wav" }, "a key is mono or stereo" },
    ErrorCase { "OutIsTheKey", { "in.wav", "key44.wav", "--key", "key44.wav" }, "same file as the key" },
    ErrorCase { "OnlyInWithoutHits", { "in.wav", "--note", "40" }, "missing OUT" },
    ErrorCase { "UnknownNoteName", { "in.wav", "--hits", "h.mid", "--note", "cowbell drum" }, "--note: a note is a number 0 to 127" },
    ErrorCase { "NoteAbove127", { "in.wav", "--hits", "h.mid", "--note", "128" }, "0 to 127" },
    ErrorCase { "NoteBelow0", { "in.wav", "--hits", "h.mid", "--note", "-1" }, "0 to 127" },
    ErrorCase { "NoteNameAbove127", { "in.wav", "--hits", "h.mid", "--note", "A9" }, "0 to 127" },
    ErrorCase { "BpmZero", { "in.wav", "--hits", "h.mid", "--bpm", "0" }, "--bpm needs a tempo" },
    ErrorCase { "BpmNotANumber", { "in.wav", "--hits", "h.mid", "--bpm", "fast" }, "--bpm needs a tempo" },
    ErrorCase { "VelocityRangeZero", { "in.wav", "--hits", "h.mid", "--velocity-range", "0" }, "--velocity-range" },
    ErrorCase { "HitsNeitherCsvNorMidi", { "in.wav", "--hits", "h.txt" }, ".csv table or a .mid" },
    ErrorCase { "HitsFolderMissing", { "in.wav", "out.wav", "--hits", "nodir/h.csv" }, "does not exist" },
    ErrorCase { "HitsParentIsAFile", { "in.wav", "--hits", "afile/h.mid" }, "cannot write" },
    ErrorCase { "HitsIsAFolder", { "in.wav", "--hits", "maps.csv" }, "it is a folder" },
    ErrorCase { "HitsGivenTwice", { "in.wav", "--hits", "h.csv", "--hits", "./h.csv" }, "twice" },
    ErrorCase { "OutDirIsAFile", { "--out-dir", "afile", "in.wav" }, "is a file, not a folder" },
    ErrorCase { "BatchHitsIsAFile", { "--out-dir", "batch", "--hits", "afile", "in.wav" }, "--hits takes a folder" },
    ErrorCase { "JobsZero", { "--out-dir", "batch", "--jobs", "0", "in.wav" }, "--jobs needs a whole number" },
    ErrorCase { "JobsWithoutOutDir", { "in.wav", "out.wav", "--jobs", "2" }, "--jobs needs --out-dir" },
    ErrorCase { "BatchNamesCollide", { "--out-dir", "batch", "in.wav", "sub/../in.wav" }, "rename one" },
    ErrorCase { "KeyInABatch", { "--out-dir", "batch", "--key", "key44.wav", "in.wav" }, "cannot go with --out-dir" }),
    [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
struct PlotCase
{
    const char* threshold;
    float expectedY; // the display's mapping worked out by hand for a 400 px view

    friend void PrintTo (const PlotCase& c, std::ostream* os) { *os << c.threshold; }
};

class PlotThreshold : public RenderTool, public ::testing::WithParamInterface<PlotCase> {};

// Silence for the first two seconds, so the threshold line stands alone there.
TEST_P (PlotThreshold, IsAPngOfTheLayoutSizeWithTheThresholdLineWhereTheDisplayPutsIt)
{
    // The floor at -66 dBFS is below the -40 dB at which the mapping bottoms out, so the quiet
    // stretch draws no curve that could be taken for the line.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 4 * 48000, 48000, { 2.2, 2.7, 3.2 }, 0.5f, 0.0005f), 48000, 24);

    const auto run = runTool ({ "in.wav", "out.wav", "--plot", "p.png", "--threshold", GetParam().threshold }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    juce::MemoryBlock png;
    ASSERT_TRUE (dir.file ("p.png").loadFileAsData (png));
    // Guards the comparison below, which reads eight bytes.
    ASSERT_GT (png.getSize(), 8u);
    // The eight-byte signature that opens every PNG file.
    EXPECT_EQ (std::memcmp (png.getData(), "\x89PNG\r\n\x1a\n", 8), 0);

    // The stream reads the block in place without copying it, so png has to outlive it.
    juce::MemoryInputStream pngStream (png, false);
    const auto image = juce::PNGImageFormat().decodeImage (pngStream);
    ASSERT_TRUE (image.isValid());
    // Written as plain numbers rather than PlotLayout constants, so a change to the layout shows
    // up here.
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 436);

    // Columns 40 to 700 cover at most the first 1.75 s of the 4 s picture, well before the burst
    // at 2.2 s. For -30 dB the formula gives 401 - 355 * 0.25^1.4 = 350.03.
    EXPECT_NEAR (measuredLineY (image, GetParam().expectedY, 40, 700), GetParam().expectedY, 0.5f);
}

// y = 401 - 355 * ((threshold + 40) / 40)^1.4
INSTANTIATE_TEST_SUITE_P (Thresholds, PlotThreshold, ::testing::Values (PlotCase { "-30", 350.03f },
                                                                       PlotCase { "-12 dB", 185.54f }));

TEST_F (RenderTool, PlotMarksTheHitsWhereTheBurstsAre)
{
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 4 * 48000, 48000, { 2.2, 2.7, 3.2 }, 0.5f, 0.0005f), 48000, 24);

    const auto run = runTool ({ "in.wav", "out.wav", "--plot", "p.png" }, dir.path());

    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto image = juce::ImageFileFormat::loadFrom (dir.file ("p.png"));
    ASSERT_TRUE (image.isValid());

    // Columns with a hit marker, found above the curve at y = 60.
    juce::Array<int> hitColumns;
    // A marker can cover several columns. Only one more than 6 px past the last recorded column
    // counts as new, which cannot merge two hits because 0.5 s is about 200 px here.
    for (int x = 0; x < image.getWidth(); ++x)
        if (isAmber (image.getPixelAt (x, 60)) && (hitColumns.isEmpty() || x > hitColumns.getLast() + 6))
            hitColumns.add (x);

    ASSERT_EQ (hitColumns.size(), 3) << run.out;
    // 240 display points; the first sits at x = 1, the last at the right edge.
    const auto xPerSecond = (korvane::render::PlotLayout::width - 2.0f) / (239.0f / 60.0f);
    // The scale is 1598 px over 239/60 s, about 401 px per second, which puts the markers near
    // 884, 1084 and 1285. The tolerance of 8 px is about 20 ms, a little more than one display
    // point.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (hitColumns[i], 1.0f + (2.2f + 0.5f * (float) i) * xPerSecond, 8.0f);
}

//==============================================================================
// The key file drives the detector: the gate opens on the key's bursts and
// the main file's own bursts are ignored; a short key is padded with silence,
// and the key implies "key" External.
TEST_F (RenderTool, KeyFileDrivesTheDetector)
{
    // Two bursts here against three in the key, at other times, so the hit count alone tells which
    // file the detector heard.
    writeAudio (dir.file ("in.wav"), drumLikeSignal (2, 2 * 48000, 48000, { 0.3, 1.3 }, 0.5f, 0.0005f), 48000, 24);
    // Mono, three bursts, and only 1.5 s long: what follows its end is silence.
    writeAudio (dir.file ("key.wav"), drumLikeSignal (1, 72000, 48000, { 0.6, 0.9, 1.2 }, 0.5f, 0.0005f), 48000, 24);

    // The run without a key shows that IN's own bursts do cross this threshold; that they are not
    // counted later is then due to the key.
    const auto own = runTool ({ "in.wav", "own.wav", "--threshold", "-30" }, dir.path());
    ASSERT_EQ (own.exitCode, 0) << own.err;
    EXPECT_EQ (summaryValue (own.out, "hits"), juce::String (2)) << own.out;

    const auto run = runTool ({ "in.wav", "keyed.wav", "--threshold", "-30", "--key", "key.wav" }, dir.path());
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (summaryValue (run.out, "hits"), juce::String (3)) << run.out;
    // The command never sets this parameter, so it can only come from giving a key file.
    EXPECT_TRUE (summaryValue (run.out, "settings").contains ("key External")) << run.out;

    // The output is the main file gated: around its own bursts, where the key
    // is quiet, it is cut; the gated file is aligned with IN as without a key.
    const auto out = readAudio (dir.file ("keyed.wav"));
    const auto in = readAudio (dir.file ("in.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples());
    // The 50 ms from 0.30 s lie before the key's first burst at 0.6 s, so nothing has opened the
    // gate yet. IN's other burst, at 1.3 s, is not measured, since it follows the key's burst at
    // 1.2 s by only 100 ms and the gate may still be open.
    EXPECT_LT (out.samples.getMagnitude (0, (int) (0.30 * 48000), 2400), 0.001f) << "IN's own burst is cut";
    // Shows that IN is loud in the same window, so the quiet output comes from the gate and not
    // from a quiet input.
    EXPECT_GT (in.samples.getMagnitude (0, (int) (0.30 * 48000), 2400), 0.3f);
    // From 1.55 to 1.95 s, after the key's last sample at 1.5 s and 350 ms past its last burst.
    EXPECT_LT (out.samples.getMagnitude (0, (int) (1.55 * 48000), (int) (0.4 * 48000)), 0.001f) << "no key after its end";
}
