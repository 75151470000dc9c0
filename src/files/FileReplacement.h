#pragma once

#include "files/SystemPaths.h"

#include <cstddef>

#include <sys/stat.h>

// Replacing a file whole, as the plug-in's preset saves and the host's outputs do: JUCE's
// file streams notice a write that fails outright but not one cut short (a file-size limit,
// a quota, some network file systems), and would then let the truncated file replace the
// good one.
namespace corv::files
{
    // The file that replacing `path` reaches and whether the system lets this user replace
    // it. `problem` says which step refused, with the system's reason in `error` (errno):
    // the path's folder cannot be reached (`path`); a loop of links, a link into a missing
    // folder, or one planted by another user in a sticky shared folder such as /tmp
    // (`link`); a link only the system can follow (`noPathOfItsOwn`); a folder, pipe or
    // device there (`notAFile`); a file the user may not write, by the rule that opening
    // it for writing applies (`file`); a folder that takes no new file (`folder`).
    struct WriteTarget
    {
        enum Problem { none, path, link, noPathOfItsOwn, notAFile, file, folder };
        Problem problem = none;
        int error = 0;
        std::string entry;      // the file replaced or created, links followed
        bool exists = false;    // whether a file is there now, described by `info`
        struct stat info {};
    };
    WriteTarget findWriteTarget (const std::string& path);

    // Gives the new file `fd` the mode of the file it replaces and, as far as the system
    // allows this user, its owner and group too. False when the mode could not be set.
    bool takeOwnerAndMode (int fd, const struct stat& previous);

    // Replaces `target` with exactly these bytes, or leaves it as it was. A target that is
    // a link stays one: the file it leads to is replaced, or created where the link
    // points; a link to anything but a regular file, and whatever findWriteTarget refuses,
    // is refused. The bytes go to a new hidden file beside that file, with its owner,
    // group and mode, every write checked for its full length; that file is synced and
    // closed with its errors checked, and only then renamed over the target. On failure
    // the temporary file is deleted. Returns "" on success, else a short reason
    // a user can read ("the folder does not exist", "the name is too long", ...).
    juce::String replaceWithData (const juce::File& target, const void* data, std::size_t size);
}
