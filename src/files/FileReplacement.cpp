#include "files/FileReplacement.h"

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
    juce::String reasonFor (int error)
    {
        switch (error)
        {
            case ENOENT:       return "the folder does not exist";
            case ENOTDIR:      return "a name on its way is not a folder";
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

WriteTarget findWriteTarget (const std::string& path)
{
    WriteTarget target;
    const auto fail = [&target] (WriteTarget::Problem problem)
    {
        target.problem = problem;
        target.error = errno;
        return target;
    };
    // What the system opens there first: a folder, pipe or device, also one reached only
    // through /proc, is never replaced by a file.
    if (::stat (path.c_str(), &target.info) == 0 && ! S_ISREG (target.info.st_mode))
    {
        errno = S_ISDIR (target.info.st_mode) ? EISDIR : EINVAL;
        return fail (WriteTarget::notAFile);
    }
    const auto named = resolveEntry (path);
    if (named.empty())
        return fail (WriteTarget::path);
    target.entry = followLinks (named);
    if (target.entry.empty())
        return fail (WriteTarget::link);
    if (! reachesSameFile (path, target.entry))
        return fail (WriteTarget::noPathOfItsOwn);

    target.exists = ::stat (target.entry.c_str(), &target.info) == 0;
    if (! target.exists && errno != ENOENT)
        return fail (WriteTarget::file);
    if (target.exists && ! S_ISREG (target.info.st_mode))
    {
        errno = S_ISDIR (target.info.st_mode) ? EISDIR : EINVAL;
        return fail (WriteTarget::notAFile);
    }
    // The rule that opening the file for writing applies (root may write a read-only file).
    if (target.exists && ::faccessat (AT_FDCWD, target.entry.c_str(), W_OK, AT_EACCESS) != 0)
        return fail (WriteTarget::file);
    // The new file is made beside the target, so its folder must take one.
    if (::faccessat (AT_FDCWD, folderOf (target.entry).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return fail (WriteTarget::folder);
    return target;
}

bool takeOwnerAndMode (int fd, const struct stat& previous)
{
    // Best effort: root can give the file back to its owner and group, a user can give it a
    // group they belong to; where neither is allowed the new file stays the user's own.
    if (::fchown (fd, previous.st_uid, previous.st_gid) != 0)
        (void) ::fchown (fd, (uid_t) -1, previous.st_gid);
    return ::fchmod (fd, previous.st_mode & 0777) == 0;
}

juce::String replaceWithData (const juce::File& target, const void* data, std::size_t size)
{
    // Through a link, the file it leads to is saved and the link stays. Anything but a
    // regular file there (a device, a pipe) is never replaced by a preset.
    const auto found = findWriteTarget (target.getFullPathName().toStdString());
    switch (found.problem)
    {
        case WriteTarget::none:           break;
        case WriteTarget::noPathOfItsOwn: return "the link leads to no file that has a path of its own";
        case WriteTarget::notAFile:       return found.error == EISDIR ? reasonFor (EISDIR) : juce::String ("something that is not a file has that name");
        case WriteTarget::file:           return found.error == EACCES ? juce::String ("the file is write-protected") : reasonFor (found.error);
        case WriteTarget::path:
        case WriteTarget::link:
        case WriteTarget::folder:         return reasonFor (found.error);
    }

    std::string temporary;
    const int fd = createTemporary (found.entry, temporary);
    if (fd < 0)
        return reasonFor (errno);

    // A replaced preset keeps its owner, group and mode: a private one stays private, a
    // shared one stays shared.
    bool ok = (! found.exists || takeOwnerAndMode (fd, found.info))
           && writeAll (fd, static_cast<const char*> (data), size) && syncToDisk (fd);
    int error = errno;
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }

    if (ok && ::rename (temporary.c_str(), found.entry.c_str()) == 0)
        return {};

    if (ok)
        error = errno;
    ::unlink (temporary.c_str());
    return reasonFor (error);
}
}
