#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The plug-in's one way of writing a file. JUCE's file streams notice a write that fails
// outright but not one cut short (a file-size limit, a quota, some network file systems),
// and would then let the truncated file replace the good one.
namespace corv::files
{
    // Replaces `target` with exactly these bytes, or leaves it as it was. The bytes go to a
    // new hidden file beside the target, every write checked for its full length; that file
    // is synced and closed with its errors checked, and only then renamed over the target.
    // On failure the temporary file is deleted. Returns "" on success, else a short reason
    // a user can read ("the folder does not exist", "the name is too long", ...).
    juce::String replaceWithData (const juce::File& target, const void* data, std::size_t size);
}
