/*
 * Tests the skin loader: where the resources folder is found relative to a binary, and how
 * Filmstrip cuts frames out of one or four PNG strips and draws them. It also covers how
 * SkinImages fills its entries from a folder, and checks that the committed and installed skin
 * files have the layout the loader relies on. The helpers write synthetic strips whose frames are
 * flat colours that frameOfColour turns back into a frame number. Drawing one frame and reading
 * the pixel at the destination's centre therefore shows which index was drawn. The contact-sheet
 * test starts the host through PATH from a scratch folder, and restores PATH and the working
 * folder before it asserts anything.
 */
#include <gtest/gtest.h>

#include "FilmstripTestFrames.h"
#include "HostRunner.h"
#include "skin/SkinImages.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <set>

using corv::skin::Filmstrip;
using corv::skin::SkinImages;

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream writes after any content already in the file. Deleting the file
    // first keeps an old, longer PNG from leaving bytes behind. Returns false if the file cannot
    // be opened or the encoder fails.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

using corv::test::frameOfColour;
using corv::test::stripImage;

// Writes stem_q1.png to stem_q4.png, each holding 32 frames starting at q * 32: q1 holds frames
// 0–31 and q4 holds 96–127. withFirst false leaves out q1, and extraColumns is passed to
// stripImage for strips wider than their frames.
void writeQuarterFiles (const juce::File& folder, const juce::String& stem, int frameW, int frameH,
                        bool withFirst = true, int extraColumns = 0)
{
    for (int q = 0; q < 4; ++q)
    {
        // The only file ever skipped is the first one.
        if (q > 0 || withFirst)
        {
            ASSERT_TRUE (writePng (stripImage (q * 32, 32, frameW, frameH, extraColumns),
                                   folder.getChildFile (stem + "_q" + juce::String (q + 1) + ".png")));
        }
    }
}

/** Draws one frame into a cleared canvas; returns the frame number at dest's centre (-1: none). */
int drawnFrame (const Filmstrip& strip, int index, juce::Rectangle<int> dest = { 0, 0, 8, 8 })
{
    // The canvas starts cleared, so an undrawn centre pixel has alpha 0 and reads as -1.
    juce::Image canvas (juce::Image::ARGB, 64, 64, true);
    {
        juce::Graphics g (canvas);
        // Nearest-pixel sampling keeps flat colours exact, so frameOfColour can decode them.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality); // nearest pixel: flat colours stay flat
        strip.drawFrame (g, dest, index);
    }
    return frameOfColour (canvas.getPixelAt (dest.getCentreX(), dest.getCentreY()));
}

// True only when every pixel of the whole image has alpha 0.
bool canvasIsEmpty (const juce::Image& canvas)
{
    for (int y = 0; y < canvas.getHeight(); ++y)
        for (int x = 0; x < canvas.getWidth(); ++x)
            if (canvas.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST (SkinResourcesFolder, SearchesBesideThenInsideTheLibraryFolder)
{
    struct Case
    {
        const char* name;
        bool outerDir, innerDir, innerPlainFile;
        const char* expected; // relative to the folder that holds the library's folder
    };
    const Case cases[] = {
        { "both folders: the one beside the library folder wins", true, true, false, "Resources" },
        { "only the inner folder", false, true, false, "lib/Resources" },
        { "no folder: the library's own folder", false, false, false, "lib" },
        { "a plain file named Resources does not count", false, false, true, "lib" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh folder for each case, so folders made by an earlier case cannot change the
        // search.
        corv::test::ScratchFolder temp { "corvelle-skin-test" };
        // The layout is root/bundle/lib/Corvelle.so. Expected paths are resolved from bundle, the
        // folder that holds lib.
        const auto up = temp.root.getChildFile ("bundle");
        const auto dir = up.getChildFile ("lib");
        ASSERT_TRUE (dir.createDirectory());
        const auto library = dir.getChildFile ("Corvelle.so");
        ASSERT_TRUE (library.create());
        if (c.outerDir)
        {
                ASSERT_TRUE (up.getChildFile ("Resources").createDirectory());
        }
        if (c.innerDir)
        {
                ASSERT_TRUE (dir.getChildFile ("Resources").createDirectory());
        }
        if (c.innerPlainFile)
        {
                // A plain file named Resources must be passed over, so the search falls back to
                // lib itself.
                ASSERT_TRUE (dir.getChildFile ("Resources").replaceWithText ("not a folder"));
        }

        EXPECT_EQ (corv::skin::getResourcesFolderFor (library), up.getChildFile (c.expected));
    }
}

TEST (SkinResourcesFolder, RealSearchStartsFromTheRunningBinary)
{
    // The production search must give the same folder as the testable one when it starts from this
    // executable.
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (corv::skin::getResourcesFolder(), corv::skin::getResourcesFolderFor (exe));
}

//==============================================================================
TEST (SkinFilmstrip, DefaultStripDrawsNothing)
{
    // A default strip has 128 frames in one part but a zero frame size. Drawing index 3 therefore
    // leaves the 16 x 16 canvas untouched.
    const Filmstrip strip;
    EXPECT_EQ (strip.numParts, 1);
    EXPECT_EQ (strip.numFrames, 128);
    EXPECT_EQ (strip.framesPerPart, 128);
    EXPECT_EQ (strip.frameWidth, 0);
    EXPECT_EQ (strip.frameHeight, 0);

    juce::Image canvas (juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics g (canvas);
        strip.drawFrame (g, { 0, 0, 16, 16 }, 3);
    }
    EXPECT_TRUE (canvasIsEmpty (canvas));
}

TEST (SkinFilmstrip, FrameSizeComesFromTheFirstFileAndDropsTheRemainder)
{
    // With 32 frames of 100 px, the first file is 3200 or 3210 wide. Either way 3210 / 32 rounds
    // down to 100, and the spare 10 columns are dropped.
    for (int extra : { 0, 10 })
    {
        SCOPED_TRACE ("first file " + juce::String (3200 + extra) + " wide");
        corv::test::ScratchFolder temp { "corvelle-skin-test" };
        writeQuarterFiles (temp.root, "Knob", 100, 100, true, extra);
        Filmstrip strip;
        strip.loadQuarters (temp.root, "Knob");
        EXPECT_EQ (strip.numParts, 4);
        EXPECT_EQ (strip.numFrames, 128);
        EXPECT_EQ (strip.framesPerPart, 32);
        EXPECT_EQ (strip.frameWidth, 100);
        EXPECT_EQ (strip.frameHeight, 100);

        // The last frame of each file stops short of the spare columns.
        juce::Image canvas (juce::Image::ARGB, 100, 100, true);
        {
            juce::Graphics g (canvas);
            // Index 31 is the last frame of q1, the one next to the spare columns.
            strip.drawFrame (g, { 0, 0, 100, 100 }, 31);
        }
        // Column 99 still shows frame 31, so the frame ends before the spare columns and is not
        // shifted by them.
        EXPECT_EQ (frameOfColour (canvas.getPixelAt (99, 50)), 31);
        EXPECT_EQ (frameOfColour (canvas.getPixelAt (0, 50)), 31);
    }
}

TEST (SkinFilmstrip, IndexIsClampedAndPicksTheRightFile)
{
    corv::test::ScratchFolder temp { "corvelle-skin-test" };
    // Frames are 4 x 3, so each quarter file is 128 px wide.
    writeQuarterFiles (temp.root, "Strip", 4, 3);
    Filmstrip strip;
    strip.loadQuarters (temp.root, "Strip");
    ASSERT_EQ (strip.frameWidth, 4);
    ASSERT_EQ (strip.frameHeight, 3);

    // Out-of-range indices clamp to 0 and 127. The pairs 31/32 and 95/96 cross file boundaries, so
    // a wrong choice of file shows up as the wrong colour.
    const std::pair<int, int> cases[] = { { -5, 0 }, { 0, 0 }, { 31, 31 }, { 32, 32 }, { 95, 95 },
                                          { 96, 96 }, { 127, 127 }, { 128, 127 }, { 500, 127 } };
    for (auto [index, expected] : cases)
        EXPECT_EQ (drawnFrame (strip, index), expected) << "index " << index;
}

TEST (SkinFilmstrip, OneFileStripHasTwoHalves)
{
    corv::test::ScratchFolder temp { "corvelle-skin-test" };
    // A single strip of two 40 x 40 frames, like the toggle images.
    ASSERT_TRUE (writePng (stripImage (0, 2, 40, 40), temp.root.getChildFile ("Toggle.png")));
    Filmstrip strip;
    strip.loadSingle (temp.root, "Toggle.png");
    EXPECT_EQ (strip.numParts, 1);
    EXPECT_EQ (strip.numFrames, 2);
    EXPECT_EQ (strip.framesPerPart, 2);
    EXPECT_EQ (strip.frameWidth, 40);
    EXPECT_EQ (strip.frameHeight, 40);

    EXPECT_EQ (drawnFrame (strip, 0), 0);
    EXPECT_EQ (drawnFrame (strip, 1), 1);
    // Index 5 clamps to the last frame, 1, and -1 clamps to 0.
    EXPECT_EQ (drawnFrame (strip, 5), 1);
    EXPECT_EQ (drawnFrame (strip, -1), 0);
}

TEST (SkinFilmstrip, FrameIsStretchedIntoTheDestinationWithoutKeepingItsAspect)
{
    corv::test::ScratchFolder temp { "corvelle-skin-test" };
    writeQuarterFiles (temp.root, "Wide", 10, 8);
    Filmstrip strip;
    strip.loadQuarters (temp.root, "Wide");

    juce::Image canvas (juce::Image::ARGB, 64, 64, true);
    {
        juce::Graphics g (canvas);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        // Index 70 lies in q3, which holds frames 64–95. Its 10 x 8 frame is stretched over x
        // 10–49 and y 12–51.
        strip.drawFrame (g, { 10, 12, 40, 40 }, 70);
    }
    // Filled exactly over the 40 x 40 square, nothing outside it.
    for (auto [x, y] : { std::pair { 10, 12 }, { 49, 12 }, { 10, 51 }, { 49, 51 }, { 30, 30 } })
        EXPECT_EQ (frameOfColour (canvas.getPixelAt (x, y)), 70) << x << "," << y;
    // One pixel past each edge of the destination must stay transparent.
    for (auto [x, y] : { std::pair { 9, 30 }, { 50, 30 }, { 30, 11 }, { 30, 52 } })
        EXPECT_EQ (canvas.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST (SkinFilmstrip, MissingFilesLeaveOnlyTheirFramesBlank)
{
    {
        SCOPED_TRACE ("first file missing: nothing at all");
        corv::test::ScratchFolder temp { "corvelle-skin-test" };
        writeQuarterFiles (temp.root, "NoFirst", 4, 4, false);
        Filmstrip strip;
        // With q1 missing there is no frame size, so frameWidth stays 0 and even frames from the
        // files that exist draw nothing.
        strip.loadQuarters (temp.root, "NoFirst");
        EXPECT_EQ (strip.numParts, 4);
        EXPECT_EQ (strip.frameWidth, 0);
        for (int index : { 0, 40, 70, 127 })
            EXPECT_EQ (drawnFrame (strip, index), -1) << "index " << index;
    }
    {
        SCOPED_TRACE ("third file missing: only its 32 frames");
        corv::test::ScratchFolder temp { "corvelle-skin-test" };
        writeQuarterFiles (temp.root, "NoThird", 4, 4);
        ASSERT_TRUE (temp.root.getChildFile ("NoThird_q3.png").deleteFile());
        Filmstrip strip;
        strip.loadQuarters (temp.root, "NoThird");
        // 63 is the last frame of q2 and 96 the first of q4, so only q3's range 64–95 goes blank.
        EXPECT_EQ (drawnFrame (strip, 63), 63);
        EXPECT_EQ (drawnFrame (strip, 64), -1);
        EXPECT_EQ (drawnFrame (strip, 95), -1);
        EXPECT_EQ (drawnFrame (strip, 96), 96);
    }
    {
        SCOPED_TRACE ("undecodable first file");
        corv::test::ScratchFolder temp { "corvelle-skin-test" };
        writeQuarterFiles (temp.root, "Broken", 4, 4);
        ASSERT_TRUE (temp.root.getChildFile ("Broken_q1.png").replaceWithText ("not a png"));
        Filmstrip strip;
        strip.loadQuarters (temp.root, "Broken");
        // An undecodable q1 loads as an invalid image.
        EXPECT_FALSE (strip.parts[0].isValid());
        // Index 40 belongs to q2, which decodes, yet it draws nothing because the frame size comes
        // from q1.
        EXPECT_EQ (drawnFrame (strip, 40), -1);
    }
}

//==============================================================================
TEST (SkinImagesLoad, WithoutAnyFileEveryEntryStillExists)
{
    corv::test::ScratchFolder temp { "corvelle-skin-test" };
    SkinImages skin;
    // The folder is empty, so every image entry is left invalid.
    skin.load (temp.root);

    EXPECT_FALSE (skin.background.isValid());
    EXPECT_FALSE (skin.shadow.isValid());
    EXPECT_FALSE (skin.powerOn.isValid());
    // Each of the 15 knobStripNames has an entry even with no files, with four parts of 32 frames
    // and a zero frame size.
    ASSERT_EQ (skin.knobStrips.size(), 15u);
    for (const auto* name : corv::skin::knobStripNames)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (skin.knobStrips.count (name), 1u);
        const auto& strip = skin.knobStrips.at (name);
        EXPECT_EQ (strip.numParts, 4);
        EXPECT_EQ (strip.numFrames, 128);
        EXPECT_EQ (strip.framesPerPart, 32);
        EXPECT_EQ (strip.frameWidth, 0);
        EXPECT_EQ (strip.frameHeight, 0);
    }
    EXPECT_EQ (skin.sliderStrip.numParts, 4);
    // The two toggles and the selector are single-file strips of two frames.
    for (const auto* strip : { &skin.toggleBypassStrip, &skin.toggleListenStrip, &skin.selectorStrip })
    {
        EXPECT_EQ (strip->numParts, 1);
        EXPECT_EQ (strip->numFrames, 2);
        EXPECT_EQ (strip->framesPerPart, 2);
        EXPECT_EQ (strip->frameWidth, 0);
    }
}

TEST (SkinImagesLoad, ReadsEachFileFromItsPlace)
{
    corv::test::ScratchFolder temp { "corvelle-skin-test" };
    const auto strips = temp.root.getChildFile ("filmstrips");
    // Root images are single frames of colour 0, 1 and 2, so pixel (0,0) shows which file went
    // into which entry.
    ASSERT_TRUE (writePng (stripImage (0, 1, 10, 14), temp.root.getChildFile ("base.png")));
    ASSERT_TRUE (writePng (stripImage (1, 1, 10, 14), temp.root.getChildFile ("shadow.png")));
    ASSERT_TRUE (writePng (stripImage (2, 1, 4, 4), temp.root.getChildFile ("power_on.png")));
    // Strip files go in the filmstrips subfolder, not at the root.
    writeQuarterFiles (strips, "Knob_Mix_filmstrip", 3, 2);
    writeQuarterFiles (strips, "Slider_filmstrip", 5, 2);
    ASSERT_TRUE (writePng (stripImage (0, 2, 6, 6), strips.getChildFile ("Toggle_Listen_filmstrip.png")));

    SkinImages skin;
    skin.load (temp.root);
    EXPECT_EQ (frameOfColour (skin.background.getPixelAt (0, 0)), 0);
    EXPECT_EQ (frameOfColour (skin.shadow.getPixelAt (0, 0)), 1);
    EXPECT_EQ (frameOfColour (skin.powerOn.getPixelAt (0, 0)), 2);
    EXPECT_EQ (skin.knobStrips.size(), 15u);
    EXPECT_EQ (skin.knobStrips.at ("Knob_Mix_filmstrip").frameWidth, 3);
    // No Knob_Out files were written, so that entry keeps a zero width.
    EXPECT_EQ (skin.knobStrips.at ("Knob_Out_filmstrip").frameWidth, 0);
    EXPECT_EQ (skin.sliderStrip.frameWidth, 5);
    EXPECT_EQ (skin.toggleListenStrip.frameWidth, 6);
    EXPECT_EQ (skin.toggleBypassStrip.frameWidth, 0);
    // No selector file was written, so its only part is invalid.
    EXPECT_FALSE (skin.selectorStrip.parts[0].isValid());
}

//==============================================================================
// The skin committed with the product: every file is present, decodes and has the
// layout the code cuts frames from.
TEST (CommittedSkin, EveryFileDecodesWithTheExpectedLayout)
{
    // The committed resources are read from the source tree whose path the build passes in as a
    // macro.
    const auto resources = juce::File (CORVELLE_SOURCE_DIR).getChildFile ("resources");
    const auto strips = resources.getChildFile ("filmstrips");

    for (const char* name : { "base.png", "shadow.png" })
    {
        SCOPED_TRACE (name);
        const auto img = juce::ImageFileFormat::loadFrom (resources.getChildFile (name));
        ASSERT_TRUE (img.isValid());
        EXPECT_EQ (img.getWidth(), 1000);
        EXPECT_EQ (img.getHeight(), 1400);
    }
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (resources.getChildFile ("power_on.png")).isValid());

    juce::StringArray quarterStems;
    for (const auto* name : corv::skin::knobStripNames)
        quarterStems.add (name);
    quarterStems.add ("Slider_filmstrip");
    // 15 knob stems plus the slider give 16 four-file strips.
    ASSERT_EQ (quarterStems.size(), 16);

    for (const auto& stem : quarterStems)
    {
        SCOPED_TRACE (stem);
        juce::Image first;
        for (int q = 1; q <= 4; ++q)
        {
            const auto img = juce::ImageFileFormat::loadFrom (strips.getChildFile (stem + "_q" + juce::String (q) + ".png"));
            ASSERT_TRUE (img.isValid()) << "file " << q;
            if (q == 1)
                first = img;
            // The width must divide by 32 so every frame is a whole number of pixels wide.
            EXPECT_EQ (img.getWidth() % 32, 0);
            // Every quarter file must match q1's size, because the frame size is taken from q1
            // alone.
            EXPECT_EQ (img.getWidth(), first.getWidth());
            EXPECT_EQ (img.getHeight(), first.getHeight());
        }
        // At least 8 px per frame.
        EXPECT_GE (first.getWidth() / 32, 8);
    }

    for (const char* name : { "Toggle_Bypass_filmstrip.png", "Toggle_Listen_filmstrip.png", "Selector_filmstrip.png" })
    {
        SCOPED_TRACE (name);
        const auto img = juce::ImageFileFormat::loadFrom (strips.getChildFile (name));
        ASSERT_TRUE (img.isValid());
        // Two frames per file, so the width must be even.
        EXPECT_EQ (img.getWidth() % 2, 0);
    }

    // Nothing else lies in the skin folders.
    EXPECT_EQ (strips.getNumberOfChildFiles (juce::File::findFiles), 67);
    // 16 stems x 4 quarters + 3 single files = 67 in filmstrips. base, shadow and power_on are the
    // 3 files at the root.
    EXPECT_EQ (resources.getNumberOfChildFiles (juce::File::findFiles), 3);

    SkinImages skin;
    skin.load (resources);
    // Every knob strip in the committed skin loads with a non-zero frame width.
    for (const auto& [name, strip] : skin.knobStrips)
        EXPECT_GT (strip.frameWidth, 0) << name;
}

TEST (CommittedSkin, KnobFramesRunFromMinimumToMaximum)
{
    // Frame 0 and frame 127 of a knob must differ (the marker moves), and neighbouring
    // frames of the committed strips must not repeat the whole travel.
    SkinImages skin;
    skin.load (juce::File (CORVELLE_SOURCE_DIR).getChildFile ("resources"));
    const auto& strip = skin.knobStrips.at ("Knob_Threshold_filmstrip");
    ASSERT_GT (strip.frameWidth, 0);

    // Draws one frame at its native size onto a cleared canvas.
    auto render = [&] (int frame) {
        juce::Image canvas (juce::Image::ARGB, strip.frameWidth, strip.frameHeight, true);
        juce::Graphics g (canvas);
        strip.drawFrame (g, { 0, 0, strip.frameWidth, strip.frameHeight }, frame);
        return canvas;
    };
    // Compares the two images pixel by pixel; both come from render, so they always have the same
    // size.
    auto differs = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE (differs (render (0), render (127)));
    // 63 is the last frame of q2 and 64 the first of q3, so this pair is cut from two different
    // files.
    EXPECT_TRUE (differs (render (63), render (64)));
}

//==============================================================================
// Every built product finds its skin copy through the same search it runs at start.
TEST (SkinInstallLayout, EveryBuiltProductFindsTheSkin)
{
    const auto list = juce::File (CORVELLE_BINARY_DIR).getChildFile ("corvelle_products.txt");
    ASSERT_TRUE (list.existsAsFile());

    juce::StringArray lines;
    // Each line has the form product=path to its binary; empty lines are dropped.
    lines.addLines (list.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_FALSE (lines.isEmpty());

    int checked = 0;
    for (const auto& line : lines)
    {
        // The split is at the first "=", so a path may itself contain "=".
        const auto product = line.upToFirstOccurrenceOf ("=", false, false);
        const juce::File binary (line.fromFirstOccurrenceOf ("=", false, false));
        SCOPED_TRACE (product.toStdString());
        if (! binary.existsAsFile())
            continue; // not built in this build tree; a full build checks it

        // The same search the product runs at start, starting from where its binary is installed.
        const auto folder = corv::skin::getResourcesFolderFor (binary);
        EXPECT_EQ (folder.getFileName(), "Resources");
        EXPECT_TRUE (folder.getChildFile ("base.png").existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("shadow.png").existsAsFile());
        EXPECT_TRUE (folder.getChildFile ("filmstrips/Knob_Freq_filmstrip_q1.png").existsAsFile());
        // The installed copy must hold all 67 strip files, the same count as the committed folder.
        EXPECT_EQ (folder.getChildFile ("filmstrips").getNumberOfChildFiles (juce::File::findFiles), 67);
        ++checked;
    }
    // The test binary itself is always built.
    EXPECT_GE (checked, 1);

    SkinImages skin;
    // The test binary's own search must find a skin that loads.
    skin.load (corv::skin::getResourcesFolder());
    EXPECT_TRUE (skin.background.isValid());
}

//==============================================================================
// The stand-in host's contact sheet, started the way a user would: by name through PATH
// from an unrelated working folder, so the skin must be found from the binary itself.
TEST (SkinContactSheet, HostDrawsTheSheetFromItsOwnSkinCopy)
{
    juce::StringArray lines;
    lines.addLines (juce::File (CORVELLE_BINARY_DIR).getChildFile ("corvelle_products.txt").loadFileAsString());
    juce::File host;
    for (const auto& line : lines)
        if (line.startsWith ("corvelle-host="))
            host = juce::File (line.fromFirstOccurrenceOf ("=", false, false));
    if (! host.existsAsFile())
        GTEST_SKIP() << "corvelle-host is not built in this tree";

    corv::test::ScratchFolder temp { "corvelle-skin-test" };
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    // If PATH is unset, the saved value is empty so it can still be restored.
    const juce::String previousPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");
    // A scratch working folder means the skin cannot be found relative to the working folder.
    temp.root.setAsCurrentWorkingDirectory();
    ::setenv ("PATH", (host.getParentDirectory().getFullPathName() + ":" + previousPath).toRawUTF8(), 1);

    // Started by bare name, so the program is found only through PATH.
    const int usageExit = corv::test::runProgram ({ "corvelle-host", "skin" }).exitCode;
    const int sheetExit = corv::test::runProgram ({ "corvelle-host", "skin", "--contact-sheet", "sheet.png" }).exitCode;

    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
    previousFolder.setAsCurrentWorkingDirectory();

    // The skin subcommand with no further arguments must exit with 2.
    EXPECT_EQ (usageExit, 2);
    ASSERT_EQ (sheetExit, 0);
    const auto sheet = juce::ImageFileFormat::loadFrom (temp.root.getChildFile ("sheet.png"));
    ASSERT_TRUE (sheet.isValid());
    EXPECT_GT (sheet.getWidth(), sheet.getHeight()); // three faces side by side

    // The sheet carries the art, not a blank canvas: many distinct colours.
    std::set<juce::uint32> colours;
    // Sampling every 7th pixel in both directions is enough to count colours without reading the
    // whole sheet.
    for (int y = 0; y < sheet.getHeight(); y += 7)
        for (int x = 0; x < sheet.getWidth(); x += 7)
            colours.insert (sheet.getPixelAt (x, y).getARGB());
    // More than 200 distinct colours in the samples means the sheet is not a flat fill.
    EXPECT_GT (colours.size(), 200u);
}
