#pragma once

#include <limits>
#include <vector>

// Hostile audio for the engine and processor tests: one sample that is not a finite
// number, or a burst near the float limit that overflows the filters.
struct FaultCase
{
    const char* what;
    bool onSidechain;
    float value;
    int length;   // samples; a longer burst alternates in sign
};

inline std::vector<FaultCase> faultCases()
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    return {
        { "NaN on main", false, nan, 1 },
        { "+Inf on main", false, inf, 1 },
        { "-Inf on main", false, -inf, 1 },
        { "NaN on the sidechain", true, nan, 1 },
        { "+Inf on the sidechain", true, inf, 1 },
        { "-Inf on the sidechain", true, -inf, 1 },
        { "overload burst on main", false, 3.4e38f, 64 },
        { "overload burst on the sidechain", true, 3.4e38f, 64 },
    };
}

// One finite sample far beyond full scale, which the processor counts as an overload.
// The engine on its own takes it for the signal it is (a sidechain at 1e38 keeps it
// ducking for seconds), so these are for the processor only.
inline std::vector<FaultCase> hugeSampleCases()
{
    constexpr float largest = std::numeric_limits<float>::max();
    return {
        { "1e38 on main", false, 1e38f, 1 },
        { "the largest float on main", false, largest, 1 },
        { "1e38 on the sidechain", true, 1e38f, 1 },
        { "the largest float on the sidechain", true, largest, 1 },
    };
}

// How the processor runs while a fault arrives: the lookahead carries a sample into a
// later block (a later call, with blocks of one sample), input and output gain lift it,
// and at a low rate a high focus gives the crossover its largest coefficients.
struct FaultSetting
{
    double sampleRate;
    int blockSize;
    float lookaheadMs;
    float gainDb;   // input and output gain alike
    float focusHz;
};

// The parameters' defaults at a common rate and block size.
constexpr FaultSetting plainSetting { 44100.0, 256, 0.0f, 0.0f, 100.0f };

inline std::vector<FaultSetting> faultSettings()
{
    std::vector<FaultSetting> settings {
        plainSetting,
        { 8000.0, 1, 0.0f, 0.0f, 1200.0f },   // no gain: the overload stays finite in the filters' state
    };
    for (double rate : { 8000.0, 48000.0 })
        for (int blockSize : { 1, 512 })
            for (float lookaheadMs : { 0.0f, 5.0f, 10.0f })
                settings.push_back ({ rate, blockSize, lookaheadMs, 24.0f, rate < 10000.0 ? 1200.0f : 100.0f });
    return settings;
}
