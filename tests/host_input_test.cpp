#include <gtest/gtest.h>

#include "HostRunner.h"
#include "TruncatedStream.h"
#include "WavStreams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// What the stand-in host takes in, run as a user runs it: WAV files whose metadata or
// layout is hostile, read as the input and as the sidechain, files that are not files
// (pipes) as every input, and MIDI files with many controller changes in one block. A file
// that loses its audio while it is read has no outside trigger that lands at a known time,
// so that one is read in-process.

namespace
{
    using corv::test::runHost;

    // WAV files built byte by byte: a chunk's length field, its body and the pad byte
    // that follows a body of odd length.
    juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, juce::int64 declaredLength = -1)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeInt ((int) (juce::uint32) (declaredLength < 0 ? (juce::int64) body.getSize() : declaredLength));
        out << body;
        if (body.getSize() % 2 != 0)
            out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock text (const juce::String& s, const juce::MemoryBlock& tail = {})
    {
        juce::MemoryBlock b (s.toRawUTF8(), s.getNumBytesAsUTF8());
        b.append (tail.getData(), tail.getSize());
        return b;
    }

    juce::MemoryBlock repeated (const char* unit, int times)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out << unit;
        return out.getMemoryBlock();
    }

    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryOutputStream out;
        for (auto v : values)
            out.writeByte ((char) v);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryBlock all;
        for (const auto& p : parts)
            all.append (p.getData(), p.getSize());
        return all;
    }

    constexpr int rate = 44100;

    // Stereo integer PCM, plain or extensible (the extension names the same PCM), in
    // samples of `bits`; frames of `blockAlign` bytes (0: two samples' worth) and, for an
    // extensible file, `validBits` of each sample in use (0: all).
    juce::MemoryBlock format (bool extensible = false, int bits = 16, int blockAlign = 0, int validBits = 0)
    {
        juce::MemoryOutputStream f;
        f.writeShort ((short) (extensible ? 0xfffe : 1));
        f.writeShort (2);
        f.writeInt (rate);
        f.writeInt (rate * bits / 4);
        f.writeShort ((short) (blockAlign > 0 ? blockAlign : bits / 4));
        f.writeShort ((short) bits);
        if (extensible)
        {
            f.writeShort (22);
            f.writeShort ((short) (validBits > 0 ? validBits : bits));
            f.writeInt (3);    // front left and right
            f << bytes ({ 1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 });
        }
        return chunk ("fmt ", f.getMemoryBlock());
    }

    // A second of 16-bit stereo noise: the audio every file here carries. Each sample takes
    // the top of a slot of `slotBytes`, so wider samples hold the same values.
    juce::MemoryBlock audio (int slotBytes = 2)
    {
        juce::Random random (17);
        juce::MemoryOutputStream out;
        for (int i = 0; i < rate * 2; ++i)
        {
            for (int b = 2; b < slotBytes; ++b)
                out.writeByte (0);
            out.writeShort ((short) (random.nextInt (40000) - 20000));
        }
        return chunk ("data", out.getMemoryBlock());
    }

    juce::MemoryBlock riff (std::initializer_list<juce::MemoryBlock> chunks)
    {
        const auto body = join ({ text ("WAVE"), join (chunks) });
        return chunk ("RIFF", body);
    }

    // RF64 keeps the real sizes in a "ds64" chunk; the data chunk's own length says -1.
    juce::MemoryBlock rf64 (const juce::MemoryBlock& fmt, const juce::MemoryBlock& data)
    {
        const auto audioBytes = (juce::int64) data.getSize() - 8;
        juce::MemoryOutputStream sizes;
        sizes.writeInt64 (4 + 36 + (juce::int64) fmt.getSize() + (juce::int64) data.getSize());
        sizes.writeInt64 (audioBytes);
        sizes.writeInt64 (audioBytes / 4);
        sizes.writeInt (0);
        auto dataAsRf64 = data;
        dataAsRf64.copyFrom ("\xff\xff\xff\xff", 4, 4);
        return join ({ text ("RF64"), bytes ({ 0xff, 0xff, 0xff, 0xff }), text ("WAVE"),
                       chunk ("ds64", sizes.getMemoryBlock()), fmt, dataAsRf64 });
    }

    juce::MemoryBlock listAdtl (const juce::MemoryBlock& entries) { return chunk ("LIST", join ({ text ("adtl"), entries })); }

    void expectOneLineError (const juce::String& output, const juce::String& reason)
    {
        const auto message = output.trimEnd();
        EXPECT_TRUE (message.startsWith ("corvelle-host render: ") && message.contains (reason)) << message;
        EXPECT_FALSE (message.containsChar ('\n')) << "one line, not:\n" << message;
    }

    class HostInput : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (dir.isDirectory()); }

        // Renders `input` (and `sidechain`, when given) into out.wav; returns its bytes, or
        // an empty block when the render fails.
        juce::MemoryBlock render (const juce::MemoryBlock& input, const juce::MemoryBlock& sidechain, corv::test::ProgramRun& run)
        {
            const auto in = dir.getChildFile ("in.wav"), kick = dir.getChildFile ("kick.wav"), out = dir.getChildFile ("out.wav");
            EXPECT_TRUE (in.replaceWithData (input.getData(), input.getSize()));
            juce::StringArray args { "render", "--input", in.getFullPathName(), "--output", out.getFullPathName(),
                                     "--set", "threshold=-40" };
            if (! sidechain.isEmpty())
            {
                EXPECT_TRUE (kick.replaceWithData (sidechain.getData(), sidechain.getSize()));
                args.addArray ({ "--sidechain", kick.getFullPathName() });
            }
            run = runHost (args);
            juce::MemoryBlock result;
            if (run.exitCode == 0)
            {
                EXPECT_TRUE (out.loadFileAsData (result));
            }
            out.deleteFile();
            return result;
        }

        // The CPU seconds of a render of a short input with `track` as its MIDI file, or a
        // negative number when the render fails.
        double cpuSecondsOfRenderWith (const juce::MidiMessageSequence& track, int ticksPerQuarterNote)
        {
            const auto in = dir.getChildFile ("in.wav"), mid = dir.getChildFile ("track.mid");
            const auto shortInput = riff ({ format(), audio() });
            juce::MidiFile midiFile;
            midiFile.setTicksPerQuarterNote (ticksPerQuarterNote);
            midiFile.addTrack (track);
            mid.deleteFile();
            {
                juce::FileOutputStream out (mid);
                if (! in.replaceWithData (shortInput.getData(), shortInput.getSize()) || ! out.openedOk() || ! midiFile.writeTo (out))
                    return -1.0;
            }

            const auto childCpuSeconds = []
            {
                rusage usage {};
                getrusage (RUSAGE_CHILDREN, &usage);
                return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
                     + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
            };
            const auto before = childCpuSeconds();
            const auto run = runHost ({ "render", "--input", in.getFullPathName(), "--output", dir.getChildFile ("out.wav").getFullPathName(),
                                        "--midi", mid.getFullPathName() });
            const auto used = childCpuSeconds() - before;
            EXPECT_EQ (run.exitCode, 0) << run.output;
            return run.exitCode == 0 ? used : -1.0;
        }

        corv::test::ScratchFolder scratch { "corvelle-host-input-test" };
        const juce::File dir = scratch.root;
    };
}

// The host uses no metadata, so none of it may reach a parser: a file renders as the same
// audio without its metadata would, as the input and as the sidechain. Each metadata case
// is the smallest that broke JUCE's reader when it parsed the chunks itself.
TEST_F (HostInput, WavFilesRenderAsTheirAudioWhateverTheirMetadataOrLayout)
{
    const auto fmt = format(), data = audio();
    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
    };
    const Case cases[] = {
        // It hung for ever.
        { "iXML with a processing instruction", riff ({ fmt, chunk ("iXML", text ("<a><?p?>x</a>")), data }) },
        // They overflowed the stack (120 kB is enough with the usual 8 MB of it).
        { "iXML of nested elements", riff ({ fmt, chunk ("iXML", repeated ("<a>", 40000)), data }) },
        { "axml of nested elements", riff ({ fmt, chunk ("axml", repeated ("<a>", 40000)), data }) },
        // It read past the end of the text (under AddressSanitizer).
        { "iXML ending in a truncated UTF-8 sequence", riff ({ fmt, chunk ("iXML", text ("<a>xyz", bytes ({ 0xf1 }))), data }) },
        // A length of -4: it read the rest of the file into memory.
        { "LIST/adtl with an empty labl", riff ({ fmt, listAdtl (join ({ text ("labl"), bytes ({ 0, 0, 0, 0, 0, 0, 0, 0 }) })), data }) },
        { "LIST/adtl with a short ltxt", riff ({ fmt, listAdtl (join ({ text ("ltxt"), bytes ({ 2, 0, 0, 0, 0, 0, 0, 0 }) })), data }) },
        { "LIST/adtl of 8 MB", riff ({ fmt, listAdtl (chunk ("note", juce::MemoryBlock (8 << 20, true))), data }) },
        { "cue chunk of 2 MB", riff ({ fmt, chunk ("cue ", juce::MemoryBlock (2 << 20, true)), data }) },
        { "bext of one byte", riff ({ fmt, chunk ("bext", text ("x")), data }) },
        { "metadata after the audio", riff ({ fmt, data, chunk ("iXML", repeated ("<a>", 1000)), chunk ("smpl", text ("s")) }) },
        // The same audio in other layouts.
        { "extensible format", riff ({ format (true), data }) },
        { "24-bit samples", riff ({ format (false, 24), audio (3) }) },
        { "extensible, 24 valid bits in 32-bit slots", riff ({ format (true, 32, 0, 24), audio (4) }) },
        { "RF64", rf64 (fmt, data) },
        { "chunks of odd length with pad bytes", riff ({ chunk ("junk", text ("abc")), fmt, chunk ("zero", {}), chunk ("id3 ", text ("x")), data, chunk ("LIST", text ("INFOabcde")) }) },
    };

    corv::test::ProgramRun run;
    const auto plain = riff ({ fmt, data });
    const auto kick = riff ({ fmt, audio() });
    const auto expectedAsInput = render (plain, {}, run);
    ASSERT_FALSE (expectedAsInput.isEmpty()) << run.output;
    const auto expectedAsSidechain = render (plain, kick, run);
    ASSERT_FALSE (expectedAsSidechain.isEmpty()) << run.output;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (render (c.file, {}, run) == expectedAsInput) << "as the input: " << run.output;
        EXPECT_TRUE (render (plain, c.file, run) == expectedAsSidechain) << "as the sidechain: " << run.output;
    }
}

// A damaged file stops the render with one line, as the input and as the sidechain alike.
TEST_F (HostInput, DamagedWavFilesAreRefusedAsInputAndAsSidechain)
{
    const auto fmt = format(), data = audio();
    auto truncated = riff ({ fmt, data });
    truncated.setSize (40);
    auto shortDs64 = rf64 (fmt, data);
    shortDs64.copyFrom ("\x08\0\0\0", 16, 4);
    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        const char* message;
    };
    const Case cases[] = {
        { "header cut in the format", truncated, "damaged or truncated" },
        { "data chunk longer than the file", riff ({ fmt, chunk ("data", juce::MemoryBlock (16, true), 1 << 28) }), "damaged or truncated" },
        { "iXML longer than the file", riff ({ fmt, chunk ("iXML", text ("<a/>"), 0xfffffff0), data }), "damaged or truncated" },
        { "format of 8 bytes", riff ({ chunk ("fmt ", juce::MemoryBlock (8, true)), data }), "damaged or truncated" },
        { "format after the audio, with larger frames", riff ({ fmt, data, format (false, 32) }), "damaged or truncated" },
        { "RF64 with a ds64 chunk of 8 bytes", shortDs64, "damaged or truncated" },
        { "no data chunk", riff ({ fmt, chunk ("iXML", text ("<a/>")) }), "no data chunk" },
        // Read as frames of channels times sample size, they were noise of the wrong length.
        { "24-bit samples in 4-byte slots (block align 8)", riff ({ format (false, 24, 8), audio (4) }), "block align" },
        { "16-bit stereo with a block align of 6", riff ({ format (false, 16, 6), audio() }), "block align" },
        { "extensible, 32-bit slots with a block align of 6", riff ({ format (true, 32, 6, 24), audio (4) }), "block align" },
    };

    corv::test::ProgramRun run;
    const auto plain = riff ({ fmt, data });
    for (const auto& c : cases)
        for (bool asSidechain : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (asSidechain ? " (sidechain)" : " (input)"));
            const auto out = asSidechain ? render (plain, c.file, run) : render (c.file, {}, run);
            EXPECT_TRUE (out.isEmpty());
            EXPECT_EQ (run.exitCode, 1);
            expectOneLineError (run.output, c.message);
            EXPECT_TRUE (run.output.contains (asSidechain ? "sidechain file" : "input file")) << run.output;
            EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        }
}

// A pipe or a folder where a file should be is refused at once, as every input, and named
// as what it is: opening a pipe to read waits for a writer that never comes. The wait for the refusal is bounded so that a host
// that waits all the same cannot hang the test; SIGTERM must then still end it.
TEST_F (HostInput, APipeOrAFolderAsAnyInputIsRefusedAtOnce)
{
    const auto pipe = dir.getChildFile ("pipe"), folder = dir.getChildFile ("folder");
    const auto in = dir.getChildFile ("in.wav"), out = dir.getChildFile ("out.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = riff ({ format(), audio() });
    ASSERT_TRUE (in.replaceWithData (wav.getData(), wav.getSize()));

    const auto input = in.getFullPathName();
    const struct
    {
        const char* option;
        juce::StringArray args; // "X" stands for the file that is not one
    } cases[] = {
        { "--input", { "--input", "X" } },
        { "--sidechain", { "--input", input, "--sidechain", "X" } },
        { "--midi", { "--input", input, "--midi", "X" } },
        { "--state-in", { "--state-in", "X" } },
        { "--preset-file", { "--preset-file", "X" } },
    };
    const struct
    {
        juce::File file;
        const char* reason;
    } kinds[] = { { pipe, "it is a pipe, not a regular file" }, { folder, "it is a folder" } };

    const corv::test::ScratchFolder logs { "corvelle-host-input-log" };
    for (const auto& kind : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.option) + " " + kind.reason);
            juce::StringArray args { "render", "--output", out.getFullPathName() };
            for (const auto& a : c.args)
                args.add (a == "X" ? kind.file.getFullPathName() : a);
            corv::test::HostProcess host (args, logs.file ("log.txt"));
            ASSERT_GT (host.pid, 0);
            const bool refused = host.waitFor (30000);
            if (! refused)
            {
                ::kill (host.pid, SIGTERM);
                host.waitFor (10000);
                ADD_FAILURE() << "it waited on the pipe; SIGTERM "
                              << (host.ended ? "ended it with " + juce::String (host.exitCode()) : juce::String ("did not end it"));
                continue;
            }
            EXPECT_EQ (host.exitCode(), 1);
            expectOneLineError (logs.file ("log.txt").loadFileAsString(), kind.reason);
            EXPECT_FALSE (out.exists());
        }
}

// The audio is what the header says, or the read fails: JUCE's reader fills what a file
// does not hold with silence and reports success, which rendered a file cut while it was
// read as silence from the cut on. The render turns the failure into its one-line error.
TEST_F (HostInput, AudioTheFileDoesNotHoldFailsTheReadInsteadOfReadingAsSilence)
{
    const auto wav = riff ({ format(), audio() });
    const auto in = dir.getChildFile ("in.wav");
    const auto half = wav.getSize() / 2;
    struct Case
    {
        const char* what;
        std::function<juce::String (host::WavBlockReader&)> open;
    };
    const Case cases[] = {
        { "the file shrank after it was opened",
          [&] (host::WavBlockReader& reader)
          {
              EXPECT_TRUE (in.replaceWithData (wav.getData(), wav.getSize()));
              auto error = reader.open (in, "input", rate);
              EXPECT_EQ (::truncate (in.getFullPathName().toRawUTF8(), (off_t) half), 0);
              return error;
          } },
        { "the data chunk claims more than the file holds",
          [&] (host::WavBlockReader& reader)
          { return reader.open (std::make_unique<TruncatedStream> (wav.getData(), wav.getSize(), half), "input", rate); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host::WavBlockReader reader;
        ASSERT_EQ (c.open (reader), "");
        juce::AudioBuffer<float> buffer (2, rate / 10);
        bool allRead = true;
        for (juce::int64 start = 0; start < reader.getLength(); start += buffer.getNumSamples())
            allRead = reader.read (buffer, 0, start, buffer.getNumSamples()) && allRead;
        EXPECT_FALSE (allRead);
    }
}

// Controller changes that fall in one block must cost the same each, however many there
// are. The CPU time of a render with 100,000 of them is compared with one with 25,000:
// a search per event (as JUCE's MidiBuffer::addEvent does) makes it about ten times as
// long, while four times the work of the MIDI file and the delivery can never exceed four.
TEST_F (HostInput, ControllersInOneBlockCostTimeInProportionToTheirNumber)
{
    double cpu[2] = {};
    for (int i : { 0, 1 })
    {
        const int events = i == 0 ? 25000 : 100000;
        juce::MidiMessageSequence track;
        for (int e = 0; e < events; ++e)
            track.addEvent (juce::MidiMessage::controllerEvent (1, 7, e % 128), 0.0);
        cpu[i] = cpuSecondsOfRenderWith (track, 960);
        ASSERT_GE (cpu[i], 0.0);
    }
    EXPECT_LT (cpu[1], 4.0 * cpu[0]) << cpu[0] << " s of CPU for 25,000 events, " << cpu[1] << " s for 100,000";
}

//==============================================================================
// MIDI files with long tempo maps.

// A tempo map costs each event a look-up, not a pass over the whole map. The CPU time of a
// render whose MIDI file holds 80,000 tempo changes one tick apart, then as many controllers,
// is compared with one of 20,000: a pass per event (as JUCE's MidiFile conversion makes)
// makes it about sixteen times as long, while four times the file can never cost more than four.
TEST_F (HostInput, TempoMapsCostTimeInProportionToTheirLength)
{
    double cpu[2] = {};
    for (int i : { 0, 1 })
    {
        const int changes = i == 0 ? 20000 : 80000;
        juce::MidiMessageSequence track;
        for (int e = 0; e < changes; ++e)
            track.addEvent (juce::MidiMessage::tempoMetaEvent (400000 + (e * 37) % 200000), (double) e);
        for (int e = 0; e < changes; ++e)
            track.addEvent (juce::MidiMessage::controllerEvent (1, 7, e % 128), (double) (changes + e));
        cpu[i] = cpuSecondsOfRenderWith (track, 96);
        ASSERT_GE (cpu[i], 0.0);
    }
    EXPECT_LT (cpu[1], 4.0 * cpu[0]) << cpu[0] << " s of CPU for 20,000 tempo changes, " << cpu[1] << " s for 80,000";
}
