// The factory presets: every value lands on its parameter as written, one
// gesture per parameter that changes, and the program contract is untouched.

#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
    struct GestureCounter final : juce::AudioProcessorListener
    {
        std::set<int> begun;
        int gestures = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            begun.insert (index);
            ++gestures;
        }
    };
} // namespace

TEST (FactoryPresets, EveryPresetSetsItsValuesExactlyWithOneGestureEach)
{
    std::set<juce::String> names;
    for (const auto& preset : korvane::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (names.insert (preset.name).second) << "names are unique";
        EXPECT_EQ (korvane::findFactoryPreset (juce::String (preset.name).toLowerCase()), &preset);

        KorvaneAudioProcessor proc;
        GestureCounter counter;
        proc.addListener (&counter);
        korvane::applyFactoryPreset (proc.valueTreeState, preset);
        proc.removeListener (&counter);

        int changed = 0;
        for (const auto& v : preset.values)
        {
            const auto* p = dynamic_cast<juce::RangedAudioParameter*> (proc.valueTreeState.getParameter (v.id));
            ASSERT_NE (p, nullptr) << v.id;
            EXPECT_FLOAT_EQ (proc.valueTreeState.getRawParameterValue (v.id)->load(), v.value) << v.id << " is on its range's grid";
            for (const auto& d : korvane::param::all)
                if (juce::String (d.id) == v.id && ! juce::exactlyEqual (d.defaultValue, v.value))
                    ++changed;
        }
        EXPECT_EQ (counter.gestures, changed);
        EXPECT_EQ ((int) counter.begun.size(), changed);
        EXPECT_EQ (proc.getNumPrograms(), 1);
    }
    EXPECT_EQ (korvane::findFactoryPreset ("no such drum"), nullptr);
}

// The block the LV2 and VST3 preset files carry: loaded as a state, it sets the
// table's values and leaves what a preset does not set (listening, the MIDI
// routing, the editor's scale) as the user had it.
TEST (FactoryPresets, ThePresetsStateBlockSetsItsValuesAndLeavesTheRest)
{
    struct Kept
    {
        const char* id;
        float value;
    };
    constexpr Kept kept[] { { korvane::param::listen.id, 1.0f }, { korvane::param::keylisten.id, 1.0f },
                            { korvane::param::bypass.id, 1.0f }, { korvane::param::note.id, 42.0f },
                            { korvane::param::midi.id, 1.0f },   { korvane::param::trigger.id, 1.0f } };

    for (const auto& preset : korvane::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        KorvaneAudioProcessor proc;
        for (const auto& k : kept)
        {
            auto* p = proc.valueTreeState.getParameter (k.id);
            p->setValueNotifyingHost (p->convertTo0to1 (k.value));
        }
        proc.valueTreeState.state.setProperty ("uiScale", 1.5, nullptr);

        const auto block = korvane::factoryPresetState (preset);
        proc.setStateInformation (block.getData(), (int) block.getSize());

        for (const auto& v : preset.values)
            EXPECT_FLOAT_EQ (proc.valueTreeState.getRawParameterValue (v.id)->load(), v.value) << v.id;
        for (const auto& k : kept)
            EXPECT_FLOAT_EQ (proc.valueTreeState.getRawParameterValue (k.id)->load(), k.value) << k.id;
        EXPECT_DOUBLE_EQ ((double) proc.valueTreeState.state.getProperty ("uiScale"), 1.5);

        // The mark does not stay in the tree: the next saved state is a whole one.
        juce::MemoryBlock saved;
        proc.getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_FALSE (xml->hasAttribute (korvane::presetStateKey));
        EXPECT_EQ (xml->getNumChildElements(), (int) std::size (korvane::param::all));
    }
}

// A saved session, unlike a preset, still turns listening off and fills in
// the groups it predates: the mark alone selects the preset's reading.
TEST (FactoryPresets, ASessionStateWithoutTheMarkStillResetsWhatItLeavesOut)
{
    KorvaneAudioProcessor proc;
    for (const auto* id : { korvane::param::listen.id, korvane::param::midi.id })
        proc.valueTreeState.getParameter (id)->setValueNotifyingHost (1.0f);

    auto block = korvane::factoryPresetState (korvane::factoryPresets()[0]);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    xml->removeAttribute (korvane::presetStateKey);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    proc.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (proc.valueTreeState.getRawParameterValue (korvane::param::listen.id)->load(), 0.0f);
    EXPECT_FLOAT_EQ (proc.valueTreeState.getRawParameterValue (korvane::param::midi.id)->load(),
                     korvane::param::midi.defaultValue);
}
