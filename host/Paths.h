#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Paths as the system reads them. juce::File rewrites the text it is given: it collapses
// ".." as text, which is wrong after a link ("r/.." is the folder above where r points,
// not the folder r is in), and it expands a leading "~", which is the shell's business
// and only where the user left it unquoted. The host hands each path to the system as it
// stands and lets the system resolve it (corv::files::resolveEntry).
namespace host
{
    // A path given on the command line as a juce::File that names what the system means by
    // it: its folder resolved, its last name as given. That text holds no "..", "." or
    // leading "~", so JUCE keeps it as it is; a name JUCE would read otherwise is refused.
    // Returns "" or why the system cannot reach the path's folder ("the folder does not
    // exist"), and leaves `file` alone then.
    juce::String pathArgument (const juce::String& typed, juce::File& file);

    // pathArgument for the value of a command-line option: "" or the error, naming the
    // option ("cannot write --output 'r/x.wav': the folder does not exist").
    juce::String optionPath (const juce::String& option, const juce::String& typed, bool written, juce::File& file);

    // Makes every missing folder on the way to `typed`, as `mkdir -p` does: each through
    // the system, so that ".." after a link goes where the system takes it. Returns the
    // folders it made, in order.
    std::vector<std::string> createFoldersFor (const juce::String& typed);

    // Removes folders that createFoldersFor made, last first; one that holds anything stays.
    void removeFolders (const std::vector<std::string>& made);
}
