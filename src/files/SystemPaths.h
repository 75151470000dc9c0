#pragma once

#include <juce_core/juce_core.h>

#include <string>

#include <sys/types.h>

// Paths as the system resolves them, for the plug-in and its host alike: juce::File collapses
// ".." as text, which is wrong after a link, and the kernel's rules for links (how many one
// lookup follows, which links in shared folders it refuses) must hold for every path we
// resolve ourselves, since a walk of our own never meets the kernel's checks.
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

    // The kernel follows at most this many links in one lookup, then gives ELOOP.
    inline constexpr int linksPerLookup = 40;

    // Where a path leads, found name by name as the kernel walks it. On failure `entry` is
    // "" and `error` the system's reason (errno); `plantedLink` names the link that stopped
    // it when that was the kernel's rule against links planted in shared folders
    // (fs.protected_symlinks, applied whatever this machine's setting, since a walk of our
    // own never meets the kernel's check): in a sticky, world-writable folder such as /tmp,
    // a link is followed only for its own user or the folder's owner (EACCES).
    struct Lookup
    {
        std::string entry;
        int error = 0;
        std::string plantedLink;
    };

    // The folder of `path` resolved as the system resolves it (links, "." and ".."), plus
    // the last name as it stands, so that a link at that name is still seen as a link. A
    // path whose last name is "", "." or ".." names a folder and is resolved whole.
    // Relative paths start from the current folder.
    Lookup lookUpEntry (const std::string& path);

    // What opening `path` reaches: every link followed, the last name's too, within one
    // budget of linksPerLookup links, as the kernel follows them. A last name that is not
    // there (also at the end of a link) is kept, since opening to write creates it there, as
    // a shell's `>` does; so a loop of links, a link into a folder that does not exist or
    // a planted link fails, and a link to nothing does not.
    Lookup lookUpFile (const std::string& path);

    // lookUpEntry's entry, or "" with errno set.
    std::string resolveEntry (const std::string& path);

    // Whether `entry`, which lookUpFile gave for `path`, is what the system itself reaches
    // at `path`: the same file, or no file at either. Not so for a link only the system can
    // follow, such as /proc/self/fd/N naming a deleted file, which has no path to replace.
    bool reachesSameFile (const std::string& path, const std::string& entry);

    // What the system knows a file by, so that two names are one file exactly when it says
    // so, whatever their text: the device and inode of a file that is there; of a name where
    // no file is yet, the device and inode of its folder plus the name.
    struct FileIdentity
    {
        bool known = false; // false: nothing the system can reach, the same as nothing else
        dev_t device = 0;
        ino_t inode = 0;
        std::string newName; // "" for a file that is there

        bool operator== (const FileIdentity& other) const
        {
            return known && other.known && device == other.device && inode == other.inode && newName == other.newName;
        }
    };

    // The file the system opens for reading at `path` (its own walk, every link followed).
    FileIdentity identityForReading (const std::string& path);

    // The file an entry names, which lookUpFile gave: the file there, or its folder and name.
    FileIdentity identityOfEntry (const std::string& entry);

    // The place of an entry, its folder and name, whether or not a file is there.
    FileIdentity placeOfEntry (const std::string& entry);

    // The folder an absolute entry is in ("/" for one at the root).
    std::string folderOf (const std::string& entry);
}
