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
    explicit CandidateFinder (double sampleRate)
        : blockLength (samplesFor (0.25, sampleRate)),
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
    }

    static constexpr int chunkLength = 16384;

    void push (const float* left, const float* right, int n)
    {
        recent.write (left, right, n, written);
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
    const auto peakLength = samplesFor (peakWindowMs, sampleRate);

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

    // Step 2: leaders, and what each other mic heard of them (lead, level
    // difference). The loudest leader of a stem stands for its own strokes.
    Result result;
    std::vector<float> loudest (numStems, -200.0f);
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

        std::fill (taken.begin(), taken.end(), 0);
        for (auto j = i + 1; j < all.size() && all[j].onset <= lead.onset + maxLead; ++j)
        {
            const auto s = (size_t) all[j].stem;
            if ((int) s == lead.stem || all[j].onset < lead.onset + minLead || taken[s] != 0)
                continue;
            taken[s] = 1;
            // Bleed comes duller than its drum on its own mic: a brighter
            // follower is a stroke of its own.
            if (all[j].candidate->brightnessDb > lead.candidate->brightnessDb)
                continue;
            heard[(size_t) lead.stem][s].push_back ({ (int) (all[j].onset - lead.onset),
                                                      all[j].candidate->peakDb - lead.candidate->peakDb });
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

        // The strokes kept on other stems whose bleed arrives right at the
        // candidate's onset can have made it. Its level is then compared with
        // all the bleed that sounds in its peak window, drums struck together
        // adding as powers (their sounds are unrelated): bleed that arrived
        // before the onset (up to maximumLeadMs) still rings there, as a
        // kick's bleed under the hat's on a tom mic.
        auto bleedPower = 0.0, loudestShare = 0.0;
        auto arrivesAtOnset = -1, fallbackSource = -1;
        auto bestFallback = 0.0f;
        for (auto j = windowStart (lo, all[i].onset); j < i; ++j)
        {
            const auto r = (size_t) all[j].stem;
            const auto& stroke = *all[j].candidate;
            if (r == s || ! stroke.kept)
                continue;
            // Bleed is never brighter than its drum on its own mic: such a
            // stroke can add to the candidate's level but cannot have made it.
            const auto brightEnough = c.brightnessDb <= stroke.brightnessDb;

            const auto lead = (int) (all[i].onset - all[j].onset);
            const auto delay = result.delay[r][s];
            const auto gain = result.gainDb[r][s];
            if (delay < 0 || std::isnan (gain))
            {
                // An unmeasured pair: far enough below that stroke, each
                // against its own stem's strokes.
                const auto excess = (stroke.peakDb - loudest[r] - fallbackMarginDb) - (c.peakDb - loudest[s]);
                if (brightEnough && lead >= minLead && excess >= bestFallback)
                {
                    bestFallback = excess;
                    fallbackSource = (int) r;
                }
                continue;
            }
            if (delay - lead > peakLength)
                continue; // its bleed arrives after the peak window
            const auto share = std::pow (10.0, 0.1 * (double) (stroke.peakDb + gain));
            bleedPower += share;
            if (brightEnough && std::abs (lead - delay) <= tolerance && share > loudestShare)
            {
                loudestShare = share;
                arrivesAtOnset = (int) r;
            }
        }
        const auto explained = arrivesAtOnset >= 0 && (double) c.peakDb <= 10.0 * std::log10 (bleedPower) + (double) levelMarginDb;
        c.bleedFrom = explained ? arrivesAtOnset : fallbackSource;
        c.kept = c.bleedFrom < 0;
    }

    return result;
}
} // namespace korvane::render::kit
