// korvane-render: gates audio files with the plug-in's own processor, from the
// command line. See usageText() for the options.

#include "Batch.h"
#include "KitSession.h"
#include "LearnPass.h"
#include "processor/FactoryPresets.h"
#include "PendingFile.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace
{
using namespace korvane::render;

// The test in run() is a strict "greater than", so a file of exactly 5.0 s gets no bar.
constexpr double progressMinimumSeconds = 5.0;

// Goes to stderr so that stdout carries only results. The message is passed as an argument, not as
// the format string, so a % in a file name is printed as it stands.
void printError (const juce::String& message)
{
    std::fprintf (stderr, "korvane-render: %s\n", message.toRawUTF8());
}

// Takes a linear sample peak: 1.0 gives 0.0 dBFS and 0.5 gives -6.0 dBFS. Silence is answered
// before the logarithm, which has no finite value at zero.
juce::String decibels (float peak)
{
    if (peak <= 0.0f)
        return "-inf dBFS";
    return juce::String (20.0f * std::log10 (peak), 1) + " dBFS";
}

juce::String describeFormat (const juce::String& format, int bits, bool isFloat, int channels, double rate)
{
    return format + ", " + juce::String (bits) + "-bit" + (isFloat ? " float" : "") + ", "
           + (channels == 1 ? "mono" : "stereo") + ", " + juce::String (juce::roundToInt (rate)) + " Hz";
}

// A one-line bar on a terminal; redrawn only when the shown percentage changes.
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : active (enabled) {}

    // Erases the bar on every way out of the scope, including when an exception unwinds through
    // the render.
    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        if (! active)
            return;

        // The cast truncates, so 0.999 shows as 99 and 100 appears only once the fraction reaches
        // 1.
        const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        constexpr int width = 40;
        // Integer division rounds down: 37 % fills 37 * 40 / 100 = 14 cells and leaves 26 dots, so
        // the bar keeps its width.
        const auto filled = percent * width / 100;
        std::fprintf (stderr, "\rrendering [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '.').c_str(), percent);
        std::fflush (stderr);
    }

    // Returns to the start of the line and clears it, but only if something was drawn. Clearing
    // the active flag makes a second call harmless and turns later updates into no-ops.
    void finish()
    {
        if (active && lastPercent >= 0)
            std::fprintf (stderr, "\r\033[K");
        active = false;
    }

private:
    bool active;
    // Lies outside 0 to 100, so the first update draws even at 0 %. It also tells finish() that
    // there is nothing to erase.
    int lastPercent = -1;
};

juce::String openText (const RenderReport& report)
{
    return juce::String (100.0 * report.openFraction, 1) + " %";
}

// Redraws one line per file in flight on a terminal, in place.
class BatchProgress
{
public:
    explicit BatchProgress (bool enabled) : active (enabled) {}

    // Relies on the cursor resting on the line just below the block from the previous call, and
    // leaves it there again. Other output to the terminal between two calls would shift the
    // redraw. The text is collected first and written in one go.
    void show (const std::vector<RunningFile>& files)
    {
        if (! active)
            return;

        juce::String text;
        // Skipped on the first call, because terminals take a count of 0 in this sequence as 1 and
        // would climb over the line above.
        if (shownLines > 0)
            text << "\033[" << shownLines << "A";
        for (const auto& file : files)
        {
            const auto percent = juce::jlimit (0, 100, (int) (file.fraction * 100.0));
            constexpr int width = 20;
            text << "\r\033[K" << "[" << juce::String::repeatedString ("#", percent * width / 100)
                 << juce::String::repeatedString (".", width - percent * width / 100) << "] "
                 << juce::String (percent).paddedLeft (' ', 3) << "%  " << file.name << "\n";
        }
        // When fewer files are running than before, the leftover lines are blanked and the cursor
        // climbs back over them. With 4 lines shown and 2 files now, it goes up 4, writes 2,
        // blanks 2 and goes up 2, ending right below the second file.
        for (auto i = (int) files.size(); i < shownLines; ++i)
            text << "\r\033[K\n";
        if ((int) files.size() < shownLines)
            text << "\033[" << (shownLines - (int) files.size()) << "A";
        shownLines = (int) files.size();
        std::fputs (text.toRawUTF8(), stderr);
        std::fflush (stderr);
    }

private:
    bool active;
    int shownLines = 0;
};

// Planning comes before the folders are made, so a plan that fails returns before that step. A
// file that fails later does not stop the report: it gets its own row in the table.
int runBatchCommand (const RenderOptions& options)
{
    std::vector<BatchFile> files;
    if (const auto planned = planBatch (options, files); ! planned.ok())
    {
        printError (planned.message);
        return planned.exitCode;
    }
    if (const auto made = makeBatchFolders (options); ! made.ok())
    {
        printError (made.message);
        return made.exitCode;
    }

    // A job count of zero or less means one job per CPU. The count is then capped at the number of
    // files, so 8 jobs for 3 files become 3.
    const auto jobs = options.jobs > 0 ? options.jobs : juce::jmax (1, juce::SystemStats::getNumCpus());
    BatchProgress progress (::isatty (STDERR_FILENO) == 1);
    runBatch (files, juce::jmin (jobs, (int) files.size()),
              [&progress] (const std::vector<RunningFile>& running) { progress.show (running); });

    // One table: a row per file, failures with their reason.
    std::vector<juce::StringArray> rows { { "FILE", "DURATION", "HITS", "OPEN", "PEAK IN", "PEAK OUT" } };
    int failed = 0;
    for (const auto& file : files)
    {
        const auto& r = file.report;
        // A success has six cells and a failure two. The code below tells them apart by that count
        // alone, so a new column means changing each 6 and the c < 5 test too.
        if (file.outcome.ok())
            rows.push_back ({ file.options.input.getFileName(), juce::String (r.durationSeconds(), 3) + " s",
                              juce::String (r.hits), openText (r), decibels (r.peakIn), decibels (r.peakOut) });
        else
            rows.push_back ({ file.options.input.getFileName(), "failed: " + file.outcome.message });
        failed += file.outcome.ok() ? 0 : 1;
    }

    // Only six-cell rows, the header among them, set the widths. A long failure message therefore
    // does not stretch the columns.
    std::vector<int> widths (6, 0);
    for (const auto& row : rows)
        if (row.size() == 6)
            for (int c = 0; c < 6; ++c)
                widths[(size_t) c] = juce::jmax (widths[(size_t) c], row[c].length());

    juce::String table;
    for (const auto& row : rows)
    {
        // The name is padded on the right and the figures on the left, so the figures line up at
        // their right edge. If the longest measured name has 8 characters, the second column
        // starts after 10.
        juce::String line = row[0].paddedRight (' ', widths[0] + 2);
        for (int c = 1; c < row.size(); ++c)
            line << (row.size() == 6 ? row[c].paddedLeft (' ', widths[(size_t) c]) + (c < 5 ? "  " : "") : row[c]);
        table << line.trimEnd() << "\n";
    }
    std::fputs (table.toRawUTF8(), stdout);

    // One failed file is enough for status 2. The table has already been printed, so the results
    // of the other files are still there to read.
    if (failed > 0)
    {
        printError (juce::String (failed) + " of " + juce::String ((int) files.size()) + " files failed");
        return 2;
    }
    return 0;
}

int runKitCommand (const RenderOptions& options)
{
    // Worked out before planning because planKit takes the job count as well as runBatch.
    const auto jobs = options.jobs > 0 ? options.jobs : juce::jmax (1, juce::SystemStats::getNumCpus());
    std::vector<BatchFile> files;
    KitReport kit;
    if (const auto planned = planKit (options, jobs, files, kit); ! planned.ok())
    {
        printError (planned.message);
        return planned.exitCode;
    }
    if (const auto made = makeBatchFolders (options); ! made.ok())
    {
        printError (made.message);
        return made.exitCode;
    }

    BatchProgress progress (::isatty (STDERR_FILENO) == 1);
    // A plan may succeed with no files to render. The cap would then give 0 jobs, so the run is
    // skipped and the description is still printed.
    if (! files.empty())
        runBatch (files, juce::jmin (jobs, (int) files.size()),
                  [&progress] (const std::vector<RunningFile>& running) { progress.show (running); });

    // Called after the run, when each file carries its outcome.
    std::fputs (describeKit (kit, files).toRawUTF8(), stdout);
    const auto failed = std::count_if (files.begin(), files.end(), [] (const BatchFile& f) { return ! f.outcome.ok(); });
    if (failed > 0)
    {
        printError (juce::String ((int) failed) + " of " + juce::String ((int) files.size()) + " stems failed");
        return 2;
    }
    return 0;
}

int run (const juce::StringArray& args)
{
    // Created before the arguments are read, because the parser needs the processor's parameter
    // ids to recognise parameter options.
    KorvaneAudioProcessor processor;

    const auto parsed = parseArguments (args, parameterIds (processor), juce::File::getCurrentWorkingDirectory());
    if (! parsed.ok())
    {
        printError (parsed.error);
        return 2;
    }

    const auto& options = parsed.options;
    if (options.showHelp)
    {
        std::fputs (usageText().toRawUTF8(), stdout);
        return 0;
    }

    if (options.showVersion)
    {
        std::printf ("korvane-render %s\n", JucePlugin_VersionString);
        return 0;
    }

    if (options.listPresets)
    {
        for (const auto& preset : korvane::factoryPresets())
            std::printf ("%s\n", preset.name);
        return 0;
    }

    // The preset goes in before the single parameters, so a value given on the command line wins
    // over the preset's value for the same parameter.
    if (options.preset.isNotEmpty())
    {
        const auto* preset = korvane::findFactoryPreset (options.preset);
        if (preset == nullptr)
        {
            printError ("no factory preset is called \"" + options.preset + "\" (see --list-presets)");
            return 2;
        }
        korvane::applyFactoryPreset (processor.valueTreeState, *preset);
    }

    if (const auto applied = applyParameterSettings (processor.valueTreeState, options.parameters); applied.failed())
    {
        printError (applied.getErrorMessage());
        return 2;
    }

    // Comes after the preset and the settings, so the listing describes the processor with both
    // applied.
    if (options.listParameters)
    {
        std::fputs (describeParameters (processor).toRawUTF8(), stdout);
        return 0;
    }

    // Has to stand before the three ways of rendering below, so that it covers them all.
    PendingFile::installSignalCleanup();

    // The kit is tested first and so wins if a folder is given too. Both commands receive the
    // options and not this processor, but an unknown preset or a refused setting has already ended
    // the run above.
    if (options.kit)
        return runKitCommand (options);
    if (options.outDir != juce::File())
        return runBatchCommand (options);

    // The bar is worth showing only for longer files, and only to a person.
    juce::int64 lengthForBar = 0;
    double rateForBar = 0.0;
    if (::isatty (STDERR_FILENO) == 1)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The reader lives only inside this if, so it is closed before rendering starts. If the
        // file cannot be opened, both values stay 0, no bar is shown, and reporting the error is
        // left to the steps below.
        if (std::unique_ptr<juce::AudioFormatReader> probe (formats.createReaderFor (options.input)); probe != nullptr)
        {
            lengthForBar = probe->lengthInSamples;
            rateForBar = probe->sampleRate;
        }
    }
    // The rate is tested first, which keeps the division away from zero. 441000 samples at 44100
    // Hz are 10 s and get a bar.
    const auto showBar = rateForBar > 0.0
                         && (double) lengthForBar / rateForBar > progressMinimumSeconds;

    // Must run before renderFile, which uses the same processor with its parameters as they are
    // set by then.
    if (options.learn)
    {
        LearnReport learned;
        if (const auto learnt = learnFromFile (processor, options, learned); ! learnt.ok())
        {
            printError (learnt.message);
            return learnt.exitCode;
        }
        juce::String text;
        text << "learn:    " << learned.decision.describe() << "\n";
        if (learned.decision.changesSettings() && learned.applied.isEmpty())
            text << "          the command line's settings win; nothing learned is used\n";
        else if (! learned.decision.changesSettings())
            text << "          nothing changed\n";
        std::fputs (text.toRawUTF8(), stdout);
        // Stdout may be buffered when it is not a terminal; flushing makes the learned result
        // appear before a long render and ahead of any later error.
        std::fflush (stdout);
    }

    RenderReport report;
    Outcome outcome;
    {
        // The inner scope ends the bar's life before anything else is printed, so neither an error
        // nor the summary lands on the same line.
        ProgressBar bar (showBar);
        outcome = renderFile (processor, options, report, [&bar] (double fraction) { bar.update (fraction); });
    }

    if (! outcome.ok())
    {
        printError (outcome.message);
        return outcome.exitCode;
    }

    juce::String summary;
    summary << "input:    " << options.input.getFullPathName() << " ("
            << describeFormat (report.inputFormat, report.inputBits, report.inputFloat, report.numChannels,
                               report.sampleRate)
            << ")\n";
    // Each branch of the choice supplies the bracket that closes the format description, so a new
    // branch needs one too.
    if (options.output != juce::File())
        summary << "output:   " << options.output.getFullPathName() << " ("
                << describeFormat (report.outputFormat, report.outputBits, report.outputFloat, report.numChannels,
                                   report.sampleRate)
                << (report.latencySamples > 0
                        ? "), aligned with the input (" + juce::String (report.latencySamples) + " samples of look-ahead compensated)\n"
                        : juce::String ("), live: no look-ahead, so no latency to compensate\n"));
    summary << "settings: " << describeSettings (processor) << "\n"
            << "duration: " << juce::String (report.durationSeconds(), 3) << " s (" << report.numSamples
            << " samples)\n"
            << "hits:     " << report.hits << "\n"
            << "open:     " << openText (report) << " of the time\n"
            << "peak in:  " << decibels (report.peakIn) << "\n"
            << "peak out: " << decibels (report.peakOut) << "\n";

    if (options.trigger != juce::File())
    {
        summary << "trigger:  " << options.trigger.getFullPathName() << " (" << report.triggerHits << " hits";
        // With 10 hits in the map and 8 that opened the gate, this reports 2; with none missed the
        // remark is left out.
        if (const auto missed = report.triggerHits - report.triggerHitsTaken; missed > 0)
            summary << "; " << missed << " came while the gate was open or held off and opened nothing";
        summary << ")\n";
    }
    if (options.plot != juce::File())
        summary << "plot:     " << options.plot.getFullPathName() << "\n";
    // Counts onsets, whereas the "hits" line counts display intervals of 1/60 s, so the two
    // numbers can differ. Note and tempo are shown only for MIDI maps.
    for (const auto& map : options.hitMaps)
        summary << "hit map:  " << map.getFullPathName() << " (" << (int) report.hitEvents.size() << " hits"
                << (isMidiName (map) ? ", note " + juce::String (options.hitMap.note) + " at "
                                           + juce::String (options.hitMap.bpm) + " bpm)"
                                     : ")")
                << "\n";

    std::fputs (summary.toRawUTF8(), stdout);

    // Only a warning: it follows the summary on stderr and the exit status stays 0.
    if (report.clipped)
        printError ("warning: OUT clipped above 0 dBFS; lower --output or write --float");

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter state expects JUCE's message manager; no
    // display is opened.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    // Starts at 1 to skip the program name. The UTF-8 wrapper tells JUCE how to read the bytes, so
    // file names with accents come through intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    try
    {
        // The processor is a local of run(), so it is destroyed before juceInitialiser shuts JUCE
        // down.
        return run (args);
    }
    catch (const std::exception& e)
    {
        printError (juce::String ("internal error: ") + e.what());
        return 1;
    }
}
