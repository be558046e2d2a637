// The hit-event ring. juce::AbstractFifo publishes with sequentially
// consistent atomics: the writer stores the record before finishedWrite makes
// it visible, the reader copies before finishedRead frees the slot.

#include "HitEventQueue.h"

namespace korvane
{
bool HitEventQueue::push (const HitEvent& event) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 == 0)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    events[static_cast<size_t> (start1)] = event;
    fifo.finishedWrite (1);
    return true;
}

int HitEventQueue::pull (HitEvent* destination, int maximum) noexcept
{
    return readFromFifo (fifo, events, destination, maximum);
}
} // namespace korvane
