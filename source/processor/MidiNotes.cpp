/*
 * Converts hit levels to MIDI velocities, and notes to text and back. parseNote accepts what
 * noteName and noteText produce, so a displayed note can be typed in again. The two text functions
 * clamp a note outside 0 to 127, while parseNote refuses it and leaves the caller's note
 * untouched. Nothing here keeps state.
 */
#include "MidiNotes.h"

#include <cmath>

namespace korvane::midi
{
int velocityFor (float peak, double rangeDb) noexcept
{
    // Negated comparisons also catch NaN, so neither the logarithm nor the division below sees
    // one.
    if (! (peak > 0.0f) || ! (rangeDb > 0.0))
        return 1;

    const auto db = 20.0 * std::log10 ((double) peak);
    // With the default 40 dB, a peak of 0.1 is -20 dB: 1 + 126 * 20 / 40 = 64.
    const auto velocity = 1.0 + 126.0 * (db + rangeDb) / rangeDb;
    // The inner limit keeps an infinite peak within what lround can convert; it ends as 127.
    return juce::jlimit (1, 127, (int) std::lround (juce::jlimit (-1.0e6, 1.0e6, velocity)));
}

juce::String noteName (int note)
{
    return juce::MidiMessage::getMidiNoteName (juce::jlimit (0, 127, note), true, true, 3);
}

juce::String noteText (int note)
{
    return juce::String (juce::jlimit (0, 127, note)) + " (" + noteName (note) + ")";
}

juce::Result parseNote (const juce::String& text, int& note)
{
    const auto t = text.trim();
    const auto fail = [&text]
    {
        return juce::Result::fail ("a note is a number 0 to 127, a name such as D1 (middle C is C3) "
                                   "or a General MIDI drum such as \"Acoustic Snare\", not \"" + text + "\"");
    };

    if (t.isEmpty())
        return fail();

    // A number, alone or followed by what the note shows ("38 (D1)").
    if (const auto digits = t.initialSectionContainingOnly ("0123456789"); digits.isNotEmpty())
    {
        const auto after = t.substring (digits.length()).trim();
        if (after.isEmpty() || after.startsWithChar ('('))
        {
            // The length test comes first, so a number too long for an int is never converted.
            if (digits.length() > 3 || digits.getIntValue() > 127)
                return juce::Result::fail ("a note must be 0 to 127, not " + digits);
            note = digits.getIntValue();
            return juce::Result::ok();
        }
    }

    if (t.startsWithChar ('-') && t.length() > 1 && t.substring (1).containsOnly ("0123456789"))
        return juce::Result::fail ("a note must be 0 to 127, not " + t);

    for (int n = 0; n < 128; ++n)
    {
        // Drum names go before letters: "Acoustic Snare" would otherwise be taken for an A with a
        // bad octave.
        if (const auto* drum = juce::MidiMessage::getRhythmInstrumentName (n); drum != nullptr && t.equalsIgnoreCase (drum))
        {
            note = n;
            return juce::Result::ok();
        }
    }

    // Letter, optional sharp or flat, octave (which may be negative).
    const auto letter = juce::CharacterFunctions::toUpperCase (t[0]);
    // The index is the semitone above C, with spaces for the black keys: D is 2, A is 9.
    const auto letterIndex = juce::String ("C D EF G A B").indexOfChar (letter);
    if (letterIndex < 0 || letter == ' ')
        return fail();

    auto rest = t.substring (1);
    auto semitone = letterIndex;
    if (rest.startsWithChar ('#'))
    {
        ++semitone;
        rest = rest.substring (1);
    }
    else if (rest.startsWithChar ('b'))
    {
        --semitone;
        rest = rest.substring (1);
    }

    const auto octaveDigits = rest.startsWithChar ('-') ? rest.substring (1) : rest;
    if (octaveDigits.isEmpty() || ! octaveDigits.containsOnly ("0123456789") || octaveDigits.length() > 2)
        return fail();

    // Octaves start at -2, so D1 is (1 + 2) * 12 + 2 = 38. Cb-2 comes to -1 and is refused below.
    const auto number = (rest.getIntValue() + 2) * 12 + semitone;
    if (number < 0 || number > 127)
        return juce::Result::fail (t + " is note " + juce::String (number) + "; a note must be 0 to 127");

    note = number;
    return juce::Result::ok();
}
} // namespace korvane::midi
