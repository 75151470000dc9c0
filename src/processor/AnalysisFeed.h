#pragma once

#include <array>
#include <atomic>

// Collects one mono signal and publishes blocks of 4096 samples to a single
// reader. A slow reader gets fewer snapshots, never a queue of them.
class SpectrumFifo
{
public:
    static constexpr int capacity = 4096;
    static constexpr int hop = 2048;

    void push (float sample) noexcept;
    // The same as pushing each of the samples in turn.
    void push (const float* samples, int count) noexcept;
    bool pullSnapshot (float* destination) noexcept;
    void reset() noexcept;

    std::array<float, capacity> collect {};
    int collectIndex = 0;
    // Whole-value atomics: a reset may meet a reader's copy, and must never tear a value.
    std::array<std::atomic<float>, capacity> snapshot {};
    std::atomic<bool> ready { false };

private:
    // The buffer is full: publish it if the slot is free, then keep the newer half.
    void makeRoom() noexcept;
};

// The lock-free channel from the audio callback to the visualiser.
class AnalysisFeed
{
public:
    static constexpr int historyLength = 600;

    void pushGainReduction (float gainReductionDb) noexcept;
    void copyGainReductionHistory (float* destination) const noexcept;
    void reset() noexcept;

    SpectrumFifo bassFifo;
    SpectrumFifo kickFifo;
    std::array<std::atomic<float>, historyLength> gainReductionHistory {};
    std::atomic<int> historyWriteIndex { 0 };
};
