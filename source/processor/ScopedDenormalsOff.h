#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>
#endif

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
        ScopedDenormalsOff() noexcept
        {
            if (mustSet)
                _mm_setcsr (saved | flushToZeroAndDenormalsAreZero);
        }

        ~ScopedDenormalsOff()
        {
            if (mustSet)
                _mm_setcsr (saved);
        }

        ScopedDenormalsOff (const ScopedDenormalsOff&) = delete;
        ScopedDenormalsOff& operator= (const ScopedDenormalsOff&) = delete;

        static constexpr unsigned int flushToZeroAndDenormalsAreZero = 0x8040;

    private:
        const unsigned int saved = _mm_getcsr();
        const bool mustSet = (saved & flushToZeroAndDenormalsAreZero) != flushToZeroAndDenormalsAreZero;
    };
   #else
    using ScopedDenormalsOff = juce::ScopedNoDenormals;
   #endif
}
