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
