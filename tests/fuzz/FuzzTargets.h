#pragma once

// libFuzzer glue: JUCE's message manager and GUI singletons must exist for
// the processor's parameters, so they are set up once before the first input.
// A failed check aborts, which libFuzzer records as a finding. JUCE is never
// shut down: libFuzzer leaves through exit(), and a static initialiser would be
// destroyed after JUCE's own shutdown list, freeing it twice.

#include "FuzzChecks.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define KORVANE_FUZZ_TARGET(check)                                                   \
    extern "C" int LLVMFuzzerInitialize (int*, char***)                              \
    {                                                                                \
        juce::initialiseJuce_GUI();                                                  \
        return 0;                                                                    \
    }                                                                                \
    extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)         \
    {                                                                                \
        if (const auto failure = check (data, size); ! failure.empty())              \
        {                                                                            \
            std::fprintf (stderr, "check failed: %s\n", failure.c_str());           \
            std::abort();                                                            \
        }                                                                            \
        return 0;                                                                    \
    }
