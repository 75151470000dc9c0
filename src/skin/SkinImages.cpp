#include "skin/SkinImages.h"

namespace corv::skin
{
const char* const knobStripNames[15] = {
    "Knob_Freq_filmstrip",    "Knob_Threshold_filmstrip", "Knob_Ratio_filmstrip",
    "Knob_SCHP_filmstrip",    "Knob_SCLP_filmstrip",      "Knob_Attack_filmstrip",
    "Knob_Hold_filmstrip",    "Knob_Release_filmstrip",   "Knob_Knee_filmstrip",
    "Knob_Depth_filmstrip",   "Knob_StereoLink_filmstrip", "Knob_Makeup_filmstrip",
    "Knob_In_filmstrip",      "Knob_Mix_filmstrip",       "Knob_Out_filmstrip",
};

namespace
{
juce::Image loadImage (const juce::File& file)
{
    // A missing or undecodable file gives a null image; the skin is optional.
    return juce::ImageFileFormat::loadFrom (file);
}
}

Filmstrip::Filmstrip() = default;

void Filmstrip::loadQuarters (const juce::File& folder, const juce::String& stem)
{
    numParts = 4;
    numFrames = 128;

    for (int i = 1; i <= 4; ++i)
        parts[(size_t) (i - 1)] = loadImage (folder.getChildFile (stem + "_q" + juce::String (i) + ".png"));

    framesPerPart = numFrames / 4;

    if (parts[0].isValid())
    {
        frameWidth = parts[0].getWidth() / framesPerPart;
        frameHeight = parts[0].getHeight();
    }
}

void Filmstrip::loadSingle (const juce::File& folder, const juce::String& fileName)
{
    numParts = 1;
    numFrames = 2;
    framesPerPart = 2;

    parts[0] = loadImage (folder.getChildFile (fileName));

    if (parts[0].isValid())
    {
        frameWidth = parts[0].getWidth() / 2;
        frameHeight = parts[0].getHeight();
    }
}

void Filmstrip::drawFrame (juce::Graphics& g, juce::Rectangle<int> dest, int frameIndex) const
{
    int i = frameIndex;
    if (i < 0)
        i = 0;
    else if (i >= numFrames)
        i = numFrames - 1;

    int part = 0;
    if (numParts == 4 && framesPerPart > 0)
    {
        part = i / framesPerPart;
        i = i % framesPerPart;
    }

    // An empty frame size leaves no source pixels to draw.
    if (part < 0 || part >= (int) parts.size() || frameWidth <= 0 || frameHeight <= 0)
        return;

    g.drawImage (parts[(size_t) part],
                 dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(),
                 i * frameWidth, 0, frameWidth, frameHeight,
                 false);
}

void SkinImages::load (const juce::File& folder)
{
    background = loadImage (folder.getChildFile ("base.png"));
    shadow = loadImage (folder.getChildFile ("shadow.png"));
    powerOn = loadImage (folder.getChildFile ("power_on.png"));

    const auto strips = folder.getChildFile ("filmstrips");

    for (const auto* name : knobStripNames)
        knobStrips[juce::String (name)].loadQuarters (strips, name);

    sliderStrip.loadQuarters (strips, "Slider_filmstrip");
    toggleBypassStrip.loadSingle (strips, "Toggle_Bypass_filmstrip.png");
    toggleListenStrip.loadSingle (strips, "Toggle_Listen_filmstrip.png");
    selectorStrip.loadSingle (strips, "Selector_filmstrip.png");
}

juce::File getResourcesFolderFor (const juce::File& libraryFile)
{
    const auto dir = libraryFile.getParentDirectory();
    const auto up = dir.getParentDirectory();

    if (const auto outer = up.getChildFile ("Resources"); outer.isDirectory())
        return outer;

    if (const auto inner = dir.getChildFile ("Resources"); inner.isDirectory())
        return inner;

    return dir;
}

juce::File getResourcesFolder()
{
    // For a plug-in this is the module that holds this code (the .so / .dll / bundle
    // binary), not the host's executable.
    auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // A program started through PATH reports its bare command name, which JUCE resolves
    // against the working folder; the skin would then be looked for in the wrong place.
    if (! binary.existsAsFile())
        binary = juce::File::getSpecialLocation (juce::File::hostApplicationPath);

    return getResourcesFolderFor (binary);
}
}
