#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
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

// HOME for a scope, then the tests' temporary home again.
struct HomeSetTo
{
    explicit HomeSetTo (const std::string& home)
    {
        if (const char* text = std::getenv ("HOME"))
            before = text;
        ::setenv ("HOME", home.c_str(), 1);
    }

    ~HomeSetTo()
    {
        if (before)
            ::setenv ("HOME", before->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    HomeSetTo (const HomeSetTo&) = delete;
    HomeSetTo& operator= (const HomeSetTo&) = delete;

    std::optional<std::string> before;
};
