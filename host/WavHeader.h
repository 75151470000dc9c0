#pragma once

#include <juce_core/juce_core.h>

// Our own walk over a WAV file's RIFF chunks, done before JUCE's reader sees the file,
// because that reader believes every length it finds: it allocates what a chunk
// declares and zero-fills audio that is not there.
namespace host
{
    struct WavHeader
    {
        int formatTag = 0;        // 1 integer PCM, 3 IEEE float (an extensible header's subformat), else as found
        unsigned channels = 0;    // as the header gives them
        juce::uint32 sampleRate = 0;
        unsigned bitsPerSample = 0;
        juce::int64 frames = 0;   // what JUCE's reader will report as the length

        bool isFloat() const { return formatTag == 3; }
        juce::String formatName() const; // e.g. "16-bit float", "12-bit integer PCM", "format 0x0002"
    };

    // Guarantees on "": every chunk lies inside the file, each metadata chunk JUCE parses is
    // at most 1 MB, and the data chunk holds all `frames`. Else returns why, for one line.
    juce::String readWavHeader (juce::InputStream& in, WavHeader& header);
}
