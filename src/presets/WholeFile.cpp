#include "presets/WholeFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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

    // A new file in `folder` under a hidden name of its own, never a file or link already
    // there. The name does not grow with the target's, so a long target name still gets
    // one, and it does not end in the target's extension, so a file left by a crash is
    // not listed among the presets.
    int createTemporary (const juce::File& folder, juce::String& path)
    {
        juce::Random random;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            path = folder.getChildFile (".corvelle-save-" + juce::String::toHexString (random.nextInt()) + ".tmp").getFullPathName();
            const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

juce::String replaceWithData (const juce::File& target, const void* data, std::size_t size)
{
    juce::String temporary;
    const int fd = createTemporary (target.getParentDirectory(), temporary);
    if (fd < 0)
        return reasonFor (errno);

    bool ok = writeAll (fd, static_cast<const char*> (data), size) && syncToDisk (fd);
    int error = errno;
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }

    if (ok && ::rename (temporary.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return {};

    if (ok)
        error = errno;
    ::unlink (temporary.toRawUTF8());
    return reasonFor (error);
}
}
