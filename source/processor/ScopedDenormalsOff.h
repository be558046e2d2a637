#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvane
{
   #if defined (__SSE2__) || defined (_M_X64)
    /** Denormals flushed to zero (FTZ and DAZ) for a scope. Most hosts already
        run their audio threads so, and writing the control register is a slow,
        serialising instruction: it is written, and restored, only where the
        host left a flag off. Where it is not written, exception flags raised in
        the scope stay raised, as they would in any code the host runs.
    */
    class ScopedDenormalsOff
    {
    public:
        ScopedDenormalsOff() noexcept;
        ~ScopedDenormalsOff();

        ScopedDenormalsOff (const ScopedDenormalsOff&) = delete;
        ScopedDenormalsOff& operator= (const ScopedDenormalsOff&) = delete;

    private:
        static constexpr unsigned int flushToZeroAndDenormalsAreZero = 0x8040;

        const unsigned int saved;
        const bool mustSet;
    };
   #else
    using ScopedDenormalsOff = juce::ScopedNoDenormals;
   #endif
}
