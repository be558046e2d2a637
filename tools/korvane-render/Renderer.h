#pragma once

#include "RenderOptions.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace korvane::render
{

/** How a run ended: exit status 0 on success, 2 for a problem with the
    arguments or the files (the message says which), 1 for an internal failure. */
struct Outcome
{
    int exitCode = 0;
    juce::String message;

    bool ok() const noexcept { return exitCode == 0; }
    static Outcome success() { return {}; }
    static Outcome userError (const juce::String& text) { return { 2, text }; }
    static Outcome internalError (const juce::String& text) { return { 1, text }; }
};

/** What a finished run reports. */
struct RenderReport
{
    juce::String inputFormat;  // "WAV", "AIFF" or "FLAC"
    juce::String outputFormat; // "WAV" or "FLAC"
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    int inputBits = 0;
    bool inputFloat = false;
    int outputBits = 0;
    bool outputFloat = false;
    int latencySamples = 0;
    int samplesPerPoint = 0;

    // From the display points that cover the file: see hitCount and openFraction.
    std::vector<KorvaneAudioProcessor::UiPoint> points;
    std::vector<HitEvent> hitEvents; // every hit whose onset lies in the file
    int hits = 0;
    double openFraction = 0.0;

    // With --trigger: the map's hits (one per sample), and how many of them
    // opened the gate; a note that comes while the gate is open or held off
    // (the retrigger time) opens nothing, as a detected onset there would not.
    int triggerHits = 0;
    int triggerHitsTaken = 0;

    float peakIn = 0.0f;  // sample peaks, linear
    float peakOut = 0.0f;
    bool clipped = false; // an integer OUT could not hold a sample above full scale

    double durationSeconds() const { return sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0; }
};

/** The display publishes one point per this many samples: rate / 60 rounded to
    the nearest integer, ties to even, at least 1. */
int samplesPerDisplayPoint (double sampleRate);

/** Hits are display intervals (1/60 s) that carry the hit flag. */
int hitCount (const std::vector<KorvaneAudioProcessor::UiPoint>& points);

/** Share of display intervals in which the gate gain peaked above 0.5. */
double openFraction (const std::vector<KorvaneAudioProcessor::UiPoint>& points);

using ProgressCallback = std::function<void (double fraction)>;

/** Runs options.input through the processor, whose parameters are already set,
    into options.output when given, options.plot when given and each of
    options.hitMaps. The processor is prepared here for the file's rate and
    channel count. Every file is written under a temporary name and renamed
    into place only when all are complete, so a failed run leaves nothing behind. */
Outcome renderFile (KorvaneAudioProcessor& processor,
                    const RenderOptions& options,
                    RenderReport& report,
                    const ProgressCallback& progress = {});

} // namespace korvane::render
