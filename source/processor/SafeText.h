#pragma once

#include <juce_core/juce_core.h>

namespace korvane
{
/** Strict UTF-8 (RFC 3629): every continuation byte checked, no overlong
    forms, no surrogates, nothing above U+10FFFF. JUCE's own check is laxer,
    and its reader skips past the end of a string built from broken UTF-8.
*/
bool isWellFormedUtf8 (const char* bytes, int length);
} // namespace korvane
