/*
 * Builds the list of parameters that the host sees, with their ranges, display names and the
 * conversions between value and text. IDs and defaults come from the table in ParameterIds.h, and
 * the parameters are added in that table's order, so a change to one needs the same change to the
 * other. Small text functions are handed to the float parameters as plain function pointers, while
 * the trigger note's text goes through korvane::midi.
 */
#include "PluginProcessor.h"
#include "MidiNotes.h"
#include "ParameterIds.h"

#include <cmath>

namespace
{
// One decimal matches the 0.1 dB step of Threshold and Output. The ignored int is the maximum text
// length that JUCE passes.
juce::String decibelsText (float value, int)     { return juce::String (value, 1) + " dB"; }
// The cast cuts off fractions, which loses nothing on a range that steps by 1, as the millisecond
// ranges below do.
juce::String millisecondsText (float value, int) { return juce::String (static_cast<int> (value)) + " ms"; }
juce::String hertzText (float value, int)        { return juce::String (static_cast<int> (value)) + " Hz"; }
juce::String percentText (float value, int)      { return juce::String (static_cast<int> (value)) + "%"; }
juce::String lowPassText (float value, int)
{
    // Only the very top reads as "Off": 20000 does, 19999 shows "19999 Hz". lowPassFromText turns
    // "Off" back into the same constant.
    return value >= korvane::param::lpfOff ? juce::String ("Off") : hertzText (value, 0);
}

// Shared by every float parameter: the number before the first space, read
// leniently ("120ms" gives 120, "abc" gives 0); the parameter clamps and snaps it.
// The reader also takes "nan", which no clamp catches, so it counts as no number.
float valueFromText (const juce::String& text)
{
    const auto value = text.upToFirstOccurrenceOf (" ", false, false).getFloatValue();
    return std::isnan (value) ? 0.0f : value;
}

// "Off" is the top of the low-pass range; anything else reads as a frequency.
float lowPassFromText (const juce::String& text)
{
    return text.trim().startsWithIgnoreCase ("off") ? korvane::param::lpfOff : valueFromText (text);
}

// The trigger note reads as its number or its name; text that is neither
// leaves the default, the note most drum maps put the snare on.
int noteFromText (const juce::String& text)
{
    int note = static_cast<int> (korvane::param::note.defaultValue);
    // "D1" gives 38 and "40" gives 40, while "200" is refused by parseNote and falls back to the
    // default instead of being clamped to 127.
    return korvane::midi::parseNote (text, note).wasOk() ? note : static_cast<int> (korvane::param::note.defaultValue);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KorvaneAudioProcessor::createParameterLayout()
{
    using StringFromValue = juce::String (*) (float, int);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    using ValueFromString = float (*) (const juce::String&);
    // The text reader defaults to valueFromText, so only a parameter with a special word, such as
    // the low-pass, has to name its own.
    auto addFloat = [&layout] (const korvane::param::Parameter& parameter, const char* name, juce::NormalisableRange<float> range,
                               StringFromValue toText, ValueFromString fromText = valueFromText)
    {
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withStringFromValueFunction (toText)
                              .withValueFromStringFunction (fromText);
        // The 1 is JUCE's version hint, which it uses when ordering Audio Unit parameters; it is
        // no part of the value or the default.
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { parameter.id, 1 }, name, range,
                                                                 parameter.defaultValue, attributes));
    };

    namespace param = korvane::param;
    // The four range numbers are lowest, highest, step and skew. A skew of 1 is linear, so the
    // middle of the control is -30 dB.
    addFloat (param::threshold,   "Threshold",   { -60.0f,   0.0f, 0.1f, 1.0f }, decibelsText);
    addFloat (param::open,        "Open Time",   {   2.0f, 500.0f, 1.0f, 1.0f }, millisecondsText);
    // A skew below 1 gives the low values more of the travel: at 0.4 the middle of the control is
    // about 193 Hz, not 510.
    addFloat (param::hpf,         "Detect HPF",  {  20.0f, 1000.0f, 1.0f, 0.4f }, hertzText);
    addFloat (param::sensitivity, "Sensitivity", {   0.0f, 100.0f, 1.0f, 1.0f }, percentText);
    addFloat (param::depth,       "Depth",       {   0.0f, 100.0f, 1.0f, 1.0f }, percentText);
    // With a skew of 0.5 the middle is 200 * 0.25 = 50 ms.
    addFloat (param::retrigger,   "Retrigger",   {   0.0f, 200.0f, 1.0f, 0.5f }, millisecondsText);
    addFloat (param::release,     "Release",     {   0.0f, 400.0f, 1.0f, 0.6f }, millisecondsText);
    addFloat (param::output,      "Output",      { -12.0f,  12.0f, 0.1f, 1.0f }, decibelsText);

    // The table keeps a switch's default as a float, 0 or 1; this turns it into the bool that
    // JUCE's constructor takes.
    auto isOn = [] (const param::Parameter& parameter) { return parameter.defaultValue >= 0.5f; };
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { param::tail.id, 1 }, "Soft Tail",
                                                            isOn (param::tail)));
    // A choice's value is its index in this list, as is its default in the table, so reordering
    // the names would change what an existing index means.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { param::target.id, 1 }, "Target",
                                                              juce::StringArray { "Stereo", "Side Only" },
                                                              static_cast<int> (param::target.defaultValue)));
    // The host is told that this switch can't be automated, unlike Bypass just below.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { param::listen.id, 1 }, "Listen",
                                                            isOn (param::listen),
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { param::bypass.id, 1 }, "Bypass",
                                                            isOn (param::bypass)));

    // Added after the first twelve, so hosts keep the twelve's order and numbers.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { param::key.id, 1 }, "Key",
                                                              juce::StringArray { "Internal", "External" },
                                                              static_cast<int> (param::key.defaultValue)));
    // The range ends exactly at lpfOff, which is also the default, so the filter starts out of the
    // chain and the top of the control always returns there. The middle of the control is about
    // 4359 Hz.
    addFloat (param::lpf, "Detect LPF", { 1000.0f, param::lpfOff, 1.0f, 0.4f }, lowPassText, lowPassFromText);
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { param::keylisten.id, 1 }, "Key Listen",
                                                            isOn (param::keylisten),
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));

    // Hits as MIDI, and MIDI as hits.
    layout.add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { param::note.id, 1 }, "Trigger Note", 0, 127, static_cast<int> (param::note.defaultValue),
        juce::AudioParameterIntAttributes()
            .withStringFromValueFunction ([] (int value, int) { return korvane::midi::noteText (value); })
            .withValueFromStringFunction (noteFromText)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { param::midi.id, 1 }, "MIDI Out",
                                                            isOn (param::midi)));
    // In "MIDI" mode trigger notes open the gate in place of the rule that judges the envelope.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { param::trigger.id, 1 }, "Trigger",
                                                              juce::StringArray { "Audio", "MIDI" },
                                                              static_cast<int> (param::trigger.defaultValue)));

    // Live: no look-ahead, so no latency, for tracking through the gate.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { param::live.id, 1 }, "Live",
                                                            isOn (param::live)));
    // A further parameter goes directly above this line and at the end of the table's list, which
    // leaves the position of those before it unchanged.
    return layout;
}
