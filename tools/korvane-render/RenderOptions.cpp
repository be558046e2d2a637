// Command line of korvane-render, and setting the processor's parameters from
// typed text exactly as a host's text entry would.

#include "RenderOptions.h"

#include <cmath>

namespace korvane::render
{
namespace
{
// Looks only at the front of the text: an optional sign, then digits with at most one point among
// them. "120 ms", "-1.5 dB" and ".5" pass, while "-", "." and "ms" fail for want of a digit. A
// leading blank fails too, so callers trim first.
bool startsWithNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    bool digits = false;
    while (p.isDigit())
    {
        ++p;
        digits = true;
    }

    if (*p == '.')
    {
        ++p;
        while (p.isDigit())
        {
            ++p;
            digits = true;
        }
    }

    return digits;
}

// A plain decimal number and nothing else: "120", "92.5".
bool readNumber (const juce::String& text, double& value)
{
    const auto t = text.trim();
    // startsWithNumber would let a unit through, so the character set is checked as well: "120 ms"
    // and "1e3" are refused. Text refused here leaves value as the caller set it.
    if (! startsWithNumber (t) || ! t.containsOnly ("+-.0123456789") || t.length() > 12)
        return false;
    value = t.getDoubleValue();
    return std::isfinite (value);
}

// One sign is allowed and then digits only. The empty test matters because containsOnly is true
// for an empty string, which is what "" and "+" leave as the body. Length and range are not
// checked, so callers that need a limit test it themselves.
bool isWholeNumber (const juce::String& text)
{
    const auto body = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
    return body.isNotEmpty() && body.containsOnly ("0123456789");
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// Words the framework's bool parsing knows; anything else it would read as a
// number and quietly turn into "off".
bool isBoolText (const juce::String& text)
{
    static const juce::StringArray words { "on", "off", "yes", "no", "true", "false" };
    return words.contains (text, true) || isWholeNumber (text);
}
} // namespace

// Works in two stages. The loop sorts the arguments into options and positional names in one pass;
// the checks after it then settle which mode was asked for, because options may come in any order
// and what --hits or --plot means depends on --out-dir. The first failure ends the parse with its
// message in error. Parameter values are stored as typed; applyParameterSettings is where their
// text is judged.
ParsedArguments parseArguments (const juce::StringArray& args,
                                const juce::StringArray& parameterIds,
                                const juce::File& workingDirectory)
{
    ParsedArguments parsed;
    auto& options = parsed.options;
    juce::StringArray positional;

    // Returns a copy of everything parsed so far along with the message, so partly filled options
    // can come back with an error; error has to be looked at before the options are used.
    auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A lone "-" counts as a file name. After "--" so does everything else, which lets a file
        // whose name begins with a dash be given: "-- -take.wav".
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (arg == "-h")
        {
            options.showHelp = true;
            continue;
        }

        // Only -h exists in the single-dash form. A negative number does not get here when it
        // follows its option, since takeValue has already consumed it: in "--threshold -30" the
        // loop never sees -30 as an argument of its own.
        if (! arg.startsWith ("--"))
            return fail ("unknown option " + arg);

        // --name value, or --name=value
        auto name = arg.substring (2);
        juce::String inlineValue;
        const bool hasInlineValue = name.containsChar ('=');
        if (hasInlineValue)
        {
            // The split is at the first equals sign, so a value may contain more of them:
            // "--hits=a=b.csv" gives the name hits and the value a=b.csv.
            inlineValue = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
        }

        // Fetches the value for the current option. The inline form leaves i alone; the other form
        // moves i onto the value so the loop does not read it again as an option or a file. It is
        // false only when the option is the last argument. "--open=" succeeds with an empty value,
        // so options that need text test for that themselves.
        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (hasInlineValue)
            {
                value = inlineValue;
                return true;
            }

            if (i + 1 >= args.size())
                return false;

            value = args[++i]; // taken as is: values such as -30 begin with a dash
            return true;
        };

        if (name == "preset")
        {
            if (! takeValue (options.preset) || options.preset.trim().isEmpty())
                return fail ("--preset needs a name (see --list-presets)");
            continue;
        }

        if (name == "help" || name == "version" || name == "list" || name == "float" || name == "learn"
            || name == "list-presets" || name == "kit")
        {
            // Without this, "--float=off" would be taken as --float and switch on what the user
            // meant to switch off.
            if (hasInlineValue)
                return fail ("--" + name + " takes no value");

            if (name == "help")
                options.showHelp = true;
            else if (name == "version")
                options.showVersion = true;
            else if (name == "list")
                options.listParameters = true;
            else if (name == "learn")
                options.learn = true;
            else if (name == "list-presets")
                options.listPresets = true;
            else if (name == "kit")
                options.kit = true;
            else
                options.floatOutput = true;

            continue;
        }

        if (name == "block")
        {
            juce::String value;
            if (! takeValue (value))
                return fail ("--block needs a value");

            const auto trimmed = value.trim();
            // The order of the tests counts: the limit of six digits comes before getIntValue, so
            // the conversion sees at most 999999 and cannot overflow an int. The separate empty
            // test is needed because containsOnly accepts an empty string.
            if (! trimmed.containsOnly ("0123456789") || trimmed.isEmpty() || trimmed.length() > 6
                || trimmed.getIntValue() < 1 || trimmed.getIntValue() > maxBlockSize)
                return fail ("--block needs a whole number from 1 to " + juce::String (maxBlockSize) + ", not "
                             + quoted (value));

            options.blockSize = trimmed.getIntValue();
            continue;
        }

        // The key file's option shares its name with the "key" parameter,
        // which it sets to "External"; "Internal" is the default anyway.
        if (name == "key")
        {
            juce::String value;
            if (! takeValue (value) || value.isEmpty())
                return fail ("--key needs a file name");

            // getChildFile resolves a relative name against workingDirectory and takes an absolute
            // path as it stands; the other file options and the positional names are resolved the
            // same way.
            options.key = workingDirectory.getChildFile (value);
            continue;
        }

        // --trigger FILE names a hit map whose hits open the gate: the tool
        // sets the "trigger" parameter to MIDI and plays the map's notes in.
        // The parameter's own values stay: Audio is the default, and MIDI
        // alone would leave the gate without a note to open on.
        if (name == "trigger")
        {
            juce::String value;
            if (! takeValue (value) || value.trim().isEmpty())
                return fail ("--trigger needs a hit map, FILE.csv or FILE.mid");

            // Audio goes on as an ordinary parameter setting and not as a file, so a map that is
            // really called Audio would have to be given with its extension.
            if (value.trim().equalsIgnoreCase ("Audio"))
            {
                options.parameters.push_back ({ name, value });
                continue;
            }
            if (value.trim().equalsIgnoreCase ("MIDI"))
                return fail ("--trigger MIDI needs notes to open the gate: give them as a hit map, --trigger FILE.csv or FILE.mid");

            const auto map = workingDirectory.getChildFile (value);
            if (map.getFileExtension().toLowerCase() != ".csv" && ! isMidiName (map))
                return fail ("--trigger takes a hit map, a .csv table or a .mid file (or Audio), not " + quoted (value));
            // A default-constructed juce::File means that the option was not given. The checks on
            // key and outDir after the loop use the same convention.
            if (options.trigger != juce::File())
                return fail ("--trigger is given twice; one map opens the gate");

            options.trigger = map;
            continue;
        }

        if (name == "plot")
        {
            juce::String value;
            if (! takeValue (value) || value.isEmpty())
                return fail ("--plot needs a file name");

            options.plot = workingDirectory.getChildFile (value);
            continue;
        }

        if (name == "hits" || name == "out-dir")
        {
            juce::String value;
            if (! takeValue (value) || value.isEmpty())
                return fail ("--" + name + (name == "hits" ? " needs a file name" : " needs a folder"));

            // Each --hits adds another map, whereas a later --out-dir replaces an earlier one. How
            // many maps are allowed, and whether they are files or folders, is left until after
            // the loop because --out-dir may still follow.
            if (name == "hits")
                options.hitMaps.push_back (workingDirectory.getChildFile (value));
            else
                options.outDir = workingDirectory.getChildFile (value);
            continue;
        }

        // These names are tested before parameterIds, so --note lands in hitMap.note and is not
        // stored as a parameter setting even when the processor has a parameter with that ID.
        if (name == "note" || name == "bpm" || name == "velocity-range" || name == "jobs")
        {
            juce::String value;
            if (! takeValue (value))
                return fail ("--" + name + " needs a value");

            if (name == "note")
            {
                // The note leaves the branch before readNumber is reached, because a name such as
                // D1 is valid here and is not a plain number.
                if (const auto note = parseMidiNote (value, options.hitMap.note); note.failed())
                    return fail (note.getErrorMessage());
                continue;
            }

            // Stays 0 when readNumber refuses the text before converting it, and 0 is below each
            // lower limit tested here. A --jobs value of 13 digits is whole by isWholeNumber but
            // too long for readNumber, so it fails the range test with number still 0.
            double number = 0.0;
            const auto isNumber = readNumber (value, number);
            if (name == "bpm" && ! (isNumber && number >= minBpm && number <= maxBpm))
                return fail ("--bpm needs a tempo from " + juce::String (minBpm, 0) + " to " + juce::String (maxBpm, 0)
                             + ", not " + quoted (value));
            if (name == "velocity-range" && ! (isNumber && number >= 1.0 && number <= maxVelocityRangeDb))
                return fail ("--velocity-range needs a number of dB from 1 to " + juce::String (maxVelocityRangeDb, 0)
                             + ", not " + quoted (value));
            // The whole-number test is needed beside the range: "2.5" and "4.0" both lie between 1
            // and the maximum but are refused, while "+4" passes as 4.
            if (name == "jobs" && ! (isWholeNumber (value.trim()) && number >= 1 && number <= maxJobs))
                return fail ("--jobs needs a whole number from 1 to " + juce::String (maxJobs) + ", not " + quoted (value));

            if (name == "bpm")
                options.hitMap.bpm = number;
            else if (name == "velocity-range")
                options.hitMap.velocityRangeDb = number;
            else
                options.jobs = (int) number;
            continue;
        }

        // --live alone is --live on: the switch reads as a mode of the tool.
        if (name == "live" && ! hasInlineValue && parameterIds.contains (name)
            && (i + 1 >= args.size() || ! isBoolText (args[i + 1].trim())))
        {
            // Reached when what follows is not a switch word, or when nothing follows. In "--live
            // in.wav out.wav" the file name is not consumed and stays a positional; "--live off"
            // and "--live=off" go on to the general parameter branch below.
            options.parameters.push_back ({ name, "on" });
            continue;
        }

        // Comes after the tool's own options, so where a parameter shares a name with one of them,
        // the tool's meaning wins. A parameter given twice is stored twice, in order, and the
        // later value wins when the settings are applied one after another.
        if (parameterIds.contains (name))
        {
            juce::String value;
            if (! takeValue (value))
                return fail ("--" + name + " needs a value");

            options.parameters.push_back ({ name, value });
            continue;
        }

        return fail ("unknown option --" + name + " (see --list for the parameters)");
    }

    // Help and version need no files, so they return before any check on names or modes. A bad
    // option still fails first, even beside --help, because the loop returns as soon as it meets
    // one.
    if (options.showHelp || options.showVersion)
        return parsed;

    if (options.listPresets)
        return parsed;

    // Parameter settings may accompany --list, since the table has a column for current values,
    // but a file name has no use there and is refused.
    if (options.listParameters)
    {
        if (! positional.isEmpty())
            return fail ("--list takes no files, but got " + quoted (positional[0]));

        return parsed;
    }

    // An empty quoted argument does not begin with a dash, so the loop files it as a positional.
    // Resolved against the working directory it would not name a file, hence the refusal here,
    // ahead of all the modes that use the names.
    if (positional.contains (""))
        return fail ("file names must not be empty");

    if (options.kit && options.outDir == juce::File())
        return fail ("--kit gates the stems of one recording into a folder: give --out-dir DIR");

    // A kit is a batch with settings per stem. This block only peels those settings off the names,
    // then lets control fall into the --out-dir block, which applies the same folder checks and
    // fills options.inputs. Clearing learn at the end also keeps the --learn refusal there from
    // rejecting a kit.
    if (options.kit)
    {
        if (positional.isEmpty())
            return fail ("missing the stems to gate into " + options.outDir.getFullPathName());
        for (const auto& argument : positional)
        {
            juce::String file;
            RenderOptions::KitStem stem;
            if (const auto read = parseKitStem (argument, parameterIds, file, stem); read.failed())
                return fail (read.getErrorMessage());
            // The argument is replaced by its bare file name in the same place, so positional and
            // kitStems stay parallel: entry 2 of one belongs to entry 2 of the other. Two
            // identical arguments with settings still work, because the first no longer matches
            // once it has been replaced and indexOf then finds the second.
            positional.set (positional.indexOf (argument), file);
            options.kitStems.push_back (stem);
        }
        // Every stem learns its own; --learn says nothing more here.
        options.learn = false;
    }

    if (options.outDir != juce::File())
    {
        if (options.learn)
            return fail ("--learn learns from one file; it does not take --out-dir");
        if (positional.isEmpty())
            return fail ("missing the files to gate into " + options.outDir.getFullPathName());
        if (options.hitMaps.size() > 1)
            return fail ("with --out-dir, --hits takes one folder for all the hit maps");
        // existsAsFile is false for a path that does not exist yet, so a folder still to be made
        // passes this check and the two like it below. For the same reason an option left out
        // needs no test of its own for --plot; --hits needs one because its list may be empty.
        if (options.outDir.existsAsFile())
            return fail ("--out-dir " + options.outDir.getFullPathName() + " is a file, not a folder");
        if (! options.hitMaps.empty() && options.hitMaps[0].existsAsFile())
            return fail ("with --out-dir, --hits takes a folder, but " + options.hitMaps[0].getFullPathName()
                         + " is a file");
        if (options.plot.existsAsFile())
            return fail ("with --out-dir, --plot takes a folder, but " + options.plot.getFullPathName() + " is a file");
        // A key belongs to one track; one key for a whole batch would gate
        // every stem from the same microphone.
        if (options.key != juce::File())
            return fail ("--key keys one file; it cannot go with --out-dir");
        if (options.trigger != juce::File())
            return fail ("--trigger holds the hits of one file; it cannot go with --out-dir");

        // The order of the command line is kept, so for a kit options.inputs lines up with
        // options.kitStems by index.
        for (const auto& name : positional)
            options.inputs.push_back (workingDirectory.getChildFile (name));
        return parsed;
    }

    // Accepted values start at 1, so 0 here stands for --jobs not given.
    if (options.jobs != 0)
        return fail ("--jobs needs --out-dir: it sets how many files of a batch run at a time");

    // The extension can only be judged now: with --out-dir the same option names a folder, and
    // that case has already returned.
    for (const auto& map : options.hitMaps)
        if (map.getFileExtension().toLowerCase() != ".csv" && ! isMidiName (map))
            return fail ("--hits writes a .csv table or a .mid file, not " + quoted (map.getFileName()));

    if (positional.isEmpty())
        return fail (options.hitMaps.empty() ? "missing IN and OUT (see --help)" : "missing IN (see --help)");
    // One name is enough only when a hit map is asked for. A --plot alone does not lift the need
    // for OUT.
    if (positional.size() == 1 && options.hitMaps.empty())
        return fail ("missing OUT after " + quoted (positional[0]) + " (or give --hits to write only a hit map)");
    if (positional.size() > 2)
        return fail ("unexpected argument " + quoted (positional[2]) + " (several files need --out-dir)");

    options.input = workingDirectory.getChildFile (positional[0]);
    // With one name the output stays an empty juce::File, which is how the options say that no
    // audio is to be written.
    if (positional.size() == 2)
        options.output = workingDirectory.getChildFile (positional[1]);
    return parsed;
}

// Splits one kit argument into its file name and its settings. For "Kick:
// in.wav:open=300:role=room" the first colon is passed over, since "kick" has no audio extension;
// the second follows ".wav", so the file is "Kick: in.wav" and the settings are open=300 and
// role=room. The file itself is not looked at.
juce::Result parseKitStem (const juce::String& argument, const juce::StringArray& parameterIds, juce::String& file,
                           RenderOptions::KitStem& stem)
{
    // The settings begin at the first colon that follows an audio file's
    // extension, so a colon elsewhere in a path stays part of it.
    auto end = -1;
    for (auto colon = argument.indexOfChar (':'); colon >= 0; colon = argument.indexOfChar (colon + 1, ':'))
    {
        // Lower case is for the comparison only; the file name below is cut from the argument as
        // typed.
        const auto before = argument.substring (0, colon).toLowerCase();
        if (before.endsWith (".wav") || before.endsWith (".flac") || before.endsWith (".aif") || before.endsWith (".aiff"))
        {
            end = colon;
            break;
        }
    }
    file = end < 0 ? argument : argument.substring (0, end);
    // Reset before the early return, so a stem without settings comes back with defaults and not
    // with what the caller's object held.
    stem = {};
    if (end < 0)
        return juce::Result::ok();

    juce::StringArray settings;
    // Every later colon separates settings, so a value cannot contain one. A doubled or trailing
    // colon yields an empty setting, which the NAME=VALUE test refuses; a single colon with
    // nothing after it yields no setting at all and is accepted.
    settings.addTokens (argument.substring (end + 1), ":", "");
    for (const auto& setting : settings)
    {
        const auto name = setting.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = setting.fromFirstOccurrenceOf ("=", false, false).trim();
        if (! setting.containsChar ('=') || name.isEmpty() || value.isEmpty())
            return juce::Result::fail ("a stem's setting is NAME=VALUE, not " + quoted (setting) + " in " + quoted (argument));
        // The names are tried in turn, and role words must match exactly, so "Room" is refused.
        // The trigger and key parameters are kept out on purpose of the last test: given for a
        // stem, they end in the unknown-setting failure. Parameter values are not checked here,
        // only stored.
        if (name == "preset")
            stem.preset = value;
        else if (name == "role" && (value == "room" || value == "close"))
            stem.room = value == "room";
        else if (name == "role")
            return juce::Result::fail ("a stem's role is room or close, not " + quoted (value) + " in " + quoted (argument));
        else if (parameterIds.contains (name) && name != "trigger" && name != "key")
            stem.parameters.push_back ({ name, value });
        else
            return juce::Result::fail ("unknown stem setting " + quoted (name) + " in " + quoted (argument)
                                       + " (preset, role or a parameter; see --list)");
    }
    return juce::Result::ok();
}

bool isMidiName (const juce::File& file)
{
    // Goes by the name alone, in any case, so "TAKE.MID" counts; the file need not exist.
    const auto ext = file.getFileExtension().toLowerCase();
    return ext == ".mid" || ext == ".midi";
}

namespace
{
// A word that the parameter itself shows for one of its values ("Off" at the
// top of the low-pass range) reads back as that value.
bool isOwnWord (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    // A round trip through the parameter: the text becomes a value, and the value's own text must
    // be the same word, ignoring case. "off" passes where it parses to the value shown as "Off". A
    // word the parameter does not know parses to some value with a different text and fails.
    return text.isNotEmpty() && parameter.getText (parameter.getValueForText (text), 0).equalsIgnoreCase (text);
}
} // namespace

// Applies the settings one by one in the order given, so the last of several for the same ID wins.
// It stops at the first bad one and does not undo those before it: after a failure the state may
// be partly changed.
juce::Result applyParameterSettings (juce::AudioProcessorValueTreeState& state,
                                     const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = state.getParameter (setting.id);
        if (parameter == nullptr)
            return juce::Result::fail ("unknown parameter --" + setting.id);

        // Surrounding blanks come from quoting in scripts; the plug-in's text
        // parsing would read a leading blank as 0.
        auto text = setting.text.trim();
        const auto option = "--" + setting.id;

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            // The match ignores case, and the text is then replaced by the list's own spelling, so
            // getValueForText gets an exact entry: "side only" is passed on as "Side Only".
            // Without the index test an unknown word would reach the parser unnoticed.
            const auto index = choice->choices.indexOf (text, true);
            if (index < 0)
                return juce::Result::fail (option + " must be one of " + choice->choices.joinIntoString (", ")
                                           + ", not " + quoted (setting.text));

            text = choice->choices[index];
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            if (! isBoolText (text))
                return juce::Result::fail (option + " must be on or off, not " + quoted (setting.text));
        }
        else if (! startsWithNumber (text) && ! isOwnWord (*parameter, text))
        {
            return juce::Result::fail (option + " needs a number (for example "
                                       + parameter->getText (parameter->getDefaultValue(), 0) + "), not "
                                       + quoted (setting.text));
        }

        // The parameter's own parser turns the text into a normalised value. startsWithNumber has
        // only seen the front of the text, so the result gets its own finite check before it is
        // handed on.
        const auto normalised = parameter->getValueForText (text);
        if (! std::isfinite (normalised))
            return juce::Result::fail (option + " needs a finite number, not " + quoted (setting.text));

        parameter->setValueNotifyingHost (normalised);
    }

    return juce::Result::ok();
}

// Collects the names that parseArguments and parseKitStem accept as parameters. A parameter
// without an ID cannot be named on the command line and is left out.
juce::StringArray parameterIds (const juce::AudioProcessor& processor)
{
    juce::StringArray ids;

    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->paramID);

    return ids;
}

// Builds all the rows first and lays them out afterwards, because a column's width is known only
// once its longest cell has been seen. The headings are the first row, so they count towards the
// widths as well.
juce::String describeParameters (const juce::AudioProcessor& processor)
{
    struct Row
    {
        juce::String id, name, range, defaultText, value;
    };

    std::vector<Row> rows { { "ID", "NAME", "RANGE", "DEFAULT", "VALUE" } };

    for (auto* parameter : processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr)
            continue;

        Row row;
        row.id = withId->paramID;
        row.name = parameter->getName (64);
        row.defaultText = parameter->getText (parameter->getDefaultValue(), 0);
        // This is the value at the time of the call, so settings applied beforehand show up here
        // while the default column stays the same.
        row.value = parameter->getCurrentValueAsText();

        // Choice and bool parameters are RangedAudioParameters too, so they must be tried before
        // the general cast; otherwise they would be described by end points and a step. A
        // parameter of none of these kinds keeps an empty range.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            row.range = choice->choices.joinIntoString (" or ");
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            row.range = parameter->getText (0.0f, 0) + " or " + parameter->getText (1.0f, 0);
        else if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            row.range = parameter->getText (0.0f, 0) + " to " + parameter->getText (1.0f, 0) + ", step "
                        + juce::String (ranged->getNormalisableRange().interval);

        rows.push_back (row);
    }

    // Four widths for five columns: the last one, the value, is not padded, so lines carry no
    // trailing blanks for it.
    size_t widths[4] {};
    for (const auto& row : rows)
    {
        widths[0] = std::max (widths[0], (size_t) row.id.length());
        widths[1] = std::max (widths[1], (size_t) row.name.length());
        widths[2] = std::max (widths[2], (size_t) row.range.length());
        widths[3] = std::max (widths[3], (size_t) row.defaultText.length());
    }

    juce::String table;
    // Two more than the widest cell leaves a gap between columns: if "sensitivity", 11 characters,
    // is the longest ID, the names start after 13.
    for (const auto& row : rows)
        table << row.id.paddedRight (' ', (int) widths[0] + 2) << row.name.paddedRight (' ', (int) widths[1] + 2)
              << row.range.paddedRight (' ', (int) widths[2] + 2)
              << row.defaultText.paddedRight (' ', (int) widths[3] + 2) << row.value << "\n";

    return table;
}

// The same IDs and current texts as the table's first and last columns, on a single line and in
// the processor's order, for use where a table would be too much.
juce::String describeSettings (const juce::AudioProcessor& processor)
{
    juce::StringArray pairs;

    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            pairs.add (withId->paramID + " " + parameter->getCurrentValueAsText());

    return pairs.joinIntoString (", ");
}

juce::String usageText()
{
    // The limits and defaults in this text are typed by hand, while parseArguments tests
    // maxBlockSize, maxJobs, minBpm, maxBpm and maxVelocityRangeDb. Changing one of those
    // constants, or adding an option, means changing the text here too.
    return "usage: korvane-render IN OUT [--PARAMETER VALUE ...] [--key FILE] [--plot FILE.png] [--hits FILE.csv|FILE.mid ...]\n"
           "                     [--trigger FILE.csv|FILE.mid] [--float] [--block N]\n"
           "       korvane-render IN --hits FILE.csv|FILE.mid [--hits ...] [--PARAMETER VALUE ...]\n"
           "       korvane-render --out-dir DIR [--jobs N] [--hits DIR] [--plot DIR] IN1 IN2 ...\n"
           "       korvane-render --kit --out-dir DIR [--hits DIR] [--plot DIR] STEM1[:SETTINGS] STEM2 ...\n"
           "       korvane-render --list [--PARAMETER VALUE ...]\n"
           "\n"
           "Runs IN (WAV, AIFF or FLAC; mono or stereo) through the KORVANE gate and writes\n"
           "OUT (.wav or .flac) at IN's sample rate and bit depth. OUT lines up sample for\n"
           "sample with IN: the gate's 10 ms look-ahead is compensated as a host would.\n"
           "With --live (or --live on) the gate runs without look-ahead, as for tracking:\n"
           "it opens where the detector takes each hit and OUT has no latency to remove.\n"
           "\n"
           "Parameters, named by their IDs, take the text you would type into the plug-in\n"
           "and are clamped and snapped to their range:\n"
           "  --threshold -30   --open \"120 ms\"   --hpf 150   --sensitivity 50%   --depth 100\n"
           "  --retrigger 70    --release 20      --output \"-1.5 dB\"   --tail on\n"
           "  --target \"Side Only\"   --listen off   --bypass off   --lpf \"6000 Hz\"   --keylisten on\n"
           "  --midi off (MIDI Out: the tool writes no MIDI stream; use --hits FILE.mid)\n"
           "  --trigger and --note are the tool's own options below (--trigger Audio is the\n"
           "  default; --trigger MIDI is refused, as it needs notes: give a map)\n"
           "\n"
           "Options:\n"
           "  --key FILE       drive the detector from FILE (the \"key\" parameter is then\n"
           "                   External): same rate as IN, mono or stereo; a shorter FILE\n"
           "                   is padded with silence, a longer one cut at IN's end\n"
           "  --plot FILE.png  draw the detector display over the whole run: level curve,\n"
           "                   gate openings, hits, threshold line and a time axis\n"
           "  --learn          first listen to the whole of IN (or the key) as LEARN does, print\n"
           "                   the threshold and sensitivity it finds, or how far hits and\n"
           "                   bleed overlap, then gate with them; --threshold or\n"
           "                   --sensitivity given here win over the learned ones\n"
           "  --preset NAME    start from a factory preset (see --list-presets); parameters\n"
           "                   given here change it\n"
           "  --list-presets   print the factory presets and exit\n"
           "  --float          write 32-bit float WAV\n"
           "  --block N        processing block size, 1 to 8192 (default 512)\n"
           "  --hits FILE      write the hit map: where each hit starts, as a .csv table (index,\n"
           "                   onset in seconds and samples, detector level and peak in dBFS,\n"
           "                   velocity) or as a .mid file (format 0, 960 ticks per quarter,\n"
           "                   one note per hit at its onset, 20 ms or until the next hit);\n"
           "                   may be given twice. With --hits, OUT may be left out.\n"
           "  --trigger FILE   open the gate at the hits of a map instead of from the detector\n"
           "                   (sets \"trigger\" to MIDI and plays each hit in as a note on its\n"
           "                   sample of IN). FILE.csv is a table as --hits writes it, perhaps\n"
           "                   edited: a header line, then a row per hit; its onset_sample is\n"
           "                   used, or onset_s (seconds) where onset_sample is empty; if both\n"
           "                   are given they must agree; other columns are not read; rows in\n"
           "                   any order. FILE.mid gives every note-on of --note, any channel\n"
           "                   or track, at the file's own tempo map, to the nearest sample.\n"
           "                   A bad or missing onset, an onset outside IN, or a MIDI file\n"
           "                   without the note is refused. A hit while the gate is still\n"
           "                   open or in its retrigger time opens nothing, as a detected one\n"
           "                   would not. With --hits the map written holds the hits used.\n"
           "  --note N         the MIDI note of --hits FILE.mid and --trigger FILE.mid, and the\n"
           "                   \"note\" parameter: 0 to 127, a name (D1 = 38, middle C is C3) or\n"
           "                   a General MIDI drum (\"Acoustic Snare\"); default 38\n"
           "  --bpm N          the tempo stored in the MIDI file, 32 to 999 (default 120)\n"
           "  --velocity-range DB  a peak of 0 dBFS is velocity 127, DB below it is 1, linear\n"
           "                   in dB between (default 40)\n"
           "  --out-dir DIR    gate every IN into DIR under its own name (AIFF becomes .wav);\n"
           "                   --hits DIR and --plot DIR then take folders (NAME.csv, NAME.mid,\n"
           "                   NAME.png). A file that fails leaves the others alone.\n"
           "  --jobs N         files at a time with --out-dir, 1 to 64 (default: the cores)\n"
           "  --kit            the files are the close mics of one drum recording: each onset\n"
           "                   goes to the stem whose drum made it (heard there first, and\n"
           "                   louder than another drum's bleed would be) and each stem's gate\n"
           "                   opens at its own hits only, as with --trigger. Needs --out-dir.\n"
           "                   STEM.wav:preset=NAME, STEM.wav:open=300 (any parameter) set one\n"
           "                   stem's own, after the command line's; STEM.wav:role=room is\n"
           "                   evidence only, never gated. One stem, or stems that share no\n"
           "                   onset, are gated each from its own detector, as a batch, with\n"
           "                   threshold and sensitivity not given learned per stem, as --learn.\n"
           "  --list           print every parameter with range, default and value, and exit\n"
           "  --version        print the version and exit\n"
           "  -h, --help       print this text and exit\n"
           "\n"
           "Output formats: WAV keeps IN's bit depth (32-bit becomes 32-bit float); FLAC is\n"
           "written at 16 or 24 bits, whichever is nearest to IN's. No dither is added.\n"
           "\n"
           "The summary on standard output gives the duration, the hits (display intervals\n"
           "of 1/60 s in which the detector took a hit), the share of time the gate was open\n"
           "(display intervals in which the gate gain peaked above 0.5) and the sample peaks\n"
           "of IN and OUT in dBFS.\n"
           "\n"
           "Exit status: 0 done; 2 bad arguments or files (nothing is written; in a batch,\n"
           "any file failed); 1 internal error.\n";
}

} // namespace korvane::render
