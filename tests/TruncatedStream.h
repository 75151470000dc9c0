#pragma once

#include <juce_core/juce_core.h>

// A file that holds only its first `held` bytes while its length still says all of them:
// what a reader sees of a file that was cut after its size was taken.
class TruncatedStream : public juce::MemoryInputStream
{
public:
    TruncatedStream (const void* data, size_t size, size_t held)
        : juce::MemoryInputStream (data, juce::jmin (held, size), false), length ((juce::int64) size)
    {
    }

    juce::int64 getTotalLength() override { return length; }

private:
    const juce::int64 length;
};
