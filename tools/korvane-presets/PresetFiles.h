#pragma once

#include "processor/FactoryPresets.h"

#include <juce_core/juce_core.h>

// The factory presets as the files that hosts read: LV2 presets in the
// bundle's Turtle and VST3 .vstpreset files. Each carries the preset's state
// block (factoryPresetState), so the files follow the one table.
namespace korvane::presets
{
/** The preset's LV2 URI, under the plug-in's: "urn:ostrivel:korvane:factory:snare-top". */
juce::String lv2PresetUri (const FactoryPreset& preset);

/** The Turtle of every preset's state, for the bundle's presets.ttl. */
juce::String lv2PresetsTurtle();

/** The manifest as JUCE wrote it, with the presets' section put after it.
    A section from an earlier run is replaced, so writing twice gives the same file. */
juce::String manifestWithPresets (const juce::String& manifest);

/** A .vstpreset file: the header with the plug-in's class ID, the component
    state, and the chunk list that points at it. */
juce::MemoryBlock vst3PresetFile (const FactoryPreset& preset);

/** The preset's file name, as VST3 hosts list it: "Snare Top.vstpreset". */
juce::String vst3PresetFileName (const FactoryPreset& preset);
} // namespace korvane::presets
