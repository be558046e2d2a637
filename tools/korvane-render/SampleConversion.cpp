/*
 * Converts float samples to the full-range 32-bit integers that renderFile stages for an
 * integer-format writer, four at a time with SSE2 and singly for the rest, both ways giving the
 * same values.
 */
#include "SampleConversion.h"

#include <climits>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace korvane::render
{

void toWriterIntegers (const float* source, int* destination, int numSamples) noexcept
{
    // Scaling is done in double because a float cannot hold INT_MAX exactly. 0.5 gives
    // 1073741823.5, which rounds to the even 1073741824.
    constexpr double fullScale = INT_MAX;
    int i = 0;

   #if defined (__SSE2__)
    // cvtpd_epi32 rounds to nearest even, as adding 1.5 * 2^52 does in JUCE's roundToInt.
    const auto scale = _mm_set1_pd (fullScale);
    const auto one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    const auto highest = _mm_set1_epi32 (INT_MAX), lowest = _mm_set1_epi32 (INT_MIN);
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (source + i);
        const auto low = _mm_cvtpd_epi32 (_mm_mul_pd (_mm_cvtps_pd (x), scale));
        const auto high = _mm_cvtpd_epi32 (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (x, x)), scale));
        const auto rounded = _mm_unpacklo_epi64 (low, high);

        // The three masks exclude each other, so the OR below picks one value per lane. NaN fails
        // all three and becomes 0.
        const auto atTop = _mm_castps_si128 (_mm_cmpge_ps (x, one));
        const auto atBottom = _mm_castps_si128 (_mm_cmple_ps (x, minusOne));
        const auto inRange = _mm_castps_si128 (_mm_and_ps (_mm_cmpgt_ps (x, minusOne), _mm_cmplt_ps (x, one))); // not NaN
        const auto result = _mm_or_si128 (_mm_and_si128 (rounded, inRange),
                                          _mm_or_si128 (_mm_and_si128 (highest, atTop), _mm_and_si128 (lowest, atBottom)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), result);
    }
   #endif

    for (; i < numSamples; ++i)
    {
        const double x = source[i];
        // The limits are handled before scaling: -1.0 maps to INT_MIN, one step beyond -INT_MAX,
        // and infinities clamp too.
        if (x <= -1.0)
            destination[i] = INT_MIN;
        else if (x >= 1.0)
            destination[i] = INT_MAX;
        else if (std::isnan (x))
            destination[i] = 0;
        else
            destination[i] = (int) std::nearbyint (fullScale * x);
    }
}

} // namespace korvane::render
