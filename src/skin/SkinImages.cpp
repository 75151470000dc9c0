/*
 * Loads the skin's images from a resources folder into Filmstrip objects, each of which draws one
 * frame on request. A strip is either four quarter images holding 128 frames, 32 per image, or one
 * image holding two frames side by side, and the frame size is derived from the first image.
 * SkinImages::load fills the background, shadow, power, knob, slider, toggle and selector images.
 * filesRead lists the same paths without loading them, so the two must be changed together.
 * getResourcesFolder finds the folder from where the running binary lies.
 */
#include "skin/SkinImages.h"

#include <iterator>

namespace corv::skin
{
// Stems, each followed by "_q1" to "_q4" on disk and also used as the keys of knobStrips; the
// count of 15 must match the entries.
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

const char* const backgroundName = "base.png";
const char* const shadowName = "shadow.png";
const char* const powerOnName = "power_on.png";
const char* const stripsFolder = "filmstrips";
const char* const sliderStem = "Slider_filmstrip";
const char* const toggleBypassName = "Toggle_Bypass_filmstrip.png";
const char* const toggleListenName = "Toggle_Listen_filmstrip.png";
const char* const selectorName = "Selector_filmstrip.png";
}

// Example: stem "Knob_Mix_filmstrip" with quarter 2 gives "Knob_Mix_filmstrip_q2.png".
juce::File Filmstrip::quarterFile (const juce::File& folder, const juce::String& stem, int quarter)
{
    return folder.getChildFile (stem + "_q" + juce::String (quarter) + ".png");
}

Filmstrip::Filmstrip() = default;

// Example: a first quarter 3200 pixels wide gives frames 100 wide. The other quarters are taken to
// share that size. If the first image fails to load, the frame size is left unchanged.
void Filmstrip::loadQuarters (const juce::File& folder, const juce::String& stem)
{
    numParts = 4;
    numFrames = 128;

    for (int i = 1; i <= 4; ++i)
        parts[(size_t) (i - 1)] = loadImage (quarterFile (folder, stem, i));

    framesPerPart = numFrames / 4;

    if (parts[0].isValid())
    {
        frameWidth = parts[0].getWidth() / framesPerPart;
        frameHeight = parts[0].getHeight();
    }
}

// Example: a 120 pixel wide image gives two frames 60 wide. Only the first part is loaded.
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
    // Out-of-range indices are clamped; with 128 frames, 200 draws frame 127 and -3 draws frame 0.
    int i = frameIndex;
    if (i < 0)
        i = 0;
    else if (i >= numFrames)
        i = numFrames - 1;

    int part = 0;
    // Example: frame 70 with 32 frames per part lies in part 2 at column 6, so the source x is 6
    // times frameWidth.
    if (numParts == 4 && framesPerPart > 0)
    {
        part = i / framesPerPart;
        i = i % framesPerPart;
    }

    // An empty frame size leaves no source pixels to draw.
    if (part < 0 || part >= (int) parts.size() || frameWidth <= 0 || frameHeight <= 0)
        return;

    // The source frame is stretched to fill dest, and the image keeps its own colours rather than
    // being filled with the current brush.
    g.drawImage (parts[(size_t) part],
                 dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(),
                 i * frameWidth, 0, frameWidth, frameHeight,
                 false);
}

void SkinImages::load (const juce::File& folder)
{
    background = loadImage (folder.getChildFile (backgroundName));
    shadow = loadImage (folder.getChildFile (shadowName));
    powerOn = loadImage (folder.getChildFile (powerOnName));

    const auto strips = folder.getChildFile (stripsFolder);

    for (const auto* name : knobStripNames)
        knobStrips[juce::String (name)].loadQuarters (strips, name);

    sliderStrip.loadQuarters (strips, sliderStem);
    toggleBypassStrip.loadSingle (strips, toggleBypassName);
    toggleListenStrip.loadSingle (strips, toggleListenName);
    selectorStrip.loadSingle (strips, selectorName);
}

juce::Array<juce::File> SkinImages::filesRead (const juce::File& folder)
{
    juce::Array<juce::File> files;
    for (const auto* name : { backgroundName, shadowName, powerOnName })
        files.add (folder.getChildFile (name));

    const auto strips = folder.getChildFile (stripsFolder);
    // Same order as load: 3 images, then 16 stems times 4 quarters, then 3 single strips, for 70
    // files.
    juce::StringArray stems (knobStripNames, (int) std::size (knobStripNames));
    stems.add (sliderStem);
    for (const auto& stem : stems)
        for (int quarter = 1; quarter <= 4; ++quarter)
            files.add (Filmstrip::quarterFile (strips, stem, quarter));
    for (const auto* name : { toggleBypassName, toggleListenName, selectorName })
        files.add (strips.getChildFile (name));
    return files;
}

// The order of the checks decides which folder wins. Example: a binary in ".../Contents/MacOS"
// gets ".../Contents/Resources"; failing that, a "Resources" folder beside the binary is used, and
// failing both, the binary's own folder.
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
