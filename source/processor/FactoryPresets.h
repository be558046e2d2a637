#pragma once

#include "ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace korvane
{
/** One parameter's plain value in a factory preset. */
struct PresetValue
{
    const char* id;
    float value;
};

/** A starting point for one drum. Its threshold is only a start: LEARN sets it
    for the track. */
struct FactoryPreset
{
    const char* name;
    std::array<PresetValue, 12> values; // every parameter that shapes the sound
};

/** The factory presets, in the order menus list them: the one table that the
    settings panel, the LV2 and VST3 preset files and korvane-render read. */
const std::array<FactoryPreset, 7>& factoryPresets();

/** The preset of that name (case ignored), or nullptr. */
const FactoryPreset* findFactoryPreset (const juce::String& name);

/** The root property that marks a state block as a factory preset's; it holds
    the preset's name. Such a block sets only the values it holds. */
inline constexpr const char* presetStateKey = "preset";

/** The preset as a state block for setStateInformation, the form the LV2 and
    VST3 preset files carry: the preset's values only, so that loading it in a
    host, like applying it in the editor, leaves listening, bypass, the MIDI
    routing and the editor's scale as they are. */
juce::MemoryBlock factoryPresetState (const FactoryPreset& preset);

/** Sets every value of the preset, one gesture per parameter that changes.
    Listening, bypass and the MIDI routing stay as they are. Message thread. */
void applyFactoryPreset (juce::AudioProcessorValueTreeState& state, const FactoryPreset& preset);
} // namespace korvane
