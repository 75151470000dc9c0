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
        // JUCE reads the text as characters: an overlong UTF-8 form of '/' or '.' would be
        // folded into the path's structure and name another file. Such a name is refused.
        const juce::File resolved (juce::String::fromUTF8 (entry.c_str()));
        if (resolved.getFullPathName().toStdString() != entry)
            return "the name holds bytes that are not UTF-8 text, which the host cannot pass on unchanged";
        file = resolved;
        return {};
    }

    juce::String optionPath (const juce::String& option, const juce::String& typed, bool written, juce::File& file)
    {
        if (auto why = pathArgument (typed, file); why.isNotEmpty())
            return (written ? "cannot write " : "cannot read ") + option + " '" + typed + "': " + why;
        return {};
    }

    std::vector<std::string> createFoldersFor (const juce::String& typed)
    {
        std::vector<std::string> made;
        const auto path = typed.toStdString();
        for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
            if (const auto folder = path.substr (0, slash); ::mkdir (folder.c_str(), 0777) == 0)
                made.push_back (folder);
        return made;
    }

    void removeFolders (const std::vector<std::string>& made)
    {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            ::rmdir (folder->c_str());
    }
}
