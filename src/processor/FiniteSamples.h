#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <bit>
#include <cmath>
#include <cstdint>

// Audio from outside is cleaned before anything keeps it. A NaN or an infinity that
// reaches a recursive filter or an envelope stays there for good, and a finite sample
// near the float limit becomes one as soon as a gain stage or a filter lifts it a
// little: so every sample that is not tame counts as an overload and becomes silence.
//
// A sample is tame when it is finite and below 2^64 in magnitude, some 385 dB above
// full scale, which no real signal comes near. Tame input cannot overflow anything
// downstream: the gain stages together add 60 dB at most (input and output +-24 dB,
// make-up +-12 dB), the ducking gain and the bypass crossfade never amplify, "FET"
// grows only linearly beyond full scale, and the filters are stable, with an overshoot
// of a few dB. So a tame sample leaves the plug-in below about 2^80, while a float
// reaches 2^128. The lookahead delay line and the dry copy hold only cleaned samples,
// so a sample that arrives in a later block is tame as well, and nothing that leaves
// the audio callback can be anything but a finite number.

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

// Replaces every sample that is not tame (not finite, or 2^64 or more in magnitude)
// by 0, writing nothing when all are tame, as they are in any real signal.
inline void silenceOverloads (float* data, int numSamples) noexcept
{
    if (allExponentsBelow (data, numSamples, 127 + 64))
        return;
    for (int i = 0; i < numSamples; ++i)
        if (! (std::abs (data[i]) < 0x1p64f))   // also true for a NaN
            data[i] = 0.0f;
}

inline void silenceOverloads (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        silenceOverloads (buffer.getWritePointer (c), buffer.getNumSamples());
}
