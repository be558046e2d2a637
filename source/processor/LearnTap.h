#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane
{
/** One candidate onset that LEARN heard: a local peak of the trigger envelope. */
struct LearnCandidate
{
    float levelDb = -100.0f; // the envelope at its peak, dBFS
    float riseDb = 0.0f;     // how far the peak stands above the envelope's 30 ms minimum
    int64_t peakSample = 0;  // where the peak entered the engine (the input's timeline)
    uint32_t session = 0;    // which start of listening heard it
    // How far the envelope had risen within reach of the climb's start: where
    // the hit rule must take a stroke for the gate to be open at its start. A
    // stroke that climbs slowly has risen less there than at its peak. Not a
    // number: not measured, the peak is taken as in reach.
    float reachRiseDb = std::numeric_limits<float>::quiet_NaN();
};

/** Finds the candidates in the trigger envelope, one sample at a time, with the
    envelope's 30 ms minimum that the hit rule sees. A peak is the highest value
    since the envelope last turned upwards; it is final once the envelope has
    fallen 6 dB below it, and counts when it stands at least 3 dB over its floor
    (the smallest rise any sensitivity asks for) and reaches -60 dB (the lowest
    threshold). Its floor is the 30 ms minimum, but never lower than the trough
    the envelope fell to after the previous peak: 30 ms after a stroke the
    minimum still reaches back before it, and without that bound the stroke's
    own decay, or a ripple in it, would stand as high over it as the stroke.
    A climb starts where the envelope was last within 3 dB of its floor; the
    reach is how many samples after that the hit rule may take the stroke (0:
    up to the peak). The onset search looks for the start against the lowest
    envelope of the look-ahead, which a stroke played into bleed can stand
    above: that stroke's rise in reach reads lower than the hit rule finds,
    which errs towards taking it. Plain data; audio thread. */
struct CandidateTracker
{
    static constexpr float fallRatio = 0.5011872f;   // -6 dB: the peak is over
    static constexpr float minimumRise = 1.4125376f; // 3 dB
    static constexpr float lowestLevel = 0.001f;     // -60 dB
    static constexpr float quietFloor = 1.0e-6f;     // a minimum of digital silence counts as -120 dB

    float peak = 0.0f;
    float peakMinimum = 0.0f;
    int64_t peakSample = 0;
    float trough = 0.0f;  // where the envelope fell to after the last peak
    bool falling = false; // a peak has ended and the envelope has not turned upwards since

    int reachSamples = 0;
    int64_t climbStart = 0;    // the last sample within 3 dB of the floor
    int64_t lastSample = -1;
    float reached = 0.0f;      // the highest envelope within reach of climbStart
    float reachedFloor = 1.0f; // and its floor then
    float peakReached = 0.0f, peakReachedFloor = 1.0f; // as they stood when the peak was set

    /** Starts afresh, keeping the reach. */
    void reset() noexcept
    {
        const auto reach = reachSamples;
        *this = {};
        reachSamples = reach;
    }

    /** Returns true, with the candidate in `out`, when a peak has just ended. */
    bool step (float envelope, float minimum, int64_t sample, LearnCandidate& out) noexcept
    {
        // Samples the engine skipped were digital silence, which a climb starts from.
        if (sample != lastSample + 1)
            climbStart = sample - 1;
        lastSample = sample;

        const auto floorNow = juce::jmax (minimum, trough, quietFloor);
        if (! (envelope > floorNow * minimumRise))
        {
            climbStart = sample;
            reached = 0.0f;
        }
        else if ((reachSamples <= 0 || sample - climbStart <= reachSamples) && envelope > reached)
        {
            reached = envelope;
            reachedFloor = floorNow;
        }

        if (falling)
        {
            if (! (envelope > trough))
            {
                trough = envelope;
                return false;
            }
            falling = false; // turned upwards: a new peak begins
        }
        if (envelope > peak)
        {
            peak = envelope;
            peakMinimum = floorNow;
            peakSample = sample;
            peakReached = reached > 0.0f ? reached : envelope;
            peakReachedFloor = reached > 0.0f ? reachedFloor : floorNow;
            return false;
        }
        if (! (envelope < peak * fallRatio))
            return false;

        const bool counts = peak >= lowestLevel && peak >= peakMinimum * minimumRise;
        if (counts)
        {
            out.levelDb = 20.0f * std::log10 (peak);
            out.riseDb = 20.0f * std::log10 (peak / peakMinimum);
            out.peakSample = peakSample;
            out.reachRiseDb = 20.0f * std::log10 (peakReached / peakReachedFloor);
        }
        peak = 0.0f;
        trough = envelope;
        falling = true;
        return counts;
    }
};

/** LEARN's link between the audio thread and the thread that decides: the
    reader starts and stops listening; while it listens the engine feeds every
    sample's envelope to the tracker, which pushes candidates into a lock-free
    single-producer single-consumer ring. Not listening costs one relaxed load
    per block. Never saved; not a parameter. */
class LearnTap final
{
public:
    static constexpr int capacity = 4096; // at most capacity - 1 candidates wait

    LearnTap() = default;

    /** Reader thread. Empties the ring and starts a new session. */
    void start() noexcept;
    /** Reader thread. Candidates of the session still in the ring can be pulled. */
    void stop() noexcept;
    bool isListening() const noexcept { return listening.load (std::memory_order_acquire); }
    /** The session that candidates must carry to belong to the current start. */
    uint32_t currentSession() const noexcept { return session.load (std::memory_order_acquire); }

    /** Reader thread. Copies up to `maximum` waiting candidates, oldest first. */
    int pull (LearnCandidate* destination, int maximum) noexcept;

    /** Audio thread, once per block: whether this block listens. A new session
        starts the tracker afresh. */
    bool beginBlock() noexcept;
    /** Audio thread: how many samples after a climb starts the hit rule may
        still take the stroke in time (the look-ahead less the opening ramp). */
    void setReach (int samples) noexcept { tracker.reachSamples = samples; }
    /** Audio thread, per sample of a listening block. */
    void step (float envelope, float minimum, int64_t sample) noexcept
    {
        LearnCandidate c;
        if (tracker.step (envelope, minimum, sample, c))
            push (c);
    }
    /** Audio thread, per listening block: how much audio the session has heard. */
    void addHeard (int numSamples) noexcept
    {
        if (blockSession == session.load (std::memory_order_acquire))
            heard.fetch_add (numSamples, std::memory_order_relaxed);
    }

    /** Samples of audio heard since the last start. Any thread. */
    int64_t getSamplesHeard() const noexcept { return heard.load (std::memory_order_relaxed); }
    /** Candidates lost to a full ring since the last start. */
    uint64_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    void push (LearnCandidate c) noexcept;

    std::atomic<bool> listening { false };
    std::atomic<uint32_t> session { 0 };
    std::atomic<int64_t> heard { 0 };
    std::atomic<uint64_t> dropped { 0 };

    // Audio thread only.
    CandidateTracker tracker;
    uint32_t blockSession = 0;

    juce::AbstractFifo fifo { capacity };
    std::array<LearnCandidate, capacity> ring {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnTap)
};
} // namespace korvane
