#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <bit>
#include <cmath>
#include <cstdint>

// A NaN or an infinity that reaches a recursive filter or an envelope stays there for
// good, so audio from outside is cleaned first: a sample that is not a finite number
// counts as silence.
//
// A sample is tame when it is finite and below 2^64 in magnitude. All the gain stages
// of the plug-in together add some 60 dB at most, so tame input cannot overflow any
// of them; only input that is not tame needs its output checked as well.

// True when the exponents of all samples lie below exponentLimit (a float's exponent
// field, 0..255). Branch-free, so that the compiler vectorises it: an exponent at or
// above the limit carries into the top bit.
inline bool allExponentsBelow (const float* data, int numSamples, std::uint32_t exponentLimit) noexcept
{
    const std::uint32_t offset = 0x80000000u - (exponentLimit << 23);
    std::uint32_t carry = 0;
    for (int i = 0; i < numSamples; ++i)
        carry |= (std::bit_cast<std::uint32_t> (data[i]) & 0x7f800000u) + offset;
    return (carry & 0x80000000u) == 0;
}

inline bool allFinite (const float* data, int numSamples) noexcept
{
    return allExponentsBelow (data, numSamples, 255);
}

// Replaces every sample that is not finite by 0 (writing nothing when all are);
// returns whether all samples were tame.
inline bool silenceNonFinite (float* data, int numSamples) noexcept
{
    if (allExponentsBelow (data, numSamples, 127 + 64))
        return true;
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (data[i]))
            data[i] = 0.0f;
    return false;
}

inline bool silenceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    bool tame = true;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        tame = silenceNonFinite (buffer.getWritePointer (c), buffer.getNumSamples()) && tame;
    return tame;
}
