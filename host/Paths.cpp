#include "Paths.h"

#include "presets/WholeFile.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace host
{
    juce::String pathArgument (const juce::String& typed, juce::File& file)
    {
        if (typed.isEmpty())
            return "an empty path names no file";
        const auto entry = corv::files::resolveEntry (typed.toStdString());
        if (entry.empty())
        {
            return errno == ENOENT  ? "the folder does not exist"
                 : errno == ENOTDIR ? "a name on its way is not a folder"
                                    : juce::String (std::strerror (errno)).toLowerCase();
        }
        file = juce::File (juce::String::fromUTF8 (entry.c_str()));
        return {};
    }

    juce::String optionPath (const juce::String& option, const juce::String& typed, bool written, juce::File& file)
    {
        if (auto why = pathArgument (typed, file); why.isNotEmpty())
            return (written ? "cannot write " : "cannot read ") + option + " '" + typed + "': " + why;
        return {};
    }

    void createFoldersFor (const juce::String& typed)
    {
        const auto path = typed.toStdString();
        for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
            ::mkdir (path.substr (0, slash).c_str(), 0777);
    }
}
