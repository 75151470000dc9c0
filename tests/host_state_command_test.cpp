/*
 * Tests that run the built host the way a user does and check its `describe` listing and how
 * `render` saves, reloads and refuses state files. The StateFiles fixture gives each test a
 * scratch folder. It can pull the settings text out of a saved state file, and it can hand-write
 * state blocks laid out as a four-byte magic, a 32-bit length, the text and a trailing zero. Good
 * files must round-trip byte for byte, while `--set` still overrides them. Bad files must fail
 * with exit 1, a single-line reason and no output file.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "HostRunner.h"

// Runs the built stand-in host as a user does: `describe`, and `render` keeping its
// settings in state files between runs.

namespace
{
    using corv::test::runHost;

    class StateFiles : public ::testing::Test
    {
    protected:
        // Stops the test before any host run if the scratch folder could not be made.
        void SetUp() override { ASSERT_TRUE (folder.root.isDirectory()); }

        juce::File file (const juce::String& name) const { return folder.file (name); }
        juce::String path (const juce::String& name) const { return folder.path (name); }

        // The settings text of a state file: after the eight header bytes, without the final zero.
        juce::String settingsText (const juce::String& name) const
        {
            juce::MemoryBlock block;
            if (! file (name).loadFileAsData (block) || block.getSize() < 9)
                return {};
            // Skips the eight header bytes and drops the final zero. For "<PARAMS/>" the block is
            // 4+4+9+1 = 18 bytes, which leaves 18-9 = 9 bytes of text starting at offset 8.
            return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
        }

        void writeBlock (const juce::String& name, const std::string& text, const char* magic = "VC2!")
        {
            juce::MemoryOutputStream out;
            // Only four bytes of `magic` are written, so a replacement magic must be at least four
            // characters long.
            out.write (magic, 4);
            // The length field counts the text alone, without the trailing zero written after it.
            out.writeInt ((int) text.size());
            out.write (text.data(), text.size());
            out.writeByte (0);
            ASSERT_TRUE (file (name).replaceWithData (out.getData(), out.getDataSize()));
        }

        corv::test::ScratchFolder folder { "corvelle-state-test" };
    };
}

TEST (HostDescribeCommand, PrintsTheEffectAndItsTwoComponents)
{
    const auto run = runHost ({ "describe" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const char* expected : { "Corvelle Free Demo", "com.Quellmark.CorvelleFreeDemo", "maker       Quellmark",
                                  "version     1.3.1 (0x10301)", "category    0x2000", "components  2",
                                  "Component 1: mono in, mono out", "Component 2: stereo in, stereo out",
                                  "MIDI input node \"Corvelle Free Demo\", channel mask 0xffff", "side-chain input",
                                  "'Qmrk' (0x516d726b)", "'Crvl' (0x4372766c)", "0x00010002 (stereo)" })
        EXPECT_TRUE (run.output.contains (expected)) << expected << "\n" << run.output;
    // The describe output must list exactly the two components, so no third one may appear.
    EXPECT_FALSE (run.output.contains ("Component 3"));

    // An unknown option is a usage error, exit 2, which is kept apart from the exit 1 used for
    // refused state files.
    EXPECT_EQ (runHost ({ "describe", "--bogus" }).exitCode, 2);
}

TEST_F (StateFiles, RenderKeepsItsSettingsBetweenRuns)
{
    auto first = runHost ({ "render", "--output", path ("a.wav"), "--set", "focus=250", "--set", "depth=12",
                            "--state-out", path ("a.state") });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    EXPECT_TRUE (settingsText ("a.state").contains ("<PARAM id=\"focus\" value=\"250.0\"/>")) << settingsText ("a.state");

    // Starting from the saved state renders exactly what the settings rendered, and saves them unchanged.
    auto second = runHost ({ "render", "--output", path ("b.wav"), "--state-in", path ("a.state"),
                             "--state-out", path ("b.state") });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    // Byte-identical state and audio show that loading a state and saving it again loses nothing.
    EXPECT_TRUE (file ("a.state").hasIdenticalContentTo (file ("b.state")));
    EXPECT_TRUE (file ("a.wav").hasIdenticalContentTo (file ("b.wav")));

    // --set still wins over the state.
    auto third = runHost ({ "render", "--output", path ("c.wav"), "--state-in", path ("a.state"), "--set", "focus=90",
                            "--state-out", path ("c.state") });
    ASSERT_EQ (third.exitCode, 0) << third.output;
    EXPECT_TRUE (settingsText ("c.state").contains ("<PARAM id=\"focus\" value=\"90.0\"/>"));
}

TEST_F (StateFiles, BadStateFilesAreRefusedWithAReason)
{
    ASSERT_TRUE (file ("text.state").replaceWithText ("focus=250\n"));
    writeBlock ("preset.state", "<?xml version=\"1.0\"?> <PRESET><PARAM id=\"focus\" value=\"250.0\"/></PRESET>");
    writeBlock ("cut.state", "<?xml version=\"1.0\"?> <PARAMS><PARAM id=\"focus\" val");
    writeBlock ("other.state", "<PARAMS/>", "VC1!");
    writeBlock ("twice.state", "<PARAMS><PARAM id=\"focus\" value=\"250\" value=\"90\"/></PARAMS>");
    writeBlock ("stray.state", "<PARAMS><PARAM id=\"focus\" value=\"250\"/><MIDI_MAPPINGS id=\"depth\" value=\"20\"/></PARAMS>");
    // Within the size the plug-in reads, but saved again with every letter as "&#233;", three times that.
    std::string accents;
    // Each pass appends the two-byte UTF-8 form of one accented letter, giving 120000 bytes of
    // text.
    for (int i = 0; i < 60000; ++i)
        accents += "\xC3\xA9";
    writeBlock ("outgrows.state", "<PARAMS><PARAM id=\"focus\" value=\"250\"/><NOTE text=\"" + accents + "\"/></PARAMS>");
    // A length field of 0: the magic number is right, the layout is not.
    ASSERT_TRUE (file ("zero.state").replaceWithData ("VC2!\0\0\0\0<PARAMS/>", 17));

    // missing.state is never written, so this case checks the message for a path that does not
    // exist.
    const std::pair<const char*, const char*> cases[] = {
        { "text.state", "is not a Corvelle state file" },
        { "other.state", "is not a Corvelle state file" },
        { "preset.state", "holds <PRESET> data" },
        { "cut.state", "is damaged: its settings are not readable XML" },
        { "twice.state", "is damaged: its settings are not readable XML" },
        { "stray.state", "is damaged: an element other than <PARAM> names a parameter" },
        { "zero.state", "is damaged: its length field is invalid" },
        { "outgrows.state", "is too large: its settings would be saved too long to be read again" },
        { "missing.state", "no state file" },
    };

    for (const auto& [name, reason] : cases)
    {
        // Every case writes to the same out.wav, so the check below also proves that no earlier
        // case left one behind.
        const auto run = runHost ({ "render", "--output", path ("out.wav"), "--state-in", path (name) });
        EXPECT_EQ (run.exitCode, 1) << name;
        EXPECT_TRUE (run.output.contains (reason)) << name << ": " << run.output;
        // After trimming, any remaining newline would mean the reason took more than one line.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line: " << run.output;
        EXPECT_FALSE (file ("out.wav").exists()) << name;
    }
}
