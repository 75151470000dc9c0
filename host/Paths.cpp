#include "Paths.h"

#include "files/SystemPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace host
{
    juce::String surroundingsNotUtf8 (const char* argv0)
    {
        if (argv0 != nullptr && ! isUtf8Text (argv0))
            return "the host's own path as started";
        char text[PATH_MAX];
        if (const auto length = ::readlink ("/proc/self/exe", text, sizeof (text)); length > 0 && ! isUtf8Text (std::string (text, (size_t) length)))
            return "the host's own path";
        if (::getcwd (text, sizeof (text)) != nullptr && ! isUtf8Text (text))
            return "the current folder's path";
        for (const char* name : { "HOME", "TMPDIR", "USER", "LANG", "XDG_DATA_HOME", "JUCE_FONT_PATH" })
            if (const char* value = std::getenv (name); value != nullptr && ! isUtf8Text (value))
                return juce::String ("the environment variable ") + name;
        return {};
    }

    juce::String oneLine (const juce::String& message)
    {
        juce::String line;
        for (auto c = message.getCharPointer(); ! c.isEmpty();)
        {
            const auto code = (int) c.getAndAdvance();
            const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e
                              || code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
            if (code == '\\')
                line << "\\\\";
            else if (code == '\n')
                line << "\\n";
            else if (control)
                line << (code < 0x100 ? "\\x" : "\\u") << juce::String::toHexString (code).paddedLeft ('0', code < 0x100 ? 2 : 4);
            else
                line += juce::String::charToString ((juce::juce_wchar) code);
        }
        return line;
    }

    juce::String quotedPath (const std::string& path) { return "'" + juce::String::fromUTF8 (path.data(), (int) path.size()) + "'"; }

    juce::String plantedLinkReason (const std::string& link)
    {
        return "the link " + quotedPath (link) + " lies in a shared sticky folder and belongs to another user, and such a link is "
               "not followed (" + juce::String::fromUTF8 (std::strerror (EACCES)) + ")";
    }

    juce::String pathArgument (const juce::String& typed, juce::File& file, bool written)
    {
        if (typed.isEmpty())
            return "an empty path names no file";
        const auto path = typed.toStdString();
        const auto found = corv::files::lookUpEntry (path);
        const auto& entry = found.entry;
        if (entry.empty())
        {
            if (! found.plantedLink.empty())
                return plantedLinkReason (found.plantedLink);
            // A missing name with a trailing slash: the shell cannot make a file there.
            if (written && found.error == ENOENT && path.back() == '/'
                && ! corv::files::lookUpEntry (path.substr (0, path.find_last_not_of ('/') + 1)).entry.empty())
                return juce::String::fromUTF8 (std::strerror (EISDIR));
            // Only a missing name is said not to exist; otherwise the system's own reason.
            return found.error == ENOENT  ? juce::String ("the folder does not exist")
                 : found.error == ENOTDIR ? juce::String ("a name on its way is not a folder")
                                          : juce::String::fromUTF8 (std::strerror (found.error));
        }
        // The file itself is reached under the same rules for links as the folders on its
        // way: no planted link, and no more links, those of the folders counted, than the
        // kernel follows in one lookup. Other failures are for the opening to name.
        const auto whole = corv::files::lookUpFile (path);
        if (! whole.plantedLink.empty())
            return plantedLinkReason (whole.plantedLink);
        if (whole.entry.empty() && whole.error == ELOOP)
            return juce::String::fromUTF8 (std::strerror (ELOOP));
        // The folders on the way come from the system and may be named in any bytes.
        // JUCE reads a path as characters and folds some of them into its structure; a
        // path it would not keep as it is would name another file, and is refused.
        if (! isUtf8Text (entry))
            return "the path holds bytes that are not UTF-8 text, which the host cannot pass on unchanged";
        const auto resolved = corv::files::fileFor (entry);
        if (resolved == juce::File())
            return "JUCE would read the path as another one";
        file = resolved;
        return {};
    }

    juce::String optionPath (const juce::String& option, const juce::String& typed, bool written, juce::File& file)
    {
        if (auto why = pathArgument (typed, file, written); why.isNotEmpty())
            return (written ? "cannot write " : "cannot read ") + option + " '" + typed + "': " + why;
        return {};
    }

    NewFolders planNewFolders (const juce::String& typed)
    {
        const auto path = typed.toStdString();
        const auto slash = path.rfind ('/');
        if (slash == std::string::npos || slash == 0)
            return {};
        const auto name = path.substr (slash + 1);
        if (name.empty() || name == "." || name == "..")
            return {};

        // The folder's names, and the first of them that is not there.
        std::vector<std::string> names;
        for (size_t start = 0; start <= slash;)
        {
            const auto end = path.find ('/', start);
            if (end > start)
                names.push_back (path.substr (start, end - start));
            start = end + 1;
        }
        const std::string root = path.front() == '/' ? "/" : "";
        std::string existing = root.empty() ? "." : root, prefix = root;
        size_t missing = 0;
        for (; missing < names.size(); ++missing)
        {
            prefix += (prefix.empty() || prefix == "/" ? "" : "/") + names[missing];
            const auto found = corv::files::lookUpEntry (prefix);
            struct stat info {};
            if (found.entry.empty() || ::lstat (found.entry.c_str(), &info) != 0)
            {
                if (found.entry.empty() || errno != ENOENT)
                    return {};
                break;
            }
            existing = prefix;
        }
        if (missing == names.size())
            return {};

        const auto base = corv::files::lookUpFile (existing);
        struct stat info {};
        if (base.entry.empty() || ::stat (base.entry.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return {};
        NewFolders plan;
        auto folder = base.entry;
        for (auto n = missing; n < names.size(); ++n)
        {
            if (names[n] == "." || names[n] == "..")
                return {};
            folder += (folder == "/" ? "" : "/") + names[n];
            plan.folders.push_back (folder);
        }
        plan.target = corv::files::fileFor (folder + "/" + name);
        if (plan.target == juce::File())
            return {};
        return plan;
    }

    std::vector<MadeFolder> createFoldersFor (const juce::String& typed)
    {
        std::vector<MadeFolder> made;
        const auto path = typed.toStdString();
        for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            // Made where the system's own walk puts it, never through a link the kernel's rule
            // would not follow; the path's check then says why the rest is not made.
            const auto folder = path.substr (0, slash);
            const auto named = corv::files::lookUpEntry (folder);
            if (named.entry.empty() || ! corv::files::lookUpFile (folder).plantedLink.empty())
                break;
            struct stat info {};
            if (::mkdir (named.entry.c_str(), 0777) == 0 && ::stat (named.entry.c_str(), &info) == 0)
                made.push_back ({ named.entry, info.st_dev, info.st_ino });
        }
        return made;
    }

    void removeFolders (const std::vector<MadeFolder>& made)
    {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        {
            struct stat info {};
            if (::stat (folder->path.c_str(), &info) == 0 && info.st_dev == folder->device && info.st_ino == folder->inode)
                ::rmdir (folder->path.c_str());
        }
    }
}
