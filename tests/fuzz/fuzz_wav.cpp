// Feeds each input to the stand-in host as a WAV file: its chunk walk, then JUCE's reader
// over the format and audio it found, read block by block to the end as a render does.

#include "WavStreams.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr int block = 1000;
    host::WavBlockReader reader;
    if (reader.open (std::make_unique<juce::MemoryInputStream> (data, size, false), "input", block).isNotEmpty())
        return 0;

    // Every frame must come from the file itself.
    if (reader.getLength() <= 0 || reader.getLength() > (juce::int64) size)
    {
        std::fprintf (stderr, "fuzz check failed: a length of %lld frames from %zu bytes\n", (long long) reader.getLength(), size);
        std::abort();
    }

    // The host's buffer holds the main channels, then the sidechain's; the file goes second.
    juce::AudioBuffer<float> buffer (2 + reader.getNumChannels(), block);
    for (juce::int64 start = 0; start < reader.getLength(); start += block)
        reader.read (buffer, 2, start, (int) juce::jmin ((juce::int64) block, reader.getLength() - start));
    return 0;
}
