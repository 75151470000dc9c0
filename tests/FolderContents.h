#pragma once

#include <juce_core/juce_core.h>

// Everything below `folder`, hidden files included, as sorted relative paths: two
// listings are equal when nothing was added, left over or removed.
inline juce::StringArray folderContents (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
