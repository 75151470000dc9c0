#include "files/SystemPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv::files
{
namespace
{
    bool sameNode (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

    // Whether the kernel's rule against planted links lets this user follow the link `link`
    // (lstat gave `info`): in a sticky, world-writable folder, only a link of the user's own
    // or of the folder's owner is followed.
    bool mayFollow (const std::string& link, const struct stat& info)
    {
        if (info.st_uid == ::geteuid())
            return true;
        struct stat folder {};
        if (::stat (folderOf (link).c_str(), &folder) != 0)
            return false;
        const auto shared = S_ISVTX | S_IWOTH;
        return (folder.st_mode & shared) != shared || folder.st_uid == info.st_uid;
    }

    // `path` with every link, "." and ".." resolved, name by name as the kernel walks it,
    // so that a failure keeps the system's reason (a folder the user may not search, a loop
    // of links, a name on the way that is not a folder, a planted link). With `missingLast`,
    // a last name that is not there is kept, as opening to create keeps it.
    Lookup walk (const std::string& path, bool missingLast)
    {
        Lookup result;
        const auto fail = [&result] (int error)
        {
            result.entry.clear();
            result.error = error;
            return result;
        };
        if (path.empty())
            return fail (ENOENT);

        // The names still to walk, the next one last; a trailing slash asks for a folder.
        std::vector<std::string> names;
        const auto push = [&names] (const std::string& text)
        {
            if (! text.empty() && text.back() == '/')
                names.push_back (".");
            for (auto end = text.size(); end > 0;)
            {
                const auto start = text.rfind ('/', end - 1);
                const auto begin = start == std::string::npos ? 0 : start + 1;
                if (end > begin)
                    names.push_back (text.substr (begin, end - begin));
                end = start == std::string::npos ? 0 : start;
            }
        };
        push (path);

        std::string done; // resolved so far, without links; "" is the root
        if (path.front() != '/')
        {
            char here[PATH_MAX];
            if (::getcwd (here, sizeof (here)) == nullptr)
                // A current folder whose path is longer than any path the system takes.
                return fail (errno == ERANGE ? ENAMETOOLONG : errno);
            done = here;
            if (done == "/")
                done.clear();
        }

        int links = 0; // one budget for the whole lookup, as the kernel keeps
        bool folder = true; // whether `done` is a folder, as every name after it needs
        while (! names.empty())
        {
            const auto name = names.back();
            names.pop_back();
            if (! folder)
                return fail (ENOTDIR);
            if (name == ".")
                continue;
            if (name == "..")
            {
                done.erase (std::min (done.size(), done.rfind ('/')));
                continue;
            }
            const auto next = done + "/" + name;
            if (next.size() >= PATH_MAX)
                return fail (ENAMETOOLONG);
            struct stat info {};
            if (::lstat (next.c_str(), &info) != 0)
            {
                if (errno == ENOENT && missingLast && names.empty())
                {
                    done = next;
                    break;
                }
                return fail (errno);
            }
            if (! S_ISLNK (info.st_mode))
            {
                done = next;
                folder = S_ISDIR (info.st_mode);
                continue;
            }
            if (++links > linksPerLookup)
                return fail (ELOOP);
            if (! mayFollow (next, info))
            {
                result.plantedLink = next;
                return fail (EACCES);
            }
            char text[PATH_MAX];
            const auto length = ::readlink (next.c_str(), text, sizeof (text));
            if (length <= 0 || (size_t) length >= sizeof (text))
                return fail (length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG);
            if (text[0] == '/')
                done.clear();
            push (std::string (text, (size_t) length));
        }
        result.entry = done.empty() ? std::string ("/") : done;
        return result;
    }

    // The walk reads a link's text as a path. A link only the system can follow (in
    // /proc/self/fd, to a deleted folder) reads as some other place; that is refused.
    Lookup realPath (const std::string& path)
    {
        auto result = walk (path, false);
        if (result.entry.empty())
            return result;
        struct stat given {}, found {};
        if (::stat (path.c_str(), &given) != 0 || ::stat (result.entry.c_str(), &found) != 0)
            return { {}, errno, {} };
        if (! sameNode (given, found))
            return { {}, ENOENT, {} };
        return result;
    }
}

bool isUtf8Text (const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char> (text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        char32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        const char32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

juce::File fileFor (const std::string& entry)
{
    if (! isUtf8Text (entry))
        return {};
    // Taken in with its length, the form of JUCE's conversion that never reads past the text.
    const juce::File file (juce::String::fromUTF8 (entry.data(), (int) entry.size()));
    return file.getFullPathName().toStdString() == entry ? file : juce::File();
}

Lookup lookUpEntry (const std::string& path)
{
    if (path.empty())
        return { {}, ENOENT, {} };
    const auto slash = path.rfind ('/');
    const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    if (name.empty() || name == "." || name == "..")
        return realPath (path);

    auto folder = realPath (slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash));
    if (! folder.entry.empty())
        folder.entry += (folder.entry.back() == '/' ? "" : "/") + name;
    return folder;
}

Lookup lookUpFile (const std::string& path)
{
    return walk (path, true);
}

std::string resolveEntry (const std::string& path)
{
    auto found = lookUpEntry (path);
    if (found.entry.empty())
        errno = found.error;
    return found.entry;
}

bool reachesSameFile (const std::string& path, const std::string& entry)
{
    struct stat opened {}, named {};
    const bool opens = ::stat (path.c_str(), &opened) == 0;
    const bool names = ::lstat (entry.c_str(), &named) == 0;
    return opens == names && (! opens || sameNode (opened, named));
}

FileIdentity identityForReading (const std::string& path)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return {};
    return { true, info.st_dev, info.st_ino, {} };
}

FileIdentity identityOfEntry (const std::string& entry)
{
    struct stat info {};
    if (entry.empty())
        return {};
    if (::stat (entry.c_str(), &info) == 0)
        return { true, info.st_dev, info.st_ino, {} };
    return errno == ENOENT ? placeOfEntry (entry) : FileIdentity();
}

FileIdentity placeOfEntry (const std::string& entry)
{
    struct stat info {};
    if (entry.empty() || ::stat (folderOf (entry).c_str(), &info) != 0)
        return {};
    return { true, info.st_dev, info.st_ino, entry.substr (entry.rfind ('/') + 1) };
}

std::string folderOf (const std::string& entry)
{
    const auto slash = entry.rfind ('/');
    return slash == 0 || slash == std::string::npos ? std::string ("/") : entry.substr (0, slash);
}

}
