// The parameters as a host sees them: identity, ranges, defaults,
// value texts and typed-text parsing. Expected figures come from the
// parameter table, not from running the code.

#include "ProcessorAccess.h"

#include <cmath>
#include <ostream>

using namespace korvane::test;

namespace
{
// Checks each plug-in parameter against hand-written figures in three ways. A table holds one row
// per parameter, and the parameterised tests run once per row on a new processor, covering
// identity, range, defaults, attributes and step grid. Separate tests then cover the conversions:
// skewed midpoints, value to text, text to value, and the round trip between the last two.
// Host-facing calls take and return normalised values from 0 to 1, while the tables are written in
// plain units, so most checks convert between the two first. A new or changed parameter has to be
// entered in the table by hand, because no expected figure is computed from the processor.
enum class Kind { floating, boolean, choice, integer };

// One expected parameter. It is a plain aggregate, so the rows below are filled by position and
// reordering the members would silently shift their meaning.
struct Definition
{
    // Position in the processor's parameter list. It is stored explicitly and checked, so a
    // parameter inserted in the middle fails every row it displaces.
    int index;
    const char* id;
    const char* name;
    Kind kind;
    // Plain units, except skew, which is the exponent applied to the position within the range; 1
    // is linear, and below 1 the low end gets more travel.
    float start, end, step, skew;
    float plainDefault;
    // Equals ((plainDefault - start) / (end - start)) ^ skew. For "hpf" that is (10 / 980) ^ 0.4 =
    // 0.159775; for "retrigger", (70 / 200) ^ 0.5 = 0.591608.
    float normalisedDefault;
    const char* defaultText;

    // Names the case in test listings, in place of a dump of its bytes.
    friend void PrintTo (const Definition& d, std::ostream* os) { *os << d.id; }
};

// Switches and two-way choices use the range 0 to 1 with step 1, so the same range and grid checks
// run on them as on the knobs. The "lpf" default lies at the very top of its range, where the text
// reads "Off" instead of a frequency.
const Definition definitions[] = {
    { 0,  "threshold",   "Threshold",   Kind::floating, -60.0f,    0.0f, 0.1f, 1.0f,  -24.0f, 0.6f,      "-24.0 dB" },
    { 1,  "open",        "Open Time",   Kind::floating,   2.0f,  500.0f, 1.0f, 1.0f,   80.0f, 0.156627f, "80 ms" },
    { 2,  "hpf",         "Detect HPF",  Kind::floating,  20.0f, 1000.0f, 1.0f, 0.4f,   30.0f, 0.159775f, "30 Hz" },
    { 3,  "sensitivity", "Sensitivity", Kind::floating,   0.0f,  100.0f, 1.0f, 1.0f,   50.0f, 0.5f,      "50%" },
    { 4,  "depth",       "Depth",       Kind::floating,   0.0f,  100.0f, 1.0f, 1.0f,  100.0f, 1.0f,      "100%" },
    { 5,  "retrigger",   "Retrigger",   Kind::floating,   0.0f,  200.0f, 1.0f, 0.5f,   70.0f, 0.591608f, "70 ms" },
    { 6,  "release",     "Release",     Kind::floating,   0.0f,  400.0f, 1.0f, 0.6f,   20.0f, 0.165723f, "20 ms" },
    { 7,  "output",      "Output",      Kind::floating, -12.0f,   12.0f, 0.1f, 1.0f,    0.0f, 0.5f,      "0.0 dB" },
    { 8,  "tail",        "Soft Tail",   Kind::boolean,    0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Off" },
    { 9,  "target",      "Target",      Kind::choice,     0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Stereo" },
    { 10, "listen",      "Listen",      Kind::boolean,    0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Off" },
    { 11, "bypass",      "Bypass",      Kind::boolean,    0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Off" },
    { 12, "key",         "Key",         Kind::choice,     0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Internal" },
    { 13, "lpf",         "Detect LPF",  Kind::floating, 1000.0f, 20000.0f, 1.0f, 0.4f, 20000.0f, 1.0f,   "Off" },
    { 14, "keylisten",   "Key Listen",  Kind::boolean,    0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Off" },
    { 15, "note",        "Trigger Note", Kind::integer,   0.0f,  127.0f, 1.0f, 1.0f,   38.0f, 0.299213f, "38 (D1)" },
    { 16, "midi",        "MIDI Out",    Kind::boolean,    0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Off" },
    { 17, "trigger",     "Trigger",     Kind::choice,     0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Audio" },
    { 18, "live",        "Live",        Kind::boolean,    0.0f,    1.0f, 1.0f, 1.0f,    0.0f, 0.0f,      "Off" },
};

class ParameterTable : public ::testing::TestWithParam<Definition>
{
protected:
    // Built anew for each test and row, so a test may move parameters without disturbing the
    // defaults another one reads.
    KorvaneAudioProcessor processor;
};
} // namespace

TEST_P (ParameterTable, SitsAtItsIndexWithItsIdNameAndType)
{
    const auto& d = GetParam();
    const auto& all = processor.getParameters();
    // Must equal the number of rows above. Without it, a parameter added to the processor but not
    // to the table would go unchecked.
    ASSERT_EQ (all.size(), 19);

    auto* atIndex = all[d.index];
    // Compares pointers: looking up by index and by ID must reach the same object, not just two
    // that look alike.
    EXPECT_EQ (atIndex, processor.valueTreeState.getParameter (d.id));
    EXPECT_EQ (atIndex->getParameterIndex(), d.index);

    // The ID is only offered by this subclass, not by the base pointer in the parameter list.
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (atIndex);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->getParameterID(), juce::String (d.id));
    // The argument is a maximum length, set well above the longest name so that nothing is cut
    // off.
    EXPECT_EQ (atIndex->getName (100), juce::String (d.name));

    // None of these four JUCE classes derives from another, so a successful cast settles the type.
    // A two-way choice and a switch share the same range and can only be told apart here and by
    // isBoolean().
    switch (d.kind)
    {
        case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (atIndex), nullptr); break;
        case Kind::boolean:  EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (atIndex), nullptr);  break;
        case Kind::choice:   EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (atIndex), nullptr); break;
        case Kind::integer:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (atIndex), nullptr);    break;
    }
}

TEST_P (ParameterTable, HasItsRangeStepAndSkew)
{
    const auto& d = GetParam();
    const auto& range = parameter (processor, d.id).getNormalisableRange();

    EXPECT_FLOAT_EQ (range.start, d.start);
    EXPECT_FLOAT_EQ (range.end, d.end);
    EXPECT_FLOAT_EQ (range.interval, d.step);
    EXPECT_FLOAT_EQ (range.skew, d.skew);
    // A symmetric skew would bend the range around its centre, and the normalised defaults in the
    // table would no longer hold.
    EXPECT_FALSE (range.symmetricSkew);
}

TEST_P (ParameterTable, StartsAtItsDefaultInPlainNormalisedAndText)
{
    const auto& d = GetParam();
    auto& p = parameter (processor, d.id);

    // The declared default and the current value are separate in JUCE; a new processor has to
    // agree on both, and in the raw value its state tree publishes.
    EXPECT_NEAR (p.getDefaultValue(), d.normalisedDefault, 1.0e-5f);
    EXPECT_NEAR (p.getValue(), d.normalisedDefault, 1.0e-5f);
    EXPECT_NEAR (plain (processor, d.id), d.plainDefault, 1.0e-4f);
    EXPECT_NEAR (processor.valueTreeState.getRawParameterValue (d.id)->load(), d.plainDefault, 1.0e-4f);
    EXPECT_EQ (p.getCurrentValueAsText(), juce::String (d.defaultText));
}

TEST_P (ParameterTable, SharesTheCommonAttributes)
{
    const auto& d = GetParam();
    auto& p = parameter (processor, d.id);

    EXPECT_EQ (p.getVersionHint(), 1);
    // The unit is already part of the value text, as in "-24.0 dB", so a host that appends the
    // label would show it twice.
    EXPECT_TRUE (p.getLabel().isEmpty());
    EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_FALSE (p.isMetaParameter());
    EXPECT_FALSE (p.isOrientationInverted());
    // The audition switches are momentary checks, not part of a mix.
    EXPECT_EQ (p.isAutomatable(), juce::String (d.id) != "listen" && juce::String (d.id) != "keylisten");
    // "target", "key" and "trigger" also have just two values, yet must not report themselves as
    // boolean.
    EXPECT_EQ (p.isBoolean(), d.kind == Kind::boolean);
}

TEST_P (ParameterTable, StoresOnlyValuesOnTheStepGrid)
{
    const auto& d = GetParam();
    auto& p = parameter (processor, d.id);

    // Both ends plus positions that mostly fall between steps. For "threshold", 0.0371 is -57.774
    // dB, which has to be stored as -57.8, 22 steps above the start.
    for (auto normalised : { 0.0f, 0.0371f, 0.123456f, 0.5f, 0.777f, 0.98765f, 1.0f })
    {
        p.setValueNotifyingHost (normalised);
        const auto value = plain (processor, d.id);
        const auto steps = (value - d.start) / d.step;
        // A step of 0.1 has no exact float form, so the quotient is compared with its nearest
        // whole number within a tolerance.
        EXPECT_NEAR (steps, std::round (steps), 1.0e-3f) << d.id << " at " << normalised << " gives " << value;
        EXPECT_GE (value, d.start);
        EXPECT_LE (value, d.end);
    }
}

// GoogleTest accepts only unique names made of letters, digits and underscores here, so an ID with
// a dash or space could not be used as it is.
INSTANTIATE_TEST_SUITE_P (Parameters, ParameterTable, ::testing::ValuesIn (definitions),
                          [] (const auto& info) { return std::string (info.param.id); });

//==============================================================================
TEST (Parameters, SkewedRangesGiveTheLowEndMoreTravel)
{
    KorvaneAudioProcessor processor;

    // The midpoint is start + (end - start) * 0.5 ^ (1 / skew). For "hpf" that is 20 + 980 * 0.5 ^
    // 2.5 = 193.24; the linear "open" gives the plain middle, 251.
    const struct { const char* id; float midpoint; float tolerance; } midpoints[] = {
        { "threshold", -30.0f, 1.0e-4f }, { "open", 251.0f, 1.0e-3f }, { "hpf", 193.24f, 0.01f },
        { "sensitivity", 50.0f, 1.0e-4f }, { "depth", 50.0f, 1.0e-4f }, { "retrigger", 50.0f, 1.0e-3f },
        { "release", 125.99f, 0.01f }, { "output", 0.0f, 1.0e-4f }, { "lpf", 4358.76f, 0.05f },
    };

    // Asks the range itself, which does not snap, so 193.24 is expected despite the 1 Hz step.
    for (const auto& m : midpoints)
        EXPECT_NEAR (parameter (processor, m.id).getNormalisableRange().convertFrom0to1 (0.5f), m.midpoint, m.tolerance)
            << m.id;
}

TEST (Parameters, ValueTextsFollowTheUnitOfEachParameter)
{
    // Includes both sides of the "lpf" special case: 20000 reads "Off", while one step lower still
    // reads "19999 Hz".
    const struct { const char* id; float value; const char* text; } cases[] = {
        { "threshold", -24.0f, "-24.0 dB" }, { "threshold", -60.0f, "-60.0 dB" }, { "threshold", 0.0f, "0.0 dB" },
        { "threshold", -18.6f, "-18.6 dB" }, { "output", 0.0f, "0.0 dB" }, { "output", -12.0f, "-12.0 dB" },
        { "output", 12.0f, "12.0 dB" }, { "output", 3.5f, "3.5 dB" },
        { "open", 2.0f, "2 ms" }, { "open", 80.0f, "80 ms" }, { "open", 500.0f, "500 ms" },
        { "retrigger", 0.0f, "0 ms" }, { "release", 400.0f, "400 ms" },
        { "hpf", 20.0f, "20 Hz" }, { "hpf", 1000.0f, "1000 Hz" }, { "hpf", 193.0f, "193 Hz" },
        { "sensitivity", 0.0f, "0%" }, { "depth", 100.0f, "100%" },
        { "tail", 1.0f, "On" }, { "tail", 0.0f, "Off" }, { "listen", 1.0f, "On" }, { "bypass", 1.0f, "On" },
        { "target", 0.0f, "Stereo" }, { "target", 1.0f, "Side Only" },
        { "key", 0.0f, "Internal" }, { "key", 1.0f, "External" }, { "keylisten", 1.0f, "On" },
        { "lpf", 20000.0f, "Off" }, { "lpf", 19999.0f, "19999 Hz" }, { "lpf", 1000.0f, "1000 Hz" }, { "lpf", 4359.0f, "4359 Hz" },
    };

    // One processor serves all cases, since asking for a text does not move the parameter.
    KorvaneAudioProcessor processor;
    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        const auto normalised = p.convertTo0to1 (c.value);
        EXPECT_EQ (p.getText (normalised, 1024), juce::String (c.text)) << c.id << " " << c.value;
        // The maximum length a host passes is ignored: texts are never shortened.
        EXPECT_EQ (p.getText (normalised, 2), juce::String (c.text)) << c.id << " " << c.value;
    }
}

TEST (Parameters, TypedTextIsReadUpToTheFirstSpaceThenClampedAndSnapped)
{
    // Each expected figure is the stored result after all stages. "-18.56 dB" is cut to "-18.56"
    // and snapped to -18.6; "6k" reads as 6 and is raised to the "lpf" start of 1000. Text without
    // a number counts as 0, which gives the range's start only where 0 lies at or below it: for
    // "threshold", 0 is the top.
    const struct { const char* id; const char* text; float expected; } cases[] = {
        { "open", "120", 120.0f },
        { "open", "120 ms", 120.0f },
        { "open", "120ms", 120.0f },
        { "open", "abc", 2.0f },          // no number reads as 0, clamped to the start
        { "open", " 120", 2.0f },         // nothing before the first space
        { "open", "\t120", 120.0f },      // other white space is skipped by the number reader
        { "open", "", 2.0f },
        { "open", "9999", 500.0f },
        { "threshold", "-18.56 dB", -18.6f },
        { "threshold", "-70", -60.0f },
        { "threshold", "+5", 0.0f },
        { "threshold", "-1.5e1 dB", -15.0f },
        { "output", "-3.04 dB", -3.0f },
        { "output", "12.04", 12.0f },
        { "depth", "50%", 50.0f },
        { "depth", "150", 100.0f },
        { "depth", "-5 %", 0.0f },
        { "hpf", "193.4 Hz", 193.0f },
        { "hpf", "2000Hz", 1000.0f },
        { "hpf", "5", 20.0f },
        { "release", "12.6 ms", 13.0f },
        { "retrigger", "70.4", 70.0f },
        { "sensitivity", "inf", 100.0f },  // the number reader knows inf; the range clamps it
        { "sensitivity", "-inf", 0.0f },
        { "sensitivity", "nan", 0.0f },    // not a number counts as no number at all
        { "threshold", "NaN dB", 0.0f },
        { "open", "1e99999999999", 500.0f },    // a huge exponent is infinity, clamped to the top
        { "open", "-1e-99999999999", 2.0f },    // and a huge negative one zero, clamped to the bottom
        { "open", "1.5e+0000000002 ms", 150.0f }, // leading zeros of an exponent do not count as digits
        { "open", "1e4294967297", 500.0f },     // JUCE's reader wrapped this exponent to 1 and read 10
        { "output", "1e-4294967295", 0.0f },    // and this one to +1: 10 dB
        { "depth", "5e1%", 50.0f },
        { "tail", "on", 1.0f }, { "tail", "Off", 0.0f }, { "tail", "yes", 1.0f }, { "bypass", "true", 1.0f },
        { "target", "Side Only", 1.0f }, { "target", "Stereo", 0.0f },
        { "key", "External", 1.0f }, { "key", "Internal", 0.0f }, { "keylisten", "on", 1.0f },
        { "lpf", "Off", 20000.0f }, { "lpf", "off", 20000.0f }, { "lpf", "6000 Hz", 6000.0f }, { "lpf", "6k", 1000.0f },
        { "lpf", "50000", 20000.0f }, { "lpf", "abc", 1000.0f },
    };

    for (const auto& c : cases)
    {
        // A new processor per case keeps an earlier case's value from passing for this one's
        // result.
        KorvaneAudioProcessor processor;
        auto& p = parameter (processor, c.id);
        // Start away from the expected value so a parse that does nothing shows.
        p.setValueNotifyingHost (p.convertTo0to1 (c.expected) > 0.5f ? 0.25f : 0.75f);

        const auto normalised = p.getValueForText (c.text);
        // Ends the whole test on failure, so a value that is not finite never reaches the
        // parameter.
        ASSERT_TRUE (std::isfinite (normalised)) << c.id << " '" << c.text << "'";
        p.setValueNotifyingHost (normalised);

        EXPECT_NEAR (plain (processor, c.id), c.expected, 1.0e-4f) << c.id << " '" << c.text << "'";
        EXPECT_NEAR (processor.valueTreeState.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f)
            << c.id << " '" << c.text << "'";
    }
}

TEST (Parameters, TypedTextRoundTripsThroughTheValueText)
{
    KorvaneAudioProcessor processor;
    for (const auto& id : allIds())
    {
        auto& p = parameter (processor, id);
        for (auto normalised : { 0.0f, 0.3f, 0.61f, 1.0f })
        {
            // A length of 0 would leave nothing to parse if it were honoured, so this also relies
            // on texts never being shortened.
            const auto text = p.getText (normalised, 0);
            // Both sides go through the parameter's own conversion, which snaps: "open" at 0.3 is
            // 151.4 and becomes 151 on each. Comparing the normalised values directly would fail
            // on the rounding in the text.
            EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (text)), p.convertFrom0to1 (normalised), 1.0e-4f)
                << id << " '" << text << "'";
        }
    }
}
