#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corv::skin
{
// Placeholder: the skin lands with the skin work.
struct SkinImages
{
    void load (const juce::File&) {}
};

inline juce::File getResourcesFolder() { return {}; }
}
