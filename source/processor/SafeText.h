#pragma once

#include <juce_core/juce_core.h>

namespace korvane
{
/** Strict UTF-8 (RFC 3629): every continuation byte checked, no overlong
    forms, no surrogates, nothing above U+10FFFF. JUCE's own check is laxer,
    and its reader skips past the end of a string built from broken UTF-8.
*/
bool isWellFormedUtf8 (const char* bytes, int length);

/** JUCE's number reader accumulates an exponent in an int, which overflows on
    a long one. Every exponent in `text` longer than four significant digits
    is shortened to 9999 with its sign kept: for a float that still reads as 0
    or infinity, as the long one would. Other text is returned unchanged.
*/
juce::String withBoundedExponents (const juce::String& text);
} // namespace korvane
