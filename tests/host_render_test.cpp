/*
 * Tests that run the built host as a child process, through runHost or runProgram, and check its
 * exit code, its one-line message and what it leaves behind in a scratch folder. Inputs are made
 * in two ways. writeWav and noise make clean WAV files through JUCE's writer. chunk, fmtChunk,
 * riffFile and rf64File build WAV bytes by hand so that each file has exactly one fault. Outputs
 * are read back with readWav. Each HostRender test gets its own ScratchFolder, and filesInDir
 * lists it, hidden files included, so a test can compare the listing before and after a run and
 * catch a leftover temporary file.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "HostRunner.h"

#include <map>

#include <sys/resource.h>
#include <unistd.h>

// Runs the built stand-in host (`corvelle-host render`) as a child process, the way a
// user does, and checks the files it writes or refuses to write.

namespace
{
    using corv::test::runHost;

    // The caller's file is deleted first so that the new WAV is written from byte zero and never
    // after old content. The ASSERTs return only from this function, so on a failure the caller
    // carries on and its own checks then fail.
    void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        file.deleteFile();
        // Ownership of the stream moves to the writer only when createWriterFor succeeds. Until
        // then the unique_ptr must keep it, so that a null writer still frees the stream.
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The stream is released only after the writer is known to exist, because the writer now
        // deletes it. When the writer goes out of scope at the end of the function, its destructor
        // finishes the file.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    // What readWav reports, so tests can check the format the host chose as well as the samples.
    struct WavContents
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        bool isFloat = false;
    };

    bool readWav (const juce::File& file, WavContents& result)
    {
        juce::WavAudioFormat wav;
        // Passing true hands the stream to the reader even when opening fails, so a file that is
        // not a WAV does not leak its stream.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return false;
        // The buffer holds the whole file at once, so lengthInSamples must fit an int. The longest
        // file here is 30 s × 192000 = 5,760,000 frames.
        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        result.rate = reader->sampleRate;
        result.bits = (int) reader->bitsPerSample;
        result.isFloat = reader->usesFloatingPointData;
        // The two trues fill the left and right channels. The return value is false if the reader
        // could not deliver the samples, and the caller treats that as an unreadable file.
        return reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    // Noise quantised to 16 bits, so every format here holds it exactly.
    juce::AudioBuffer<float> noise (int channels, int length, int seed)
    {
        // A seeded Random makes the same seed give the same noise. Callers pass different seeds so
        // that inputs differ between cases.
        juce::Random random (seed);
        juce::AudioBuffer<float> b (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < length; ++s)
                b.setSample (c, s, (float) (random.nextInt (32768) - 16384) / 32768.0f);
        return b;
    }

    // WAV files built byte by byte, so that a test makes exactly the damage it is about.
    juce::MemoryBlock chunk (const char* id, juce::int64 declaredLength, const juce::MemoryBlock& body = {})
    {
        // The layout is a four-byte id, then a little-endian 32-bit length, then the body. The
        // length is written as given and is never checked against the body, which is how a test
        // makes a chunk claim bytes that are not there.
        juce::MemoryOutputStream out;
        out.write (id, 4);
        // Going through uint32 keeps the low 32 bits, so 0xffffffff is written as four 0xff bytes.
        out.writeInt ((int) (juce::uint32) declaredLength);
        out << body;
        return out.getMemoryBlock();
    }

    // The body is the 16-byte PCM fmt layout: tag, channels, rate, byte rate, block align and
    // bits. With 2 channels at 16 bits the byte rate is 44100 × 2 × 16 / 8 = 176400 and the block
    // align is 4. Tag 1 is integer PCM and tag 3 is float.
    juce::MemoryBlock fmtChunk (int formatTag, int channels, int bits)
    {
        constexpr int rate = 44100;
        juce::MemoryOutputStream body;
        body.writeShort ((short) formatTag);
        body.writeShort ((short) channels);
        body.writeInt (rate);
        body.writeInt ((int) ((juce::int64) rate * channels * bits / 8));
        body.writeShort ((short) (channels * bits / 8));
        body.writeShort ((short) bits);
        // The declared 16 matches the six fields just written.
        return chunk ("fmt ", 16, body.getMemoryBlock());
    }

    // A RIFF chunk holding "WAVE" and `chunks`; its length field may claim more than it holds.
    juce::MemoryBlock riffFile (std::initializer_list<juce::MemoryBlock> chunks, juce::int64 claimedExtra = 0)
    {
        // The RIFF length counts "WAVE" plus every chunk. claimedExtra adds to that count, so 100
        // makes the header claim 100 bytes past the end of the file.
        juce::MemoryBlock body ("WAVE", 4);
        for (const auto& c : chunks)
            body.append (c.getData(), c.getSize());
        return chunk ("RIFF", (juce::int64) body.getSize() + claimedExtra, body);
    }

    // An RF64 file keeps its sizes in a "ds64" chunk: RIFF length, data length, frame count.
    juce::MemoryBlock rf64File (juce::int64 claimedDataLength, const juce::MemoryBlock& data)
    {
        const auto format = fmtChunk (1, 1, 16);
        juce::MemoryOutputStream sizes;
        // The RIFF size is 4 for "WAVE", plus 36 for the ds64 chunk (an 8-byte header and a
        // 28-byte body), plus the fmt chunk, plus 8 for the data header, plus the data. With 16
        // data bytes that is 4 + 36 + 24 + 8 + 16 = 88, the true length after the RF64 header.
        sizes.writeInt64 (4 + 36 + (juce::int64) format.getSize() + 8 + (juce::int64) data.getSize());
        sizes.writeInt64 (claimedDataLength);
        // The file is mono and 16-bit, so each frame is 2 bytes and the frame count is the claimed
        // length divided by 2.
        sizes.writeInt64 (claimedDataLength / 2);
        sizes.writeInt (0);
        juce::MemoryBlock body ("WAVE", 4);
        // The 32-bit lengths of the data chunk and of the RF64 header are all ones. This tells a
        // reader to take the real sizes from ds64, so only claimedDataLength decides what the data
        // claims.
        for (const auto& c : { chunk ("ds64", 28, sizes.getMemoryBlock()), format, chunk ("data", 0xffffffff, data) })
            body.append (c.getData(), c.getSize());
        return chunk ("RF64", 0xffffffff, body);
    }

    juce::MemoryBlock zeros (size_t size)
    {
        // The true argument zero-fills the block, so the bodies hold silence and only the headers
        // vary between cases.
        juce::MemoryBlock block (size, true);
        return block;
    }

    class HostRender : public ::testing::Test
    {
    protected:
        // Failing here stops a test at once if the scratch folder could not be made, instead of
        // many later checks failing.
        void SetUp() override { ASSERT_TRUE (dir.isDirectory()); }

        juce::String path (const char* name) const { return scratch.path (name); }

        // Gives a sorted listing of the scratch folder, to compare across a run. The first search
        // finds files and folders but skips hidden entries. The second finds files whose names
        // start with a dot, so a hidden temporary file still shows up. Hidden folders are not
        // listed. The sort is case-sensitive, so two listings are equal whatever order the system
        // returned.
        juce::StringArray filesInDir() const
        {
            juce::StringArray names;
            for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
                names.add (f.getFileName());
            for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, ".*"))
                names.addIfNotAlreadyThere (f.getFileName());
            names.sort (false);
            return names;
        }

        // Members are initialised in declaration order, so scratch must come before dir, which is
        // copied from its root.
        corv::test::ScratchFolder scratch { "corvelle-host-test" };
        const juce::File dir = scratch.root;
    };
}

// The top-level help must name the render command, and render's help must name each listed option.
// Running with no command, or with an unknown one, must fail.
TEST_F (HostRender, HelpDescribesEveryOption)
{
    const auto top = runHost ({ "--help" });
    EXPECT_EQ (top.exitCode, 0);
    EXPECT_TRUE (top.output.contains ("render")) << top.output;

    const auto help = runHost ({ "render", "--help" });
    EXPECT_EQ (help.exitCode, 0);
    for (const char* option : { "--input", "--sidechain", "--output", "--set", "--block", "--help" })
        EXPECT_TRUE (help.output.contains (option)) << option;

    EXPECT_NE (runHost ({}).exitCode, 0);
    EXPECT_NE (runHost ({ "frobnicate" }).exitCode, 0);
}

TEST_F (HostRender, DemoRendersAnAudibleStereoFile)
{
    const auto out = dir.getChildFile ("demo.wav");
    // Without --input the host renders a demo of its own, so no input file is needed.
    const auto result = runHost ({ "render", "--output", out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Each run is expected to print a summary with the rate, the block count, the latency and the
    // gain reduction.
    for (const char* item : { "48000 Hz", "blocks", "latency", "gain reduction" })
        EXPECT_TRUE (result.output.contains (item)) << item << " missing from:\n" << result.output;

    WavContents wav;
    ASSERT_TRUE (readWav (out, wav));
    EXPECT_EQ (wav.rate, 48000.0);
    EXPECT_EQ (wav.audio.getNumChannels(), 2);
    EXPECT_EQ (wav.bits, 32);
    EXPECT_TRUE (wav.isFloat);
    // 4 × 48000 samples is 4 s, which at 120 bpm (0.5 s a beat) is 8 beats, or two bars of four.
    EXPECT_GE (wav.audio.getNumSamples(), 4 * 48000) << "a few bars at 120 bpm";
    // An RMS above 0.02 on each channel shows that neither side was rendered silent.
    EXPECT_GT (wav.audio.getRMSLevel (0, 0, wav.audio.getNumSamples()), 0.02f);
    EXPECT_GT (wav.audio.getRMSLevel (1, 0, wav.audio.getNumSamples()), 0.02f);
    EXPECT_LE (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 1.5f);
    // Exactly one entry shows that whatever the host wrote while rendering was renamed or removed.
    EXPECT_EQ (filesInDir(), juce::StringArray ({ "demo.wav" })) << "no temporary file is left behind";
}

// With bypass on, the plug-in outputs its input delayed by the lookahead once the
// 10 ms crossfade is over; the host's delay compensation must undo that delay exactly,
// for every block size, format and channel count, and flush the tail.
TEST_F (HostRender, OutputAlignsWithInputDespiteLookahead)
{
    // lookaheadSamples is the count the host must print: milliseconds × 44.1, rounded to the
    // nearest sample. 5 → 220.5 → 221, 10 → 441, 2.5 → 110.25 → 110, and 7 → 308.7 → 309.
    struct Case
    {
        int channels, bits, block;
        const char* lookaheadMs;
        int lookaheadSamples;
    };
    const Case cases[] = {
        { 2, 16, 512, "5", 221 },
        { 1, 24, 100, "10", 441 },
        { 1, 32, 64, "2.5", 110 },
        { 2, 24, 4096, "7", 309 },
    };
    constexpr double rate = 44100.0;
    // 10 ms at 44100 Hz is 441 samples.
    constexpr int rampSamples = 441;
    constexpr int length = 20011; // not a multiple of any block size

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.bits) + " bit, block " + juce::String (c.block));
        // The block size doubles as the seed, so each case gets different noise.
        const auto input = noise (c.channels, length, c.block);
        const auto in = dir.getChildFile ("in.wav");
        writeWav (in, input, rate, c.bits);
        const auto withLookahead = dir.getChildFile ("lookahead.wav");
        const auto plain = dir.getChildFile ("plain.wav");

        // The first render sets a lookahead with bypass on. The second keeps the default lookahead
        // and turns bypass on with "1", so both spellings of a switch are exercised.
        auto result = runHost ({ "render", "--input", in.getFullPathName(), "--output", withLookahead.getFullPathName(),
                                 "--set", juce::String ("lookahead=") + c.lookaheadMs, "--set", "bypass=on",
                                 "--block", juce::String (c.block) });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains (juce::String (c.lookaheadSamples) + " samples")) << result.output;
        result = runHost ({ "render", "--input", in.getFullPathName(), "--output", plain.getFullPathName(),
                            "--set", "bypass=1", "--block", juce::String (c.block) });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        WavContents a, b;
        ASSERT_TRUE (readWav (withLookahead, a));
        ASSERT_TRUE (readWav (plain, b));
        // The output has exactly the input's length, so the delay was trimmed at the start and the
        // tail was flushed at the end.
        ASSERT_EQ (a.audio.getNumSamples(), length);
        ASSERT_EQ (a.audio.getNumChannels(), c.channels);
        ASSERT_EQ (b.audio.getNumSamples(), length);
        EXPECT_EQ (a.rate, rate);

        // Past the crossfade both renders are the input itself, to the last sample.
        const int exactFrom = juce::jmax (0, rampSamples - c.lookaheadSamples);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // FAIL () returns from the test, so the first mismatch gives one message instead of
            // thousands.
            for (int s = exactFrom; s < length; ++s)
                if (a.audio.getSample (ch, s) != input.getSample (ch, s))
                    FAIL() << "lookahead render differs from the input at channel " << ch << " sample " << s;
            // The two renders have different crossfades, so they are compared only after the ramp
            // is over.
            for (int s = rampSamples; s < length; ++s)
                if (a.audio.getSample (ch, s) != b.audio.getSample (ch, s))
                    FAIL() << "renders with and without lookahead differ at channel " << ch << " sample " << s;
        }
    }
}

TEST_F (HostRender, SidechainLayoutFollowsTheFiles)
{
    const auto in = dir.getChildFile ("bass.wav");
    const auto kick = dir.getChildFile ("kick.wav");
    const auto out = dir.getChildFile ("out.wav");
    // The input is mono with 30000 samples. The sidechain is stereo, at another bit depth, and
    // only 12000 samples long.
    writeWav (in, noise (1, 30000, 1), 48000.0, 24);
    writeWav (kick, noise (2, 12000, 2), 48000.0, 16); // shorter: silence after its end

    const auto result = runHost ({ "render", "--input", in.getFullPathName(), "--sidechain", kick.getFullPathName(),
                                   "--output", out.getFullPathName(), "--set", "threshold=-30", "--set", "character=FET" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("sidechain stereo")) << result.output;

    WavContents wav;
    ASSERT_TRUE (readWav (out, wav));
    // The channel count and length follow the main input, not the sidechain, and the output is
    // float even though the input was 24-bit integer.
    EXPECT_EQ (wav.audio.getNumChannels(), 1);
    EXPECT_EQ (wav.audio.getNumSamples(), 30000);
    EXPECT_EQ (wav.rate, 48000.0);
    EXPECT_TRUE (wav.isFloat);
}

TEST_F (HostRender, BadInputFailsWithOneLineAndNoFile)
{
    const auto good = dir.getChildFile ("good.wav");
    writeWav (good, noise (2, 4000, 3), 44100.0, 16);
    writeWav (dir.getChildFile ("other-rate.wav"), noise (1, 4000, 4), 48000.0, 16);
    writeWav (dir.getChildFile ("empty.wav"), juce::AudioBuffer<float> (2, 0), 44100.0, 16);
    writeWav (dir.getChildFile ("three.wav"), noise (3, 4000, 5), 44100.0, 16);
    dir.getChildFile ("text.wav").replaceWithText ("this is not audio\n");
    // Taken after the fixture files are written, so every case must leave exactly this listing.
    const auto before = filesInDir();
    const auto out = path ("out.wav");
    const auto in = good.getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "missing input", { "--input", path ("missing.wav") } },
        { "missing sidechain", { "--input", in, "--sidechain", path ("missing.wav") } },
        { "input is not audio", { "--input", path ("text.wav") } },
        { "input is a folder", { "--input", dir.getFullPathName() } },
        { "zero-length input", { "--input", path ("empty.wav") } },
        { "three-channel input", { "--input", path ("three.wav") } },
        { "sidechain at another rate", { "--input", in, "--sidechain", path ("other-rate.wav") } },
        { "sidechain without input", { "--sidechain", in } },
        { "unknown parameter", { "--input", in, "--set", "loudness=3" } },
        { "value above range", { "--input", in, "--set", "threshold=5" } },
        { "value below range", { "--input", in, "--set", "focus=19" } },
        { "lookahead above range", { "--input", in, "--set", "lookahead=10.5" } },
        { "not a number", { "--input", in, "--set", "ratio=4x" } },
        { "not finite", { "--input", in, "--set", "ratio=nan" } },
        { "bad switch value", { "--input", in, "--set", "bypass=maybe" } },
        { "character out of range", { "--input", in, "--set", "character=3" } },
        { "unknown character", { "--input", in, "--set", "character=Tube" } },
        { "set without value", { "--input", in, "--set", "threshold" } },
        { "set without argument", { "--input", in, "--set" } },
        { "block zero", { "--input", in, "--block", "0" } },
        { "block negative", { "--input", in, "--block", "-5" } },
        { "block not a number", { "--input", in, "--block", "many" } },
        { "block too large", { "--input", in, "--block", "1000000" } },
        { "unknown option", { "--input", in, "--frobnicate" } },
        { "stray argument", { "--input", in, "extra.wav" } },
        { "output folder missing", { "--input", in, "--output", path ("no/such/folder/out.wav") } },
        { "output is a folder", { "--input", in, "--output", dir.getFullPathName() } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args { "render" };
        args.addArray (c.args);
        // Cases that name no --output get one, so each failure comes from the fault under test.
        // Cases that name their own --output keep it.
        if (! c.args.contains ("--output"))
            args.addArray ({ "--output", out });

        const auto result = runHost (args);
        EXPECT_NE (result.exitCode, 0) << result.output;
        EXPECT_NE (result.exitCode, -1) << "the host must exit, not crash or hang";
        const auto message = result.output.trimEnd();
        // The message must carry the command prefix and fit on one line, whatever the fault.
        EXPECT_TRUE (message.startsWith ("corvelle-host render: ")) << message;
        EXPECT_FALSE (message.containsChar ('\n')) << "one line, not:\n" << message;
        EXPECT_EQ (filesInDir(), before) << "no output and no temporary file";
    }
}

TEST_F (HostRender, FailedRenderLeavesAnExistingOutputUntouched)
{
    const auto in = dir.getChildFile ("in.wav");
    writeWav (in, noise (2, 4000, 6), 44100.0, 16);
    const auto out = dir.getChildFile ("out.wav");
    // The output already holds known text, to show that a failed render never truncates or
    // replaces it.
    ASSERT_TRUE (out.replaceWithText ("the previous render"));

    const auto result = runHost ({ "render", "--input", in.getFullPathName(), "--output", out.getFullPathName(),
                                   "--set", "threshold=-61" });
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("out of range")) << result.output;
    EXPECT_EQ (out.loadFileAsString(), "the previous render");
}

// JUCE's reader believes what a header says: it zero-fills audio that is not there,
// allocates what a chunk declares and decodes unsupported formats as nothing. Our own
// walk over the chunks must refuse each of these before JUCE sees the file.
TEST_F (HostRender, DamagedOrUnsupportedWavFilesAreRefused)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* message;
    };
    // "a second" is 44100 × 2 channels × 2 bytes = 176400 bytes claimed with none present. 256 <<
    // 20 is 268,435,456 bytes claimed over 16 that exist. The RIFF case claims 100 bytes more than
    // the file holds. Each of the last three cases differs from a good file only in its fmt
    // fields.
    const Case cases[] = {
        { "header only, claiming a second", riffFile ({ fmtChunk (1, 2, 16), chunk ("data", 176400) }), "damaged or truncated" },
        { "data length of 256 MB", riffFile ({ fmtChunk (1, 2, 16), chunk ("data", 256 << 20, zeros (16)) }), "damaged or truncated" },
        { "cue chunk longer than the file", riffFile ({ fmtChunk (1, 1, 16), chunk ("cue ", 0xfffffff0, zeros (4)), chunk ("data", 8, zeros (8)) }),
          "damaged or truncated" },
        { "RF64 data length past the end", rf64File (256 << 20, zeros (16)), "damaged or truncated" },
        { "RIFF length past the end", riffFile ({ fmtChunk (1, 1, 16), chunk ("data", 8, zeros (8)) }, 100), "damaged or truncated" },
        { "12-bit PCM", riffFile ({ fmtChunk (1, 1, 12), chunk ("data", 30, zeros (30)) }), "12-bit integer PCM" },
        { "16-bit float", riffFile ({ fmtChunk (3, 1, 16), chunk ("data", 30, zeros (30)) }), "16-bit float" },
        { "65535 channels", riffFile ({ fmtChunk (1, 65535, 16), chunk ("data", 8, zeros (8)) }), "65535 channels" },
    };

    const auto in = dir.getChildFile ("in.wav");
    const auto out = path ("out.wav");
    // Sound files built the same way render, so each refusal is down to its one fault.
    for (const auto& good : { riffFile ({ fmtChunk (1, 1, 16), chunk ("cue ", 4, zeros (4)), chunk ("data", 200, zeros (200)) }),
                              rf64File (16, zeros (16)) })
    {
        ASSERT_TRUE (in.replaceWithData (good.getData(), good.getSize()));
        const auto control = runHost ({ "render", "--input", in.getFullPathName(), "--output", out });
        ASSERT_EQ (control.exitCode, 0) << "the files are built right: " << control.output;
        // Each control output is deleted so that the listing taken next holds only in.wav and the
        // fixture's entries.
        ASSERT_TRUE (dir.getChildFile ("out.wav").deleteFile());
    }
    const auto before = filesInDir();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // in.wav is overwritten in place for every case, so the listing stays the same from case
        // to case.
        ASSERT_TRUE (in.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto result = runHost ({ "render", "--input", in.getFullPathName(), "--output", out });
        EXPECT_EQ (result.exitCode, 1) << result.output;
        const auto message = result.output.trimEnd();
        EXPECT_TRUE (message.startsWith ("corvelle-host render: ") && message.contains (c.message)) << message;
        EXPECT_FALSE (message.containsChar ('\n')) << "one line, not:\n" << message;
        EXPECT_EQ (filesInDir(), before) << "no output and no temporary file";
    }
}

TEST_F (HostRender, OutputsThatNameAnInputOrEachOtherAreRefused)
{
    const auto in = path ("in.wav"), kick = path ("kick.wav"), state = path ("in.state"), out = path ("out.wav");
    writeWav (dir.getChildFile ("in.wav"), noise (2, 4000, 7), 44100.0, 16);
    writeWav (dir.getChildFile ("kick.wav"), noise (1, 4000, 8), 44100.0, 16);
    ASSERT_TRUE (dir.getChildFile ("in.state").replaceWithText ("a state"));
    // link.wav is a symbolic link to in.wav, so the input can be named by another path.
    ASSERT_TRUE (dir.getChildFile ("in.wav").createSymbolicLink (dir.getChildFile ("link.wav"), false));
    // sub links to the scratch folder itself. sub/x.wav is therefore x.wav, and sub/sub/x.png is
    // x.png.
    ASSERT_TRUE (dir.createSymbolicLink (dir.getChildFile ("sub"), false));
    ASSERT_TRUE (dir.getChildFile ("old.wav").replaceWithText ("an older render"));
    // A hard link gives old.wav a second name, hard.wav, for the same file, with no link text to
    // follow.
    ASSERT_EQ (::link (path ("old.wav").toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);

    struct Case
    {
        const char* what;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "--state-out names the input", { "--input", in, "--output", out, "--state-out", in } },
        { "--snapshot names the input", { "--input", in, "--output", out, "--snapshot", in } },
        { "--output names the sidechain", { "--input", in, "--sidechain", kick, "--output", kick } },
        { "--state-out names --state-in", { "--input", in, "--output", out, "--state-in", state, "--state-out", state } },
        { "--state-out names the output", { "--input", in, "--output", out, "--state-out", out } },
        { "--state-out names the input through a link", { "--input", path ("link.wav"), "--output", out, "--state-out", in } },
        // Targets that do not exist yet meet too: outputs compare as the entries they replace.
        { "--state-out names a new --output through a linked folder", { "--output", path ("x.wav"), "--state-out", path ("sub/x.wav") } },
        { "--output names a new --snapshot through two linked folders", { "--output", path ("sub/sub/x.png"), "--snapshot", path ("x.png") } },
        { "--output names the input through a linked folder", { "--input", in, "--output", path ("sub/in.wav") } },
        { "--state-out is a hard link of the existing --output", { "--output", path ("old.wav"), "--state-out", path ("hard.wav") } },
    };

    // The map holds the bytes of each file by name, so comparing maps catches a file created,
    // deleted or rewritten by any case.
    std::map<juce::String, juce::MemoryBlock> before;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
        f.loadFileAsData (before[f.getFileName()]);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args { "render" };
        args.addArray (c.args);
        const auto result = runHost (args);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        const auto message = result.output.trimEnd();
        EXPECT_TRUE (message.startsWith ("corvelle-host render: ") && message.contains ("is also the")) << message;
        EXPECT_FALSE (message.containsChar ('\n')) << "one line, not:\n" << message;

        std::map<juce::String, juce::MemoryBlock> after;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
            f.loadFileAsData (after[f.getFileName()]);
        EXPECT_TRUE (after == before) << "no file is created or changed";
    }
}

// A limit on the size of the files the host writes makes every write past it fail with
// EFBIG, as a full disk does with ENOSPC, and it holds for root too. POSIX sh counts the
// limit in blocks of 512 bytes.
TEST_F (HostRender, AFullDiskLeavesNoOutputBehind)
{
    // 8 mono samples at 16 bits give an input so small that its WAV output fits in one 512-byte
    // block.
    writeWav (dir.getChildFile ("tiny.wav"), noise (1, 8, 9), 44100.0, 16); // its render fits in 512 bytes
    const auto tiny = path ("tiny.wav");

    struct Case
    {
        const char* what;
        int blocks;
        juce::StringArray args;
        const char* existing; // a target that holds an older file, or nullptr
    };
    // The first case has no input, so it renders the demo, which is far larger than 16 blocks
    // (8192 bytes). The WAV write therefore fails before the state and the picture are reached.
    // With one block, the tiny render fits and only the later file overflows.
    const Case cases[] = {
        { "the WAV file, before the state and the picture", 16,
          { "render", "--output", path ("out.wav"), "--state-out", path ("s.state"), "--snapshot", path ("p.png") }, "out.wav" },
        { "the state file", 1, { "render", "--input", tiny, "--output", path ("out.wav"), "--state-out", path ("s.state") }, "s.state" },
        { "the snapshot", 1, { "render", "--input", tiny, "--output", path ("out.wav"), "--snapshot", path ("p.png") }, "p.png" },
        { "the editor's screenshot", 1, { "editor", "--screenshot", path ("shot.png") }, "shot.png" },
        { "the contact sheet", 1, { "skin", "--contact-sheet", path ("sheet.png") }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.existing != nullptr)
        {
            // The older file must survive the failed write unchanged.
            ASSERT_TRUE (dir.getChildFile (c.existing).replaceWithText ("an older file"));
        }
        const auto before = filesInDir();

        // Ignoring SIGXFSZ makes an oversized write return EFBIG instead of killing the host. A
        // signal that is ignored stays ignored across exec, so the host inherits this.
        juce::StringArray command { "/bin/sh", "-c", "ulimit -f " + juce::String (c.blocks) + " && trap '' XFSZ && exec \"$0\" \"$@\"",
                                    CORVELLE_HOST_PATH };
        command.addArray (c.args);
        const auto result = corv::test::runProgram (command);

        EXPECT_EQ (result.exitCode, 1) << result.output;
        const auto message = result.output.trimEnd();
        // The prefix has no command name because the editor and skin cases use other commands.
        EXPECT_TRUE (message.startsWith ("corvelle-host ") && message.contains ("cannot write")) << message;
        EXPECT_FALSE (message.containsChar ('\n')) << "one line, not:\n" << message;
        EXPECT_EQ (filesInDir(), before) << "no new file and no temporary file";
        if (c.existing != nullptr)
        {
            EXPECT_EQ (dir.getChildFile (c.existing).loadFileAsString(), "an older file");
            // The target is removed so that the next case starts with only its own older file.
            dir.getChildFile (c.existing).deleteFile();
        }
    }
}

// The render streams its files: the peak memory of a render must not grow with its
// length. The largest resident set of this test's children is read after each run, the
// short one first.
TEST_F (HostRender, ALongRenderNeedsNoMoreMemoryThanAShortOne)
{
    // RUSAGE_CHILDREN reports the largest resident set of any child this process has waited for,
    // so far, in kilobytes on Linux. It only grows, so the later reading minus the earlier one is
    // what the longer run added above every earlier child.
    auto peakOfChildrenKb = []
    {
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        return (long) usage.ru_maxrss;
    };

    long peaks[2] = {};
    for (int seconds : { 1, 30 })
    {
        const auto in = dir.getChildFile ("in.wav");
        // Reusing the duration as the seed changes the noise. 30 s is 5,760,000 stereo 16-bit
        // frames, about 23 MB of input.
        writeWav (in, noise (2, seconds * 192000, seconds), 192000.0, 16);
        // The same file is given as input and as sidechain, so two streams of that length are read
        // at once.
        const auto result = runHost ({ "render", "--input", in.getFullPathName(), "--sidechain", in.getFullPathName(),
                                       "--output", path ("out.wav") });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // Index 0 holds the peak after the 1 s run and index 1 the peak after the 30 s run. They
        // are compared below against 16 × 1024 kB, that is 16 MB.
        peaks[seconds == 1 ? 0 : 1] = peakOfChildrenKb();
    }
    // Holding the files would take 30 s x 192000 x 2 channels x 4 bytes = 46 MB per file.
    EXPECT_LT (peaks[1] - peaks[0], 16 * 1024) << "peak " << peaks[0] << " kB for 1 s, " << peaks[1] << " kB for 30 s";
}
