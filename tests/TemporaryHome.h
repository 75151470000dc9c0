#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

// Every processor creates its user preset folder under the documents folder; test and
// fuzz runs must never touch the real one, so HOME points at a fresh temporary folder,
// which the caller removes again when it is done. An empty file if none could be made.
inline juce::File useTemporaryHome (const char* purpose)
{
    std::string pattern = std::string ("/tmp/corvelle-") + purpose + "-home-XXXXXX";
    const char* dir = ::mkdtemp (pattern.data());
    if (dir == nullptr)
        return {};

    ::setenv ("HOME", dir, 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    return juce::File (dir);
}
