/*
 * Lets tests treat the render tool as a user would: generated audio is written to a private
 * folder, the built program runs on it as a child process, and its exit status, printed text and
 * output files are read back. Signals come from a fixed seed, so expected results can be exact.
 * Failures are reported through GoogleTest from inside the helpers, but a caller goes on after
 * them unless it checks. The last few functions measure colours and line heights in a rendered
 * image.
 */
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so the child inherits the test's
// environment.
extern char** environ;

namespace rendertest
{

TempDir::TempDir()
{
    // mkdir fails on an existing folder, so two test processes started side by
    // side by CTest never share one (JUCE's createDirectory would succeed).
    const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvane-render-test");
    // Must come first, since mkdir creates only the last folder of a path.
    parent.createDirectory();
    juce::Random random (juce::Time::getHighResolutionTicks() ^ (juce::int64) ::getpid());
    // Draws a new name only when the old one is taken; repeating on other errors, such as a
    // missing permission, would never end.
    do
        root = parent.getChildFile ("run-" + juce::String::toHexString (random.nextInt64()));
    while (::mkdir (root.getFullPathName().toRawUTF8(), 0700) != 0 && errno == EEXIST);
}

TempDir::~TempDir()
{
    // Files handed out by file() are gone after this, so they must not outlive the object.
    root.deleteRecursively();
}

juce::StringArray TempDir::listing() const
{
    juce::StringArray names;
    // Hidden files count: an unfinished OUT would be one.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (root));
    // Directory iteration has no fixed order; sorting, with case respected, makes the list
    // comparable.
    names.sort (false);
    return names;
}

// Returns void because GoogleTest's ASSERT macros need it. A failed one leaves only this function,
// not the calling test.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aiff" || ext == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    ASSERT_NE (format, nullptr) << "no format for " << file.getFullPathName();

    // FileOutputStream appends to an existing file, so old content has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                              (unsigned int) samples.getNumChannels(),
                                                                              bits, {}, 0));
    ASSERT_NE (writer, nullptr) << "cannot write " << bits << "-bit " << file.getFileName();
    // The writer owns the stream only once it was created. Releasing earlier would leak the stream
    // on failure, and not releasing would delete it twice. The file is complete when the writer is
    // destroyed on return.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    Audio audio;
    // EXPECT and not ASSERT, which can't be used in a function that returns a value; hence the
    // separate null check and the empty result.
    EXPECT_NE (reader, nullptr) << "cannot read " << file.getFullPathName();
    if (reader == nullptr)
        return audio;

    audio.sampleRate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    audio.format = reader->getFormatName();
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

juce::AudioBuffer<float> drumLikeSignal (int numChannels, int numSamples, double sampleRate,
                                         const std::vector<double>& hitSeconds, float hitPeak, float floorLevel)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // One generator serves the floor and then the hits, so changing the channel count or length
    // also changes the noise within the hits.
    juce::Random random (1234);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, floorLevel * (2.0f * random.nextFloat() - 1.0f));

    // Factor per sample: at 48000 Hz the constant is 1440 samples, so the envelope is down to
    // about 37 % of its peak after 1440 steps.
    const auto decay = std::exp (-1.0 / (0.03 * sampleRate)); // 30 ms time constant
    for (auto seconds : hitSeconds)
    {
        const auto start = (int) std::lround (seconds * sampleRate);
        double envelope = hitPeak;
        // Stops at -100 dB; a peak of 0.5 gets there after about 0.32 s. Hits closer than that
        // overlap and add up.
        for (int i = start; i < numSamples && envelope > 1.0e-5; ++i, envelope *= decay)
        {
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * (i - start) / sampleRate);
            const auto noise = 2.0 * random.nextDouble() - 1.0;
            // The two halves together never exceed the envelope, so a single hit stays within
            // hitPeak, plus the floor.
            const auto value = (float) (envelope * (0.5 * tone + 0.5 * noise));
            // Channels after the first are slightly quieter, which makes swapped channels show.
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.addSample (ch, i, ch == 0 ? value : 0.9f * value);
        }
    }

    return buffer;
}

RunResult runTool (const juce::StringArray& args, const juce::File& workingDirectory)
{
    RunResult result;
    // Files and not pipes: the parent reads only after the child has ended, and a full pipe would
    // block the child for good.
    const auto outFile = juce::File::createTempFile (".out");
    const auto errFile = juce::File::createTempFile (".err");

    std::vector<std::string> storage { KORVANE_RENDER_BINARY };
    for (const auto& arg : args)
        storage.push_back (arg.toStdString());
    std::vector<char*> argv;
    // These pointers reach into storage, which must not grow or go away before the spawn.
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // A child that reads its input gets an end of file at once and can't hang the test.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The child starts in the working folder, so relative paths are tested too.
    posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.getFullPathName().toRawUTF8());

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    // If the start fails, exitCode keeps its -1, which no finished child can yield.
    EXPECT_EQ (spawned, 0) << "cannot start " << KORVANE_RENDER_BINARY;
    if (spawned == 0)
    {
        int status = 0;
        // A signal to the test process can interrupt the wait, which is then simply resumed.
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        // Death by a signal is reported as shells do: signal 11 gives 139.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    result.out = outFile.loadFileAsString();
    result.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

// The colon is part of the match, so a key doesn't match a longer one. Only the first colon
// splits, so "Length: 1:30" gives "1:30". The first matching line wins; without one the result is
// empty.
juce::String summaryValue (const juce::String& summary, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines (summary))
        if (line.startsWith (key + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

float brightness (juce::Colour c)
{
    return (float) c.getRed() + (float) c.getGreen() + (float) c.getBlue();
}

bool isAmber (juce::Colour c)
{
    // In a grey, red and blue are about equal, and the margin of 40 allows for a tint: red 200
    // over blue 60 passes, 120 over 120 doesn't.
    return c.getRed() > c.getBlue() + 40;
}

float measuredLineY (const juce::Image& image, float around, int x0, int x1)
{
    const auto centre = juce::roundToInt (around);
    // Taken 8 px below, outside the 5 px measured, so that spot has to be plain background.
    const auto background = brightness (image.getPixelAt (x0, centre + 8));
    double weighted = 0.0, total = 0.0;

    for (int y = centre - 5; y <= centre + 5; ++y)
    {
        double rowWeight = 0.0;
        // Darker pixels count as zero; negative weights would push the centre away from the line.
        for (int x = x0; x < x1; ++x)
            rowWeight += std::max (0.0f, brightness (image.getPixelAt (x, y)) - background);

        // Uses the middle of each row: a line spread evenly over rows 99 and 100 gives 100.0.
        weighted += rowWeight * (y + 0.5);
        total += rowWeight;
    }

    // Nothing brighter than the background gives -1, which is no valid height.
    return total > 0.0 ? (float) (weighted / total) : -1.0f;
}

} // namespace rendertest
