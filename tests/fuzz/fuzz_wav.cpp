// Feeds each input to the stand-in host as a WAV file: its chunk walk, then JUCE's reader
// over the format and audio it found, read block by block to the end as a render does.
// Each input is read twice: whole, and cut in half while its length still says all of it,
// as a file that shrinks while it renders.

#include "../TruncatedStream.h"
#include "WavHeader.h"
#include "WavStreams.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void fail (const char* what, long long a, long long b)
    {
        std::fprintf (stderr, "fuzz check failed: %s (%lld, %lld)\n", what, a, b);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr int block = 1000;
    for (const auto held : { size, size / 2 })
    {
        host::WavBlockReader reader;
        if (reader.open (std::make_unique<TruncatedStream> (data, size, held), "input", block).isNotEmpty())
            continue;

        // Every frame must come from the file itself, in frames of the size its header gives.
        host::WavHeader header;
        TruncatedStream walked (data, size, held);
        if (host::readWavHeader (walked, header).isNotEmpty())
            fail ("the reader opened a file whose walk fails", (long long) held, (long long) size);
        const auto frameBytes = (juce::int64) header.blockAlign;
        if (frameBytes != header.bytesPerFrame())
            fail ("frames of another size than the format's", frameBytes, header.bytesPerFrame());
        if (reader.getLength() <= 0 || reader.getLength() > ((juce::int64) size - header.dataStart) / frameBytes)
            fail ("more frames than the data holds", reader.getLength(), (long long) size);

        // The host's buffer holds the main channels, then the sidechain's; the file goes second.
        juce::AudioBuffer<float> buffer (2 + reader.getNumChannels(), block);
        bool allRead = true;
        for (juce::int64 start = 0; start < reader.getLength(); start += block)
            allRead = reader.read (buffer, 2, start, (int) juce::jmin ((juce::int64) block, reader.getLength() - start)) && allRead;

        // The audio is read whole exactly when the file holds all of it: never silence for what is missing.
        const auto audioEnd = header.dataStart + reader.getLength() * frameBytes;
        if (allRead != (audioEnd <= (juce::int64) held))
            fail (allRead ? "audio the file does not hold was read" : "audio the file holds was not read", audioEnd, (long long) held);
    }
    return 0;
}
