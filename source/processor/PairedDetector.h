#pragma once

#include "EngineSupport.h"

#if KORVANE_SSE2
// The detector without the low-pass, two sections at a time: the display
// section hears the trigger section's output, so it runs one sample behind it
// in the second lane of the same vector operations, which give each lane the
// very result of the scalar operation. The first sample's trigger step and the
// last sample's display step run alone. It steps on demand, so that its loop
// can share another one's: it waits on its filters' previous samples, and so
// does the shelf, which then fills those waits.
namespace korvane::engine
{
    // One sample into the envelope history and its running minimum: the
    // minimum over the last historyLength samples is that of the whole ring,
    // the slots of this cycle up to here and those the last cycle left after
    // it. No branch but the wrap, once per 30 ms.
    struct HistoryWriter
    {
        float* history;
        float* later;
        float* lowest;
        int size, pos;
        float cycleLowest;

        void write (int i, float envelope) noexcept
        {
            history[pos] = envelope;
            cycleLowest = juce::jmin (cycleLowest, envelope);
            lowest[i] = juce::jmin (cycleLowest, later[pos + 1]);
            if (++pos == size)
            {
                pos = 0;
                cycleLowest = noMinimum;
                scanLaterMinima (history, later, size);
            }
        }
    };
}

template <bool keepDetection, bool withHistory>
struct KorvaneAudioProcessor::PairedDetector
{
    __m128 b0, b1, b2, a1, a2, release, lowPassCoeff, displayLane, magnitude;
    __m128 s0, s1, lowPass, envelopes, sections; // sections: this sample's trigger output, the last one's display output
    const float* input;
    float* envelope;
    float* displayEnvelope;
    float* detection;
    float* lowestEnvelope;
    HistoryWriter history; // with the history kept step by step: a loop that waits on its filters has room for it
    int next, numSamples;

    void step() noexcept { stepCarrying<false> (_mm_setzero_ps(), lowPassCoeff, displayLane); }

    // A step whose display one-pole also runs two one-poles of the same form
    // in its spare lanes: their inputs are spare's lanes 0 and 2, their
    // coefficients and kept lanes come with coefficients and keep. Returns the
    // one-pole's input, (the pair's, spare's lane 0, spare's lane 2).
    template <bool carrying>
    __m128 stepCarrying (__m128 spare, __m128 coefficients, __m128 keep) noexcept
    {
        const auto i = next++;
        // (input, last trigger output, 0, last display output): the lanes
        // above the pair have zero coefficients.
        const auto x = _mm_unpacklo_ps (_mm_load_ss (input + i), sections);
        sections = _mm_add_ps (_mm_mul_ps (b0, x), s0);
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, sections)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, sections));
        const auto onePoleIn = carrying ? _mm_shuffle_ps (sections, spare, _MM_SHUFFLE (2, 0, 1, 0)) : sections;
        lowPass = _mm_and_ps (_mm_add_ps (lowPass, _mm_mul_ps (_mm_sub_ps (onePoleIn, lowPass), coefficients)), keep);

        // Instant attack, else the release, as the higher of the two: with
        // a release coefficient below 1/2 the released value lies between
        // the level and the envelope, so it is below the level exactly when
        // the level is above the envelope, and a NaN in it passes on as the
        // branch would pass it. No branch to mispredict on a ringing drum.
        const auto level = _mm_and_ps (_mm_sub_ps (sections, lowPass), magnitude);
        envelopes = _mm_max_ps (level, _mm_add_ps (envelopes, _mm_mul_ps (_mm_sub_ps (level, envelopes), release)));

        const auto trigger = _mm_cvtss_f32 (envelopes);
        envelope[i] = trigger;
        if constexpr (withHistory)
            history.write (i, trigger);
        displayEnvelope[i - 1] = _mm_cvtss_f32 (_mm_shuffle_ps (envelopes, envelopes, _MM_SHUFFLE (1, 1, 1, 1)));
        if constexpr (keepDetection)
            detection[i] = _mm_cvtss_f32 (sections);
        return onePoleIn;
    }

    void stepTo (int end) noexcept
    {
        while (next < end)
            step();
    }

    // Up to four steps, the usual four without a test between them.
    void stepFour() noexcept
    {
        if (next + 4 <= numSamples)
        {
            step();
            step();
            step();
            step();
        }
        else
        {
            stepTo (numSamples);
        }
    }
};
#endif
