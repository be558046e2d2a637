#pragma once

#include "processor/PluginProcessor.h"
#include "processor/ParameterIds.h"
#include <gtest/gtest.h>

// Parameter access by ID the way a host or the editor does it: through the
// normalised value and the parameter's own snapping.
namespace korvane::test
{
inline juce::RangedAudioParameter& parameter (KorvaneAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.valueTreeState.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *p;
}

inline float plain (KorvaneAudioProcessor& processor, const juce::String& id)
{
    auto& p = parameter (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

inline void setPlain (KorvaneAudioProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

inline const juce::StringArray& allIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray result;
        for (const auto& parameter : korvane::param::all)
            result.add (parameter.id);
        return result;
    }();
    return ids;
}
} // namespace korvane::test
