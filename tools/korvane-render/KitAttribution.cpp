// Which close mic's drum made each onset: the candidates of every stem, the
// bleed gain of every pair of mics, and the attribution (see KitAttribution.h).

#include "KitAttribution.h"

#include "processor/AttackSearch.h"
#include "processor/RecentInput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korvane::render::kit
{
namespace
{
int samplesFor (double ms, double sampleRate)
{
    return std::max (1, (int) std::lround (ms * 0.001 * sampleRate));
}

float toDb (float gain)
{
    return gain > 0.0f ? 20.0f * std::log10 (gain) : -200.0f;
}

float finiteMagnitude (float x)
{
    return std::abs (x) <= std::numeric_limits<float>::max() ? std::abs (x) : 0.0f;
}

// Step 1, fed a stem's samples in order. Block levels find the rough onsets;
// each is placed once the attack search's look-ahead and the peak window are in.
class CandidateFinder
{
public:
    explicit CandidateFinder (double sampleRate)
        : blockLength (samplesFor (0.25, sampleRate)),
          gap (samplesFor (minimumGapMs, sampleRate)),
          peakLength (samplesFor (peakWindowMs, sampleRate)),
          floorGain (juce::Decibels::decibelsToGain (candidateFloorDb)),
          riseRatio (juce::Decibels::decibelsToGain (candidateRiseDb))
    {
        search.prepare (sampleRate);
        // The ring holds a chunk, what the search reads before and after an
        // onset, and the peak window.
        recent.prepare (chunkLength + search.lookBack() + search.lookAhead() + peakLength + 2 * blockLength);
        history.fill (0.0f);
    }

    static constexpr int chunkLength = 16384;

    void push (const float* left, const float* right, int n)
    {
        recent.write (left, right, n, written);
        for (int i = 0; i < n; ++i)
        {
            blockPeak = std::max ({ blockPeak, finiteMagnitude (left[i]),
                                    right != nullptr ? finiteMagnitude (right[i]) : 0.0f });
            if (++inBlock == blockLength)
                endBlock (written + i + 1);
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
        return std::move (found);
    }

private:
    // The blocks 1 to 3 ms before the current one, as quarter-millisecond blocks.
    static constexpr int nearestBefore = 4, farthestBefore = 12;

    void endBlock (int64_t blockEnd)
    {
        const auto level = blockPeak;
        auto before = 0.0f;
        for (int k = nearestBefore; k <= farthestBefore; ++k)
            before = std::max (before, history[(size_t) ((blockIndex - k + historySize * 4) % historySize)]);
        history[(size_t) (blockIndex % historySize)] = level;

        const auto start = blockEnd - blockLength;
        if (level >= floorGain && level >= riseRatio * before && start - lastRough >= gap)
        {
            pending.push_back ({ start, blockEnd });
            lastRough = start;
        }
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

float median (std::vector<float> values)
{
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return 0.5f * (*middle + *std::max_element (values.begin(), middle));
}
} // namespace

juce::Result findCandidates (juce::AudioFormatReader& reader, int64_t length, std::vector<Candidate>& out)
{
    CandidateFinder finder (reader.sampleRate);
    const auto channels = (int) std::min<unsigned int> (2, reader.numChannels);
    juce::AudioBuffer<float> chunk (channels, CandidateFinder::chunkLength);
    for (int64_t position = 0; position < length; position += CandidateFinder::chunkLength)
    {
        const auto n = (int) std::min<int64_t> (CandidateFinder::chunkLength, length - position);
        // Past the file's end the reader fills silence: a shorter stem is padded.
        if (! reader.read (&chunk, 0, n, position, true, channels > 1))
            return juce::Result::fail ("the file ends early or is damaged");
        finder.push (chunk.getReadPointer (0), channels > 1 ? chunk.getReadPointer (1) : nullptr, n);
    }
    out = finder.finish();
    return juce::Result::ok();
}

std::vector<Candidate> findCandidates (const float* const* channels, int numChannels, int64_t length, double sampleRate)
{
    CandidateFinder finder (sampleRate);
    for (int64_t position = 0; position < length; position += CandidateFinder::chunkLength)
    {
        const auto n = (int) std::min<int64_t> (CandidateFinder::chunkLength, length - position);
        finder.push (channels[0] + position, numChannels > 1 ? channels[1] + position : nullptr, n);
    }
    return finder.finish();
}

Result attribute (std::vector<Stem>& stems, double sampleRate)
{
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
        for (auto& c : stems[s].candidates)
            all.push_back ({ c.onset, (int) s, &c });
    std::stable_sort (all.begin(), all.end(), [] (const Ref& a, const Ref& b) { return a.onset < b.onset; });

    // The first candidate of all that lies no earlier than t - maxLead, moved along as t grows.
    const auto windowStart = [&all, maxLead] (size_t& lo, int64_t t)
    {
        while (lo < all.size() && all[lo].onset < t - maxLead)
            ++lo;
        return lo;
    };

    // Step 2: leaders, and what each other mic heard of them. The loudest
    // leader of a stem stands for its own strokes' level.
    Result result;
    std::vector<float> loudest (numStems, -200.0f);
    std::vector<std::vector<std::vector<float>>> differences (numStems, std::vector<std::vector<float>> (numStems));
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

        std::fill (taken.begin(), taken.end(), 0);
        for (auto j = i + 1; j < all.size() && all[j].onset <= lead.onset + maxLead; ++j)
        {
            const auto s = (size_t) all[j].stem;
            if ((int) s == lead.stem || all[j].onset < lead.onset + minLead || taken[s] != 0)
                continue;
            taken[s] = 1;
            differences[(size_t) lead.stem][s].push_back (all[j].candidate->peakDb - lead.candidate->peakDb);
        }
    }

    result.gainDb.assign (numStems, std::vector<float> (numStems, std::numeric_limits<float>::quiet_NaN()));
    for (size_t r = 0; r < numStems; ++r)
        for (size_t s = 0; s < numStems; ++s)
            if ((int) differences[r][s].size() >= minimumPairs)
            {
                result.gainDb[r][s] = median (differences[r][s]);
                result.sharedOnsets = true;
            }

    // Step 3: in time order, so every stroke that could explain a candidate is decided.
    for (size_t i = 0, lo = 0; i < all.size(); ++i)
    {
        auto& c = *all[i].candidate;
        const auto s = (size_t) all[i].stem;
        c.bleedFrom = -1;
        if (! result.sharedOnsets)
        {
            c.kept = true;
            continue;
        }
        if (c.peakDb < loudest[s] - strokeRangeDb)
        {
            c.kept = false; // a ripple in a ring or the hiss, no stroke
            continue;
        }

        auto bestExcess = -1.0f;
        for (auto j = windowStart (lo, all[i].onset); j < i && all[j].onset <= all[i].onset - minLead; ++j)
        {
            const auto r = (size_t) all[j].stem;
            const auto& stroke = *all[j].candidate;
            if (r == s || ! stroke.kept)
                continue;

            const auto gain = result.gainDb[r][s];
            // How far the candidate stays below the most that stroke's bleed could put there.
            const auto excess = std::isnan (gain)
                                    ? (stroke.peakDb - loudest[r] - fallbackMarginDb) - (c.peakDb - loudest[s])
                                    : (stroke.peakDb + gain + levelMarginDb) - c.peakDb;
            if (excess >= 0.0f && excess > bestExcess)
            {
                bestExcess = excess;
                c.bleedFrom = (int) r;
            }
        }
        c.kept = c.bleedFrom < 0;
    }

    return result;
}
} // namespace korvane::render::kit
