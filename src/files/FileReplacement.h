#pragma once

#include "files/SystemPaths.h"

#include <cstddef>
#include <functional>
#include <optional>

#include <sys/stat.h>

// Replacing a file whole, as the plug-in's preset saves and the host's outputs do. JUCE's
// file streams notice a write that fails outright but not one cut short (a file-size limit,
// a quota, some network file systems), and would then let the truncated file replace the
// good one. A replacement takes the old file's owner, group, mode, access list and other
// attributes as far as the system allows, and never grants anyone more than the old file did.
namespace corv::files
{
    // The file that replacing `path` reaches and whether the system lets this user replace
    // it. `problem` says which step refused, with the system's reason in `error` (errno):
    // the path's folder cannot be reached (`path`); a loop of links, a link into a missing
    // folder, or one planted by another user in a sticky shared folder such as /tmp
    // (`link`; `plantedLink` then names it, also for `path`); a link only the system can
    // follow (`noPathOfItsOwn`); a folder, pipe or device there (`notAFile`); a file the
    // user may not write, by the rule that opening it for writing applies, or that may not
    // be renamed, being append-only (`file`); a folder that takes no new file, or whose
    // names may not change, being append-only (`folder`); a file in a sticky folder that the
    // final rename may not replace, being neither the user's nor in a folder of the user's
    // (`sticky`, EPERM).
    struct WriteTarget
    {
        enum Problem { none, path, link, noPathOfItsOwn, notAFile, file, folder, sticky };
        Problem problem = none;
        int error = 0;
        std::string plantedLink;
        std::string entry;      // the file replaced or created, links followed
        bool exists = false;    // whether a file is there now, described by `info`
        struct stat info {};
    };
    WriteTarget findWriteTarget (const std::string& path);

    // The names a new file may take, the n-th for n = 1, 2, ... up to namesTried: a full
    // path, or "" to pass that n over.
    using NameChoice = std::function<std::string (int n)>;
    inline constexpr int namesTried = 1000;

    // A new, empty file in `folder`, open to write, with `mode` under the umask and no name
    // (O_TMPFILE), so that a process killed before nameNewFile leaves nothing behind. -1 with
    // errno set on failure, EOPNOTSUPP where the file system or kernel makes no such files.
    int createUnnamedFile (const std::string& folder, mode_t mode);

    // createUnnamedFile, with `path` "", or where the system makes no unnamed files, a file
    // under the first free name of `names` at once. -1 with errno set on failure.
    int createNewFile (const std::string& folder, mode_t mode, const NameChoice& names, std::string& path);

    // A new, empty file under the first of `names` that is free: never a file or link
    // already there. -1 with errno set (EEXIST when none was free).
    int createNamedFile (const NameChoice& names, mode_t mode, std::string& path);

    // Gives a file from createNewFile the first free name of `names`, unless it has one.
    // False with errno set.
    bool nameNewFile (int fd, const NameChoice& names, std::string& path);

    // Gives the new file `fd` what the file `previous` (at `previousEntry`) has, as far as
    // the system allows this user: its owner and group, its mode, its access list (ACL) and
    // its other extended attributes. Where the group cannot be kept, the group the new file
    // has gets no access; where the access list cannot be kept, the group's bits are no
    // wider than the old owning group's entry. False when the mode could not be set.
    bool takeOwnerAndMode (int fd, const std::string& previousEntry, const struct stat& previous);

    // Writes every byte, or returns false with errno set: a short write is retried for the
    // rest, so a limit reached midway shows as the error the next write returns.
    bool writeAll (int fd, const char* data, std::size_t size);

    // Where the owning group's entry of an access list (the bytes of the file's
    // system.posix_acl_access attribute) lies, and what it grants (rwx as 0..7); nothing for
    // bytes that are not one well-formed list with one such entry.
    struct AccessListGroup
    {
        std::size_t offset; // of its two bytes of permissions
        int permissions;
    };
    std::optional<AccessListGroup> findAccessListGroup (const void* data, std::size_t size);

    // Replaces `target` with exactly these bytes, or leaves it as it was. A target that is
    // a link stays one: the file it leads to is replaced, or created where the link
    // points; a link to anything but a regular file, and whatever findWriteTarget refuses,
    // is refused. The bytes go to a new file beside that file (see createNewFile), with what
    // takeOwnerAndMode gives it, every write checked for its full length; that file is
    // synced, named, closed with its errors checked, and only then renamed over the target.
    // On failure the new file is deleted. Returns "" on success, else a short reason a user
    // can read ("the folder does not exist", "the name is too long", ...).
    juce::String replaceWithData (const juce::File& target, const void* data, std::size_t size);
}
