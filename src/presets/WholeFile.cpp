#include "presets/WholeFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv::files
{
namespace
{
    juce::String reasonFor (int error)
    {
        switch (error)
        {
            case ENOENT:
            case ENOTDIR:      return "the folder does not exist";
            case ENAMETOOLONG: return "the name is too long";
            case EACCES:
            case EPERM:
            case EROFS:        return "no permission to write there";
            case EISDIR:       return "a folder has that name";
            case EFBIG:
            case ENOSPC:
            case EDQUOT:       return "the disk refused the data (full, or over a size limit)";
            default:           return juce::String::fromUTF8 (std::strerror (error));
        }
    }

    bool sameNode (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

    // realpath() reads a link's text as a path. A link only the system can follow (in
    // /proc/self/fd, to a deleted folder) reads as some other place; that is refused.
    std::string realPath (const std::string& path)
    {
        char* resolved = ::realpath (path.c_str(), nullptr);
        if (resolved == nullptr)
            return {};
        std::string result (resolved);
        std::free (resolved);
        struct stat given {}, found {};
        if (::stat (path.c_str(), &given) != 0 || ::stat (result.c_str(), &found) != 0 || ! sameNode (given, found))
        {
            errno = ENOENT;
            return {};
        }
        return result;
    }

    // A new file beside `entry` under a hidden name of its own, never a file or link already
    // there. The name does not grow with the target's, so a long target name still gets
    // one, and it does not end in the target's extension, so a file left by a crash is
    // not listed among the presets.
    int createTemporary (const std::string& entry, std::string& path)
    {
        juce::Random random;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            path = entry.substr (0, entry.rfind ('/') + 1) + ".corvelle-save-"
                 + juce::String::toHexString (random.nextInt()).toStdString() + ".tmp";
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        errno = EEXIST;
        return -1;
    }

    // Every byte, or false with errno set: a short write is retried for the rest, so a
    // limit reached midway shows as the error the next write returns.
    bool writeAll (int fd, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (n == 0)
                    errno = EIO;
                return false;
            }
            data += n;
            size -= (std::size_t) n;
        }
        return true;
    }

    // On the disk before it replaces the old file, so that a crash right after the rename
    // cannot leave an empty preset; a file system that cannot sync is taken at its word.
    bool syncToDisk (int fd)
    {
        return ::fsync (fd) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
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

bool reachesSameFile (const std::string& path, const std::string& entry)
{
    struct stat opened {}, named {};
    const bool opens = ::stat (path.c_str(), &opened) == 0;
    const bool names = ::lstat (entry.c_str(), &named) == 0;
    return opens == names && (! opens || sameNode (opened, named));
}

juce::String replaceWithData (const juce::File& target, const void* data, std::size_t size)
{
    // Through a link, the file it leads to is saved and the link stays. Anything but a
    // regular file there (a device, a pipe) is never replaced by a preset.
    const auto path = target.getFullPathName().toStdString();
    const auto entry = followLinks (resolveEntry (path));
    if (entry.empty())
        return reasonFor (errno);
    if (! reachesSameFile (path, entry))
        return "the link leads to no file that has a path of its own";
    struct stat info {};
    const bool replaces = ::stat (entry.c_str(), &info) == 0;
    if (replaces && ! S_ISREG (info.st_mode))
        return S_ISDIR (info.st_mode) ? reasonFor (EISDIR) : juce::String ("something that is not a file has that name");

    std::string temporary;
    const int fd = createTemporary (entry, temporary);
    if (fd < 0)
        return reasonFor (errno);

    // A replaced preset keeps its mode: a private one stays private.
    bool ok = (! replaces || ::fchmod (fd, info.st_mode & 0777) == 0)
           && writeAll (fd, static_cast<const char*> (data), size) && syncToDisk (fd);
    int error = errno;
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }

    if (ok && ::rename (temporary.c_str(), entry.c_str()) == 0)
        return {};

    if (ok)
        error = errno;
    ::unlink (temporary.c_str());
    return reasonFor (error);
}
}
