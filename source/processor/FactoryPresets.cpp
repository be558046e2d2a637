// The factory presets: filters, times, depth and tail for each drum.

#include "FactoryPresets.h"

namespace korvane
{
namespace
{
    // The parameters a preset sets, in this order in every row:
    // threshold, open, hpf, sensitivity, depth, retrigger, release, output, tail, target, key, lpf.
    constexpr FactoryPreset preset (const char* name, float threshold, float open, float hpf, float sensitivity,
                                    float depth, float retrigger, float release, float tail, float key, float lpf)
    {
        return { name,
                 { { { param::threshold.id, threshold }, { param::open.id, open }, { param::hpf.id, hpf },
                     { param::sensitivity.id, sensitivity }, { param::depth.id, depth },
                     { param::retrigger.id, retrigger }, { param::release.id, release },
                     { param::output.id, 0.0f }, { param::tail.id, tail }, { param::target.id, 0.0f },
                     { param::key.id, key }, { param::lpf.id, lpf } } } };
    }

    //                                   threshold open  hpf  sens depth retrig release tail key  lpf
    const std::array<FactoryPreset, 7> presets {
        preset ("Kick",                   -30.0f, 150.0f,  30.0f, 50.0f, 100.0f,  80.0f,  80.0f, 0.0f, 0.0f, 2500.0f),
        preset ("Snare Top",              -28.0f, 110.0f, 250.0f, 50.0f, 100.0f,  70.0f,  60.0f, 1.0f, 0.0f, param::lpfOff),
        preset ("Snare Keyed from Bottom",-30.0f, 110.0f, 400.0f, 75.0f, 100.0f,  70.0f,  60.0f, 1.0f, 1.0f, param::lpfOff),
        preset ("Rack Tom",               -30.0f, 250.0f,  80.0f, 50.0f,  95.0f, 100.0f, 150.0f, 1.0f, 0.0f, 6000.0f),
        preset ("Floor Tom",              -30.0f, 350.0f,  50.0f, 50.0f,  95.0f, 120.0f, 200.0f, 1.0f, 0.0f, 5000.0f),
        preset ("Hi-Hat",                 -30.0f,  60.0f, 800.0f, 60.0f,  70.0f,  40.0f,  40.0f, 0.0f, 0.0f, param::lpfOff),
        preset ("Percussion",             -32.0f,  80.0f, 300.0f, 60.0f, 100.0f,  50.0f,  40.0f, 0.0f, 0.0f, param::lpfOff),
    };
} // namespace

const std::array<FactoryPreset, 7>& factoryPresets() { return presets; }

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    for (const auto& p : presets)
        if (name.trim().equalsIgnoreCase (p.name))
            return &p;
    return nullptr;
}

juce::MemoryBlock factoryPresetState (const FactoryPreset& preset)
{
    // The same tree the processor saves: its type, its version, one entry per value.
    juce::XmlElement root ("PARAMS");
    root.setAttribute ("stateVersion", 1);
    root.setAttribute (presetStateKey, preset.name);
    for (const auto& v : preset.values)
    {
        auto* entry = root.createNewChildElement ("PARAM");
        entry->setAttribute ("id", v.id);
        entry->setAttribute ("value", v.value);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& state, const FactoryPreset& preset)
{
    for (const auto& v : preset.values)
    {
        auto* p = state.getParameter (v.id);
        if (p == nullptr)
            continue;
        const auto normalised = p->convertTo0to1 (v.value);
        if (juce::exactlyEqual (p->getValue(), normalised))
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }
}
} // namespace korvane
