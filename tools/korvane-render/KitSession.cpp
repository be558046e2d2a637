// --kit: the close mics of one drum recording, each gated at its own drum's
// hits only. The stems are read once to find and attribute their onsets; the
// render is then the batch's, each stem with its hits as --trigger plays them.

#include "KitSession.h"
#include "processor/FactoryPresets.h"
#include "processor/ParameterIds.h"

#include <atomic>
#include <thread>

namespace korvane::render
{
namespace
{
// Null covers two cases alike: the file cannot be opened, or none of the basic formats recognises
// it. Each call builds its own format manager, so the worker threads in planKit share nothing
// here.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The buffered stream is told to own the raw stream released to it, so the file closes with
    // the reader.
    if (auto stream = file.createInputStream(); stream != nullptr)
        return std::unique_ptr<juce::AudioFormatReader> (
            formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 16, true)));
    return nullptr;
}

// Asks only whether the id is set, at whatever value: a setting equal to its default still counts
// as given.
bool gives (const std::vector<ParameterSetting>& settings, const char* id)
{
    return std::any_of (settings.begin(), settings.end(), [id] (const ParameterSetting& s) { return s.id == id; });
}
} // namespace

// Checks every stem, analyses them in parallel, attributes the onsets across all of them, then
// fills one BatchFile per close mic. `files` is cleared only after the last possible failure, so
// an error leaves it as it was, though `report` may be partly filled by then. `options.kitStems`
// is read by the same index as the planned files and must run parallel to them.
Outcome planKit (const RenderOptions& options, int jobs, std::vector<BatchFile>& files, KitReport& report)
{
    std::vector<BatchFile> planned;
    if (const auto made = planBatch (options, planned); ! made.ok())
        return made;

    const auto numStems = planned.size();
    report = {};
    report.stems.resize (numStems);

    // Every stem is read before anything is decided: one that cannot be read
    // would change what the others' onsets are.
    for (size_t s = 0; s < numStems; ++s)
    {
        const auto& in = planned[s].options.input;
        // Tested before existsAsFile, which is false for a folder too and would report it as
        // missing.
        if (in.isDirectory())
            return Outcome::userError ("cannot read " + in.getFullPathName() + ": it is a folder");
        if (! in.existsAsFile())
            return Outcome::userError ("cannot read " + in.getFullPathName() + ": no such file");
        const auto reader = openReader (in);
        if (reader == nullptr)
            return Outcome::userError ("cannot read " + in.getFullPathName() + ": not a readable WAV, AIFF or FLAC file");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return Outcome::userError (in.getFileName() + " has " + juce::String (reader->numChannels)
                                       + " channels; only mono and stereo files can be gated");
        // Written as a negated range so that a NaN rate, which fails both comparisons, is refused
        // as well.
        if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
            return Outcome::userError (in.getFileName() + " has a sample rate of " + juce::String (reader->sampleRate)
                                       + " Hz; 8000 to 768000 Hz are supported");
        // The first stem sets the rate and the others must match it exactly: onsets and delays are
        // compared between stems as sample counts, which mean the same time only at one rate.
        if (s == 0)
            report.sampleRate = reader->sampleRate;
        else if (! juce::exactlyEqual (reader->sampleRate, report.sampleRate))
            return Outcome::userError ("the stems of a kit run at one rate, but " + in.getFileName() + " runs at "
                                       + juce::String (reader->sampleRate) + " Hz and "
                                       + planned[0].options.input.getFileName() + " at "
                                       + juce::String (report.sampleRate) + " Hz");
        // The longest stem sets the length for all: with stems of 480000 and 500000 samples, both
        // are analysed over 500000, the shorter one as silence past its end.
        report.length = std::max<juce::int64> (report.length, reader->lengthInSamples);

        const auto& stemSettings = options.kitStems[s];
        // Checked here so that a misspelt name fails before the long analysis starts. An empty
        // name is no error; it keeps the batch's preset.
        if (stemSettings.preset.isNotEmpty() && korvane::findFactoryPreset (stemSettings.preset) == nullptr)
            return Outcome::userError ("no factory preset is called \"" + stemSettings.preset + "\" (see --list-presets), in "
                                       + in.getFileName() + "'s settings");
        report.stems[s].name = in.getFileNameWithoutExtension();
        report.stems[s].room = stemSettings.room;
    }

    // Candidates, a stem per thread; each thread reads its stem through a reader of its own.
    std::vector<kit::Stem> stems (numStems);
    // One slot per stem, like `stems`, so each thread writes only to the index it drew and no lock
    // is needed.
    std::vector<juce::String> failures (numStems);
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (int j = 0; j < std::max (1, std::min (jobs, (int) numStems)); ++j)
        workers.emplace_back ([&]
        {
            // Each fetch_add hands out one index once. A thread stops at the first index past the
            // end, so with 5 stems and 3 threads the counter finishes at 8.
            for (size_t s; (s = next.fetch_add (1)) < numStems;)
            {
                const auto reader = openReader (planned[s].options.input);
                const auto found = reader == nullptr ? juce::Result::fail ("it can no longer be opened")
                                                     : kit::analyse (*reader, report.length, stems[s]);
                if (found.failed())
                    failures[s] = "cannot read " + planned[s].options.input.getFullPathName() + ": " + found.getErrorMessage();
            }
        });
    // The threads hold references to this function's locals, and the joins also make their results
    // visible here, so nothing may read `stems` or `failures` sooner.
    for (auto& worker : workers)
        worker.join();
    // Searched in stem order, so with several failures the same one is reported whichever thread
    // finished first.
    for (const auto& failure : failures)
        if (failure.isNotEmpty())
            return Outcome::userError (failure);

    const auto attribution = kit::attribute (stems, report.sampleRate, std::max (1, jobs));
    report.attributed = attribution.sharedOnsets && numStems > 1;
    report.gainDb = attribution.gainDb;

    files.clear();
    for (size_t s = 0; s < numStems; ++s)
    {
        auto& stemReport = report.stems[s];
        stemReport.droppedTo.assign (numStems, 0);
        stemReport.candidates = (int) stems[s].candidates.size();
        auto onsets = std::make_shared<std::vector<juce::int64>>();
        std::vector<double> bleed;
        for (const auto& c : stems[s].candidates)
        {
            // Kept onsets stay in samples, while dropped ones are turned into seconds: 24000 at
            // 48000 Hz becomes 0.5.
            if (c.kept)
                onsets->push_back (c.onset);
            else
                bleed.push_back ((double) c.onset / report.sampleRate);
            // A dropped candidate counts once, either under its source stem or as no stroke, so
            // `own`, `noStroke` and the sum of `droppedTo` add up to `candidates`.
            if (! c.kept && c.bleedFrom >= 0)
                ++stemReport.droppedTo[(size_t) c.bleedFrom];
            if (! c.kept && c.bleedFrom < 0)
                ++stemReport.noStroke;
        }
        stemReport.own = (int) onsets->size();
        // Skipped only after the counting, so a room mic still shows its hits and bleed in the
        // report; it has already taken part in the attribution above.
        if (stemReport.room)
            continue; // evidence only

        auto file = planned[s];
        const auto& stemSettings = options.kitStems[s];
        if (stemSettings.preset.isNotEmpty())
            file.options.preset = stemSettings.preset;
        // Appended before `learn` is worked out, so a threshold given for the batch and a
        // sensitivity given for the stem together switch learning off. Either one alone does not.
        file.options.parameters.insert (file.options.parameters.end(), stemSettings.parameters.begin(), stemSettings.parameters.end());
        // Learning sets the detector's threshold and sensitivity: it matters
        // where the detector gates, not where the stem's own hits do.
        file.learn = ! report.attributed
                     && ! (gives (file.options.parameters, param::threshold.id) && gives (file.options.parameters, param::sensitivity.id));
        if (report.attributed)
        {
            file.options.triggerOnsets = onsets;
            file.options.bleedSeconds = std::move (bleed);
        }
        // Taken before the push, and not equal to `s` once a room mic was skipped: for close,
        // room, close the last stem has s = 2 but file 1.
        stemReport.file = (int) files.size();
        files.push_back (std::move (file));
    }
    return Outcome::success();
}

// Reads each file's outcome, report and learned settings, so it belongs after the render, with
// `files` in the order planKit left them: the stems' `file` indices are used unchecked.
juce::String describeKit (const KitReport& report, const std::vector<BatchFile>& files)
{
    juce::String text;
    const auto seconds = report.sampleRate > 0.0 ? (double) report.length / report.sampleRate : 0.0;
    text << "kit: " << (int) report.stems.size() << " stems, " << juce::roundToInt (report.sampleRate) << " Hz, "
         << juce::String (seconds, 3) << " s";
    if (report.attributed)
        text << "; every onset went to the stem whose drum made it\n";
    else if (report.stems.size() < 2)
        text << "; one stem alone: gated from its own detector, as a batch\n";
    else
        text << "; the stems share no onset (not the close mics of one kit): each gated from its own detector, as a batch\n";

    std::vector<juce::StringArray> rows { { "STEM", "ROLE", "HITS", "BLEED", "WENT TO", "OPEN", "LEARNED" } };
    for (const auto& stem : report.stems)
    {
        juce::StringArray went;
        // Starts from the ripples, so BLEED is the total of everything dropped and matches the sum
        // of the WENT TO entries.
        auto dropped = stem.noStroke;
        for (size_t r = 0; r < stem.droppedTo.size(); ++r)
            if (stem.droppedTo[r] > 0)
            {
                went.add (report.stems[r].name + " " + juce::String (stem.droppedTo[r]));
                dropped += stem.droppedTo[r];
            }
        if (stem.noStroke > 0)
            went.add ("no stroke " + juce::String (stem.noStroke));

        const auto* file = stem.file >= 0 ? &files[(size_t) stem.file] : nullptr;
        juce::String open = "-", learned = "-";
        if (file != nullptr && ! file->outcome.ok())
            open = "failed: " + file->outcome.message;
        else if (file != nullptr)
        {
            open = juce::String (100.0 * file->report.openFraction, 1) + " %";
            if (file->learn)
                learned = file->learned.decision.changesSettings() ? file->learned.decision.describe()
                                                                   : "nothing (" + file->learned.decision.describe() + ")";
        }
        // Without attribution the candidates gated nothing, so a rendered stem shows the hits its
        // detector found instead. A room mic has no file and keeps its own count.
        const auto hits = report.attributed || file == nullptr ? stem.own : (int) file->report.hitEvents.size();
        rows.push_back ({ stem.name, stem.room ? "room" : "close", juce::String (hits),
                          report.attributed ? juce::String (dropped) : "-",
                          report.attributed ? (went.isEmpty() ? "-" : went.joinIntoString (", ")) : "-", open, learned });
    }

    // One width per heading, seven in all: a column added to the rows needs this count raised too,
    // or the loop below writes past the end.
    std::vector<int> widths (7, 0);
    for (const auto& row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[(size_t) c] = std::max (widths[(size_t) c], row[c].length());
    for (const auto& row : rows)
    {
        juce::String line;
        // HITS and BLEED are padded on the left so their digits line up; the rest are padded on
        // the right, and the last column's padding is trimmed off below.
        for (int c = 0; c < row.size(); ++c)
            line << (c == 2 || c == 3 ? row[c].paddedLeft (' ', widths[(size_t) c]) : row[c].paddedRight (' ', widths[(size_t) c]))
                 << "  ";
        text << line.trimEnd() << "\n";
    }
    return text;
}
} // namespace korvane::render
