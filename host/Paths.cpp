#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace host
{
    namespace
    {
        std::string realPath (const std::string& path)
        {
            char* resolved = ::realpath (path.c_str(), nullptr);
            if (resolved == nullptr)
                return {};
            std::string result (resolved);
            std::free (resolved);
            return result;
        }
    }

    std::string resolveEntry (const std::string& path)
    {
        if (path.empty())
        {
            errno = ENOENT;
            return {};
        }
        const auto slash = path.rfind ('/');
        const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
        if (name.empty() || name == "." || name == "..")
            return realPath (path);

        const auto folder = realPath (slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash));
        if (folder.empty())
            return {};
        return folder + (folder.back() == '/' ? "" : "/") + name;
    }

    std::string followLinks (std::string entry)
    {
        // As many links as the system itself follows in one path before it gives ELOOP.
        for (int links = 0; links <= 40 && ! entry.empty(); ++links)
        {
            struct stat info {};
            if (::lstat (entry.c_str(), &info) != 0)
                return errno == ENOENT ? entry : std::string();
            if (! S_ISLNK (info.st_mode))
                return entry;

            char text[PATH_MAX];
            const auto length = ::readlink (entry.c_str(), text, sizeof (text));
            if (length < 0)
                return {};
            if (length == 0 || (size_t) length >= sizeof (text))
            {
                errno = length == 0 ? ENOENT : ENAMETOOLONG;
                return {};
            }
            // A relative link starts from the folder the link is in (`entry` is absolute).
            std::string target (text, (size_t) length);
            if (target.front() != '/')
                target = entry.substr (0, entry.rfind ('/') + 1) + target;
            entry = resolveEntry (target);
        }
        if (! entry.empty())
            errno = ELOOP;
        return {};
    }

    juce::String pathArgument (const juce::String& typed, juce::File& file)
    {
        if (typed.isEmpty())
            return "an empty path names no file";
        const auto entry = resolveEntry (typed.toStdString());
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
