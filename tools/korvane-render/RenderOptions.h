#pragma once

#include "HitMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace korvane::render
{

/** One `--id value` pair from the command line, kept as typed: the
    parameter's own text parsing turns it into a value later. */
struct ParameterSetting
{
    juce::String id;
    juce::String text;
};

struct RenderOptions
{
    juce::File input;
    juce::File output;                        // none when only hit maps are asked for
    juce::File plot;                          // none when not asked for
    juce::File key;                           // drives the detector when given
    juce::File trigger;                       // a hit map (.csv or .mid) that opens the gate in place of the detector
    std::vector<juce::File> hitMaps;          // .csv and .mid files; in a batch, one folder
    HitMapSettings hitMap;
    juce::File outDir;                        // set for a batch: every IN goes into it
    std::vector<juce::File> inputs;           // a batch's INs, in command-line order
    int jobs = 0;                             // files at a time in a batch; 0: one per core
    std::vector<ParameterSetting> parameters; // in command-line order; a later one wins
    int blockSize = 512;
    bool floatOutput = false;
    bool listParameters = false;
    bool learn = false;
    juce::String preset;                      // a factory preset, set before the parameters
    bool listPresets = false;                       // a first pass learns threshold and sensitivity
    bool showHelp = false;
    bool showVersion = false;

    // Kit mode (--kit, with --out-dir): the stems' own settings, beside inputs.
    struct KitStem
    {
        juce::String preset;                      // empty: the command line's
        std::vector<ParameterSetting> parameters; // after the command line's, so they win
        bool room = false;                        // evidence for the attribution, never gated
    };
    bool kit = false;
    std::vector<KitStem> kitStems;

    // Set by kit mode for one stem's render: the hits that open its gate, in
    // place of a --trigger file, and the onsets dropped as bleed for its plot.
    std::shared_ptr<const std::vector<juce::int64>> triggerOnsets;
    std::vector<double> bleedSeconds;
};

/** Result of reading the command line: the options, or one line saying what is wrong. */
struct ParsedArguments
{
    RenderOptions options;
    juce::String error;

    bool ok() const noexcept { return error.isEmpty(); }
};

constexpr int maxBlockSize = 8192;
constexpr int maxJobs = 64;

/** True for the names --hits writes a MIDI file to; others must end in .csv. */
bool isMidiName (const juce::File& file);

/** Reads the arguments (without the program name). Relative paths are taken
    from workingDirectory. Every `--name` that is not one of the tool's own
    options must be one of parameterIds. */
ParsedArguments parseArguments (const juce::StringArray& args,
                                const juce::StringArray& parameterIds,
                                const juce::File& workingDirectory);

/** One stem of --kit: FILE, or FILE:NAME=VALUE[:NAME=VALUE...] where NAME is
    preset, role (room or close) or a parameter ID. The settings begin at the
    first colon after .wav, .flac, .aif or .aiff. */
juce::Result parseKitStem (const juce::String& argument, const juce::StringArray& parameterIds, juce::String& file,
                           RenderOptions::KitStem& stem);

/** Sets each parameter from its text the way a host would: the parameter's
    own parsing, then its range's clamping and snapping. Text that the parsing
    would silently turn into a default (a word where a number belongs, an
    unknown choice) is refused instead. Stops at the first bad setting. */
juce::Result applyParameterSettings (juce::AudioProcessorValueTreeState& state,
                                     const std::vector<ParameterSetting>& settings);

/** The IDs of all parameters, in the order the host sees them. */
juce::StringArray parameterIds (const juce::AudioProcessor& processor);

/** The table that `--list` prints: ID, name, range, default and current value text. */
juce::String describeParameters (const juce::AudioProcessor& processor);

/** Current values as "id text" pairs on one line, for the summary. */
juce::String describeSettings (const juce::AudioProcessor& processor);

juce::String usageText();

} // namespace korvane::render
