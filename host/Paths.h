#pragma once

#include <juce_core/juce_core.h>

#include "files/SystemPaths.h"

#include <string>
#include <vector>

#include <sys/types.h>

// Paths as the system reads them. juce::File rewrites the text it is given: it collapses
// ".." as text, which is wrong after a link ("r/.." is the folder above where r points,
// not the folder r is in), and it expands a leading "~", which is the shell's business
// and only where the user left it unquoted. The host hands each path to the system as it
// stands and lets the system resolve it (corv::files::resolveEntry).
namespace host
{
    using corv::files::isUtf8Text;

    // "" or which text of the host's surroundings is not UTF-8: its own path (as started and
    // as the system knows it), the current folder, or an environment variable JUCE reads
    // (HOME, TMPDIR, ...). JUCE takes these in as they are, with the same overrun.
    juce::String surroundingsNotUtf8 (const char* argv0);

    // `message` as one line, whatever a path in it holds: characters that break or turn a
    // line (controls, line and paragraph separators, direction marks) are escaped ("\n",
    // "\x1b", "\u2028"), and so is the escape character itself.
    juce::String oneLine (const juce::String& message);

    // A path the system gave, quoted for an error (a link may lead to a name in any bytes):
    // taken in with its length, the form of JUCE's conversion that never copies past what
    // it allocates.
    juce::String quotedPath (const std::string& path);

    // Why a link planted in a shared sticky folder was not followed (see corv::files::Lookup).
    juce::String plantedLinkReason (const std::string& link);

    // A path given on the command line as a juce::File that names what the system means by
    // it: its folder resolved, its last name as given. That text holds no "..", "." or
    // leading "~", so JUCE keeps it as it is; a path that is not UTF-8 text is refused.
    // Returns "" or why the system cannot reach the path's folder ("the folder does not
    // exist"), and leaves `file` alone then. The file itself must be reachable under the
    // kernel's rules for links (see corv::files::lookUpFile); a path to write (`written`)
    // that ends in a slash names a folder, and a missing one "Is a directory", as to the shell.
    juce::String pathArgument (const juce::String& typed, juce::File& file, bool written = false);

    // pathArgument for the value of a command-line option: "" or the error, naming the
    // option ("cannot write --output 'r/x.wav': the folder does not exist").
    juce::String optionPath (const juce::String& option, const juce::String& typed, bool written, juce::File& file);

    // An output whose folders do not all exist yet, for a command that makes them (skin's
    // sheet): the folders to make, as full paths in the order to make them, below the
    // deepest folder that exists, and the output's full path below them. Empty where no
    // folder is missing, or where the missing part is not only plain names (".", "..", a
    // trailing slash, a dangling link, a planted link or text JUCE would not keep), which
    // createFoldersFor and optionPath then make and check at once instead.
    struct NewFolders
    {
        std::vector<std::string> folders;
        juce::File target;
    };
    NewFolders planNewFolders (const juce::String& typed);

    // A folder createFoldersFor made: its path and what the system knows it by.
    struct MadeFolder
    {
        std::string path;
        dev_t device;
        ino_t inode;
    };

    // Makes every missing folder on the way to `typed`, as `mkdir -p` does: each through
    // the system, so that ".." after a link goes where the system takes it. Returns the
    // folders it made, in order.
    std::vector<MadeFolder> createFoldersFor (const juce::String& typed);

    // Removes folders that createFoldersFor made, last first. One that holds anything
    // stays, and so does one that its path no longer names (a link on the way changed).
    void removeFolders (const std::vector<MadeFolder>& made);
}
