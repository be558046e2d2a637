// The command line and typed parameter values of korvane-render.

#include "RenderOptions.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace korvane::render;

namespace
{
// Reads the value in the parameter's own unit (ms, dB, Hz or the index of a choice), not the 0 to
// 1 a host works with. The id must exist, since an unknown one yields a null pointer.
float plainValue (KorvaneAudioProcessor& processor, const juce::String& id)
{
    return processor.valueTreeState.getRawParameterValue (id)->load();
}

// The processor lives only long enough to supply the parameter ids. The fixed working folder makes
// relative names resolve to paths the tests can spell out, and no file has to exist.
ParsedArguments parse (const juce::StringArray& args)
{
    KorvaneAudioProcessor processor;
    return parseArguments (args, parameterIds (processor), juce::File ("/work/dir"));
}
} // namespace

// `expected` is in plain units. A choice is compared by its index, so "Side Only" is 1 and
// "Stereo" 0, and a switch is 1 or 0.
struct TypedValue
{
    const char* id;
    const char* text;
    float expected;

    // GoogleTest finds this through the argument's type and uses it to describe the parameter;
    // without it a failure would show the struct's raw bytes.
    friend void PrintTo (const TypedValue& c, std::ostream* os) { *os << c.id << " \"" << c.text << "\""; }
};

// Holds no state: each test body builds its own processor, so no row can see a value set by
// another.
class TypedParameterValue : public ::testing::TestWithParam<TypedValue> {};

TEST_P (TypedParameterValue, ReachesTheParameterAsAHostWouldSetIt)
{
    const auto& c = GetParam();
    KorvaneAudioProcessor processor;

    const auto result = applyParameterSettings (processor.valueTreeState, { { c.id, c.text } });

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // Compared with a tolerance because a value such as -18.6 has no exact float form; 1.0e-4 is
    // still far below the 0.1 step.
    EXPECT_NEAR (plainValue (processor, c.id), c.expected, 1.0e-4f) << c.id << " \"" << c.text << "\"";
}

// The rows cover units, blanks, signs, exponents, letter case, range and step. "-18.56 dB" loses
// its unit and goes to the nearest 0.1, giving -18.6; "-75" stops at the threshold's lower end,
// -60.
INSTANTIATE_TEST_SUITE_P (Texts, TypedParameterValue, ::testing::Values (
    TypedValue { "open", "120", 120.0f },
    TypedValue { "open", "120 ms", 120.0f },
    TypedValue { "open", "120ms", 120.0f },
    TypedValue { "open", "  120 ms ", 120.0f },   // blanks from script quoting
    TypedValue { "open", "1", 2.0f },             // clamped to the range
    TypedValue { "open", "80.4", 80.0f },         // snapped to whole ms
    TypedValue { "threshold", "-18.5 dB", -18.5f },
    TypedValue { "threshold", "-18.56 dB", -18.6f },
    TypedValue { "threshold", "-75", -60.0f },
    TypedValue { "threshold", "+0", 0.0f },
    TypedValue { "depth", "50%", 50.0f },
    TypedValue { "depth", "150", 100.0f },
    TypedValue { "hpf", "150 Hz", 150.0f },
    TypedValue { "hpf", "1e3", 1000.0f },
    TypedValue { "output", "+6 dB", 6.0f },
    TypedValue { "output", "-.5", -0.5f },
    TypedValue { "target", "Side Only", 1.0f },
    TypedValue { "target", "side only", 1.0f },
    TypedValue { "target", "Stereo", 0.0f },
    TypedValue { "tail", "on", 1.0f },
    TypedValue { "tail", "OFF", 0.0f },
    TypedValue { "tail", "yes", 1.0f },
    TypedValue { "bypass", "1", 1.0f },
    TypedValue { "listen", "true", 1.0f },
    TypedValue { "lpf", "6000 Hz", 6000.0f },
    TypedValue { "lpf", "Off", 20000.0f },        // the word the parameter shows at the top
    TypedValue { "lpf", "off", 20000.0f },
    TypedValue { "key", "External", 1.0f }));

// `messagePart` is only a fragment of the message, so the wording around it can change without
// touching the rows.
struct RefusedValue
{
    const char* id;
    const char* text;
    const char* messagePart;

    friend void PrintTo (const RefusedValue& c, std::ostream* os) { *os << c.id << " \"" << c.text << "\""; }
};

// A separate fixture from the one above because a suite has a single parameter type, and these
// rows expect a message instead of a number.
class RefusedParameterValue : public ::testing::TestWithParam<RefusedValue> {};

// Text that the plug-in's parsing would quietly turn into 0 or a default must
// not reach a batch render as a surprise setting.
TEST_P (RefusedParameterValue, IsReportedAndLeavesTheParameterAlone)
{
    const auto& c = GetParam();
    KorvaneAudioProcessor processor;
    // Read from the processor rather than written as a number, so a changed default does not break
    // the test.
    const auto before = plainValue (processor, c.id);

    const auto result = applyParameterSettings (processor.valueTreeState, { { c.id, c.text } });

    ASSERT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (c.messagePart)) << result.getErrorMessage();
    // The message must name the option as it is typed, since a command line may set several
    // parameters at once.
    EXPECT_TRUE (result.getErrorMessage().contains (juce::String ("--") + c.id)) << result.getErrorMessage();
    // Exact equality is right here: a parameter that was not touched reads back as the very same
    // float.
    EXPECT_EQ (plainValue (processor, c.id), before);
}

// "nan" is listed because common number parsers accept it, "-" because it is a sign without
// digits, and "offish" because a word that merely begins with "off" must not count as Off.
INSTANTIATE_TEST_SUITE_P (Texts, RefusedParameterValue, ::testing::Values (
    RefusedValue { "open", "abc", "needs a number" },
    RefusedValue { "open", "", "needs a number" },
    RefusedValue { "threshold", "dB", "needs a number" },
    RefusedValue { "threshold", "nan", "needs a number" },
    RefusedValue { "threshold", "-", "needs a number" },
    RefusedValue { "lpf", "offish", "needs a number" },
    RefusedValue { "hpf", "Off", "needs a number" },   // only the low-pass has an "Off"
    RefusedValue { "target", "Mid", "must be one of Stereo, Side Only" },
    RefusedValue { "tail", "maybe", "must be on or off" }));

TEST (RenderCommandLine, ReadsFilesToolOptionsAndParametersInEitherForm)
{
    // Both spellings are mixed on purpose. "-30" follows its option as a separate word and must be
    // read as a value although it starts with a dash.
    const auto parsed = parse ({ "in.wav", "sub/out.flac", "--threshold", "-30", "--plot=p.png", "--float",
                                 "--block", "256", "--target", "Side Only", "--open=120 ms" });

    ASSERT_TRUE (parsed.ok()) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_EQ (o.input.getFullPathName(), "/work/dir/in.wav");
    EXPECT_EQ (o.output.getFullPathName(), "/work/dir/sub/out.flac");
    EXPECT_EQ (o.plot.getFullPathName(), "/work/dir/p.png");
    EXPECT_TRUE (o.floatOutput);
    EXPECT_EQ (o.blockSize, 256);
    // --plot, --float and --block belong to the tool and must not show up among the parameters.
    // The three that remain keep the order of the command line.
    ASSERT_EQ (o.parameters.size(), 3u);
    EXPECT_EQ (o.parameters[0].id, "threshold");
    // The text is kept exactly as typed, unit included; turning it into a number is left to
    // applyParameterSettings.
    EXPECT_EQ (o.parameters[0].text, "-30");
    EXPECT_EQ (o.parameters[1].text, "Side Only");
    EXPECT_EQ (o.parameters[2].id, "open");
    EXPECT_EQ (o.parameters[2].text, "120 ms");
}

// --live alone switches Live on; given a value it is the parameter like any.
TEST (RenderCommandLine, LiveAloneMeansOn)
{
    // The word after --live decides. A file name or another option is left for its own purpose and
    // Live gets "on"; "off" is taken as the value. At the end of the line there is no word to look
    // at.
    const struct { juce::StringArray args; const char* text; } cases[] = {
        { { "--live", "in.wav", "out.wav" }, "on" },
        { { "in.wav", "out.wav", "--live" }, "on" },
        { { "--live", "--float", "in.wav", "out.wav" }, "on" },
        { { "--live", "off", "in.wav", "out.wav" }, "off" },
        { { "in.wav", "out.wav", "--live=on" }, "on" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parse (c.args);
        ASSERT_TRUE (parsed.ok()) << parsed.error;
        // Had --live swallowed in.wav as its value, out.wav would have moved up to become the
        // input.
        EXPECT_EQ (parsed.options.input.getFileName(), "in.wav") << c.args.joinIntoString (" ");
        EXPECT_EQ (parsed.options.output.getFileName(), "out.wav") << c.args.joinIntoString (" ");
        ASSERT_EQ (parsed.options.parameters.size(), 1u);
        EXPECT_EQ (parsed.options.parameters[0].id, "live");
        EXPECT_EQ (parsed.options.parameters[0].text, c.text) << c.args.joinIntoString (" ");
    }
}

// --trigger with a file name is the map; with "Audio" it is the parameter at
// its default; --midi is a parameter; --note is the tool's own.
TEST (RenderCommandLine, TriggerTakesAMapOrTheParametersDefault)
{
    // One line covers three routes: the map's upper-case extension is still recognised, --midi
    // goes to the parameters, and the note name becomes a number. C1 is 36, so F#1, six semitones
    // higher, is 42.
    const auto parsed = parse ({ "in.wav", "out.wav", "--trigger=maps/hits.CSV", "--note", "F#1", "--midi", "on" });
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    EXPECT_EQ (parsed.options.trigger.getFullPathName(), "/work/dir/maps/hits.CSV");
    EXPECT_EQ (parsed.options.hitMap.note, 42);
    // Only --midi is left as a parameter: a map given to --trigger must not also be handed on as
    // that parameter's text.
    ASSERT_EQ (parsed.options.parameters.size(), 1u);
    EXPECT_EQ (parsed.options.parameters[0].id, "midi");

    const auto midi = parse ({ "in.wav", "out.wav", "--trigger", "take 2.mid" });
    ASSERT_TRUE (midi.ok()) << midi.error;
    EXPECT_EQ (midi.options.trigger.getFileName(), "take 2.mid");

    const auto audio = parse ({ "in.wav", "out.wav", "--trigger", "audio" });
    ASSERT_TRUE (audio.ok()) << audio.error;
    // An empty File means that no map was given. The word went to the parameter instead, and its
    // lower case did not matter.
    EXPECT_EQ (audio.options.trigger, juce::File());
    ASSERT_EQ (audio.options.parameters.size(), 1u);
    EXPECT_EQ (audio.options.parameters[0].id, "trigger");

    // Typed as "Midi" to show that the word is caught in any case and not taken for a file name.
    EXPECT_TRUE (parse ({ "in.wav", "out.wav", "--trigger", "Midi" }).error.contains ("--trigger MIDI needs notes"));
}

TEST (RenderCommandLine, DefaultsAndTheModesWithoutFiles)
{
    const auto plain = parse ({ "a.wav", "b.wav" });
    ASSERT_TRUE (plain.ok());
    EXPECT_EQ (plain.options.blockSize, 512);
    EXPECT_FALSE (plain.options.floatOutput);
    EXPECT_EQ (plain.options.plot, juce::File());

    // --list goes without IN and OUT but still accepts parameter settings; a file beside it is
    // refused, as a row further down shows.
    const auto list = parse ({ "--list", "--open", "120" });
    ASSERT_TRUE (list.ok()) << list.error;
    EXPECT_TRUE (list.options.listParameters);

    EXPECT_TRUE (parse ({ "--help" }).options.showHelp);
    // Help wins over what else is on the line: a single file name would otherwise be refused for
    // the missing OUT.
    EXPECT_TRUE (parse ({ "-h", "anything" }).options.showHelp);
    EXPECT_TRUE (parse ({ "--version" }).options.showVersion);

    // After a bare "--" everything is a file name. Without it "-in.wav" would be refused as an
    // unknown option, like "-x" below.
    const auto dashed = parse ({ "--", "-in.wav", "out.wav" });
    ASSERT_TRUE (dashed.ok()) << dashed.error;
    EXPECT_EQ (dashed.options.input.getFileName(), "-in.wav");
}

// The arguments are kept as a list, just as a shell would hand them over, so a row can also be
// empty or hold words with blanks.
struct BadCommandLine
{
    std::vector<const char*> args;
    const char* messagePart;

    friend void PrintTo (const BadCommandLine& c, std::ostream* os)
    {
        for (auto* a : c.args)
            *os << a << " ";
    }
};

class RefusedCommandLine : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P (RefusedCommandLine, SaysWhatIsWrong)
{
    juce::StringArray args;
    for (auto* a : GetParam().args)
        args.add (a);

    const auto parsed = parse (args);

    ASSERT_FALSE (parsed.ok());
    EXPECT_TRUE (parsed.error.contains (GetParam().messagePart)) << parsed.error;
    // The tool's refusals are expected as a single line on stderr, so the parser's message may not
    // contain a break of its own.
    EXPECT_FALSE (parsed.error.containsChar ('\n'));
}

// "--thresh" shows that shortened names are not completed. --threshold as the last word lacks a
// value, unlike --live, which may stand alone. The --block rows try a value below the range, a
// word and a value above the range.
INSTANTIATE_TEST_SUITE_P (Cases, RefusedCommandLine, ::testing::Values (
    BadCommandLine { {}, "missing IN and OUT" },
    BadCommandLine { { "in.wav" }, "missing OUT" },
    BadCommandLine { { "a.wav", "b.wav", "c.wav" }, "unexpected argument" },
    BadCommandLine { { "--thresh", "-30", "a.wav", "b.wav" }, "unknown option --thresh" },
    BadCommandLine { { "a.wav", "b.wav", "-x" }, "unknown option -x" },
    BadCommandLine { { "a.wav", "b.wav", "--threshold" }, "--threshold needs a value" },
    BadCommandLine { { "a.wav", "b.wav", "--block", "0" }, "--block needs a whole number" },
    BadCommandLine { { "a.wav", "b.wav", "--block", "abc" }, "--block needs a whole number" },
    BadCommandLine { { "a.wav", "b.wav", "--block", "9000" }, "--block needs a whole number" },
    BadCommandLine { { "a.wav", "b.wav", "--plot" }, "--plot needs a file name" },
    BadCommandLine { { "a.wav", "b.wav", "--float=yes" }, "--float takes no value" },
    BadCommandLine { { "--version=2" }, "--version takes no value" },
    BadCommandLine { { "--list", "a.wav" }, "--list takes no files" }));

TEST (RenderParameterList, ShowsRangeDefaultAndCurrentValueOfEveryParameter)
{
    KorvaneAudioProcessor processor;
    // Moves one parameter off its default, so that its row can show that the list reports the
    // current value.
    ASSERT_TRUE (applyParameterSettings (processor.valueTreeState, { { "open", "120 ms" } }).wasOk());

    // The end is trimmed first; a closing line break could otherwise add an empty line and upset
    // the count below.
    const auto lines = juce::StringArray::fromLines (describeParameters (processor).trimEnd());

    // An exact count, to be raised whenever a parameter is added.
    ASSERT_EQ (lines.size(), 20); // heading and nineteen parameters
    // The blank after the id keeps it from matching a longer id that starts the same way. An id
    // that is not listed gives an empty string, so the check that uses it fails. Both returns must
    // be juce::String for the lambda's type to be deduced.
    auto row = [&lines] (const juce::String& id)
    {
        for (const auto& line : lines)
            if (line.startsWith (id + " "))
                return line;
        return juce::String();
    };

    EXPECT_TRUE (row ("threshold").contains ("-60.0 dB to 0.0 dB, step 0.1")) << row ("threshold");
    EXPECT_TRUE (row ("threshold").contains ("-24.0 dB")) << row ("threshold");
    EXPECT_TRUE (row ("open").contains ("2 ms to 500 ms")) << row ("open");
    // The current value is the last column, so checking the end of the row tells it from the range
    // and the default.
    EXPECT_TRUE (row ("open").trimEnd().endsWith ("120 ms")) << row ("open");
    EXPECT_TRUE (row ("target").contains ("Stereo or Side Only")) << row ("target");
    EXPECT_TRUE (row ("note").contains ("38 (D1)")) << row ("note");
    EXPECT_TRUE (row ("trigger").contains ("Audio or MIDI")) << row ("trigger");
    EXPECT_TRUE (row ("live").contains ("Off or On")) << row ("live");
    EXPECT_TRUE (row ("tail").contains ("Off or On")) << row ("tail");
    EXPECT_TRUE (row ("key").contains ("Internal or External")) << row ("key");
    // The low-pass was not touched, so it stands at the top of its range, 20000 Hz, and the list
    // must show the word instead of the number.
    EXPECT_TRUE (row ("lpf").trimEnd().endsWith ("Off")) << row ("lpf");
}
