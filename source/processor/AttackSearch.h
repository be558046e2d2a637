#pragma once

#include "RecentInput.h"

#include <cstdint>
#include <vector>

namespace korvane
{
/** Places a hit on the start of its attack, from the input around the onset
    that the gate's envelope gave.

    The gate's onset search reads the detector's envelope: a sound that starts
    a few milliseconds before a stroke (a hi-hat, a kick) pulls it early, and a
    soft stroke reaches it late. The input's own samples show the attack. The
    search reads them from lookBack() samples before the gate's onset up to
    readsUpTo() (at most lookAhead() after it), so the engine runs it once
    that much input is in; a note on an onset a look-ahead before that still
    goes out on time.
    Audio thread; nothing allocates after prepare. */
class AttackSearch
{
public:
    /** Allocates. */
    void prepare (double sampleRate);

    int lookBack() const noexcept { return backgroundLength + searchBack + warmUp; }
    /** The farthest past the gate's onset that the search reads. */
    int lookAhead() const noexcept { return searchAhead + riseLength; }
    /** One past the last sample that find reads for this hit. */
    int64_t readsUpTo (int64_t gateOnset, int64_t takenAt) const noexcept;

    /** The attack's start near `gateOnset`, never before `notBefore` (so hits
        stay in order); the gate's onset where nothing there rises. */
    int64_t find (const RecentInput& input, int64_t gateOnset, int64_t takenAt, int64_t notBefore) noexcept;

    /** A second-order high-pass's coefficients. */
    struct Biquad
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    /** A second-order Butterworth high-pass (or low-pass) at `cutoff`,
        held below 0.45 of the rate. */
    static Biquad butterworth (double cutoff, double sampleRate, bool highPass = true);

    /** |x| of both channels through the high-pass `f`, the larger channel,
        from rest, one sample after another. */
    static void plainHighPassMagnitude (Biquad f, const float* left, const float* right, int n, float* out) noexcept;
    /** plainHighPassMagnitude's result, both channels in one SSE register:
        the search filters its whole window on each hit. */
    static void highPassMagnitude (Biquad f, const float* left, const float* right, int n, float* out) noexcept;
    /** plainHighPassMagnitude's results for `f` and for `g` over the same
        input, both in one pass: the walks back read two bands. */
    static void highPassMagnitudes (Biquad f, Biquad g, const float* left, const float* right, int n, float* outF,
                                    float* outG) noexcept;

private:
    int searchBack = 1, searchAhead = 1, pastTheHit = 1, riseLength = 1, backgroundLength = 1, warmUp = 0;
    std::vector<float> attack; // |input above 700 Hz| over the window, the larger channel
    // Its running maxima over the rise and the background windows, and their scratch.
    std::vector<float> riseMax, backgroundMax, spans, left, right;
    void runningMaxima (int n) noexcept;
    // The stroke's start is read in quarter-millisecond blocks, up to 2 ms
    // before its jump (and its rise, 0.5 ms, after), and 2 ms before each.
    static constexpr int reachBlocks = 10;
    int blockLength = 1;
    std::vector<float> body, wideBody; // |input above 250 Hz| and above 60 Hz over those blocks, the larger channel
    std::vector<float> blockLevel, crackLevel; // each block's peak in body and in attack
    Biquad hp700, hpBody, hpWide;
    int64_t walkBack (const std::vector<float>& band, int64_t bodyStart, int64_t end, int blocks, int64_t first,
                      float belowTheCrack) noexcept;
};
} // namespace korvane
