#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The files a command reads (audio, MIDI, state, presets), opened the one way that can
// never wait on anything but the disk.
namespace host
{
    // Opens `file` for reading, or returns nullptr with `error` set to why, for one line
    // ("it is a pipe, not a regular file"). A pipe would block the open until a writer came
    // and a device may never end, so the file is opened without blocking and kept only if
    // the descriptor, once open, is a regular file. The stream's reads return nothing once
    // SIGINT, SIGTERM or SIGHUP has come, so no loop over it outlasts a signal.
    std::unique_ptr<juce::InputStream> openInputFile (const juce::File& file, juce::String& error);

    // Whether nothing is at `file` (a link to nothing included). Something the system will
    // not open (a loop of links, a folder the user may not search) is not missing:
    // openInputFile names why.
    bool isMissing (const juce::File& file);

    // Why reading an input failed: `error`, unless a signal came, which cut the read short
    // and says nothing about the file.
    juce::String unlessInterrupted (const juce::String& error);
}
