// Streams a file through KorvaneAudioProcessor block by block, the way a host
// with delay compensation bounces a track: the look-ahead is dropped from the
// front and flushed out at the end, so OUT lines up with IN sample for sample.

#include "Renderer.h"
#include "processor/ParameterIds.h"

#include "DetectorPlot.h"
#include "PendingFile.h"
#include "SampleConversion.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace korvane::render
{
namespace
{
using UiPoint = KorvaneAudioProcessor::UiPoint;

// Paths compared after resolving links, so "./a.wav", "dir/../a.wav" and a
// symlink to a.wav all count as a.wav; hard links are caught by the inode.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    // The inode comparison needs both files to exist, as stat() follows links and fails on a
    // missing name. An OUT that is not there yet therefore falls through to the path comparison
    // below.
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    // Only the parent folder is resolved, because realpath() fails on a file that does not exist
    // yet. If the folder cannot be resolved either, the full path is compared as it stands.
    auto canonical = [] (const juce::File& f)
    {
        char resolved[PATH_MAX];
        if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), resolved) != nullptr)
            return juce::String (juce::CharPointer_UTF8 (resolved)) + "/" + f.getFileName();

        return f.getFullPathName();
    };

    return canonical (a) == canonical (b);
}

// The largest finite magnitude: NaN and infinity count as silence. This scan
// runs over every sample twice, so it works on eight samples at a time, with a
// compare-and-mask in place of a branch (the compiler kept the plain loop
// scalar; the maxima are exact either way).
float finitePeak (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    // One running maximum is kept across all channels, so the result is a single value for the
    // whole range; no channels or a count of 0 give 0. For example, 0.5, -0.75, infinity and NaN
    // give 0.75.
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch, start);
        int i = 0;
       #if defined (__SSE2__)
        // Clearing the sign bit gives the absolute value without a branch. A lane above the
        // largest finite float, or NaN, is then masked to 0, which can never raise the maximum.
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
        auto lanes0 = _mm_setzero_ps(), lanes1 = _mm_setzero_ps();
        for (; i + 8 <= count; i += 8)
        {
            // The loads are unaligned because start and i can put the data at any sample offset.
            const auto a = _mm_and_ps (_mm_loadu_ps (data + i), magnitude);
            const auto b = _mm_and_ps (_mm_loadu_ps (data + i + 4), magnitude);
            lanes0 = _mm_max_ps (lanes0, _mm_and_ps (a, _mm_cmple_ps (a, largest))); // NaN fails the compare
            lanes1 = _mm_max_ps (lanes1, _mm_and_ps (b, _mm_cmple_ps (b, largest)));
        }
        // _mm_store_ps needs a 16-byte aligned target, hence the alignas.
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, _mm_max_ps (lanes0, lanes1));
        for (const auto lane : lanes)
            peak = std::max (peak, lane);
       #endif
        // Takes the samples left over after the groups of eight, at most seven of them, or the
        // whole range in a build without SSE2. The comparison is false for NaN, so NaN is skipped
        // here too.
        for (; i < count; ++i)
        {
            const auto a = std::abs (data[i]);
            if (a <= std::numeric_limits<float>::max())
                peak = std::max (peak, a);
        }
    }
    return peak;
}

juce::String formatName (const juce::File& file)
{
    // Goes by the extension alone, in any letter case. An unknown extension gives an empty string,
    // which renderFile refuses for OUT just as it refuses AIFF.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return "WAV";
    if (ext == ".flac")
        return "FLAC";
    if (ext == ".aif" || ext == ".aiff")
        return "AIFF";
    return {};
}

// WAV keeps IN's depth (JUCE writes 32-bit WAV as float); FLAC has 16 and 24.
int outputBitsFor (const juce::String& outputFormat, int inputBits, bool floatOutput)
{
    // FLAC never gets 32 bits here, so a 32-bit float IN becomes 24-bit, and an 8-bit IN is raised
    // to 16.
    if (outputFormat == "FLAC")
        return inputBits <= 16 ? 16 : 24;

    // Depths between the steps round up so that no bits of IN are lost: 12 becomes 16 and 20
    // becomes 24. Anything above 24 becomes 32, which the caller reports as float.
    if (floatOutput || inputBits > 24)
        return 32;
    if (inputBits <= 8)
        return 8;
    return inputBits <= 16 ? 16 : 24;
}
} // namespace

int samplesPerDisplayPoint (double sampleRate)
{
    // 48000 Hz gives 800 and 44100 Hz gives 735. 22050 Hz gives 367.5, a tie, which goes to the
    // even 368.
    return std::max (1, (int) std::nearbyint (sampleRate / 60.0));
}

int hitCount (const std::vector<UiPoint>& points)
{
    // Two hits inside one display interval share a point and count once, so this can be lower than
    // the number of hit events.
    return (int) std::count_if (points.begin(), points.end(), [] (const UiPoint& p) { return p.hit; });
}

double openFraction (const std::vector<UiPoint>& points)
{
    // Without this an empty list would divide 0 by 0 and report NaN.
    if (points.empty())
        return 0.0;

    // The comparison is strict: gains of 0.2, 0.5, 0.9 and 1.0 give 2 of 4, or 0.5.
    const auto open = std::count_if (points.begin(), points.end(), [] (const UiPoint& p) { return p.gain > 0.5f; });
    return (double) open / (double) points.size();
}

Outcome renderFile (KorvaneAudioProcessor& processor,
                    const RenderOptions& options,
                    RenderReport& report,
                    const ProgressCallback& progress)
{
    const auto& in = options.input;
    const auto& out = options.output;
    const auto& plot = options.plot;
    const bool wantPlot = plot != juce::File();
    const bool wantAudio = out != juce::File();

    // Everything that can be checked without writing is checked first.
    if (in.isDirectory())
        return Outcome::userError ("cannot read " + in.getFullPathName() + ": it is a folder");
    if (! in.existsAsFile())
        return Outcome::userError ("cannot read " + in.getFullPathName() + ": no such file");
    if (wantAudio && isSameFile (in, out))
        return Outcome::userError ("OUT is the same file as IN (" + in.getFullPathName() + "); choose another name");
    const bool keyed = options.key != juce::File();
    if (keyed && options.key.isDirectory())
        return Outcome::userError ("cannot read the key " + options.key.getFullPathName() + ": it is a folder");
    if (keyed && ! options.key.existsAsFile())
        return Outcome::userError ("cannot read the key " + options.key.getFullPathName() + ": no such file");
    if (keyed && wantAudio && isSameFile (options.key, out))
        return Outcome::userError ("OUT is the same file as the key (" + out.getFullPathName() + "); choose another name");
    if (wantPlot && (isSameFile (plot, in) || (wantAudio && isSameFile (plot, out))))
        return Outcome::userError ("the plot must not overwrite IN or OUT");
    if (wantPlot && plot.getFileExtension().toLowerCase() != ".png")
        return Outcome::userError ("the plot is a PNG picture; its name must end in .png");

    for (size_t i = 0; i < options.hitMaps.size(); ++i)
    {
        const auto& map = options.hitMaps[i];
        if (isSameFile (map, in) || (wantAudio && isSameFile (map, out)) || (wantPlot && isSameFile (map, plot)))
            return Outcome::userError ("the hit map " + map.getFullPathName() + " must not overwrite IN, OUT or the plot");
        for (size_t j = 0; j < i; ++j)
            if (isSameFile (map, options.hitMaps[j]))
                return Outcome::userError ("--hits " + map.getFullPathName() + " is given twice");
        if (map.isDirectory())
            return Outcome::userError ("cannot write " + map.getFullPathName() + ": it is a folder");
        if (options.trigger != juce::File() && isSameFile (map, options.trigger))
            return Outcome::userError ("the hit map " + map.getFullPathName()
                                       + " must not overwrite the --trigger map it is made from; choose another name");
    }

    if (wantAudio)
    {
        report.outputFormat = formatName (out);
        if (report.outputFormat != "WAV" && report.outputFormat != "FLAC")
            return Outcome::userError ("cannot write " + out.getFullPathName() + ": OUT must end in .wav or .flac");
        if (options.floatOutput && report.outputFormat != "WAV")
            return Outcome::userError ("--float writes 32-bit float WAV; OUT must end in .wav");
        if (out.isDirectory())
            return Outcome::userError ("cannot write " + out.getFullPathName() + ": it is a folder");
    }
    else if (options.floatOutput)
    {
        return Outcome::userError ("--float sets how OUT is written, but there is no OUT");
    }

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    // Read through a buffer: the readers ask for one block at a time, and a
    // system call per block costs more than the gate does.
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (auto stream = in.createInputStream(); stream != nullptr)
        reader.reset (formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 16, true)));
    if (reader == nullptr)
        return Outcome::userError ("cannot read " + in.getFullPathName()
                                   + ": not a readable WAV, AIFF or FLAC file");

    report.inputFormat = reader->getFormatName().upToFirstOccurrenceOf (" ", false, false).toUpperCase();
    report.sampleRate = reader->sampleRate;
    report.numChannels = (int) reader->numChannels;
    report.numSamples = std::max<juce::int64> (0, reader->lengthInSamples);
    report.inputBits = (int) reader->bitsPerSample;
    report.inputFloat = reader->usesFloatingPointData;

    if (report.numChannels < 1 || report.numChannels > 2)
        return Outcome::userError (in.getFileName() + " has " + juce::String (report.numChannels)
                                   + " channels; only mono and stereo files can be gated");
    if (! (report.sampleRate >= 8000.0 && report.sampleRate <= 768000.0))
        return Outcome::userError (in.getFileName() + " has a sample rate of " + juce::String (report.sampleRate)
                                   + " Hz; 8000 to 768000 Hz are supported");

    std::unique_ptr<juce::AudioFormatReader> keyReader;
    int keyChannels = 0;
    if (keyed)
    {
        keyReader.reset (formats.createReaderFor (options.key));
        if (keyReader == nullptr)
            return Outcome::userError ("cannot read the key " + options.key.getFullPathName()
                                       + ": not a readable WAV, AIFF or FLAC file");
        keyChannels = (int) keyReader->numChannels;
        if (keyChannels < 1 || keyChannels > 2)
            return Outcome::userError ("the key " + options.key.getFileName() + " has " + juce::String (keyChannels)
                                       + " channels; a key is mono or stereo");
        // The key drives the detector sample by sample beside IN; it is not resampled.
        if (! juce::exactlyEqual (keyReader->sampleRate, report.sampleRate))
            return Outcome::userError ("the key " + options.key.getFileName() + " runs at "
                                       + juce::String (keyReader->sampleRate) + " Hz but "
                                       + in.getFileName() + " at " + juce::String (report.sampleRate)
                                       + " Hz; both must have the same rate");
    }

    // The map is read whole, and refused, before anything is written.
    const bool triggered = options.trigger != juce::File() || options.triggerOnsets != nullptr;
    TriggerMap triggerMap;
    if (options.triggerOnsets != nullptr)
    {
        // Kit mode's hits, in order; a stem shorter than the kit has none past its end.
        for (const auto onset : *options.triggerOnsets)
            if (onset >= 0 && onset < report.numSamples
                && (triggerMap.onsets.empty() || onset > triggerMap.onsets.back()))
                triggerMap.onsets.push_back (onset);
        triggerMap.rows = (int) triggerMap.onsets.size();
    }
    else if (triggered)
        if (const auto read = readTriggerMap (options.trigger, options.hitMap.note, report.sampleRate, report.numSamples,
                                              triggerMap);
            read.failed())
            return Outcome::userError (read.getErrorMessage());
    report.triggerHits = (int) triggerMap.onsets.size();

    report.samplesPerPoint = samplesPerDisplayPoint (report.sampleRate);

    // The display feed holds 255 points; the tool drains it after every block.
    if (options.blockSize / report.samplesPerPoint + 1 >= KorvaneAudioProcessor::uiFifoCapacity - 1)
        return Outcome::userError ("--block " + juce::String (options.blockSize) + " is too large at "
                                   + juce::String (report.sampleRate) + " Hz");

    std::unique_ptr<PendingFile> pendingOut;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (wantAudio)
    {
        report.outputBits = outputBitsFor (report.outputFormat, report.inputBits, options.floatOutput);
        report.outputFloat = report.outputBits == 32;

        pendingOut = std::make_unique<PendingFile> (out);
        if (const auto created = pendingOut->create(); created.failed())
            return Outcome::userError ("cannot write " + out.getFullPathName() + ": " + created.getErrorMessage());
    }

    std::unique_ptr<PendingFile> pendingPlot;
    if (wantPlot)
    {
        pendingPlot = std::make_unique<PendingFile> (plot);
        if (const auto created = pendingPlot->create(); created.failed())
            return Outcome::userError ("cannot write " + plot.getFullPathName() + ": " + created.getErrorMessage());
    }

    std::vector<std::unique_ptr<PendingFile>> pendingMaps;
    for (const auto& map : options.hitMaps)
    {
        pendingMaps.push_back (std::make_unique<PendingFile> (map));
        if (const auto created = pendingMaps.back()->create(); created.failed())
            return Outcome::userError ("cannot write " + map.getFullPathName() + ": " + created.getErrorMessage());
    }

    if (wantAudio)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (pendingOut->getTemporaryFile(), (size_t) 1 << 16);
        if (stream->failedToOpen())
            return Outcome::userError ("cannot write " + out.getFullPathName() + ": "
                                       + stream->getStatus().getErrorMessage());

        auto* format = formats.findFormatForFileExtension (report.outputFormat == "WAV" ? ".wav" : ".flac");
        const auto qualityIndex = report.outputFormat == "FLAC" ? 5 : 0; // FLAC's default compression level
        writer.reset (format->createWriterFor (stream.get(), report.sampleRate, (unsigned int) report.numChannels,
                                               report.outputBits, {}, qualityIndex));
        if (writer == nullptr)
            return Outcome::userError ("cannot write " + out.getFullPathName() + ": " + report.outputFormat
                                       + " cannot hold " + juce::String (report.outputBits) + "-bit audio at "
                                       + juce::String (report.sampleRate) + " Hz");
        stream.release(); // the writer owns it now
    }

    // The processor is set up the way a host sets up an offline bounce.
    const auto channelSet = report.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = channelSet;
    layout.outputBuses.getReference (0) = channelSet;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = keyChannels == 0 ? juce::AudioChannelSet::disabled()
                                             : keyChannels == 1 ? juce::AudioChannelSet::mono()
                                                                : juce::AudioChannelSet::stereo();
    if (! processor.setBusesLayout (layout))
        return Outcome::internalError ("the processor refused a " + channelSet.getDescription() + " layout");

    if (keyed)
        if (auto* key = processor.valueTreeState.getParameter (korvane::param::key.id))
            key->setValueNotifyingHost (key->convertTo0to1 (1.0f));

    // The trigger note is --note, the one a MIDI map is read for; with a map
    // the notes, not the detector, open the gate.
    if (auto* note = processor.valueTreeState.getParameter (korvane::param::note.id))
        note->setValueNotifyingHost (note->convertTo0to1 ((float) options.hitMap.note));
    if (triggered)
        if (auto* trigger = processor.valueTreeState.getParameter (korvane::param::trigger.id))
            trigger->setValueNotifyingHost (trigger->convertTo0to1 (1.0f));

    processor.setNonRealtime (true);
    // A hit map's onsets are where the plug-in's notes go: on the attacks.
    processor.setHitPlacement (! options.hitMaps.empty());
    processor.setRateAndBufferSizeDetails (report.sampleRate, options.blockSize);
    processor.prepareToPlay (report.sampleRate, options.blockSize);
    report.latencySamples = processor.getLatencySamples();

    std::array<UiPoint, 64> pulled;
    while (processor.pullUiPoints (pulled.data(), (int) pulled.size()) > 0) {} // nothing stale in the run
    std::array<HitEvent, 64> pulledHits;
    while (processor.pullHitEvents (pulledHits.data(), (int) pulledHits.size()) > 0) {}
    const auto droppedBefore = processor.getNumDroppedHitEvents();
    report.hitEvents.clear();

    const auto drainHits = [&]
    {
        for (int got; (got = processor.pullHitEvents (pulledHits.data(), (int) pulledHits.size())) > 0;)
            for (int i = 0; i < got; ++i)
                if (pulledHits[(size_t) i].onsetSample < report.numSamples)
                    report.hitEvents.push_back (pulledHits[(size_t) i]);
    };

    const auto total = report.numSamples;
    const auto pointsInFile = total / report.samplesPerPoint;
    report.points.clear();
    report.points.reserve ((size_t) pointsInFile + 1);

    // The key's channels follow IN's in each block, as a host lays out a side-chain.
    juce::AudioBuffer<float> buffer (report.numChannels + keyChannels, options.blockSize);

    // The output goes to the writer in runs of many blocks rather than one call
    // per block. An integer format takes its samples as 32-bit integers:
    // converting them while staging spares the writer's own float path (a
    // scratch block allocated per call, one sample at a time), with the same result.
    constexpr int stagedFrames = 16384;
    const auto integerOutput = writer != nullptr && ! writer->isFloatingPoint();
    juce::AudioBuffer<float> staged (report.numChannels, writer != nullptr && ! integerOutput ? stagedFrames : 0);
    std::vector<int> stagedIntegers (integerOutput ? (size_t) (report.numChannels * stagedFrames) : 0);
    int stagedCount = 0;
    std::array<const int*, 3> integerChannels {};
    for (int ch = 0; integerOutput && ch < report.numChannels; ++ch)
        integerChannels[(size_t) ch] = stagedIntegers.data() + ch * stagedFrames;

    const auto flushStaged = [&]
    {
        if (stagedCount == 0)
            return true;

        const auto ok = integerOutput ? writer->write (integerChannels.data(), stagedCount)
                                      : writer->writeFromAudioSampleBuffer (staged, 0, stagedCount);
        stagedCount = 0;
        return ok;
    };
    juce::MidiBuffer midi;
    size_t nextTrigger = 0; // the first of the map's hits not yet played in
    juce::int64 readPosition = 0;
    auto outputPosition = -(juce::int64) report.latencySamples; // OUT index of the block's first processed sample

    while (outputPosition < total)
    {
        const auto inputLeft = total - readPosition;
        const auto blockLength = (int) std::min<juce::int64> (options.blockSize,
                                                              inputLeft > 0 ? inputLeft : total - outputPosition);
        if (inputLeft <= 0)
            buffer.clear(); // the look-ahead flushed out with silence

        // The notes of the map that fall on this block's input samples; what
        // the processor put out last block (with "midi" On) goes nowhere.
        midi.clear();
        if (triggered && inputLeft > 0)
            for (; nextTrigger < triggerMap.onsets.size() && triggerMap.onsets[nextTrigger] < readPosition + blockLength;
                 ++nextTrigger)
                midi.addEvent (juce::MidiMessage::noteOn (10, options.hitMap.note, (juce::uint8) 127),
                               (int) (triggerMap.onsets[nextTrigger] - readPosition));

        if (inputLeft > 0)
        {
            if (! reader->read (&buffer, 0, blockLength, readPosition, true, report.numChannels > 1))
                return Outcome::userError ("cannot read " + in.getFullPathName() + ": the file ends early or is damaged");

            const juce::AudioBuffer<float> inPart (buffer.getArrayOfWritePointers(), report.numChannels, blockLength);
            report.peakIn = std::max (report.peakIn, finitePeak (inPart, 0, blockLength));

            // Past its end the reader fills silence, so a short key is padded.
            if (keyReader != nullptr)
            {
                juce::AudioBuffer<float> keyPart (buffer.getArrayOfWritePointers() + report.numChannels, keyChannels, blockLength);
                if (! keyReader->read (&keyPart, 0, blockLength, readPosition, true, keyChannels > 1))
                    return Outcome::userError ("cannot read the key " + options.key.getFullPathName()
                                               + ": the file ends early or is damaged");
            }
            readPosition += blockLength;
        }

        juce::AudioBuffer<float> keyedBlock (buffer.getArrayOfWritePointers(), report.numChannels + keyChannels, blockLength);
        processor.processBlock (keyedBlock, midi);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), report.numChannels, blockLength);

        const auto skip = (int) std::max<juce::int64> (0, -outputPosition);
        const auto count = (int) std::min<juce::int64> (blockLength - skip, total - std::max<juce::int64> (0, outputPosition));
        if (count > 0)
        {
            const auto peak = finitePeak (block, skip, count);
            report.peakOut = std::max (report.peakOut, peak);

            if (writer != nullptr)
                for (int done = 0; done < count;)
                {
                    const auto part = std::min (count - done, stagedFrames - stagedCount);
                    for (int ch = 0; ch < report.numChannels; ++ch)
                    {
                        if (integerOutput)
                            toWriterIntegers (block.getReadPointer (ch, skip + done),
                                              stagedIntegers.data() + ch * stagedFrames + stagedCount, part);
                        else
                            staged.copyFrom (ch, stagedCount, block, ch, skip + done, part);
                    }
                    stagedCount += part;
                    done += part;

                    if (stagedCount == stagedFrames && ! flushStaged())
                        return Outcome::userError ("cannot write " + out.getFullPathName() + ": the disk may be full");
                }
        }

        outputPosition += blockLength;

        for (int got; (got = processor.pullUiPoints (pulled.data(), (int) pulled.size())) > 0;)
            for (int i = 0; i < got; ++i)
                if ((juce::int64) report.points.size() < pointsInFile)
                    report.points.push_back (pulled[(size_t) i]);
        drainHits();

        if (progress)
            progress (total > 0 ? (double) std::max<juce::int64> (0, outputPosition) / (double) total : 1.0);
    }

    // The last hits' peak windows reach past the flushed look-ahead; what
    // follows the file is silence, so their peaks are complete.
    processor.finishPendingHits();
    drainHits();
    if (processor.getNumDroppedHitEvents() != droppedBefore)
        return Outcome::internalError ("hit events were lost; try a smaller --block");

    processor.releaseResources();

    // Which of the map's hits opened the gate: their onsets are the notes' samples.
    for (size_t k = 0, h = 0; k < triggerMap.onsets.size(); ++k)
    {
        while (h < report.hitEvents.size() && report.hitEvents[h].onsetSample < triggerMap.onsets[k])
            ++h;
        if (h < report.hitEvents.size() && report.hitEvents[h].onsetSample == triggerMap.onsets[k])
            ++report.triggerHitsTaken;
    }

    if (writer != nullptr && ! flushStaged())
        return Outcome::userError ("cannot write " + out.getFullPathName() + ": the disk may be full");

    // Deleting the writer completes the header; a failure shows on the stream.
    writer.reset();
    if (wantAudio && ! pendingOut->getTemporaryFile().existsAsFile())
        return Outcome::userError ("cannot write " + out.getFullPathName());

    report.hits = hitCount (report.points);
    report.openFraction = openFraction (report.points);
    report.clipped = wantAudio && ! report.outputFloat && report.peakOut > 1.0f;

    if (pendingPlot != nullptr)
    {
        PlotInput plotInput;
        plotInput.points = report.points;
        plotInput.secondsPerPoint = (double) report.samplesPerPoint / report.sampleRate;
        plotInput.durationSeconds = report.durationSeconds();
        plotInput.thresholdDb = processor.valueTreeState.getRawParameterValue (korvane::param::threshold.id)->load();
        plotInput.caption = in.getFileName() + "   threshold "
                            + processor.valueTreeState.getParameter (korvane::param::threshold.id)->getCurrentValueAsText();
        if (options.triggerOnsets != nullptr)
            plotInput.caption << "   --kit: " << (int) triggerMap.onsets.size() << " own hits, "
                              << (int) options.bleedSeconds.size() << " dropped as bleed (red ticks)";
        plotInput.bleedSeconds = options.bleedSeconds;

        // A batch draws plots on several threads; JUCE's font and glyph caches
        // are shared by the whole process, so one plot is drawn at a time.
        static std::mutex drawing;
        const std::lock_guard<std::mutex> lock (drawing);
        if (const auto written = writePng (drawDetectorPlot (plotInput), pendingPlot->getTemporaryFile()); written.failed())
            return Outcome::userError ("cannot write " + plot.getFullPathName() + ": " + written.getErrorMessage());
    }

    for (auto& pendingMap : pendingMaps)
    {
        const auto& map = pendingMap->getTarget();
        juce::FileOutputStream stream (pendingMap->getTemporaryFile());
        const auto written = ! stream.failedToOpen()
                             && (isMidiName (map) ? hitMapMidi (report.hitEvents, report.sampleRate, options.hitMap).writeTo (stream, 0)
                                                  : stream.writeText (hitMapCsv (report.hitEvents, report.sampleRate, options.hitMap),
                                                                      false, false, "\n"));
        stream.flush();
        if (! written || stream.getStatus().failed())
            return Outcome::userError ("cannot write " + map.getFullPathName() + ": the disk may be full");
    }

    std::vector<PendingFile*> toCommit { pendingOut.get(), pendingPlot.get() };
    for (auto& pendingMap : pendingMaps)
        toCommit.push_back (pendingMap.get());

    for (auto* pending : toCommit)
        if (pending != nullptr)
            if (const auto moved = pending->commit(); moved.failed())
                return Outcome::userError ("cannot write " + pending->getTarget().getFullPathName() + ": "
                                           + moved.getErrorMessage());

    return Outcome::success();
}

} // namespace korvane::render
