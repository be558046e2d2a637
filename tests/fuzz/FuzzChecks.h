#pragma once

// What must hold after any bytes reach the processor from outside: a state
// block handed back by a host, or text typed into a knob's entry field; and
// that the engine's fast paths give the plain path's bits for any audio and
// automation. The libFuzzer targets and the regression replay share these
// checks, so a finding saved as a file fails the ordinary test suite until
// it is mended.

#include <cstddef>
#include <string>

namespace korvane::fuzz
{
/** Loads the block into a fresh, prepared processor and checks it: every
    parameter finite and inside its range, "listen" and "keylisten" off, audio still finite,
    and a save of the result loads into another instance with the same values
    and saves to the same bytes. Returns what failed, or an empty string. */
std::string checkStateBlock (const void* data, size_t size);

/** Offers the text to every parameter as a typed value, the way a knob's
    field and a host's text entry do, and checks that the value it gives is
    finite and inside the range, and that the value's own display text reads
    back to the same value. Text that is not valid UTF-8 cannot come from a
    text field and is not checked. Returns what failed, or an empty string. */
std::string checkTypedText (const void* data, size_t size);
/** Decodes the bytes into a rate, a layout (mono or stereo, with or without
    a key) and a run of blocks of random sizes, each with its audio (silence,
    noise, hits, tones, wild and non-finite samples) and parameter changes
    before it. Runs one processor on the plain path and one with every fast
    path, and compares their output, display points and hit events after
    every block. Returns where they first differ, or an empty string. */
std::string checkFastPathsAgree (const void* data, size_t size);
} // namespace korvane::fuzz
