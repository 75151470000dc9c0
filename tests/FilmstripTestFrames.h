#pragma once

#include <juce_graphics/juce_graphics.h>

// Test filmstrips whose frames are each one flat colour encoding the frame number, so a
// drawn pixel tells which frame was drawn.

namespace corv::test
{
inline juce::Colour colourOfFrame (int frame)
{
    return juce::Colour ((juce::uint8) (frame + 1), (juce::uint8) (200 - frame), (juce::uint8) 77);
}

// The frame number a pixel shows; -1 when it is no frame's colour.
inline int frameOfColour (juce::Colour c)
{
    if (c.getAlpha() != 255 || c.getBlue() != 77 || c.getRed() + c.getGreen() != 201)
        return -1;
    return c.getRed() - 1;
}

// `frames` frames side by side starting at `firstFrame`, with `extraColumns` magenta
// columns after them (a width that is no whole number of frames).
inline juce::Image stripImage (int firstFrame, int frames, int frameW, int frameH, int extraColumns = 0)
{
    juce::Image img (juce::Image::ARGB, frames * frameW + extraColumns, frameH, true);
    juce::Graphics g (img);
    for (int k = 0; k < frames; ++k)
    {
        g.setColour (colourOfFrame (firstFrame + k));
        g.fillRect (k * frameW, 0, frameW, frameH);
    }
    if (extraColumns > 0)
    {
        g.setColour (juce::Colours::magenta);
        g.fillRect (frames * frameW, 0, extraColumns, frameH);
    }
    return img;
}
} // namespace corv::test
