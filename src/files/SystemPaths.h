#pragma once

#include <juce_core/juce_core.h>

#include <string>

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

    // The folder an absolute entry is in ("/" for one at the root).
    std::string folderOf (const std::string& entry);
}
