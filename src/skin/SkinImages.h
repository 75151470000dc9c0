#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <map>

namespace corv::skin
{
/** One filmstrip: up to four image files whose frames stand side by side in a single
    row, top-aligned. A four-file strip holds 32 frames per file (128 in all); a one-file
    strip holds two frames, off on the left half and on on the right half. */
struct Filmstrip
{
    Filmstrip();

    /** Loads stem + "_q1.png" .. stem + "_q4.png" from folder; the frame size comes from the first file. */
    void loadQuarters (const juce::File& folder, const juce::String& stem);

    /** The file of quarter 1..4 of the strip with this stem. */
    static juce::File quarterFile (const juce::File& folder, const juce::String& stem, int quarter);

    /** Loads one two-frame file (name with its extension) from folder. */
    void loadSingle (const juce::File& folder, const juce::String& fileName);

    /** Draws frame frameIndex (clamped to the strip) stretched into dest; the aspect is not kept. */
    void drawFrame (juce::Graphics& g, juce::Rectangle<int> dest, int frameIndex) const;

    std::array<juce::Image, 4> parts;
    int32_t numParts = 1;
    int32_t numFrames = 128;
    int32_t framesPerPart = 128;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
};

/** The strip names of the fifteen knobs, in editor table order; each is both the key in
    SkinImages::knobStrips and the stem of the strip's four file names. */
extern const char* const knobStripNames[15];

/** The skin a processor reads once from its resources folder. Missing or undecodable
    files leave null images; nothing is reported. */
struct SkinImages
{
    void load (const juce::File& resourcesFolder);

    /** Every file load() reads from that folder, whether or not it is there. */
    static juce::Array<juce::File> filesRead (const juce::File& resourcesFolder);

    juce::Image background;
    juce::Image shadow;
    juce::Image powerOn;
    std::map<juce::String, Filmstrip> knobStrips;
    Filmstrip sliderStrip;
    Filmstrip toggleBypassStrip;
    Filmstrip toggleListenStrip;
    Filmstrip selectorStrip;
};

/** The folder the skin is read from, searched from the folder that holds the plug-in's
    library file: "../Resources", then "Resources" beside the library, else that folder. */
juce::File getResourcesFolder();

/** The same search, starting from a given library file (lets tests and tools check a layout). */
juce::File getResourcesFolderFor (const juce::File& libraryFile);
}
