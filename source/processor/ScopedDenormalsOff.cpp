#include "ScopedDenormalsOff.h"

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>

namespace korvane
{
    // Out of line, as JUCE's own guard is: inlined into the block's function,
    // the same register writes measured slower through the LV2 wrapper.
    ScopedDenormalsOff::ScopedDenormalsOff() noexcept
        : saved (_mm_getcsr()),
          mustSet ((saved & flushToZeroAndDenormalsAreZero) != flushToZeroAndDenormalsAreZero)
    {
        if (mustSet)
            _mm_setcsr (saved | flushToZeroAndDenormalsAreZero);
    }

    ScopedDenormalsOff::~ScopedDenormalsOff()
    {
        if (mustSet)
            _mm_setcsr (saved);
    }
}
#endif
