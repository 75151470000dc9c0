#pragma once

#include <juce_core/juce_core.h>

// Our own walk over a WAV file's RIFF chunks. It reads nothing but the chunk headers, the
// format and where the audio lies: JUCE's reader is then handed only the format and the
// audio (see WavStreams), because it believes every length it finds and parses the
// metadata chunks it meets, XML included.
namespace host
{
    struct WavHeader
    {
        int formatTag = 0;        // 1 integer PCM, 3 IEEE float (an extensible header's subformat), else as found
        unsigned channels = 0;    // as the header gives them
        juce::uint32 sampleRate = 0;
        unsigned bitsPerSample = 0; // the container's size: an extensible header's valid bits may be fewer
        unsigned blockAlign = 0;    // the bytes of one frame, as the header gives them
        juce::int64 frames = 0;   // the data chunk's length over the frame size of the format before it
        juce::int64 dataStart = 0; // where the data chunk's audio begins in the file

        bool isFloat() const { return formatTag == 3; }
        juce::int64 bytesPerFrame() const { return (juce::int64) channels * bitsPerSample / 8; }
        juce::String formatName() const; // e.g. "16-bit float", "12-bit integer PCM", "format 0x0002"
    };

    // Guarantees on "": every chunk lies inside the file, and the data chunk holds all
    // `frames` of the format found. Else returns why, for one line. The walk stops at once
    // when SIGINT, SIGTERM or SIGHUP comes: a file of many small chunks takes a while.
    juce::String readWavHeader (juce::InputStream& in, WavHeader& header);
}
