#include <gtest/gtest.h>

#include "HostFileChecks.h"
#include "HostRunner.h"
#include "OutputFiles.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <map>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// How the stand-in host replaces its output files: whole or not at all, also when a move
// fails, a name is planted or a signal comes, and never through a link. Mostly run as a
// user does (the built host as a child process); the undo of a move that fails late has no
// outside trigger, so it runs in-process through a move that fails on purpose.

namespace
{
    using corv::test::entriesOf;
    using corv::test::expectOneLineError;
    using corv::test::magicOfEach;
    using corv::test::names;
    using corv::test::pngMagic;
    using corv::test::runHost;
    using corv::test::ScratchFolder;
    using corv::test::stateMagic;
    using corv::test::wavMagic;
    using corv::test::writeSilentWav;

    // Whether process `pid` holds open a new file it writes in `folder`: an unnamed one (the
    // system shows it as "#INODE (deleted)") or a hidden temporary, where there are no
    // unnamed files.
    bool writesInto (pid_t pid, const juce::File& folder)
    {
        const auto prefix = folder.getFullPathName() + "/";
        for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
        {
            char target[4096] {};
            const auto length = ::readlink (fd.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
            const auto name = juce::String::fromUTF8 (target, (int) juce::jmax ((ssize_t) 0, length));
            if (name.startsWith (prefix) && (name.endsWith (" (deleted)") || name.contains ("_temp")))
                return true;
        }
        return false;
    }

    class HostOutputs : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (dir.isDirectory()); }

        juce::String path (const char* name) const { return scratch.path (name); }
        void put (const char* name, const char* text) const { ASSERT_TRUE (dir.getChildFile (name).replaceWithText (text)); }

        ScratchFolder scratch { "corvelle-outputs-test" };
        const juce::File dir = scratch.root;
    };
}

// A target that the final moves could not replace (immutable, append-only, or in an
// append-only folder, whose names may not change) is refused before anything is written,
// with the system's reason, and every file stays as it was.
TEST_F (HostOutputs, ATargetThatCannotBeReplacedIsRefusedBeforeTheWork)
{
    struct Case
    {
        const char* what;
        const char* locked; // what gets the flag
        const char* flag;
        const char* error;  // after "cannot write --state-out 'PATH': "
    };
    const Case cases[] = {
        { "an immutable file", "sub/s.state", "i", "Operation not permitted" },
        { "an append-only file", "sub/s.state", "a", "Operation not permitted" },
        { "an append-only folder", "sub", "a", "the folder '" },
    };
    put ("out.wav", "an older render");
    ASSERT_TRUE (dir.getChildFile ("sub").createDirectory().wasOk());
    put ("sub/s.state", "an older state");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto lock = [&] (char sign) { return corv::test::runProgram ({ "chattr", juce::String::charToString (sign) + c.flag, path (c.locked) }).exitCode == 0; };
        if (! lock ('+'))
        {
            std::cout << "skipped: this file system cannot give the flag " << c.flag << "\n";
            continue;
        }
        const juce::ScopeGuard unlock { [&] { lock ('-'); } };

        const auto before = entriesOf (dir);
        const auto result = runHost ({ "render", "--output", path ("out.wav"), "--state-out", path ("sub/s.state") });
        EXPECT_EQ (result.exitCode, 1) << result.output;
        expectOneLineError (result.output, "render", "cannot write --state-out '" + path ("sub/s.state") + "': " + c.error);
        EXPECT_FALSE (result.output.contains ("cannot replace")) << "found only at the final moves: " << result.output;
        EXPECT_TRUE (entriesOf (dir) == before) << "now: " << names (entriesOf (dir));
    }
}

// The moves that can only fail late (a new file moving in once others have) are made to
// fail in-process; every target must be as before and no hidden file left.
TEST (OutputFiles, AMoveThatFailsIsUndoneForEveryTarget)
{
    struct Case
    {
        const char* what;
        const char* failingFrom; // the move fails from a name containing this ...
        const char* failingTo;   // ... to a name containing this
    };
    const Case cases[] = {
        { "the last existing target moving aside", "c.txt", "_old" },
        { "a new file moving in over a target moved aside", "_temp", "c.txt" },
        { "a new file moving in where there was none", "_temp", "b.txt" },
        { "the first new file moving in", "_temp", "a.txt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch { "corvelle-outputs-test" };
        ASSERT_TRUE (scratch.file ("a.txt").replaceWithText ("old a"));
        ASSERT_TRUE (scratch.file ("c.txt").replaceWithText ("old c"));
        const auto before = entriesOf (scratch.root);

        int failures = 0;
        host::OutputFiles outputs ([&] (const char* from, const char* to)
        {
            if (juce::String (from).contains (c.failingFrom) && juce::String (to).contains (c.failingTo))
            {
                ++failures;
                errno = EIO;
                return -1;
            }
            return ::rename (from, to);
        });
        for (const char* name : { "a.txt", "b.txt", "c.txt" })
        {
            ASSERT_EQ (outputs.add (scratch.file (name), name), "");
            ASSERT_EQ (outputs.write (scratch.file (name), [&] (juce::OutputStream& out) { return out.writeString ("new"); }), "");
        }

        const auto error = outputs.commit();
        EXPECT_EQ (failures, 1);
        EXPECT_TRUE (error.startsWith ("cannot ") && ! error.containsChar ('\n')) << error;
        EXPECT_FALSE (error.contains ("kept as")) << error;
        EXPECT_TRUE (entriesOf (scratch.root) == before) << "now: " << names (entriesOf (scratch.root));
    }
}

// A replaced file keeps its mode (a private 0600 file stays private); a new one gets the
// usual mode under the umask, here 027.
TEST_F (HostOutputs, ReplacedFilesKeepTheirModeAndNewOnesGetTheUsualOne)
{
    put ("out.wav", "an older render");
    ASSERT_EQ (::chmod (path ("out.wav").toRawUTF8(), 0600), 0);

    juce::StringArray command { "/bin/sh", "-c", "umask 027 && exec \"$0\" \"$@\"", CORVELLE_HOST_PATH,
                                "render", "--output", path ("out.wav"), "--state-out", path ("s.state") };
    const auto result = corv::test::runProgram (command);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto entries = entriesOf (dir);
    ASSERT_EQ (names (entries), "out.wav, s.state");
    EXPECT_EQ (entries.at ("out.wav").mode & 07777, 0600u);
    EXPECT_EQ (entries.at ("s.state").mode & 07777, 0640u);
    EXPECT_NE (entries.at ("out.wav").contents, "an older render");
}

// A file or link already at a temporary's name, planted or left by a crash, is passed
// over: nothing is written through it and it stays as it was.
TEST_F (HostOutputs, FilesAlreadyAtTemporaryNamesAreNotWrittenThrough)
{
    put ("victim.txt", "not yours");
    put ("out.wav", "an older render");
    put (".out_temp2.wav", "planted");
    ASSERT_EQ (::symlink (path ("victim.txt").toRawUTF8(), path (".out_temp1.wav").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (path ("victim.txt").toRawUTF8(), path (".out_old1.wav").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (path ("nowhere.txt").toRawUTF8(), path (".out_temp3.wav").toRawUTF8()), 0);
    auto before = entriesOf (dir);

    const auto result = runHost ({ "render", "--output", path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    auto after = entriesOf (dir);
    juce::FileInputStream rendered (dir.getChildFile ("out.wav"));
    char riff[4] {};
    EXPECT_TRUE (rendered.read (riff, 4) == 4 && std::string (riff, 4) == "RIFF") << "a new WAV file";
    EXPECT_FALSE (juce::File (path ("nowhere.txt")).exists());
    before.erase ("out.wav");
    after.erase ("out.wav");
    EXPECT_TRUE (after == before) << "now: " << names (after);
}

// SIGINT, SIGTERM and SIGHUP stop a long render at the next block: the exit code a shell
// gives for the signal, a one-line error, no temporary left and every target as it was.
TEST_F (HostOutputs, AnInterruptedRenderLeavesEveryFileAsItWas)
{
    // Twenty minutes at 8 kHz in blocks of one sample: far longer than the signal takes to come.
    writeSilentWav (dir.getChildFile ("long.wav"), 8000, 20 * 60 * 8000);
    put ("out.wav", "an older render");

    struct Case
    {
        const char* what;
        int signal;
        int exitCode;
    };
    const Case cases[] = { { "SIGINT", SIGINT, 130 }, { "SIGTERM", SIGTERM, 143 }, { "SIGHUP", SIGHUP, 129 } };

    const ScratchFolder logs { "corvelle-outputs-log" };
    const auto log = logs.path ("stderr.txt").toStdString();
    const auto before = entriesOf (dir);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        corv::test::HostProcess host ({ "render", "--input", path ("long.wav"), "--block", "1", "--output", path ("out.wav"),
                                        "--state-out", path ("s.state") },
                                      juce::File (log));
        ASSERT_GT (host.pid, 0);

        // The signal goes once the render is writing; the wait for that is bounded only so
        // that a broken host cannot hang the test.
        for (int polls = 0; polls < 60000 && ! writesInto (host.pid, dir) && ! host.waitFor (0); ++polls)
        {
        }
        ASSERT_FALSE (host.ended) << "the render ended before it was interrupted";
        ASSERT_TRUE (writesInto (host.pid, dir)) << "the render never started writing";
        ASSERT_EQ (::kill (host.pid, c.signal), 0);
        ASSERT_TRUE (host.waitFor (120000));

        ASSERT_TRUE (WIFEXITED (host.status)) << "stopped by the signal itself, without cleaning up";
        EXPECT_EQ (WEXITSTATUS (host.status), c.exitCode);
        expectOneLineError (juce::File (log).loadFileAsString(), "render", juce::String ("interrupted by ") + c.what);
        EXPECT_TRUE (entriesOf (dir) == before) << "now: " << names (entriesOf (dir));
    }
}

// A target whose folders are still to make (a contact sheet's new folders) has neither
// folder nor file until the final moves, so a command killed before them leaves nothing;
// the moves make the folders, and a move that fails takes them away again.
TEST (OutputFiles, NewFoldersAreMadeOnlyWithTheFinalMoves)
{
    for (const bool moveFails : { false, true })
    {
        SCOPED_TRACE (moveFails ? "the move in fails" : "the moves succeed");
        ScratchFolder scratch { "corvelle-outputs-test" };
        const auto before = entriesOf (scratch.root);
        host::OutputFiles outputs ([&] (const char* from, const char* to)
        {
            if (moveFails)
            {
                errno = EIO;
                return -1;
            }
            return ::rename (from, to);
        });

        const auto plan = host::planNewFolders (scratch.path ("new/deeper/sheet.png"));
        ASSERT_EQ (plan.folders.size(), 2u);
        EXPECT_EQ (plan.target, scratch.file ("new/deeper/sheet.png"));
        ASSERT_EQ (outputs.addInNewFolders (plan, "--contact-sheet"), "");
        ASSERT_EQ (outputs.write (plan.target, [] (juce::OutputStream& out) { return out.writeString ("a sheet"); }), "");
        EXPECT_TRUE (entriesOf (scratch.root) == before) << "before the moves: " << names (entriesOf (scratch.root));

        const auto error = outputs.commit();
        if (moveFails)
        {
            EXPECT_TRUE (error.contains ("moving the finished file into place failed")) << error;
            EXPECT_TRUE (entriesOf (scratch.root) == before) << "now: " << names (entriesOf (scratch.root));
        }
        else
        {
            EXPECT_EQ (error, "");
            EXPECT_EQ (scratch.file ("new/deeper/sheet.png").loadFileAsString(), "a sheet");
            EXPECT_EQ (names (entriesOf (scratch.root)), "new, new/deeper, new/deeper/sheet.png");
        }
    }
}

// A target named like another target's hidden file (its temporary ".NAME_tempN" or the
// ".NAME_oldN" its previous file is moved aside to) is a name like any other: every target
// gets its own new file, and nothing else is left in the folder.
TEST (OutputFiles, TargetsNamedLikeHiddenFilesAreNamesLikeAnyOther)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> targets; // option, name
        std::vector<const char*> existing;                        // targets that hold an older file
        std::map<std::string, std::string> magic;                 // what each target holds afterwards
    };
    const Case cases[] = {
        { "the output is the state's temporary", { { "--output", ".st_temp1.bin" }, { "--state-out", "st.bin" } }, { "st.bin" },
          { { ".st_temp1.bin", wavMagic }, { "st.bin", stateMagic } } },
        { "the state is where the output's previous file goes", { { "--output", "a.wav" }, { "--state-out", ".a_old1.wav" } }, { "a.wav" },
          { { "a.wav", wavMagic }, { ".a_old1.wav", stateMagic } } },
        { "the output is the snapshot's temporary", { { "--output", ".p_temp1.png" }, { "--snapshot", "p.png" } }, { "p.png" },
          { { ".p_temp1.png", wavMagic }, { "p.png", pngMagic } } },
        { "the snapshot is where the output's previous file goes", { { "--output", "a.wav" }, { "--snapshot", ".a_old1.wav" } }, { "a.wav" },
          { { "a.wav", wavMagic }, { ".a_old1.wav", pngMagic } } },
        { "an output named like the state's set-aside file exists and moves aside first",
          { { "--output", ".a_old1.wav" }, { "--state-out", "a.wav" } }, { ".a_old1.wav", "a.wav" },
          { { ".a_old1.wav", wavMagic }, { "a.wav", stateMagic } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch { "corvelle-outputs-test" };
        for (const char* name : c.existing)
            ASSERT_TRUE (scratch.file (name).replaceWithText ("previous"));
        juce::StringArray args { "render" };
        for (const auto& [option, name] : c.targets)
            args.addArray ({ option, scratch.path (name) });

        const auto result = runHost (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;

        EXPECT_EQ (magicOfEach (scratch.root), c.magic);
    }
}

// A closed stdout or stderr (a pipe whose reader has gone, or a stream closed before the
// host starts) neither kills the host nor changes what its exit says: a command whose files
// are in place exits 0 and notes the lost report on stderr, a failure still exits 1, and a
// command whose result is what it prints fails when that cannot be written.
TEST_F (HostOutputs, ClosedOrFullStandardStreamsDoNotChangeWhatTheExitSays)
{
    enum class Stream
    {
        log,
        closedPipe,
        closedAtStart,
        fullDisk,
        outputFile,  // the file named "out.wav" in the folder, which the command replaces
        unlinkedFile, // a file no longer in any folder, as a captured output often is
        outputsLink   // "link.txt", a hard link of "out.wav", which keeps the old file when that is replaced
    };
    struct Case
    {
        const char* what;
        juce::StringArray args; // with the names in `magic` relative to the folder
        Stream out, err;
        int exitCode;
        const char* message; // on stderr, or nullptr for none
        std::map<std::string, std::string> magic;
    };
    const Case cases[] = {
        { "a render with its state and snapshot", { "render", "--output", "out.wav", "--state-out", "s.state", "--snapshot", "p.png" },
          Stream::closedPipe, Stream::log, 0, "the files are in place, but standard output refused the report",
          { { "out.wav", wavMagic }, { "s.state", stateMagic }, { "p.png", pngMagic } } },
        { "a render with stderr closed too", { "render", "--output", "out.wav" }, Stream::closedPipe, Stream::closedPipe, 0, nullptr,
          { { "out.wav", wavMagic } } },
        { "the editor's screenshot", { "editor", "--screenshot", "shot.png" }, Stream::closedPipe, Stream::log, 0,
          "the files are in place", { { "shot.png", pngMagic } } },
        { "the contact sheet", { "skin", "--contact-sheet", "sheet.png" }, Stream::closedPipe, Stream::log, 0,
          "the files are in place", { { "sheet.png", pngMagic } } },
        { "a failing render with stderr closed", { "render", "--output", "missing/out.wav" }, Stream::log, Stream::closedPipe, 1,
          nullptr, {} },
        { "a description to a full disk", { "describe" }, Stream::fullDisk, Stream::log, 1, "cannot write to standard output", {} },
        { "a description with stdout closed", { "describe" }, Stream::closedAtStart, Stream::log, 1, "cannot write to standard output", {} },
        { "the presets with stdout closed", { "presets" }, Stream::closedAtStart, Stream::log, 1, "cannot write to standard output", {} },
        { "the help with stdout closed", { "--help" }, Stream::closedAtStart, Stream::log, 1, "cannot write to standard output", {} },
        { "a render with stdout closed", { "render", "--output", "out.wav" }, Stream::closedAtStart, Stream::log, 0,
          "the files are in place", { { "out.wav", wavMagic } } },
        { "a render whose stdout is its output file", { "render", "--output", "out.wav" }, Stream::outputFile, Stream::log, 0,
          "standard output was one of them", { { "out.wav", wavMagic } } },
        { "a render whose stdout is a file in no folder", { "render", "--output", "out.wav" }, Stream::unlinkedFile, Stream::log, 0,
          nullptr, { { "out.wav", wavMagic } } },
        { "a render whose stdout is another name of its output file", { "render", "--output", "out.wav" }, Stream::outputsLink,
          Stream::log, 0, nullptr, { { "out.wav", wavMagic }, { "link.txt", "prev" } } },
    };

    const ScratchFolder logs { "corvelle-outputs-log" };
    const auto log = logs.path ("stderr.txt").toStdString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch { "corvelle-outputs-test" };
        for (const auto& [name, magic] : c.magic)
            ASSERT_TRUE (scratch.file (name).replaceWithText ("previous"));
        juce::StringArray args { c.args[0] };
        for (int i = 1; i < c.args.size(); ++i)
            args.add (c.args[i].startsWith ("-") ? c.args[i] : scratch.path (c.args[i]));
        juce::File (log).deleteFile();

        const auto outputFile = scratch.path ("out.wav").toStdString(), linkFile = scratch.path ("link.txt").toStdString();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        int pipes[2][2] = { { -1, -1 }, { -1, -1 } };
        for (int fd : { 1, 2 })
        {
            switch (fd == 1 ? c.out : c.err)
            {
                case Stream::log: posix_spawn_file_actions_addopen (&files, fd, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); break;
                case Stream::fullDisk: posix_spawn_file_actions_addopen (&files, fd, "/dev/full", O_WRONLY, 0); break;
                case Stream::closedAtStart: posix_spawn_file_actions_addclose (&files, fd); break;
                case Stream::outputFile: posix_spawn_file_actions_addopen (&files, fd, outputFile.c_str(), O_WRONLY | O_APPEND, 0); break;
                case Stream::outputsLink:
                    ASSERT_EQ (::unlink (scratch.path ("link.txt").toRawUTF8()), 0);
                    ASSERT_EQ (::link (outputFile.c_str(), scratch.path ("link.txt").toRawUTF8()), 0);
                    posix_spawn_file_actions_addopen (&files, fd, linkFile.c_str(), O_WRONLY | O_APPEND, 0);
                    break;
                case Stream::unlinkedFile: // closed below, as the pipes' write ends are
                    pipes[fd - 1][1] = ::open (logs.path ("captured").toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    ASSERT_GE (pipes[fd - 1][1], 0);
                    ::unlink (logs.path ("captured").toRawUTF8());
                    posix_spawn_file_actions_adddup2 (&files, pipes[fd - 1][1], fd);
                    break;
                case Stream::closedPipe:
                    ASSERT_EQ (::pipe2 (pipes[fd - 1], O_CLOEXEC), 0);
                    ::close (pipes[fd - 1][0]); // no reader, before the host writes a byte
                    posix_spawn_file_actions_adddup2 (&files, pipes[fd - 1][1], fd);
                    break;
            }
        }
        corv::test::HostProcess host (args, files);
        posix_spawn_file_actions_destroy (&files);
        for (auto& p : pipes)
            if (p[1] >= 0)
                ::close (p[1]);
        ASSERT_GT (host.pid, 0);
        ASSERT_TRUE (host.waitFor (120000));
        const int status = host.status;

        EXPECT_TRUE (WIFEXITED (status)) << "killed by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, c.exitCode);
        const auto errors = juce::File (log).loadFileAsString();
        if (c.message != nullptr)
            expectOneLineError (errors, c.args[0].toRawUTF8(), c.message);
        else
            EXPECT_EQ (errors, "");
        EXPECT_EQ (magicOfEach (scratch.root), c.magic);
    }
}

// A target whose name is as long as a name may be still gets hidden files: their names are
// cut to fit, never inside a UTF-8 character, and the previous file moves aside as usual.
TEST (OutputFiles, TargetsWithTheLongestNamesStillGetHiddenFiles)
{
    // The start, then `text` as often as given, then the end (appended: GCC 12 warns
    // wrongly about the same built with operator+).
    const auto name = [] (const char* start, const char* text, int times, const char* end)
    {
        std::string result (start);
        for (int i = 0; i < times; ++i)
            result.append (text);
        return result.append (end);
    };
    const struct
    {
        const char* what;
        std::string name; // 255 bytes
    } cases[] = {
        { "a plain name", name ("", "a", 251, ".wav") },
        { "two-byte characters", name ("b", "\xc3\xa9", 125, ".wav") },
        { "four-byte characters", name ("ccc", "\xf0\x9f\x8e\xb5", 62, ".wav") },
        { "an extension as long as the name", name ("d.", "e", 253, "") },
        { "no extension", name ("", "f", 255, "") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (c.name.size(), 255u);
        ScratchFolder scratch { "corvelle-outputs-test" };
        const auto target = scratch.file (juce::String::fromUTF8 (c.name.c_str()));
        {
            // Not replaceWithText: JUCE's own temporary name would be too long.
            juce::FileOutputStream previous (target);
            ASSERT_TRUE (previous.openedOk() && previous.writeText ("previous", false, false, nullptr));
        }

        host::OutputFiles outputs ([&] (const char* from, const char* to)
        {
            // Every hidden name the move sees is a whole name of at most 255 bytes.
            for (const auto* path : { from, to })
            {
                const std::string name = juce::File (juce::String::fromUTF8 (path)).getFileName().toStdString();
                EXPECT_LE (name.size(), 255u) << name;
                EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.c_str(), (int) name.size())) << name;
            }
            return ::rename (from, to);
        });
        ASSERT_EQ (outputs.add (target, "--output"), "");
        ASSERT_EQ (outputs.write (target, [] (juce::OutputStream& out) { return out.writeString ("new"); }), "");
        ASSERT_EQ (outputs.commit(), "");

        const auto entries = entriesOf (scratch.root);
        ASSERT_EQ (entries.size(), 1u) << "now: " << names (entries);
        EXPECT_EQ (entries.begin()->first, c.name);
        EXPECT_EQ (juce::String (entries.begin()->second.contents.c_str()), juce::String ("new"));
    }
}
