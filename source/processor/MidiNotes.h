#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Notes as the plug-in and its tools name and weigh them: the trigger note's
// text, what a user may type for it, and a hit's velocity from its peak.
namespace korvane::midi
{
/** Velocity 1 to 127 from a hit's peak: 0 dBFS is 127, rangeDb below it is
    1, linear in dB between, so the notes of one session compare. */
int velocityFor (float peak, double rangeDb = 40.0) noexcept;

/** The note's name with its octave, middle C (60) being C3: 38 is "D1". */
juce::String noteName (int note);

/** What the trigger note shows: "38 (D1)". */
juce::String noteText (int note);

/** A note number 0 to 127 (leading digits: "38 (D1)" reads as 38), a name
    with its octave ("D1", "F#1", "Eb-1") or a General MIDI drum name
    ("Acoustic Snare"). Fails with a readable reason. */
juce::Result parseNote (const juce::String& text, int& note);
} // namespace korvane::midi
