#pragma once

#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace korvane
{
/** The engine's last stretch of input, both channels, addressed by the
    engine's sample stamps, and read as the look-ahead delay line takes it
    (non-finite samples as zeros). What places a hit reads it: the samples
    around an onset, up to the present, before they leave the delay line. */
class RecentInput
{
public:
    /** Sizes the ring to hold at least `samples`; allocates. */
    void prepare (int samples)
    {
        size_t size = 1;
        while (size < static_cast<size_t> (std::max (1, samples)))
            size <<= 1;
        left.assign (size, 0.0f);
        right.assign (size, 0.0f);
        mask = static_cast<int64_t> (size) - 1;
        end = 0;
    }

    /** The samples at stamps [firstStamp, firstStamp + n); `r` null for one
        channel. Stamps skipped since the last write read as silence. */
    void write (const float* l, const float* r, int n, int64_t firstStamp) noexcept
    {
        if (left.empty() || n <= 0)
            return;
        if (firstStamp != end)
            fillSilence (firstStamp);

        // A plain copy per block; the rare non-finite sample is cleaned when
        // a hit reads it. Most blocks fit before the ring's end.
        const auto* otherChannel = r != nullptr ? r : l;
        const auto capacity = mask + 1;
        if (const auto slot = firstStamp & mask; slot + n <= capacity)
        {
            std::copy (l, l + n, left.data() + slot);
            std::copy (otherChannel, otherChannel + n, right.data() + slot);
            end = firstStamp + n;
            return;
        }

        // Only the newest ring's worth of a long write can stay; the rest goes
        // in one or two runs.
        const auto skip = n > capacity ? static_cast<int> (n - capacity) : 0;
        for (int i = skip; i < n;)
        {
            const auto slot = static_cast<size_t> ((firstStamp + i) & mask);
            const auto run = static_cast<int> (std::min<int64_t> (n - i, capacity - static_cast<int64_t> (slot)));
            std::copy (l + i, l + i + run, left.data() + slot);
            std::copy (otherChannel + i, otherChannel + i + run, right.data() + slot);
            i += run;
        }
        end = firstStamp + n;
    }

    /** Silence up to (not including) `stamp`. */
    void fillSilence (int64_t stamp) noexcept
    {
        if (left.empty())
            return;
        if (stamp < end || stamp - end > mask)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
        }
        else
        {
            for (auto s = end; s < stamp; ++s)
                left[static_cast<size_t> (s & mask)] = right[static_cast<size_t> (s & mask)] = 0.0f;
        }
        end = stamp;
    }

    /** Both channels' samples at stamps [from, from + n), silence where the
        ring holds none. */
    void read (int64_t from, int n, float* l, float* r) const noexcept
    {
        const auto oldest = std::max<int64_t> (0, end - (mask + 1));
        for (int i = 0; i < n;)
        {
            const auto stamp = from + i;
            if (stamp < oldest || stamp >= end)
            {
                l[i] = r[i] = 0.0f;
                ++i;
                continue;
            }
            const auto slot = static_cast<size_t> (stamp & mask);
            const auto run = static_cast<int> (std::min<int64_t> ({ n - i, end - stamp, mask + 1 - static_cast<int64_t> (slot) }));
            copyFinite (left.data() + slot, l + i, run);
            copyFinite (right.data() + slot, r + i, run);
            i += run;
        }
    }

    /** The larger channel's sample peak over [from, from + length). */
    float peak (int64_t from, int length) const noexcept
    {
        const auto oldest = std::max<int64_t> (0, end - (mask + 1));
        const auto first = std::max (from, oldest), last = std::min (from + length, end);
        auto p = 0.0f;
        for (auto stamp = first; stamp < last;)
        {
            const auto slot = static_cast<size_t> (stamp & mask);
            const auto run = static_cast<int> (std::min<int64_t> (last - stamp, mask + 1 - static_cast<int64_t> (slot)));
            p = peakOfRun (p, left.data() + slot, right.data() + slot, run);
            stamp += run;
        }
        return p;
    }

    /** `p` or the larger finite magnitude of l[0..n) and r[0..n), whichever is
        higher, one sample after another: what peakOfRun gives. */
    static float plainPeakOfRun (float p, const float* l, const float* r, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            p = std::max ({ p, finiteMagnitude (l[i]), finiteMagnitude (r[i]) });
        return p;
    }

    /** plainPeakOfRun's result, four samples at a time: each hit's velocity
        window is read on the audio thread. */
    static float peakOfRun (float p, const float* l, const float* r, int n) noexcept
    {
        int i = 0;
       #if KORVANE_SSE2
        if (n < 4)
            return plainPeakOfRun (p, l, r, n);
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
        auto lanes = _mm_set1_ps (p);
        for (; i + 4 <= n; i += 4)
        {
            // Non-finite magnitudes fail the comparison and count as silence.
            auto a = _mm_and_ps (_mm_loadu_ps (l + i), magnitude);
            auto b = _mm_and_ps (_mm_loadu_ps (r + i), magnitude);
            a = _mm_and_ps (a, _mm_cmple_ps (a, largest));
            b = _mm_and_ps (b, _mm_cmple_ps (b, largest));
            // A lane keeps its value unless the sample is strictly larger, as
            // the plain loop does: with denormals read as zero the two then
            // still agree on which of the tied values stays.
            lanes = _mm_max_ps (a, lanes);
            lanes = _mm_max_ps (b, lanes);
        }
        alignas (16) float folded[4];
        _mm_store_ps (folded, lanes);
        for (auto lane : folded)
            p = std::max (p, lane);
       #endif
        return plainPeakOfRun (p, l + i, r + i, n - i);
    }

private:
    // The delay line's rule: a non-finite sample is silence (NaN fails the comparison).
    static float finiteMagnitude (float x) noexcept
    {
        return std::abs (x) <= std::numeric_limits<float>::max() ? std::abs (x) : 0.0f;
    }
    static void copyFinite (const float* from, float* to, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            to[i] = std::abs (from[i]) <= std::numeric_limits<float>::max() ? from[i] : 0.0f;
    }

    std::vector<float> left, right;
    int64_t mask = 0, end = 0;
};
} // namespace korvane
