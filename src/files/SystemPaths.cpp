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

    // Whether the system lets this user follow the link `link` (lstat gave `info`), by the
    // kernel's rule against links planted in shared folders (fs.protected_symlinks): in a
    // sticky, world-writable folder such as /tmp, only a link of the user's own or of the
    // folder's owner is followed. Applied whatever this machine's setting, because a link
    // that the host or a preset save follows by itself never meets the kernel's check.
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
    // of links, a name on the way that is not a folder). "" with errno set on failure.
    std::string resolveWalk (const std::string& path)
    {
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
                return {};
            done = here;
            if (done == "/")
                done.clear();
        }

        int links = 0;
        bool folder = true; // whether `done` is a folder, as every name after it needs
        while (! names.empty())
        {
            const auto name = names.back();
            names.pop_back();
            if (! folder)
            {
                errno = ENOTDIR;
                return {};
            }
            if (name == ".")
                continue;
            if (name == "..")
            {
                done.erase (std::min (done.size(), done.rfind ('/')));
                continue;
            }
            const auto next = done + "/" + name;
            if (next.size() >= PATH_MAX)
            {
                errno = ENAMETOOLONG;
                return {};
            }
            struct stat info {};
            if (::lstat (next.c_str(), &info) != 0)
                return {};
            if (! S_ISLNK (info.st_mode))
            {
                done = next;
                folder = S_ISDIR (info.st_mode);
                continue;
            }
            if (++links > 40)
            {
                errno = ELOOP;
                return {};
            }
            if (! mayFollow (next, info))
            {
                errno = EACCES;
                return {};
            }
            char text[PATH_MAX];
            const auto length = ::readlink (next.c_str(), text, sizeof (text));
            if (length <= 0 || (size_t) length >= sizeof (text))
            {
                errno = length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG;
                return {};
            }
            if (text[0] == '/')
                done.clear();
            push (std::string (text, (size_t) length));
        }
        return done.empty() ? std::string ("/") : done;
    }

    // The walk reads a link's text as a path. A link only the system can follow (in
    // /proc/self/fd, to a deleted folder) reads as some other place; that is refused.
    std::string realPath (const std::string& path)
    {
        auto result = resolveWalk (path);
        if (result.empty())
            return {};
        struct stat given {}, found {};
        if (::stat (path.c_str(), &given) != 0 || ::stat (result.c_str(), &found) != 0)
            return {};
        if (! sameNode (given, found))
        {
            errno = ENOENT;
            return {};
        }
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
        if (! mayFollow (entry, info))
        {
            errno = EACCES;
            return {};
        }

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

bool reachesSameFile (const std::string& path, const std::string& entry)
{
    struct stat opened {}, named {};
    const bool opens = ::stat (path.c_str(), &opened) == 0;
    const bool names = ::lstat (entry.c_str(), &named) == 0;
    return opens == names && (! opens || sameNode (opened, named));
}

std::string folderOf (const std::string& entry)
{
    const auto slash = entry.rfind ('/');
    return slash == 0 || slash == std::string::npos ? std::string ("/") : entry.substr (0, slash);
}

}
