/*
 * Two SpectrumFifo instances and a ring of gain-reduction readings make up the feed. Each fifo
 * fills `collect`, copies it into `snapshot` when full and sets `ready`. `pullSnapshot` copies
 * `snapshot` out and clears `ready`. The gain history is a ring whose write index marks the oldest
 * entry.
 */
#include "processor/AnalysisFeed.h"

#include <algorithm>

void SpectrumFifo::makeRoom() noexcept
{
    // Still set means the previous snapshot was not pulled, so this buffer is dropped rather than
    // overwriting it.
    if (! ready.load (std::memory_order_acquire))
    {
        for (int i = 0; i < capacity; ++i)
            snapshot[(size_t) i].store (collect[(size_t) i], std::memory_order_relaxed);
        ready.store (true, std::memory_order_release);
    }

    // Keep the newer half so that successive snapshots overlap by one hop.
    std::copy (collect.begin() + hop, collect.end(), collect.begin());
    // The next snapshot follows after 2048 more samples.
    collectIndex = hop;
}

void SpectrumFifo::push (float sample) noexcept
{
    if (collectIndex == capacity)
        makeRoom();

    collect[(size_t) collectIndex++] = sample;
}

void SpectrumFifo::push (const float* samples, int count) noexcept
{
    while (count > 0)
    {
        if (collectIndex == capacity)
            makeRoom();

        // At collectIndex 4000 with 200 samples, 96 fill the buffer, makeRoom runs, and the other
        // 104 land from 2048 on.
        const int n = std::min (count, capacity - collectIndex);
        std::copy (samples, samples + n, collect.begin() + collectIndex);
        collectIndex += n;
        samples += n;
        count -= n;
    }
}

bool SpectrumFifo::pullSnapshot (float* destination) noexcept
{
    if (! ready.load (std::memory_order_acquire))
        return false;

    for (int i = 0; i < capacity; ++i)
        destination[i] = snapshot[(size_t) i].load (std::memory_order_relaxed);

    // Frees the slot for the next makeRoom.
    ready.store (false, std::memory_order_release);
    return true;
}

void SpectrumFifo::reset() noexcept
{
    collect.fill (0.0f);
    for (auto& s : snapshot)
        s.store (0.0f, std::memory_order_relaxed);
    collectIndex = 0;
    ready.store (false, std::memory_order_seq_cst);
}

void AnalysisFeed::pushGainReduction (float gainReductionDb) noexcept
{
    const int i = historyWriteIndex.load (std::memory_order_relaxed);
    gainReductionHistory[(size_t) i].store (gainReductionDb, std::memory_order_relaxed);
    // Wraps 599 to 0.
    historyWriteIndex.store ((i + 1) % historyLength, std::memory_order_release);
}

void AnalysisFeed::copyGainReductionHistory (float* destination) const noexcept
{
    // `w` points at the oldest value, so destination[0] is the oldest and destination[599] the
    // newest.
    const int w = historyWriteIndex.load (std::memory_order_acquire);
    for (int k = 0; k < historyLength; ++k)
        destination[k] = gainReductionHistory[(size_t) ((w + k) % historyLength)].load (std::memory_order_relaxed);
}

void AnalysisFeed::reset() noexcept
{
    bassFifo.reset();
    kickFifo.reset();
    for (auto& v : gainReductionHistory)
        v.store (0.0f, std::memory_order_relaxed);
    historyWriteIndex.store (0, std::memory_order_seq_cst);
}
