/*
 * Runs the host's render subcommand as a child process and checks, through the state it writes
 * afterwards, what a MIDI file or a preset file did to the processor. The helpers write and read
 * the processor's state blob as a file, and teach MIDI learn one controller by feeding it a single
 * CC message. Each test prepares a state file in its own scratch folder and runs the host with
 * --state-in and --state-out. It then loads the output state into a fresh processor to inspect
 * parameters and mappings. The last test feeds unusable files and expects a nonzero exit, a
 * readable message and no WAV.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include "HostRunner.h"

// `corvelle-host render --midi FILE.mid` and `--preset-file FILE.corv`, run as a user runs them.

namespace
{
    using corv::test::runHost;

    // Stores the state blob byte for byte, so the host's --state-in sees what a plugin host would
    // hand back. A failed write is a fatal failure, but it returns only from this helper, not from
    // the calling test.
    void writeState (VondrelAudioProcessor& p, const juce::File& file)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    }

    // The size is cast to int because setStateInformation takes an int length.
    void readState (VondrelAudioProcessor& p, const juce::File& file)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Drives MIDI learn in the order the manager's own steps run. It begins learning, feeds one CC
    // at sample 0 with value 0, lets timerCallback pick up what the buffer caught, then assigns
    // the control to paramID. The final ASSERT requires the manager to end in the assigned state.
    void learn (VondrelAudioProcessor& p, int channel, int controller, const char* paramID)
    {
        auto& ml = p.midiLearn;
        ml.beginLearn();
        juce::MidiBuffer b;
        b.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 0), 0);
        ml.processMidiBuffer (b);
        ml.timerCallback();
        ml.assignLearnedControl (paramID);
        ASSERT_EQ (ml.learnState, MidiLearnManager::assigned);
    }
}

class RenderMidiAndPresetFile : public ::testing::Test
{
protected:
    // Declared before dir, because dir is initialised from scratch.root and members are built in
    // declaration order.
    corv::test::ScratchFolder scratch { "corvelle-midi-preset-test" };
    const juce::File dir = scratch.root;

    // Checks that the scratch folder exists before any test writes into it.
    void SetUp() override { ASSERT_TRUE (dir.isDirectory()); }

    juce::String path (const char* name) const { return scratch.path (name); }
};

TEST_F (RenderMidiAndPresetFile, ControllersReachTheirParametersAtTheFilesTempo)
{
    {
        // The processor lives only in this block, so its state file is complete before the host
        // reads it.
        VondrelAudioProcessor p;
        // Channel 1 CC 7 drives threshold, and channel 2 CC 10 drives mix. The MIDI file below
        // uses the same pairs.
        learn (p, 1, 7, "threshold");
        learn (p, 2, 10, "mix");
        writeState (p, dir.getChildFile ("mapped.state"));
    }

    // 60 bpm at 960 ticks per beat: a tick is 1/960 s. The demo renders 8 s, so the
    // change at 7 s is heard and the one at 9 s is not (at the default 120 bpm both
    // would fall inside the render).
    juce::MidiMessageSequence track;
    // Timestamps are in ticks; the file's tempo and ticks per quarter turn them into seconds.
    auto add = [&] (juce::MidiMessage m, double ticks) { m.setTimeStamp (ticks); track.addEvent (m); };
    add (juce::MidiMessage::tempoMetaEvent (1000000), 0);
    add (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
    add (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // At 2 s, CC 10 value 20 on channel 2 sets mix. It is checked at the end as 20/127 passed
    // through the parameter's range.
    add (juce::MidiMessage::controllerEvent (2, 10, 20), 960 * 2);
    add (juce::MidiMessage::controllerEvent (1, 7, 127), 960 * 7);
    // If this 9 s change were applied, threshold would end near the middle of its range, not at
    // 1.0.
    add (juce::MidiMessage::controllerEvent (1, 7, 64), 960 * 9);
    juce::MidiFile midiFile;
    // Must match the 960 used in the timestamps above, or every event lands at a different second.
    midiFile.setTicksPerQuarterNote (960);
    midiFile.addTrack (track);
    {
        // The scope closes the stream, so the file is flushed before the host opens it.
        juce::FileOutputStream out (dir.getChildFile ("moves.mid"));
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (midiFile.writeTo (out));
    }

    const auto run = runHost ({ "render", "--output", path ("out.wav"), "--state-in", path ("mapped.state"),
                                "--midi", path ("moves.mid"), "--state-out", path ("after.state") });
    // The host's output is printed only when the exit code is wrong.
    ASSERT_EQ (run.exitCode, 0) << run.output;

    VondrelAudioProcessor after;
    readState (after, dir.getChildFile ("after.state"));
    // The last CC 7 heard is 127 at 7 s, which the test expects as normalised 1.0.
    EXPECT_EQ (after.parameters.getParameter ("threshold")->getValue(), 1.0f);
    // 20/127 (about 0.157) goes to a plain value and back, so the expected value has the same
    // rounding as the parameter.
    EXPECT_FLOAT_EQ (after.parameters.getParameter ("mix")->getValue(),
                     after.parameters.getParameter ("mix")->convertTo0to1 (
                         after.parameters.getParameter ("mix")->convertFrom0to1 (20.0f / 127.0f)));
    // Both learned mappings from the input state survive the render into the output state.
    EXPECT_EQ (after.midiLearn.mappings.size(), 2u);
}

TEST_F (RenderMidiAndPresetFile, PresetFileLoadsItsSettingsAndKeepsTheStatesMappings)
{
    {
        VondrelAudioProcessor p;
        // Only the state file carries this mapping; the preset is saved from a different processor
        // that has none.
        learn (p, 3, 21, "depth");
        writeState (p, dir.getChildFile ("mapped.state"));

        VondrelAudioProcessor source;
        auto* focus = source.parameters.getParameter ("focus");
        // Focus is set to a plain 150 through its normalised form, so the preset holds a
        // non-default value.
        focus->setValueNotifyingHost (focus->convertTo0to1 (150.0f));
        ASSERT_TRUE (source.presetManager.saveUserPreset (dir.getChildFile ("Focus 150.corv")));
    }

    const auto run = runHost ({ "render", "--output", path ("out.wav"), "--state-in", path ("mapped.state"),
                                "--preset-file", path ("Focus 150.corv"), "--state-out", path ("after.state") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    VondrelAudioProcessor after;
    readState (after, dir.getChildFile ("after.state"));
    // The preset's focus reaches the output state.
    EXPECT_EQ (after.parameters.getRawParameterValue ("focus")->load(), 150.0f);
    // Loading the preset does not drop the mapping that came from --state-in.
    ASSERT_EQ (after.midiLearn.mappings.size(), 1u);
    EXPECT_EQ (after.midiLearn.getMappedCC ("depth"), 21);
}

TEST_F (RenderMidiAndPresetFile, FilesThatCannotBeUsedStopTheRenderWithAClearError)
{
    ASSERT_TRUE (dir.getChildFile ("text.mid").replaceWithText ("not a MIDI file"));
    ASSERT_TRUE (dir.getChildFile ("other.corv").replaceWithText ("<?xml version=\"1.0\"?><PRESET/>"));
    ASSERT_TRUE (dir.getChildFile ("text.corv").replaceWithText ("focus=100"));
    ASSERT_TRUE (dir.getChildFile ("empty.mid").replaceWithText (""));
    // One controller change in files whose time division gives no time: 0 ticks per beat,
    // and 25 fps SMPTE with 0 ticks per frame.
    for (auto [name, division] : { std::pair { "zero.mid", 0x0000 }, std::pair { "smpte.mid", 0xe700 } })
    {
        // The 16-bit division value is split big-endian into header bytes 12 and 13. The rest of
        // each file is identical.
        const unsigned char bytes[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, (unsigned char) (division >> 8), (unsigned char) division,
                                        'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x60, 0xb0, 7, 100, 0, 0xff, 0x2f, 0 };
        ASSERT_TRUE (dir.getChildFile (name).replaceWithData (bytes, sizeof (bytes)));
    }

    // Each case is the option, the file and a fragment of the message the host must print.
    const struct { const char* option; const char* file; const char* message; } cases[] = {
        { "--midi", "missing.mid", "no MIDI file" },
        { "--midi", "text.mid", "cannot be read as a standard MIDI file" },
        { "--midi", "empty.mid", "cannot be read as a standard MIDI file" },
        { "--midi", "zero.mid", "not a usable MIDI file" },
        { "--midi", "smpte.mid", "not a usable MIDI file" },
        { "--preset-file", "missing.corv", "no preset file" },
        { "--preset-file", "other.corv", "is not a Corvelle preset" },
        { "--preset-file", "text.corv", "is not a Corvelle preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // No state file is given, so a failure can come only from the file under test.
        const auto run = runHost ({ "render", "--output", path ("out.wav"), c.option, path (c.file) });
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // All cases share one out.wav. A file left by any case would also fail every later case,
        // so none of them may write it.
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    }
}
