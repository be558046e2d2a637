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

/** Reader side of a ring behind a juce::AbstractFifo: copies up to `maximum`
    waiting items into `destination`, oldest first, and frees their slots.
    The display feed and the hit events both read through it. */
template <typename Item, size_t size>
int readFromFifo (juce::AbstractFifo& fifo, const std::array<Item, size>& ring, Item* destination, int maximum) noexcept
{
    if (destination == nullptr || maximum <= 0)
        return 0;

    const auto scope = fifo.read (maximum);
    auto copy = [&ring, destination] (int start, int count, int offset)
    {
        for (int i = 0; i < count; ++i)
            destination[offset + i] = ring[static_cast<size_t> (start + i)];
    };
    copy (scope.startIndex1, scope.blockSize1, 0);
    copy (scope.startIndex2, scope.blockSize2, scope.blockSize1);
    return scope.blockSize1 + scope.blockSize2;
}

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
