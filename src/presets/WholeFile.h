#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

#include <sys/stat.h>

// How the plug-in and its host reach and write files. Paths are resolved as the system
// resolves them, never as text: juce::File collapses ".." as text, which is wrong after a
// link. And the plug-in writes a file one way only: JUCE's file streams notice a write that
// fails outright but not one cut short (a file-size limit, a quota, some network file
// systems), and would then let the truncated file replace the good one.
namespace corv::files
{
    // Whether `text` is well-formed UTF-8: no stray or missing continuation byte, no
    // overlong form, no surrogate, nothing past U+10FFFF. JUCE's strings take nothing else:
    // they would misread other bytes, and JUCE 7.0.5 then copies past what it allocated
    // (its own CharPointer_UTF8::isValidString lets overlong forms through).
    bool isUtf8Text (const std::string& text);

    // `entry`, a path resolveEntry gave, as a juce::File that holds exactly that text; or
    // juce::File() where JUCE would not keep it (text that is not UTF-8, or names it folds
    // into its structure), since it would then name another file.
    juce::File fileFor (const std::string& entry);

    // The folder of `path` resolved as the system resolves it (links, "." and ".."), plus
    // the last name as it stands, so that a link at that name is still seen as a link. A
    // path whose last name is "", "." or ".." names a folder and is resolved whole.
    // Relative paths start from the current folder. "" with errno set when the system
    // cannot reach the folder, or would not follow a link on the way (see followLinks).
    std::string resolveEntry (const std::string& path);

    // The entry that opening `entry` to write reaches: `entry` itself, or, where it is a
    // link, the entry that link (or chain of links) names, whether or not a file is there
    // yet, as a shell's `>` creates it. "" with errno set for a loop of links, a link
    // into a folder that does not exist, or (EACCES) a link in a sticky, world-writable
    // folder that belongs neither to the user nor to the folder's owner, which the
    // kernel's fs.protected_symlinks refuses to follow.
    std::string followLinks (std::string entry);

    // Whether `entry`, which followLinks gave for `path`, is what the system itself reaches
    // at `path`: the same file, or no file at either. Not so for a link only the system can
    // follow, such as /proc/self/fd/N naming a deleted file, which has no path to replace.
    bool reachesSameFile (const std::string& path, const std::string& entry);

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

    // The folder an absolute entry is in ("/" for one at the root).
    std::string folderOf (const std::string& entry);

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
