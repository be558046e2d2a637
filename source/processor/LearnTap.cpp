// LEARN's tap on the engine: the session handshake and the candidate ring.

#include "LearnTap.h"
#include "HitEventQueue.h"

namespace korvane
{
void LearnTap::start() noexcept
{
    // Stop first, so that a block still running in the old session pushes
    // nothing that the drain below could miss.
    listening.store (false, std::memory_order_release);
    LearnCandidate scratch[64];
    while (pull (scratch, 64) > 0)
    {
    }
    heard.store (0, std::memory_order_relaxed);
    dropped.store (0, std::memory_order_relaxed);
    session.fetch_add (1, std::memory_order_acq_rel);
    listening.store (true, std::memory_order_release);
}

void LearnTap::stop() noexcept
{
    listening.store (false, std::memory_order_release);
}

int LearnTap::pull (LearnCandidate* destination, int maximum) noexcept
{
    return readFromFifo (fifo, ring, destination, maximum);
}

bool LearnTap::beginBlock() noexcept
{
    if (! listening.load (std::memory_order_acquire))
        return false;

    const auto now = session.load (std::memory_order_acquire);
    if (now != blockSession)
    {
        blockSession = now;
        tracker.reset();
    }
    return true;
}

void LearnTap::push (LearnCandidate c) noexcept
{
    c.session = blockSession;
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    ring[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = c;
}
} // namespace korvane
