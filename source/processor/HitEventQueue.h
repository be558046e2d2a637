#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace korvane
{
/** One hit as the detector took it. */
struct HitEvent
{
    /** Where the hit's onset entered the engine, in samples counted from the
        start of processing (prepareToPlay): the input's own timeline, so the
        look-ahead need not be known to place it. */
    int64_t onsetSample = 0;
    /** The trigger envelope when the hit was taken, linear (1.0 = full scale). */
    float detectorLevel = 0.0f;
    /** The input's sample peak over the first 5 ms from the onset, both channels, linear. */
    float peak = 0.0f;
};

/** Hit events from the audio thread to one reader: a lock-free single-producer
    single-consumer ring. The writer never waits; when the ring is full the
    event is dropped and counted. */
class HitEventQueue final
{
public:
    static constexpr int capacity = 1024; // at most capacity - 1 events wait

    HitEventQueue() = default;

    /** Audio thread. Returns false, and counts the event as dropped, when full. */
    bool push (const HitEvent& event) noexcept;

    /** Reader thread. Copies up to `maximum` waiting events, oldest first. */
    int pull (HitEvent* destination, int maximum) noexcept;

    int getNumReady() const noexcept { return fifo.getNumReady(); }

    /** Events lost to a full ring since construction. */
    uint64_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<HitEvent, capacity> events {};
    std::atomic<uint64_t> dropped { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HitEventQueue)
};
} // namespace korvane
