#include "PluginProcessor.h"
#include "SafeText.h"

#include <cmath>

namespace
{
juce::String decibelsText (float value, int)     { return juce::String (value, 1) + " dB"; }
juce::String millisecondsText (float value, int) { return juce::String (static_cast<int> (value)) + " ms"; }
juce::String hertzText (float value, int)        { return juce::String (static_cast<int> (value)) + " Hz"; }
juce::String percentText (float value, int)      { return juce::String (static_cast<int> (value)) + "%"; }

// Shared by every float parameter: the number before the first space, read
// leniently ("120ms" gives 120, "abc" gives 0); the parameter clamps and snaps it.
// The reader also takes "nan", which no clamp catches, so it counts as no number.
float valueFromText (const juce::String& text)
{
    const auto value = korvane::withBoundedExponents (text.upToFirstOccurrenceOf (" ", false, false)).getFloatValue();
    return std::isnan (value) ? 0.0f : value;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KorvaneAudioProcessor::createParameterLayout()
{
    using StringFromValue = juce::String (*) (float, int);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const char* id, const char* name, juce::NormalisableRange<float> range,
                               float defaultValue, StringFromValue toText)
    {
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withStringFromValueFunction (toText)
                              .withValueFromStringFunction (valueFromText);
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range,
                                                                 defaultValue, attributes));
    };

    addFloat ("threshold",   "Threshold",   { -60.0f,   0.0f, 0.1f, 1.0f },  -24.0f, decibelsText);
    addFloat ("open",        "Open Time",   {   2.0f, 500.0f, 1.0f, 1.0f },   80.0f, millisecondsText);
    addFloat ("hpf",         "Detect HPF",  {  20.0f, 1000.0f, 1.0f, 0.4f },  30.0f, hertzText);
    addFloat ("sensitivity", "Sensitivity", {   0.0f, 100.0f, 1.0f, 1.0f },   50.0f, percentText);
    addFloat ("depth",       "Depth",       {   0.0f, 100.0f, 1.0f, 1.0f },  100.0f, percentText);
    addFloat ("retrigger",   "Retrigger",   {   0.0f, 200.0f, 1.0f, 0.5f },   70.0f, millisecondsText);
    addFloat ("release",     "Release",     {   0.0f, 400.0f, 1.0f, 0.6f },   20.0f, millisecondsText);
    addFloat ("output",      "Output",      { -12.0f,  12.0f, 0.1f, 1.0f },    0.0f, decibelsText);

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "tail", 1 }, "Soft Tail", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "target", 1 }, "Target",
                                                              juce::StringArray { "Stereo", "Side Only" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "listen", 1 }, "Listen", false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    return layout;
}
