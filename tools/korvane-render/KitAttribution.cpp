// Which close mic's drum made each onset: the candidates of every stem, the
// bleed gain of every pair of mics, and the attribution (see KitAttribution.h).

#include "KitAttribution.h"

#include "processor/AttackSearch.h"
#include "processor/RecentInput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <atomic>
#include <thread>
#include <memory>
#include <optional>

#include "processor/Simd.h"

namespace korvane::render::kit
{
namespace
{
int samplesFor (double ms, double sampleRate)
{
    return std::max (1, (int) std::lround (ms * 0.001 * sampleRate));
}

// The band envelopes hold powers: their decibels are tenfold logarithms.
float powerRatio (float db)
{
    return std::pow (10.0f, 0.1f * db);
}

float toDb (float gain)
{
    return gain > 0.0f ? 20.0f * std::log10 (gain) : -200.0f;
}

// The second difference's gain for a sine at `hz`: 4 sin²(π hz / rate).
float detectionGainAt (double hz, double sampleRate)
{
    const auto s = std::sin (juce::MathConstants<double>::pi * std::min (hz, 0.5 * sampleRate) / sampleRate);
    return (float) (4.0 * s * s);
}

// Step 1, fed a stem's samples in order. Block levels find the rough onsets;
// each is placed once the attack search's look-ahead and the peak window are in.
class CandidateFinder
{
public:
    CandidateFinder (double sampleRate, Envelopes* bandsOut)
        : blockLength (samplesFor (frameMs, sampleRate)),
          gap (samplesFor (minimumGapMs, sampleRate)),
          peakLength (samplesFor (peakWindowMs, sampleRate)),
          floorGain (juce::Decibels::decibelsToGain (candidateFloorDb) * detectionGainAt (1000.0, sampleRate)),
          riseRatio (juce::Decibels::decibelsToGain (candidateRiseDb))
    {
        search.prepare (sampleRate);
        brightLength = samplesFor (1.0, sampleRate);
        // The ring holds a chunk, what the search reads before and after an
        // onset, and the peak window.
        recent.prepare (chunkLength + search.lookBack() + search.lookAhead() + peakLength + 2 * blockLength);
        history.fill (0.0f);
        bands = bandsOut;
        if (bands != nullptr)
            prepareBands (sampleRate);
    }

    static constexpr int chunkLength = 16384;
    bool fastBands = true; // false: the band filters' plain loop, which the fast one equals

    void push (const float* left, const float* right, int n)
    {
        recent.write (left, right, n, written);
        if (bands != nullptr)
        {
            pushBands (left, right, n);
            written += n;
            placeReady (false);
            return;
        }
        // The detection signal for the whole chunk first, in plain loops the
        // compiler vectorises; then the blocks' maxima.
        detect.resize ((size_t) n);
        secondDifference (left, n, leftHistory, detect.data(), false);
        if (right != nullptr)
            secondDifference (right, n, rightHistory, detect.data(), true);
        for (int i = 0; i < n;)
        {
            const auto run = std::min (n - i, blockLength - inBlock);
            blockPeak = std::max (blockPeak, *std::max_element (detect.begin() + i, detect.begin() + i + run));
            i += run;
            inBlock += run;
            if (inBlock == blockLength)
                endBlock (written + i);
        }
        written += n;
        placeReady (false);
    }

    std::vector<Candidate> finish()
    {
        // What follows the stem is silence, as the search would read it.
        std::vector<float> silence ((size_t) chunkLength, 0.0f);
        const auto until = written + search.lookAhead() + peakLength + blockLength;
        while (written < until)
        {
            const auto n = (int) std::min<int64_t> (chunkLength, until - written);
            recent.write (silence.data(), nullptr, n, written);
            written += n;
        }
        placeReady (true);
        if (bands != nullptr)
        {
            // Each frame's most within the prediction's tolerance, once: the
            // prediction reads it at every frame near every candidate.
            bands->frames = (int64_t) (bands->energy.size() / numBands);
            const auto near = (int64_t) std::max (1, (int) std::lround (predictionToleranceMs / frameMs));
            const auto& e = bands->energy;
            auto& m = bands->nearMax;
            m.assign (e.size(), 0.0f);
            for (int64_t f = 0; f < bands->frames; ++f)
                for (auto k = std::max<int64_t> (0, f - near); k <= std::min (bands->frames - 1, f + near); ++k)
                    for (size_t b = 0; b < (size_t) numBands; ++b)
                        m[(size_t) f * numBands + b] = std::max (m[(size_t) f * numBands + b], e[(size_t) k * numBands + b]);
        }
        return std::move (found);
    }

private:
    // The blocks 1 to 10 ms before the current one, as quarter-millisecond
    // blocks: long enough that a ring's own ripple is no rise, short enough
    // that a flam's second stroke rises out of the first one's bleed.
    static constexpr int nearestBefore = 4, farthestBefore = 40;

    // |x[n] - 2 x[n-1] + x[n-2]|, a high-pass that rises 12 dB per octave:
    // a stroke's click and crack stand 40 dB and more above a kick's or tom's
    // body there, whose cycles a quarter-millisecond block would otherwise see
    // as rises. Non-finite samples count as silence. With `keepLarger` the
    // result goes into `out` only where it is larger (the second channel).
    static void secondDifference (const float* x, int n, std::array<float, 2>& history, float* out, bool keepLarger) noexcept
    {
        auto x1 = history[0], x2 = history[1];
        for (int i = 0; i < n; ++i)
        {
            const auto v = std::abs (x[i]) <= std::numeric_limits<float>::max() ? x[i] : 0.0f;
            const auto d = std::abs (v - 2.0f * x1 + x2);
            out[i] = keepLarger ? std::max (out[i], d) : d;
            x2 = x1;
            x1 = v;
        }
        history = { x1, x2 };
    }
    std::array<float, 2> leftHistory {}, rightHistory {};
    std::vector<float> detect;

    // The band envelopes: each band a high-pass and a low-pass (both
    // second-order Butterworth, 12 dB per octave), run as four lanes side by
    // side; its power smoothed by a one-pole over the band's smoothingMs and
    // read at the end of every frame.
    struct Lanes
    {
        std::array<float, numBands> b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
    };
    struct LaneState
    {
        std::array<float, numBands> z1 {}, z2 {};
    };

    static void setLane (Lanes& l, int lane, const AttackSearch::Biquad& q)
    {
        l.b0[(size_t) lane] = q.b0;
        l.b1[(size_t) lane] = q.b1;
        l.b2[(size_t) lane] = q.b2;
        l.a1[(size_t) lane] = q.a1;
        l.a2[(size_t) lane] = q.a2;
    }

    static AttackSearch::Biquad butterworth (double hz, double sampleRate, bool highPass)
    {
        if (hz <= 0.0)
            return { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // passes everything
        return AttackSearch::butterworth (hz, sampleRate, highPass);
    }

    void prepareBands (double sampleRate)
    {
        bands->hop = blockLength;
        bands->sampleRate = sampleRate;
        bands->energy.clear();
        for (int b = 0; b < numBands; ++b)
        {
            const auto low = b == 0 ? 0.0 : bandEdgesHz[(size_t) b - 1];
            const auto high = b == numBands - 1 ? 0.0 : bandEdgesHz[(size_t) b];
            setLane (highPasses, b, butterworth (low, sampleRate, true));
            setLane (lowPasses, b, butterworth (high, sampleRate, false));
            smoothing[(size_t) b] = (float) (1.0 - std::exp (-1.0 / (smoothingMs[(size_t) b] * 0.001 * sampleRate)));
        }
    }

    // One channel through both filters of every band, its power added to `power`.
    static inline void laneStep (const Lanes& q, LaneState& z, float x, float* power) noexcept
    {
        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            const auto h = q.b0[b] * x + z.z1[b];
            z.z1[b] = q.b1[b] * x - q.a1[b] * h + z.z2[b];
            z.z2[b] = q.b2[b] * x - q.a2[b] * h;
            power[b] = h; // the high-passed band, for the low-pass below
        }
    }

   #if KORVANE_SSE2
    // The same loop in SSE registers, the four bands as the four lanes:
    // each lane does the plain loop's operations in its order (no FMA on
    // x86-64), so its result is the same to the bit, but the filters' state
    // stays in registers, where the plain loop spills it.
    template <int channels>
    void pushBandsFast (const float* left, const float* right, int n)
    {
        const auto load = [] (const std::array<float, numBands>& a) { return _mm_loadu_ps (a.data()); };
        const auto hb0 = load (highPasses.b0), hb1 = load (highPasses.b1), hb2 = load (highPasses.b2),
                   ha1 = load (highPasses.a1), ha2 = load (highPasses.a2);
        const auto lb0 = load (lowPasses.b0), lb1 = load (lowPasses.b1), lb2 = load (lowPasses.b2),
                   la1 = load (lowPasses.a1), la2 = load (lowPasses.a2);
        const auto smooth = load (smoothing);
        __m128 hz1[(size_t) channels], hz2[(size_t) channels], lz1[(size_t) channels], lz2[(size_t) channels];
        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            hz1[c] = load (highState[c].z1);
            hz2[c] = load (highState[c].z2);
            lz1[c] = load (lowState[c].z1);
            lz2[c] = load (lowState[c].z2);
        }
        auto level = load (bandLevel);
        for (int i = 0; i < n; ++i)
        {
            auto power = _mm_setzero_ps();
            for (size_t c = 0; c < (size_t) channels; ++c)
            {
                const auto raw = (c == 0 ? left : right)[i];
                const auto x = _mm_set1_ps (std::abs (raw) <= std::numeric_limits<float>::max() ? raw : 0.0f);
                const auto h = _mm_add_ps (_mm_mul_ps (hb0, x), hz1[c]);
                hz1[c] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (hb1, x), _mm_mul_ps (ha1, h)), hz2[c]);
                hz2[c] = _mm_sub_ps (_mm_mul_ps (hb2, x), _mm_mul_ps (ha2, h));
                const auto y = _mm_add_ps (_mm_mul_ps (lb0, h), lz1[c]);
                lz1[c] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (lb1, h), _mm_mul_ps (la1, y)), lz2[c]);
                lz2[c] = _mm_sub_ps (_mm_mul_ps (lb2, h), _mm_mul_ps (la2, y));
                power = _mm_add_ps (power, _mm_mul_ps (y, y));
            }
            level = _mm_add_ps (level, _mm_mul_ps (smooth, _mm_sub_ps (power, level)));
            if (++inBlock == blockLength)
            {
                _mm_storeu_ps (bandLevel.data(), level);
                endFrame (written + i + 1);
            }
        }
        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            _mm_storeu_ps (highState[c].z1.data(), hz1[c]);
            _mm_storeu_ps (highState[c].z2.data(), hz2[c]);
            _mm_storeu_ps (lowState[c].z1.data(), lz1[c]);
            _mm_storeu_ps (lowState[c].z2.data(), lz2[c]);
        }
        _mm_storeu_ps (bandLevel.data(), level);
    }

   #endif

    void pushBands (const float* left, const float* right, int n)
    {
       #if KORVANE_SSE2
        if (fastBands)
        {
            if (right != nullptr)
                pushBandsFast<2> (left, right, n);
            else
                pushBandsFast<1> (left, nullptr, n);
            return;
        }
       #endif
        pushBandsPlain (left, right, n);
    }

    void pushBandsPlain (const float* left, const float* right, int n)
    {
        // The filters' state in locals for the chunk: the compiler keeps
        // them in registers and works the four bands side by side.
        const auto hp = highPasses, lp = lowPasses;
        auto hs = highState, ls = lowState;
        auto level = bandLevel;
        const auto smooth = smoothing;
        const auto channels = right != nullptr ? 2 : 1;
        for (int i = 0; i < n; ++i)
        {
            std::array<float, numBands> power {};
            for (int c = 0; c < channels; ++c)
            {
                const auto raw = (c == 0 ? left : right)[i];
                const auto v = std::abs (raw) <= std::numeric_limits<float>::max() ? raw : 0.0f;
                std::array<float, numBands> high, low;
                laneStep (hp, hs[(size_t) c], v, high.data());
                for (size_t b = 0; b < (size_t) numBands; ++b)
                {
                    auto& z = ls[(size_t) c];
                    const auto x = high[b];
                    const auto y = lp.b0[b] * x + z.z1[b];
                    z.z1[b] = lp.b1[b] * x - lp.a1[b] * y + z.z2[b];
                    z.z2[b] = lp.b2[b] * x - lp.a2[b] * y;
                    low[b] = y;
                }
                for (size_t b = 0; b < (size_t) numBands; ++b)
                    power[b] += low[b] * low[b];
            }
            for (size_t b = 0; b < (size_t) numBands; ++b)
                level[b] += smooth[b] * (power[b] - level[b]);
            if (++inBlock == blockLength)
            {
                bandLevel = level;
                endFrame (written + i + 1);
            }
        }
        highState = hs;
        lowState = ls;
        bandLevel = level;
    }

    void endFrame (int64_t frameEnd)
    {
        auto& e = bands->energy;
        const auto frame = (int64_t) (e.size() / numBands);
        e.insert (e.end(), bandLevel.begin(), bandLevel.end());
        inBlock = 0;
        const auto start = frameEnd - blockLength;
        if (start - lastRough < gap || frame < nearestBefore)
            return;
        for (int b = 0; b < numBands; ++b)
        {
            const auto now = e[(size_t) (frame * numBands + b)];
            const auto at = [&] (int64_t f) { return e[(size_t) (f * numBands + b)]; };
            if (now < bandFloor || now < bandRise * at (frame - nearestBefore))
                continue;
            auto before = 0.0f;
            for (auto f = std::max<int64_t> (0, frame - farthestBefore); f <= frame - nearestBefore; ++f)
                before = std::max (before, at (f));
            if (now >= bandRise * before)
            {
                pending.push_back ({ start, frameEnd });
                lastRough = start;
                return;
            }
        }
    }

    Envelopes* bands = nullptr;

    Lanes highPasses, lowPasses;
    std::array<LaneState, 2> highState {}, lowState {};
    std::array<float, numBands> smoothing {}, bandLevel {};
    const float bandFloor = powerRatio (candidateFloorDb);
    const float bandRise = powerRatio (candidateBandRiseDb);

    void endBlock (int64_t blockEnd)
    {
        const auto level = blockPeak;
        const auto start = blockEnd - blockLength;
        auto at = (int) ((blockIndex - nearestBefore + historySize * 4) % historySize);
        // A rise over every block nearestBefore to farthestBefore back is a
        // rise over the nearest of them first: most blocks fail that one
        // comparison, and the walk down the ring (this runs every block) is
        // only made for the few that pass it.
        if (level >= floorGain && start - lastRough >= gap && level >= riseRatio * history[(size_t) at])
        {
            auto before = 0.0f;
            for (int k = nearestBefore; k <= farthestBefore; ++k)
            {
                before = std::max (before, history[(size_t) at]);
                at = at == 0 ? historySize - 1 : at - 1;
            }
            if (level >= riseRatio * before)
            {
                pending.push_back ({ start, blockEnd });
                lastRough = start;
            }
        }
        history[(size_t) (blockIndex % historySize)] = level;
        ++blockIndex;
        blockPeak = 0.0f;
        inBlock = 0;
    }

    void placeReady (bool all)
    {
        size_t done = 0;
        for (; done < pending.size(); ++done)
        {
            const auto& rough = pending[done];
            if (! all && rough.onset + search.lookAhead() + peakLength + 1 > written)
                break;

            const auto notBefore = found.empty() ? int64_t { 0 } : found.back().onset + 1;
            const auto onset = search.find (recent, rough.onset, rough.takenAt, notBefore);
            Candidate c;
            c.onset = onset;
            c.peakDb = toDb (recent.peak (onset, peakLength));
            c.brightnessDb = brightness (onset);

            if (! found.empty() && onset - found.back().onset < gap)
            {
                // One attack found twice (a slow rise): the earlier start, the louder peak.
                auto& last = found.back();
                last.peakDb = toDb (recent.peak (last.onset, peakLength));
                continue;
            }
            if (! found.empty() && onset < found.back().onset + peakLength)
            {
                // The previous candidate's peak ends where this one begins.
                auto& last = found.back();
                last.peakDb = toDb (recent.peak (last.onset, (int) (onset - last.onset)));
            }
            found.push_back (c);
        }
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) done);
    }

    // The second difference's peak against the sample peak over the first
    // millisecond: how much of the attack lies high.
    float brightness (int64_t onset)
    {
        const auto n = brightLength + 2;
        scratchLeft.resize ((size_t) n);
        scratchRight.resize ((size_t) n);
        recent.read (onset - 2, n, scratchLeft.data(), scratchRight.data());
        auto high = 0.0f, all = 0.0f;
        for (int i = 2; i < n; ++i)
            for (const auto* x : { scratchLeft.data(), scratchRight.data() })
            {
                high = std::max (high, std::abs (x[i] - 2.0f * x[i - 1] + x[i - 2]));
                all = std::max (all, std::abs (x[i]));
            }
        return toDb (high) - toDb (all);
    }
    std::vector<float> scratchLeft, scratchRight;
    int brightLength = 1;

    struct Rough
    {
        int64_t onset = 0, takenAt = 0;
    };

    const int blockLength, gap, peakLength;
    const float floorGain, riseRatio;
    AttackSearch search;
    RecentInput recent;
    static constexpr int historySize = farthestBefore + 1;
    std::array<float, historySize> history {};
    int64_t blockIndex = 0;
    float blockPeak = 0.0f;
    int inBlock = 0;
    int64_t written = 0;
    int64_t lastRough = std::numeric_limits<int64_t>::min() / 2;
    std::vector<Rough> pending;
    std::vector<Candidate> found;
};

// The value that `q` of `values` lie at or below (by rank, not interpolated).
float quantile (std::vector<float> values, float q)
{
    const auto k = std::min (values.size() - 1, (size_t) std::lround (q * (float) (values.size() - 1)));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) k, values.end());
    return values[k];
}

float median (std::vector<float> values)
{
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return 0.5f * (*middle + *std::max_element (values.begin(), middle));
}
} // namespace

namespace
{
// Feeds every finder the stem's samples in chunks; `read` fills a chunk and says whether it could.
template <typename Read>
bool feed (std::initializer_list<CandidateFinder*> finders, int numChannels, int64_t length, Read&& read)
{
    juce::AudioBuffer<float> chunk (std::max (1, numChannels), CandidateFinder::chunkLength);
    for (int64_t position = 0; position < length; position += CandidateFinder::chunkLength)
    {
        const auto n = (int) std::min<int64_t> (CandidateFinder::chunkLength, length - position);
        const float* left = nullptr;
        const float* right = nullptr;
        if (! read (chunk, position, n, left, right))
            return false;
        for (auto* f : finders)
            f->push (left, right, n);
    }
    return true;
}

bool fromReader (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& chunk, int64_t position, int n,
                 const float*& left, const float*& right)
{
    const auto channels = chunk.getNumChannels();
    // Past the file's end the reader fills silence: a shorter stem is padded.
    if (! reader.read (&chunk, 0, n, position, true, channels > 1))
        return false;
    left = chunk.getReadPointer (0);
    right = channels > 1 ? chunk.getReadPointer (1) : nullptr;
    return true;
}
} // namespace

namespace
{
// Reads a chunk from samples in memory (one or two channels).
auto fromMemory (const float* const* channels, int numChannels)
{
    return [channels, numChannels] (auto&, int64_t p, int, const float*& l, const float*& r)
    {
        l = channels[0] + p;
        r = numChannels > 1 ? channels[1] + p : nullptr;
        return true;
    };
}

// Both finders over one stem: the timing onsets and the band candidates.
template <typename Read>
bool analyseWith (double sampleRate, int numChannels, int64_t length, Stem& out, Read&& read)
{
    // A filter's tail and a band's power decay into denormals in silence, which the CPU works out slowly.
    const juce::ScopedNoDenormals noDenormals;
    out = {};
    CandidateFinder timing (sampleRate, nullptr), inBands (sampleRate, &out.bands);
    // Room for every frame at once: grown frame by frame, the envelopes were
    // copied over and over (tens of megabytes a stem).
    out.bands.energy.reserve ((size_t) (length / out.bands.hop + 1) * numBands);
    if (! feed ({ &timing, &inBands }, numChannels, length, read))
        return false;
    out.onsets = timing.finish();
    out.candidates = inBands.finish();
    return true;
}
} // namespace

std::vector<Candidate> findCandidates (const float* const* channels, int numChannels, int64_t length, double sampleRate)
{
    CandidateFinder finder (sampleRate, nullptr);
    feed ({ &finder }, 1, length, fromMemory (channels, numChannels));
    return finder.finish();
}

juce::Result analyse (juce::AudioFormatReader& reader, int64_t length, Stem& out)
{
    const auto channels = (int) std::min<unsigned int> (2, reader.numChannels);
    if (! analyseWith (reader.sampleRate, channels, length, out, [&] (auto& chunk, int64_t p, int n, const float*& l, const float*& r)
                       { return fromReader (reader, chunk, p, n, l, r); }))
        return juce::Result::fail ("the file ends early or is damaged");
    return juce::Result::ok();
}

Stem analyse (const float* const* channels, int numChannels, int64_t length, double sampleRate)
{
    Stem out;
    analyseWith (sampleRate, 1, length, out, fromMemory (channels, numChannels));
    return out;
}

Envelopes bandEnvelopes (const float* const* channels, int numChannels, int64_t length, double sampleRate, bool fast)
{
    const juce::ScopedNoDenormals noDenormals;
    Envelopes out;
    CandidateFinder inBands (sampleRate, &out);
    inBands.fastBands = fast;
    feed ({ &inBands }, 1, length, fromMemory (channels, numChannels));
    inBands.finish();
    return out;
}

namespace
{
// A stem's band envelopes as the attribution reads them: silence outside the stem.
struct Bands
{
    const Envelopes& e;

    float at (int64_t frame, int band) const noexcept
    {
        return frame >= 0 && frame < e.frames ? e.energy[(size_t) (frame * numBands + band)] : 0.0f;
    }
    // The most over `tolerance` frames either side: a bleed that lands a
    // little early or late is still predicted.
    float around (int64_t frame, int band) const noexcept
    {
        return frame >= 0 && frame < e.frames ? e.nearMax[(size_t) (frame * numBands + band)] : 0.0f;
    }
    float mostOver (int64_t from, int64_t to, int band) const noexcept // [from, to]
    {
        auto m = 0.0f;
        for (auto f = from; f <= to; ++f)
            m = std::max (m, at (f, band));
        return m;
    }
};

int framesFor (double ms) { return std::max (1, (int) std::lround (ms / frameMs)); }

// Runs work (part) for every one of `numParts` parts on `jobs` threads, each part on one.
template <typename Work>
void forEachPart (size_t numParts, int jobs, Work&& work)
{
    std::atomic<size_t> next { 0 };
    const auto run = [&]
    {
        for (size_t s; (s = next.fetch_add (1)) < numParts;)
            work (s);
    };
    std::vector<std::thread> helpers;
    for (int j = 1; j < std::min (jobs, (int) numParts); ++j)
        helpers.emplace_back ([&run]
        {
            const juce::ScopedNoDenormals noDenormals;
            run();
        });
    run();
    for (auto& h : helpers)
        h.join();
}

// The prediction and the decisions work through the session a span of time
// at a time, every stem in it: what they read of the other stems then lies
// in the cache. Stem by stem, every read of another stem missed it (each
// stem's envelopes are tens of megabytes).
constexpr int64_t framesPerSpan = 2048;
constexpr size_t candidatesPerSpan = 256;
} // namespace

Result attribute (std::vector<Stem>& stems, double sampleRate, int jobs)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numStems = stems.size();
    const auto minLead = samplesFor (minimumLeadMs, sampleRate);
    const auto maxLead = samplesFor (maximumLeadMs, sampleRate);

    struct Ref
    {
        int64_t onset;
        int stem;
        Candidate* candidate;
    };
    std::vector<Ref> all;
    for (size_t s = 0; s < numStems; ++s)
        for (auto& c : stems[s].onsets)
            all.push_back ({ c.onset, (int) s, &c });
    std::stable_sort (all.begin(), all.end(), [] (const Ref& a, const Ref& b) { return a.onset < b.onset; });
    // What the other mics heard after a leader: their band candidates, which
    // see a dull bleed's rise in the low bands where the steep high-pass does not.
    std::vector<Ref> heardAfter;
    for (size_t s = 0; s < numStems; ++s)
        for (auto& c : stems[s].candidates)
            heardAfter.push_back ({ c.onset, (int) s, &c });
    std::stable_sort (heardAfter.begin(), heardAfter.end(), [] (const Ref& a, const Ref& b) { return a.onset < b.onset; });

    // The first onset of all that lies no earlier than t - maxLead, moved along as t grows.
    const auto windowStart = [&all, maxLead] (size_t& lo, int64_t t)
    {
        while (lo < all.size() && all[lo].onset < t - maxLead)
            ++lo;
        return lo;
    };

    // Step 2: leaders, and what each other mic heard of them (lead, level
    // difference). The loudest leader of a stem stands for its own strokes.
    Result result;
    std::vector<float> loudest (numStems, -200.0f);
    std::vector<std::vector<int64_t>> leaders (numStems);
    struct Heard
    {
        int lead;
        float difference;
    };
    std::vector<std::vector<std::vector<Heard>>> heard (numStems, std::vector<std::vector<Heard>> (numStems));
    std::vector<char> taken (numStems);
    for (size_t i = 0, lo = 0; i < all.size(); ++i)
    {
        const auto& lead = all[i];
        auto heardBefore = false;
        for (auto j = windowStart (lo, lead.onset); j < i && all[j].onset <= lead.onset - minLead && ! heardBefore; ++j)
            heardBefore = all[j].stem != lead.stem;
        if (heardBefore)
            continue;
        loudest[(size_t) lead.stem] = std::max (loudest[(size_t) lead.stem], lead.candidate->peakDb);
        leaders[(size_t) lead.stem].push_back (lead.onset);

        std::fill (taken.begin(), taken.end(), 0);
        const auto first = std::lower_bound (heardAfter.begin(), heardAfter.end(), lead.onset + minLead,
                                              [] (const Ref& a, int64_t t) { return a.onset < t; });
        for (auto j = first; j != heardAfter.end() && j->onset <= lead.onset + maxLead; ++j)
        {
            const auto s = (size_t) j->stem;
            if ((int) s == lead.stem || taken[s] != 0)
                continue;
            taken[s] = 1;
            // Bleed comes duller than its drum on its own mic: a brighter
            // follower is a stroke of its own.
            if (j->candidate->brightnessDb > lead.candidate->brightnessDb)
                continue;
            heard[(size_t) lead.stem][s].push_back ({ (int) (j->onset - lead.onset), j->candidate->peakDb - lead.candidate->peakDb });
        }
    }

    // Each pair's delay is the lead most of its leaders' followers share
    // (within delayToleranceMs), counted both ways, as sound takes as long
    // from one mic to the other as back: where one drum's bleed is mostly
    // masked (struck with a louder one), the other way shows it. A stroke of
    // the other drum that happens to follow lands anywhere. The gain is the
    // median level difference of the followers at that delay.
    const auto tolerance = samplesFor (delayToleranceMs, sampleRate);
    result.gainDb.assign (numStems, std::vector<float> (numStems, std::numeric_limits<float>::quiet_NaN()));
    result.delay.assign (numStems, std::vector<int> (numStems, -1));
    std::vector<int> counts ((size_t) maxLead + 1);
    for (size_t r = 0; r < numStems; ++r)
        for (size_t s = r + 1; s < numStems; ++s)
        {
            if ((int) (heard[r][s].size() + heard[s][r].size()) < minimumPairs)
                continue;
            std::fill (counts.begin(), counts.end(), 0);
            for (const auto* way : { &heard[r][s], &heard[s][r] })
                for (const auto& h : *way)
                    ++counts[(size_t) h.lead];
            // The window of 2 × tolerance + 1 samples that holds the most leads.
            int inWindow = 0, best = 0, bestCentre = 0;
            for (int centre = -tolerance; centre <= maxLead + tolerance; ++centre)
            {
                if (const auto in = centre + tolerance; in >= 0 && in <= maxLead)
                    inWindow += counts[(size_t) in];
                if (const auto out = centre - tolerance - 1; out >= 0 && out <= maxLead)
                    inWindow -= counts[(size_t) out];
                if (inWindow > best)
                {
                    best = inWindow;
                    bestCentre = centre;
                }
            }
            if (best < minimumPairs)
                continue;
            result.delay[r][s] = result.delay[s][r] = bestCentre;
            result.sharedOnsets = true;
            for (const auto& [from, to] : { std::pair { r, s }, std::pair { s, r } })
            {
                std::vector<float> differences;
                for (const auto& h : heard[from][to])
                    if (std::abs (h.lead - bestCentre) <= tolerance)
                        differences.push_back (h.difference);
                if ((int) differences.size() >= minimumPairs)
                    result.gainDb[from][to] = median (differences);
            }
        }

    // Step 3: each pair's bleed gain per band, from the strokes of its
    // source: what mic s gained in the band over the first gainWindowMs of
    // the bleed's arrival, against what mic r held there (read as the
    // prediction reads it, the most within the tolerance). Only strokes that
    // really rise in the band count: a bright drum's low band is mostly other
    // drums' sound.
    std::vector<Bands> bands;
    for (const auto& stem : stems)
        bands.push_back ({ stem.bands });
    const auto hop = stems.empty() ? 1 : std::max (1, stems[0].bands.hop);
    const auto frameOf = [hop] (int64_t sample) { return sample / hop; };
    const auto near = framesFor (predictionToleranceMs);
    const auto gainFrames = framesFor (gainWindowMs);
    const auto decisionFrames = framesFor (decisionWindowMs);
    const auto pastNear = framesFor (1.0), pastMid = framesFor (10.0), pastFar = framesFor (ringPastMs);
    const auto ringRelief = powerRatio (-bandRiseDb);
    const auto ringStep = framesFor (1.0);
    const auto rise = powerRatio (bandRiseDb);
    const auto excess = powerRatio (bandExcessDb);
    const auto floor = powerRatio (candidateFloorDb);
    const auto masked = powerRatio (-maskedBelowDb);
    const auto weakBand = powerRatio (-gainBandBelowDb);
    const auto total = [&bands] (size_t stem, int64_t f)
    {
        auto sum = 0.0f;
        for (int b = 0; b < numBands; ++b)
            sum += bands[stem].at (f, b);
        return sum;
    };
    std::vector<std::vector<int>> delayFrames (numStems, std::vector<int> (numStems, -1));
    for (size_t r = 0; r < numStems; ++r)
        for (size_t s = 0; s < numStems; ++s)
            if (r != s && result.delay[r][s] >= 0)
                delayFrames[r][s] = (int) ((result.delay[r][s] + hop / 2) / hop);

    // The bleed predicted on every mic, band and frame: the sum over the
    // other mics of their energy near the pair's delay times the pair's band
    // gain. Worked out whole, span by span and in each span pair by pair in
    // plain loops (each frame's sum in the order of the mics), it is read at
    // every frame near every candidate.
    // Left unset when allocated: each span sets its own frames, on its thread
    // (clearing hundreds of megabytes on one thread took longer than the sums).
    std::vector<std::unique_ptr<float[]>> predicted (numStems);
    const auto predictAll = [&]
    {
        struct Path
        {
            size_t from;
            int64_t delay;
            std::array<float, numBands> gain;
        };
        std::vector<std::vector<Path>> paths (numStems);
        int64_t longest = 0;
        for (size_t r = 0; r < numStems; ++r)
        {
            if (predicted[r] == nullptr)
                predicted[r].reset (new float[(size_t) (stems[r].bands.frames * numBands)]);
            longest = std::max (longest, stems[r].bands.frames);
            for (size_t s = 0; s < numStems; ++s)
            {
                const auto d = s != r ? delayFrames[s][r] : -1;
                if (d < 0)
                    continue;
                Path path { s, d, {} };
                for (int b = 0; b < numBands; ++b)
                    path.gain[(size_t) b] = std::isnan (result.bandGain[s][r][(size_t) b]) ? 0.0f : result.bandGain[s][r][(size_t) b];
                paths[r].push_back (path);
            }
        }
        forEachPart ((size_t) ((longest + framesPerSpan - 1) / framesPerSpan), jobs, [&] (size_t span)
        {
            const auto spanStart = (int64_t) span * framesPerSpan;
            for (size_t r = 0; r < numStems; ++r)
            {
                auto* out = predicted[r].get();
                const auto frames = stems[r].bands.frames;
                if (spanStart < frames)
                    std::fill (out + spanStart * numBands, out + std::min (frames, spanStart + framesPerSpan) * numBands, 0.0f);
                for (const auto& path : paths[r])
                {
                    const auto& g = path.gain;
                    const auto d = path.delay;
                    const auto* from = stems[path.from].bands.nearMax.data();
                    const auto first = std::max (d, spanStart);
                    const auto last = std::min ({ frames, stems[path.from].bands.frames + d, spanStart + framesPerSpan });
                    for (auto f = first; f < last; ++f)
                        for (size_t b = 0; b < (size_t) numBands; ++b)
                            out[(size_t) f * numBands + b] += g[b] * from[(size_t) (f - d) * numBands + b];
                }
            }
        });
    };
    // What mic r is predicted to hear in band b at frame f, less what drum
    // `without` puts there.
    const auto predict = [&] (size_t r, int64_t f, int b, size_t without)
    {
        if (f < 0 || f >= stems[r].bands.frames)
            return 0.0f;
        auto p = predicted[r][(size_t) f * numBands + (size_t) b];
        if (without != r)
            if (const auto g = result.bandGain[without][r][(size_t) b]; ! std::isnan (g) && delayFrames[without][r] >= 0)
                p -= g * bands[without].around (f - delayFrames[without][r], b);
        return std::max (0.0f, p);
    };
    // Each other mic's share of the bleed predicted on mic r over frames [from, to).
    const auto shares = [&] (size_t r, int64_t from, int64_t to, std::vector<double>& share)
    {
        std::fill (share.begin(), share.end(), 0.0);
        for (size_t s = 0; s < numStems; ++s)
            if (s != r && delayFrames[s][r] >= 0)
                for (int b = 0; b < numBands; ++b)
                    if (const auto g = result.bandGain[s][r][(size_t) b]; ! std::isnan (g))
                        for (auto f = from; f < to; ++f)
                            share[s] += g * bands[s].around (f - delayFrames[s][r], b);
    };

    // Measures every pair's band gains at `sources`' onsets. With
    // `lessOthers` what the other drums' predicted bleed puts on the mic is
    // taken off first: a drum struck with others is measured too.
    const auto measureGains = [&] (const std::vector<std::vector<int64_t>>& sources, bool lessOthers)
    {
        std::vector<std::vector<std::array<float, numBands>>> measured (numStems, std::vector<std::array<float, numBands>> (numStems));
        // Each source drum's row on a thread of its own.
        forEachPart (numStems, jobs, [&] (size_t r)
        {
            std::vector<float> heardAt;
            // What mic r held over each stroke's window, in each band, once
            // for every mic s; negative where the stroke does not rise there.
            std::array<std::vector<double>, numBands> ownAt;
            // ... and in all its bands together.
            std::vector<double> allAt;
            for (const auto onset : sources[r])
            {
                double sum = 0.0;
                for (auto f = frameOf (onset); f < frameOf (onset) + gainFrames; ++f)
                    sum += total (r, f);
                allAt.push_back (sum);
            }
            for (int b = 0; b < numBands; ++b)
                for (const auto onset : sources[r])
                {
                    const auto f0 = frameOf (onset);
                    const auto before = bands[r].mostOver (f0 - pastFar, f0 - pastNear, b);
                    double own = 0.0;
                    for (auto f = f0; f < f0 + gainFrames; ++f)
                        own += bands[r].around (f, b);
                    ownAt[(size_t) b].push_back (own / gainFrames < std::max (floor, rise * before) ? -1.0 : own);
                }
            for (size_t s = 0; s < numStems; ++s)
            {
                auto& gains = measured[r][s];
                gains.fill (std::numeric_limits<float>::quiet_NaN());
                const auto d = delayFrames[r][s];
                if (d < 0)
                    continue;
                for (int b = 0; b < numBands; ++b)
                {
                    std::vector<float> ratios;
                    for (size_t i = 0; i < sources[r].size(); ++i)
                    {
                        const auto onset = sources[r][i];
                        // Mic s struck its own drum while the bleed arrives:
                        // what it gained there is its drum, not r's bleed.
                        const auto arrivalEnd = onset + (int64_t) (d + near + gainFrames) * hop;
                        const auto ownThere = std::lower_bound (leaders[s].begin(), leaders[s].end(), onset - (int64_t) near * hop);
                        if (ownThere != leaders[s].end() && *ownThere <= arrivalEnd)
                            continue;
                        const auto f0 = frameOf (onset);
                        const auto own = ownAt[(size_t) b][i];
                        if (own < 0.0)
                            continue;
                        // A band the drum barely sounds in: what mic s gains
                        // there is mostly something else (a hat's lows on the
                        // snare mic are the snare's own ghost notes).
                        if (own < (double) weakBand * allAt[i])
                            continue;
                        // Mic s from just before the earliest arrival to the latest window's end.
                        const auto first = f0 + d - near - 1;
                        heardAt.clear();
                        for (auto f = first; f <= f0 + d + near + gainFrames; ++f)
                            heardAt.push_back (std::max (0.0f, bands[s].at (f, b) - (lessOthers ? predict (s, f, b, r) : 0.0f)));
                        // The arrival that explains the most, within the tolerance:
                        // a bleed predicted from it is never short of the real one.
                        // Only where mic s plainly heard it: under a louder ring
                        // the bleed's share cannot be told from the ring's decay.
                        auto heardThere = 0.0;
                        auto plain = false;
                        for (auto lag = d - near; lag <= d + near; ++lag)
                        {
                            const auto base = heardAt[(size_t) (f0 + lag - 1 - first)];
                            auto sum = 0.0;
                            for (auto f = f0; f < f0 + gainFrames; ++f)
                                sum += std::max (0.0f, heardAt[(size_t) (f + lag - first)] - base);
                            heardThere = std::max (heardThere, sum);
                            plain = plain || (sum > 0.0 && sum >= (rise - 1.0f) * base * (float) gainFrames);
                        }
                        if (plain)
                            ratios.push_back ((float) (heardThere / own));
                    }
                    if ((int) ratios.size() >= minimumPairs)
                        gains[(size_t) b] = quantile (ratios, gainQuantile);
                }
            }
        });
        return measured;
    };

    // Fills what the strokes could not show.
    const auto complete = [&] (std::vector<std::vector<std::array<float, numBands>>>& gains)
    {
        // A band that no stroke showed takes its nearest measured neighbour's
        // gain; and bleed is never brighter than the band below it: the
        // distance and the mics' off-axis response roll the highs off. A
        // higher band measured above that is another drum's sound.
        for (auto& row : gains)
            for (auto& g : row)
            {
                for (int b = 0; b < numBands; ++b)
                    if (std::isnan (g[(size_t) b]))
                        for (int k = 1; k < numBands && std::isnan (g[(size_t) b]); ++k)
                            for (const auto n : { b - k, b + k })
                                if (n >= 0 && n < numBands && ! std::isnan (g[(size_t) n]) && std::isnan (g[(size_t) b]))
                                    g[(size_t) b] = g[(size_t) n];
                for (int b = 1; b < numBands; ++b)
                    if (! std::isnan (g[(size_t) b - 1]))
                        g[(size_t) b] = std::min (g[(size_t) b], g[(size_t) b - 1]);
            }

        // A direction without enough strokes (a drum seldom struck alone)
        // takes the other direction's gains: the sound takes the same path
        // both ways, but each mic's preamp adds its gain to what it hears and
        // takes it from what it gives away. The preamps' differences follow
        // from the pairs measured both ways (each says twice the difference
        // of its two mics), settled by averaging over every stem's neighbours.
        std::vector<double> preampDb (numStems, 0.0);
        const auto twoWayDb = [&gains] (size_t r, size_t s)
        {
            double sum = 0.0;
            int n = 0;
            for (int b = 0; b < numBands; ++b)
                if (const auto g = gains[r][s][(size_t) b], h = gains[s][r][(size_t) b]; g > 0.0f && h > 0.0f)
                {
                    sum += 10.0 * std::log10 ((double) g / (double) h);
                    ++n;
                }
            return n > 0 ? std::optional<double> (sum / n) : std::nullopt;
        };
        for (int sweep = 0; sweep < preampSweeps; ++sweep)
            for (size_t s = 0; s < numStems; ++s)
            {
                double sum = 0.0;
                int n = 0;
                for (size_t r = 0; r < numStems; ++r)
                    if (const auto d = r != s ? twoWayDb (r, s) : std::nullopt)
                    {
                        sum += preampDb[r] + 0.5 * *d;
                        ++n;
                    }
                if (n > 0)
                    preampDb[s] = sum / n;
            }
        for (size_t r = 0; r < numStems; ++r)
            for (size_t s = 0; s < numStems; ++s)
                for (int b = 0; b < numBands; ++b)
                    if (std::isnan (gains[r][s][(size_t) b]) && delayFrames[r][s] >= 0)
                        gains[r][s][(size_t) b] = gains[s][r][(size_t) b] * powerRatio ((float) (2.0 * (preampDb[s] - preampDb[r])));
    };

    // Step 4: every candidate, by what its stem holds beyond the bleed
    // predicted there (its residual), frame by frame and band by band: a
    // stroke's residual rises above the residual just before it and stands
    // above the prediction; bleed leaves none.
    // Every stem's candidates in time order, for the decisions span by span.
    std::vector<std::pair<size_t, Candidate*>> byTime;
    for (size_t r = 0; r < numStems; ++r)
        for (auto& c : stems[r].candidates)
            byTime.emplace_back (r, &c);
    std::stable_sort (byTime.begin(), byTime.end(), [] (const auto& a, const auto& b) { return a.second->onset < b.second->onset; });
    const auto decide = [&]
    {
        forEachPart ((byTime.size() + candidatesPerSpan - 1) / candidatesPerSpan, jobs, [&] (size_t span)
        {
            std::vector<double> share (numStems);
            for (auto i = span * candidatesPerSpan; i < std::min (byTime.size(), (span + 1) * candidatesPerSpan); ++i)
            {
                const auto r = byTime[i].first;
                auto& c = *byTime[i].second;
                c.bleedFrom = -1;
                c.excessDb = 0.0f;
                if (c.peakDb < loudest[r] - strokeRangeDb)
                {
                    c.kept = false; // a ripple in a ring or the hiss, no stroke
                    continue;
                }
                const auto f0 = frameOf (c.onset);
                auto best = 0.0f;
                for (int b = 0; b < numBands; ++b)
                {
                    // The residual: the band less the bleed predicted there.
                    const auto res = [&] (int64_t f) { return std::max (0.0f, bands[r].at (f, b) - predict (r, f, b, r)); };
                    // The ring's past read at every fourth frame: the
                    // envelopes are smoothed over a millisecond and more.
                    auto before = 0.0f;
                    for (auto f = f0 - pastFar; f < f0 - pastMid; f += ringStep)
                        before = std::max (before, ringRelief * res (f));
                    for (auto f = f0 - pastMid; f <= f0 - pastNear; ++f)
                        before = std::max (before, res (f));
                    for (auto f = f0; f < f0 + decisionFrames; ++f)
                    {
                        const auto now = bands[r].at (f, b);
                        const auto predictedHere = predict (r, f, b, r);
                        const auto own = res (f);
                        if (now < floor || own < masked * total (r, f))
                            continue;
                        // The lesser of how far the residual rises over its past
                        // and how far it stands above the predicted bleed.
                        const auto above = std::min (own / std::max (rise * before, 1.0e-30f),
                                                     own / std::max (excess * predictedHere, 1.0e-30f));
                        best = std::max (best, above);
                    }
                }
                c.excessDb = 10.0f * std::log10 (std::max (best, 1.0e-30f));
                c.kept = best >= 1.0f;
                if (! c.kept)
                {
                    // Bleed from the mic that gives most of the prediction,
                    // where the prediction explains the stem there; else a
                    // ripple of the stem's own ring, no stroke.
                    shares (r, f0, f0 + decisionFrames, share);
                    auto held = 0.0;
                    for (auto f = f0; f < f0 + decisionFrames; ++f)
                        held += total (r, f);
                    const auto explained = std::accumulate (share.begin(), share.end(), 0.0);
                    if (explained >= (double) bleedShare * held)
                        c.bleedFrom = (int) (std::max_element (share.begin(), share.end()) - share.begin());
                }
            }
        });
    };

    if (! result.sharedOnsets)
    {
        for (auto& stem : stems)
            for (auto& c : stem.candidates)
            {
                c.kept = true;
                c.bleedFrom = -1;
            }
        return result;
    }

    // First from the leaders alone; then again from every stroke kept, each
    // measured with the other drums' bleed taken off, and decided anew.
    const auto fromLeaders = measureGains (leaders, false);
    result.bandGain = fromLeaders;
    complete (result.bandGain);
    predictAll();
    decide();
    std::vector<std::vector<int64_t>> strokes (numStems);
    for (size_t r = 0; r < numStems; ++r)
        for (const auto& c : stems[r].candidates)
            if (c.kept)
                strokes[r].push_back (c.onset);
    auto refined = measureGains (strokes, true);
    for (size_t r = 0; r < numStems; ++r)
        for (size_t s = 0; s < numStems; ++s)
            for (int b = 0; b < numBands; ++b)
                if (std::isnan (refined[r][s][(size_t) b]))
                    refined[r][s][(size_t) b] = fromLeaders[r][s][(size_t) b];
    complete (refined);
    result.bandGain = std::move (refined);
    predictAll();
    decide();

    return result;
}
} // namespace korvane::render::kit
