// The engine runs with denormals flushed whatever the host set on its thread,
// sounds the same either way, and hands the thread back as the host set it.

#include "EngineTestSupport.h"
#include "processor/ScopedDenormalsOff.h"

#include <gtest/gtest.h>

#include <limits>

using namespace engine_test;

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>

namespace
{
    constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;
    constexpr auto both = flushToZero | denormalsAreZero;

    struct HostMode { const char* name; unsigned int flags; };
    const HostMode hostModes[] = {
        { "neither flag", 0 },
        { "flush to zero only", flushToZero },
        { "denormals are zero only", denormalsAreZero },
        { "both flags", both },
    };

    unsigned int denormalFlags() { return _mm_getcsr() & both; }

    // The thread's flags as a host sets them; the test's own come back after.
    class HostThread
    {
    public:
        explicit HostThread (unsigned int flags) { _mm_setcsr ((original & ~both) | flags); }
        ~HostThread() { _mm_setcsr (original); }

    private:
        const unsigned int original = _mm_getcsr();
    };
}

TEST (DenormalMode, BothFlagsAreSetInsideTheScopeAndTheHostsComeBackAfter)
{
    for (const auto& mode : hostModes)
    {
        SCOPED_TRACE (mode.name);
        const HostThread host (mode.flags);
        {
            const korvane::ScopedDenormalsOff guard;
            EXPECT_EQ (denormalFlags(), both);
        }
        EXPECT_EQ (denormalFlags(), mode.flags);
    }
}

TEST (DenormalMode, TheEngineSoundsTheSameOnAnyHostThreadAndLeavesItsFlagsAsFound)
{
    const double rate = 48000.0;
    auto input = silence (2, 24000);
    addSnare (input, 2000, 0.8f, rate, 7);
    addSnare (input, 14000, 0.5f, rate, 8);
    // Denormal input, which reads as zero only where the engine set the flags.
    for (auto& channel : input)
        for (size_t n = 9000; n < 13000; ++n)
            channel[n] = std::numeric_limits<float>::denorm_min() * (float) (1 + n % 97);

    const Params tailSideOnly { { "tail", 1.0f }, { "target", 1.0f } };
    Signal expected;
    {
        const HostThread host (both);
        auto proc = makePrepared (rate, tailSideOnly);
        expected = render (*proc, input, 32);
    }

    for (const auto& mode : hostModes)
    {
        SCOPED_TRACE (mode.name);
        const HostThread host (mode.flags);
        auto proc = makePrepared (rate, tailSideOnly);
        int blocksLeavingOtherFlags = 0;
        const auto output = render (*proc, input, 32, [&] (int)
        {
            blocksLeavingOtherFlags += denormalFlags() != mode.flags ? 1 : 0;
        });
        EXPECT_EQ (blocksLeavingOtherFlags, 0);
        expectSameBits (output, expected);
    }
}
#endif
