// Feeds each input to the stand-in host as a command-line argument: the UTF-8 check that
// stands before JUCE holds any argument, the escaping that keeps an error on one line, and
// the reading of a path as the system resolves it (which only looks, never writes).

#include "Paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    [[noreturn]] void fail (const char* what, const std::string& text)
    {
        std::fprintf (stderr, "fuzz check failed: %s (%zu bytes)\n", what, text.size());
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // An argument ends at its first NUL, as argv does.
    std::string text (reinterpret_cast<const char*> (data), size);
    text = text.substr (0, text.find ('\0'));
    if (! host::isUtf8Text (text))
        return 0;

    // What the check lets through, JUCE holds byte for byte, one character per lead byte.
    const auto held = juce::String::fromUTF8 (text.c_str());
    if (held.toStdString() != text)
        fail ("JUCE changed accepted text", text);
    int leads = 0;
    for (const char c : text)
        leads += (static_cast<unsigned char> (c) & 0xc0) != 0x80 ? 1 : 0;
    if (held.length() != leads)
        fail ("JUCE counts other characters than the text holds", text);

    // The escaped line holds nothing that breaks or turns it.
    const auto line = host::oneLine ("cannot read '" + held + "'");
    for (auto c = line.getCharPointer(); ! c.isEmpty();)
    {
        const auto code = (int) c.getAndAdvance();
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029 || code == 0x202e)
            fail ("a character that breaks the line survived", text);
    }

    // A path the host accepts is absolute and holds nothing JUCE would rewrite.
    juce::File file;
    if (host::pathArgument (held, file).isEmpty())
    {
        const auto path = file.getFullPathName().toStdString();
        if (path.empty() || path.front() != '/' || path.find ("//") != std::string::npos || path.find ("/./") != std::string::npos
            || path.find ("/../") != std::string::npos)
            fail ("a path that is not what the system resolved", text);
    }
    return 0;
}
