#include "files/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

    // On the disk before it replaces the old file, so that a crash right after the rename
    // cannot leave an empty preset; a file system that cannot sync is taken at its word.
    bool syncToDisk (int fd)
    {
        return ::fsync (fd) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
    }

    // The rule a rename over a file in a sticky folder meets: only the file's owner, the
    // folder's owner or root may move it. Checked before the work, not found at its end.
    bool mayReplaceInFolder (const std::string& entry, const struct stat& file)
    {
        struct stat folder {};
        if (::stat (folderOf (entry).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
            return true;
        const auto user = ::geteuid();
        return user == 0 || file.st_uid == user || folder.st_uid == user;
    }

    // Whether the file system marks `path` append-only (chattr +a): such a file may not be
    // renamed away, and in such a folder no name may be renamed or removed, whoever asks.
    bool isAppendOnly (const std::string& path)
    {
        struct statx info {};
        return ::statx (AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &info) == 0
            && (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_APPEND) != 0;
    }

    //==============================================================================
    // Extended attributes

    const char* const accessListName = "system.posix_acl_access";

    // What `get` (llistxattr or lgetxattr of the file at `entry`, never through a link)
    // gives: it is asked for the size first, then for the bytes, again if they grew in
    // between. Nothing where the file has none or the user may not read them; an empty
    // value is a value.
    template <typename Get>
    std::optional<std::vector<char>> readSized (Get&& get)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto size = get (nullptr, 0);
            if (size < 0)
                return std::nullopt;
            std::vector<char> value ((size_t) size);
            const auto got = size == 0 ? 0 : get (value.data(), value.size());
            if (got >= 0)
            {
                value.resize ((size_t) got);
                return value;
            }
            if (errno != ERANGE)
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<std::vector<char>> readAttribute (const std::string& entry, const char* name)
    {
        return readSized ([&] (char* into, size_t size) { return ::lgetxattr (entry.c_str(), name, into, size); });
    }

    // The names of the attributes of the file at `entry`, each ending in a NUL.
    std::vector<char> attributeNames (const std::string& entry)
    {
        return readSized ([&] (char* into, size_t size) { return ::llistxattr (entry.c_str(), into, size); }).value_or (std::vector<char>());
    }

    // Attributes that name the file's place or that only the kernel writes are left, as
    // `cp --preserve=all` leaves them; the access list is copied apart, with care.
    bool copiedAsIs (std::string_view name)
    {
        return name.substr (0, 7) != "system." && name != "security.evm" && name != "security.ima"
            && name.substr (0, 12) != "trusted.SGI_" && name.substr (0, 8) != "xfsroot." && name.substr (0, 4) != "afs.";
    }

    void copyOtherAttributes (int fd, const std::string& previousEntry)
    {
        const auto names = attributeNames (previousEntry);
        for (size_t start = 0; start < names.size();)
        {
            const auto end = std::find (names.begin() + (std::ptrdiff_t) start, names.end(), '\0');
            const std::string name (names.begin() + (std::ptrdiff_t) start, end);
            start = (size_t) (end - names.begin()) + 1;
            if (name.empty() || ! copiedAsIs (name))
                continue;
            // One the user may not read is not copied, never invented empty. Where the system
            // allows: a user may not set trusted.* or security.* ones.
            if (const auto value = readAttribute (previousEntry, name.c_str()))
                (void) ::fsetxattr (fd, name.c_str(), value->data(), value->size(), 0);
        }
    }
}

//==============================================================================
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

std::optional<AccessListGroup> findAccessListGroup (const void* data, std::size_t size)
{
    // The kernel's form: a 4-byte version (2), then 8-byte entries of a 2-byte tag, 2-byte
    // permissions and 4-byte id, all little-endian.
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr || size < 4 || (size - 4) % 8 != 0 || bytes[0] != 2 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0)
        return std::nullopt;
    std::optional<AccessListGroup> found;
    for (std::size_t at = 4; at < size; at += 8)
    {
        const auto tag = bytes[at] | (bytes[at + 1] << 8);
        if (tag == 0x04) // the owning group's entry
        {
            if (found)
                return std::nullopt;
            found = AccessListGroup { at + 2, bytes[at + 2] & 07 };
        }
    }
    return found;
}

WriteTarget findWriteTarget (const std::string& path)
{
    WriteTarget target;
    const auto fail = [&target] (WriteTarget::Problem problem, int error)
    {
        target.problem = problem;
        target.error = error;
        return target;
    };
    // What the system opens there first: a folder, pipe or device, also one reached only
    // through /proc, is never replaced by a file.
    if (::stat (path.c_str(), &target.info) == 0 && ! S_ISREG (target.info.st_mode))
        return fail (WriteTarget::notAFile, S_ISDIR (target.info.st_mode) ? EISDIR : EINVAL);

    const auto named = lookUpEntry (path);
    if (named.entry.empty())
    {
        target.plantedLink = named.plantedLink;
        return fail (WriteTarget::path, named.error);
    }
    const auto reached = lookUpFile (path);
    if (reached.entry.empty())
    {
        target.plantedLink = reached.plantedLink;
        return fail (WriteTarget::link, reached.error);
    }
    target.entry = reached.entry;
    if (! reachesSameFile (path, target.entry))
        return fail (WriteTarget::noPathOfItsOwn, ENOENT);

    target.exists = ::stat (target.entry.c_str(), &target.info) == 0;
    if (! target.exists && errno != ENOENT)
        return fail (WriteTarget::file, errno);
    if (target.exists && ! S_ISREG (target.info.st_mode))
        return fail (WriteTarget::notAFile, S_ISDIR (target.info.st_mode) ? EISDIR : EINVAL);
    // The rule that opening the file for writing applies (root may write a read-only file).
    if (target.exists && ::faccessat (AT_FDCWD, target.entry.c_str(), W_OK, AT_EACCESS) != 0)
        return fail (WriteTarget::file, errno);
    // The new file is made beside the target, so its folder must take one.
    if (::faccessat (AT_FDCWD, folderOf (target.entry).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return fail (WriteTarget::folder, errno);
    // What the final renames would meet, found before the work: a file that may not be
    // moved, a folder whose names may not change, a sticky folder that is not the user's.
    if (target.exists && isAppendOnly (target.entry))
        return fail (WriteTarget::file, EPERM);
    if (isAppendOnly (folderOf (target.entry)))
        return fail (WriteTarget::folder, EPERM);
    if (target.exists && ! mayReplaceInFolder (target.entry, target.info))
        return fail (WriteTarget::sticky, EPERM);
    return target;
}

int createNamedFile (const NameChoice& names, mode_t mode, std::string& path)
{
    for (int n = 1; n <= namesTried; ++n)
    {
        path = names (n);
        if (path.empty())
            continue;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
        {
            const int error = errno;
            path.clear();
            errno = error;
            return -1;
        }
    }
    path.clear();
    errno = EEXIST; // none free, or every free one claimed
    return -1;
}

int createUnnamedFile (const std::string& folder, mode_t mode)
{
    const int fd = ::open (folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0)
    {
        // File systems and kernels without unnamed files say so in several ways.
        if (errno == EISDIR || errno == EINVAL || errno == ENOSYS)
            errno = EOPNOTSUPP;
        return -1;
    }
    // It gets its name through /proc; without /proc it could never get one.
    if (::access (("/proc/self/fd/" + std::to_string (fd)).c_str(), F_OK) != 0)
    {
        ::close (fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

int createNewFile (const std::string& folder, mode_t mode, const NameChoice& names, std::string& path)
{
    path.clear();
    const int fd = createUnnamedFile (folder, mode);
    if (fd >= 0 || errno != EOPNOTSUPP)
        return fd;
    return createNamedFile (names, mode, path);
}

bool nameNewFile (int fd, const NameChoice& names, std::string& path)
{
    if (! path.empty())
        return true;
    const auto self = "/proc/self/fd/" + std::to_string (fd);
    for (int n = 1; n <= namesTried; ++n)
    {
        const auto candidate = names (n);
        if (candidate.empty())
            continue;
        if (::linkat (AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            path = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool takeOwnerAndMode (int fd, const std::string& previousEntry, const struct stat& previous)
{
    // Best effort: root can give the file back to its owner and group, a user can give it a
    // group they belong to; where neither is allowed the new file stays the user's own.
    if (::fchown (fd, previous.st_uid, previous.st_gid) != 0)
        (void) ::fchown (fd, (uid_t) -1, previous.st_gid);
    struct stat now {};
    if (::fstat (fd, &now) != 0)
        return false;
    const bool groupKept = now.st_gid == previous.st_gid;

    // After the owner, which clears some of them (file capabilities).
    copyOtherAttributes (fd, previousEntry);

    auto mode = previous.st_mode & 0777;
    bool listSet = false;
    if (auto read = readAttribute (previousEntry, accessListName); read && ! read->empty())
    {
        auto& list = *read;
        const auto group = findAccessListGroup (list.data(), list.size());
        if (group && ! groupKept)
            list[group->offset] = list[group->offset + 1] = 0; // that group is not this file's
        listSet = group && ::fsetxattr (fd, accessListName, list.data(), list.size(), 0) == 0;
        // With a list, the mode's group bits are its mask; without it, they would be the
        // owning group's own, and must grant no more than its entry did.
        if (! listSet)
            mode = (mode & ~(mode_t) 070) | (mode & (mode_t) ((group && groupKept ? group->permissions : 0) << 3));
    }
    else if (! groupKept)
        mode &= ~(mode_t) 070;

    // A list the folder's default gave the new file would grant what the old file did not.
    if (! listSet)
        (void) ::fremovexattr (fd, accessListName);
    return ::fchmod (fd, mode) == 0;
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
        case WriteTarget::sticky:         return "the file lies in a shared folder and belongs to another user";
        case WriteTarget::path:
        case WriteTarget::link:
            if (! found.plantedLink.empty())
                return "a link in a shared folder belongs to another user, and such a link is not followed";
            return reasonFor (found.error);
        case WriteTarget::folder:         return reasonFor (found.error);
    }

    // A hidden name that does not grow with the target's, so a long target name still gets
    // one, and that does not end in the target's extension, so a file left by a crash in
    // the final moves is not listed among the presets.
    const auto folder = folderOf (found.entry);
    juce::Random random;
    const NameChoice names = [&] (int)
    {
        return folder + (folder == "/" ? "" : "/") + ".corvelle-save-" + juce::String::toHexString (random.nextInt()).toStdString() + ".tmp";
    };

    std::string temporary;
    const int fd = createNewFile (folder, found.exists ? 0600 : 0666, names, temporary);
    if (fd < 0)
        return reasonFor (errno);

    // A replaced preset keeps its owner, group, mode and access list: a private one stays
    // private, a shared one stays shared.
    bool ok = (! found.exists || takeOwnerAndMode (fd, found.entry, found.info))
           && writeAll (fd, static_cast<const char*> (data), size) && syncToDisk (fd)
           && nameNewFile (fd, names, temporary);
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
    if (! temporary.empty())
        ::unlink (temporary.c_str());
    return reasonFor (error);
}
}
