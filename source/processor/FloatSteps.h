#pragma once

#include <cstdint>
#include <cstring>

#include "Simd.h"

namespace korvane
{
    /** out[k] = the (k+1)-th of x - step - step - ..., each difference rounded
        as one float subtraction rounds it (to nearest), for k < n: the very
        values of the loop `out[k] = x = x - step`, without its wait on the
        last difference.

        Within a binade the floats are evenly spaced and their bit patterns
        count the spaces. A difference that stays in x's binade is x less the
        step rounded to that spacing (x is on the grid, so where the exact
        difference falls between two grid points depends on the step alone),
        and so a run of them lowers the bit pattern by the same whole number.
        The run stops one spacing above the binade's lowest value, where the
        next exact difference could land in the finer binade below. Every
        other difference (crossing a binade, a step that falls exactly half
        way between spacings, which rounds to even, small or odd values) is
        one float subtraction. */
    inline void descend (float x, float step, float* out, int n) noexcept
    {
        // Runs need a normal spacing and a step that is positive and finite.
        constexpr float lowestRun = 1.0e-30f;
        const bool stepRuns = step > 0.0f && step < 3.0e38f;

        for (int k = 0; k < n;)
        {
            if (! (stepRuns && x >= lowestRun && x < 3.0e38f && step < x))
            {
                out[k++] = x = x - step;
                continue;
            }

            uint32_t bits;
            std::memcpy (&bits, &x, sizeof bits);
            const auto bottom = bits & 0xff800000u; // the binade's lowest value, its bit pattern
            if (bits == bottom)
            {
                out[k++] = x = x - step; // a difference below it lands on the finer grid
                continue;
            }
            const auto exponent = static_cast<int> (bottom >> 23);

            // The step in spacings of this binade: a power-of-two scaling, exact.
            uint32_t scaleBits = static_cast<uint32_t> (127 + 150 - exponent) << 23; // 2^(150 - exponent)
            float scale;
            std::memcpy (&scale, &scaleBits, sizeof scale);
            const auto spacings = step * scale;
            const auto whole = static_cast<float> (static_cast<int64_t> (spacings));
            const auto fraction = spacings - whole;
            const bool up = fraction > 0.5f;
            if (! (up || fraction < 0.5f) || spacings >= 16777216.0f) // a tie goes to even: x decides
            {
                out[k++] = x = x - step;
                continue;
            }
            const auto drop = static_cast<uint32_t> (whole) + (up ? 1u : 0u);

            // Differences from x's bit pattern down to one spacing above the bottom.
            const auto room = bits - bottom - 1u;
            int run = n - k;
            if (drop > 0 && room / drop < static_cast<uint32_t> (run))
                run = static_cast<int> (room / drop);
            if (run == 0)
            {
                out[k++] = x = x - step;
                continue;
            }

            auto* o = out + k;
            int j = 0;
           #if KORVANE_SSE2
            const auto d = static_cast<int> (drop);
            auto next = _mm_sub_epi32 (_mm_set1_epi32 (static_cast<int> (bits)), _mm_setr_epi32 (d, 2 * d, 3 * d, 4 * d));
            const auto four = _mm_set1_epi32 (4 * d);
            for (; j + 4 <= run; j += 4)
            {
                _mm_storeu_ps (o + j, _mm_castsi128_ps (next));
                next = _mm_sub_epi32 (next, four);
            }
           #endif
            for (; j < run; ++j)
            {
                const auto b = bits - static_cast<uint32_t> (j + 1) * drop;
                std::memcpy (o + j, &b, sizeof b);
            }

            k += run;
            x = o[run - 1];
        }
    }
}
