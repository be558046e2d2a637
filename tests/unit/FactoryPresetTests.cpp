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
