#include <gtest/gtest.h>

#include "HostFileChecks.h"
#include "HostRunner.h"

#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// The file names the stand-in host is given, run as a user runs it from a shell: a name
// means to the host what it means to the system (".." after a link, a folder called "~"),
// an output that is a link is written where the link points and the link stays, the
// longest name a folder takes is written like any other.

namespace
{
    using namespace corv::test;

    // What a case puts below its scratch folder before the run, by path from there.
    enum class Kind
    {
        folder,
        file, // holding `value`
        wav,  // a short WAV file to read
        link, // pointing at `value`
        pipe
    };
    struct Thing
    {
        Kind kind;
        juce::String path;
        juce::String value = {};
    };

    void make (const juce::File& root, const Thing& t)
    {
        const auto file = root.getChildFile (t.path);
        const auto path = file.getFullPathName().toStdString();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        switch (t.kind)
        {
            case Kind::folder: ASSERT_TRUE (file.createDirectory()); break;
            case Kind::file:
            {
                // Written in place: replaceWithText goes through a temporary file whose longer
                // name a folder would refuse beside a name of 255 bytes.
                juce::FileOutputStream out (file);
                ASSERT_TRUE (out.openedOk() && out.writeText (t.value, false, false, nullptr));
                break;
            }
            case Kind::wav: writeSilentWav (file, 44100, 4410); break;
            case Kind::link: ASSERT_EQ (::symlink (t.value.toRawUTF8(), path.c_str()), 0) << path; break;
            case Kind::pipe: ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0) << path; break;
        }
    }

    bool entryExists (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    class HostPaths : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (home.root.isDirectory()); }

        // Runs the host in `folder` as `cd folder && corvelle-host ARGS` would, with HOME at a
        // folder of this test's own: a name the host took for one in the home folder must
        // never reach the real one.
        ProgramRun runIn (const juce::File& folder, const juce::StringArray& args) const
        {
            juce::StringArray command { "/usr/bin/env", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DOCUMENTS_DIR", "-u", "XDG_CACHE_HOME",
                                        "HOME=" + home.root.getFullPathName(), "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"",
                                        CORVELLE_HOST_PATH, folder.getFullPathName() };
            command.addArray (args);
            return runProgram (command);
        }

        ScratchFolder home { "corvelle-paths-home" };
    };
}

// Every case runs in work/ of a fresh folder and then checks the whole folder: the files it
// names hold a new file of their kind, and every other entry (each link with its text, the
// file a textual reading of the name would have hit, a pipe) is as it was, with no hidden
// file left anywhere.
TEST_F (HostPaths, NamesMeanWhatTheyMeanToTheSystemAndOutputsFollowLinks)
{
    // In work/, r is a link to ../proj/renders, so r/.. is proj/ to the system, not work/.
    const std::vector<Thing> renders { { Kind::folder, "proj/renders" }, { Kind::link, "work/r", "../proj/renders" } };
    const auto withRenders = [&] (std::vector<Thing> more)
    {
        more.insert (more.begin(), renders.begin(), renders.end());
        return more;
    };
    const auto textualTarget = [] (const char* path) { return Thing { Kind::file, path, "the file a textual reading of the name hits" }; };
    // 255 bytes: the longest name a folder entry can have.
    const auto longWav = juce::String::repeatedString ("a", 251) + ".wav";
    const auto longState = juce::String::repeatedString ("s", 249) + ".state";

    struct Case
    {
        const char* what;
        std::vector<Thing> before;
        juce::StringArray args; // run in work/
        int exitCode;
        const char* message; // part of the one-line error; nullptr for a success
        std::map<std::string, std::string> written; // path: the kind of the new file it holds afterwards
        juce::String notInHome = {};                // a name the home folder must not gain
    };
    const Case cases[] = {
        { "--input r/../in.wav reads proj/in.wav", withRenders ({ { Kind::wav, "proj/in.wav" } }),
          { "render", "--input", "r/../in.wav", "--output", "out.wav" }, 0, nullptr, { { "work/out.wav", wavMagic } } },
        { "--output r/../keep.wav writes proj/keep.wav", withRenders ({ textualTarget ("work/keep.wav") }),
          { "render", "--output", "r/../keep.wav" }, 0, nullptr, { { "proj/keep.wav", wavMagic } } },
        { "--state-out r/../s.state writes proj/s.state", withRenders ({ textualTarget ("work/s.state") }),
          { "render", "--output", "out.wav", "--state-out", "r/../s.state" }, 0, nullptr,
          { { "work/out.wav", wavMagic }, { "proj/s.state", stateMagic } } },
        { "editor --screenshot r/../shot.png writes proj/shot.png", withRenders ({ textualTarget ("work/shot.png") }),
          { "editor", "--screenshot", "r/../shot.png" }, 0, nullptr, { { "proj/shot.png", pngMagic } } },
        { "skin --contact-sheet r/../sheet.png writes proj/sheet.png", withRenders ({ textualTarget ("work/sheet.png") }),
          { "skin", "--contact-sheet", "r/../sheet.png" }, 0, nullptr, { { "proj/sheet.png", pngMagic } } },
        { "~/t.wav is t.wav in the folder called ~ here", { { Kind::folder, "work/~" } },
          { "render", "--output", "~/t.wav" }, 0, nullptr, { { "work/~/t.wav", wavMagic } }, "t.wav" },

        { "--output a link to a file in another folder",
          { { Kind::file, "proj/old.wav", "an older render" }, { Kind::link, "work/out.wav", "../proj/old.wav" } },
          { "render", "--output", "out.wav" }, 0, nullptr, { { "proj/old.wav", wavMagic } } },
        { "--state-out a link to a file in another folder",
          { { Kind::file, "proj/old.state", "an older state" }, { Kind::link, "work/s.state", "../proj/old.state" } },
          { "render", "--output", "out.wav", "--state-out", "s.state" }, 0, nullptr,
          { { "work/out.wav", wavMagic }, { "proj/old.state", stateMagic } } },
        { "--output a link to a pipe", { { Kind::pipe, "proj/pipe" }, { Kind::link, "work/out.wav", "../proj/pipe" } },
          { "render", "--output", "out.wav" }, 1, "not a regular file", {} },
        // The host's stdout is the pipe that the test reads; /proc/self is the host itself.
        { "editor --screenshot a link to the host's own standard output", { { Kind::link, "work/shot.png", "/proc/self/fd/1" } },
          { "editor", "--screenshot", "shot.png" }, 1, "not a regular file", {} },
        { "--output a dangling link into an existing folder", { { Kind::folder, "work/sub" }, { Kind::link, "work/out.wav", "sub/new.wav" } },
          { "render", "--output", "out.wav" }, 0, nullptr, { { "work/sub/new.wav", wavMagic } } },
        { "--output a dangling link into a missing folder", { { Kind::link, "work/out.wav", "missing/new.wav" } },
          { "render", "--output", "out.wav" }, 1, "", {} },
        { "--output a link to the input", { { Kind::wav, "work/in.wav" }, { Kind::link, "work/out.wav", "in.wav" } },
          { "render", "--input", "in.wav", "--output", "out.wav" }, 1, "is also the", {} },
        { "--output a dangling link to the --state-out file", { { Kind::link, "work/out.wav", "s.state" } },
          { "render", "--output", "out.wav", "--state-out", "s.state" }, 1, "is also the", {} },

        { "--output a new name of 255 bytes", {}, { "render", "--output", longWav }, 0, nullptr,
          { { ("work/" + longWav).toStdString(), wavMagic } } },
        { "--output replacing a file whose name has 255 bytes", { { Kind::file, "work/" + longWav, "an older render" } },
          { "render", "--output", longWav }, 0, nullptr, { { ("work/" + longWav).toStdString(), wavMagic } } },
        { "--state-out a new name of 255 bytes", {}, { "render", "--output", "out.wav", "--state-out", longState }, 0, nullptr,
          { { "work/out.wav", wavMagic }, { ("work/" + longState).toStdString(), stateMagic } } },

        { "characters that break or turn a line stay on the error's one line", {},
          { "render", "--output", juce::String (juce::CharPointer_UTF8 ("no\n\xe2\x80\xa8\xe2\x80\xae\\such/x.wav")) }, 1,
          "'no\\n\\u2028\\u202e\\\\such/x.wav'", {} },
        { "a failed contact sheet takes away the folders it made", {}, { "skin", "--contact-sheet", "new/sub/" }, 1,
          "it is a folder", {} },
        { "only the last --output counts", {}, { "render", "--output", "missing/x.wav", "--output", "out.wav" }, 0, nullptr,
          { { "work/out.wav", wavMagic } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScratchFolder scratch { "corvelle-paths-test" };
        const auto work = scratch.file ("work");
        ASSERT_TRUE (work.createDirectory());
        for (const auto& t : c.before)
            ASSERT_NO_FATAL_FAILURE (make (scratch.root, t));
        if (c.notInHome.isNotEmpty())
        {
            ASSERT_FALSE (entryExists (home.root.getChildFile (c.notInHome)));
        }
        auto before = entriesOf (scratch.root);

        const auto run = runIn (work, c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        if (c.message != nullptr)
            expectOneLineError (run.output, c.args[0].toRawUTF8(), c.message);

        auto after = entriesOf (scratch.root);
        for (const auto& [path, magic] : c.written)
        {
            EXPECT_EQ (magicOf (scratch.file (path)), magic) << path;
            before.erase (path);
            after.erase (path);
        }
        EXPECT_TRUE (after == before) << differences (before, after);
        if (c.notInHome.isNotEmpty())
        {
            EXPECT_FALSE (entryExists (home.root.getChildFile (c.notInHome))) << "written in the home folder";
        }
    }
}

// The pictures of the skin are files the host reads: no output may replace them. The host
// runs from a copy of its own with a copy of its skin, so that a broken host harms only those.
TEST_F (HostPaths, NoOutputReplacesThePicturesOfTheSkin)
{
    const ScratchFolder installed { "corvelle-paths-installed" };
    const juce::File built (CORVELLE_HOST_PATH);
    const auto host = installed.file ("corvelle-host");
    ASSERT_TRUE (built.copyFileTo (host) && host.setExecutePermission (true));
    ASSERT_TRUE (built.getSiblingFile ("Resources").copyDirectoryTo (installed.file ("Resources")));
    const auto before = entriesOf (installed.root);

    const juce::StringArray cases[] = {
        { "skin", "--contact-sheet", "Resources/base.png" },
        { "editor", "--screenshot", "Resources/shadow.png" },
        { "render", "--snapshot", "Resources/power_on.png" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        juce::StringArray command { "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", host.getFullPathName(),
                                    installed.root.getFullPathName() };
        command.addArray (args);
        const auto run = runProgram (command);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        expectOneLineError (run.output, args[0].toRawUTF8(), "is also the skin file");
        EXPECT_TRUE (entriesOf (installed.root) == before) << differences (before, entriesOf (installed.root));
    }
}

// Two paths to one folder without a link (a bind mount) meet at one new file, which two
// outputs may not share. Needs a mount namespace of its own, which not every machine grants.
TEST_F (HostPaths, TwoOutputsThroughABindMountToOneNewFileAreRefused)
{
    if (runProgram ({ "unshare", "-m", "true" }).exitCode != 0)
        GTEST_SKIP() << "no mount namespace here (unshare -m)";
    const ScratchFolder scratch { "corvelle-paths-test" };
    ASSERT_TRUE (scratch.file ("a").createDirectory() && scratch.file ("b").createDirectory());
    const auto before = entriesOf (scratch.root);

    const auto run = runProgram ({ "unshare", "-m", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && exec \"$0\" render --output \"$1/new.bin\" --state-out \"$2/new.bin\"",
                                   CORVELLE_HOST_PATH, scratch.path ("a"), scratch.path ("b") });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    expectOneLineError (run.output, "render", "is also the --output file");
    EXPECT_TRUE (entriesOf (scratch.root) == before) << differences (before, entriesOf (scratch.root));
}

// Names the host cannot hold as they are: JUCE's strings take UTF-8 only, misread other
// bytes (an overlong "../" as a way up) and copy some of them past what they allocated.
// Each is refused with one line and nothing is written. The bytes are made by the shell,
// so that this process never holds them in a JUCE string either.
TEST_F (HostPaths, NamesThatAreNotUtf8AreRefused)
{
    const struct
    {
        const char* what;
        const char* script; // run by bash in the scratch folder, with the host as $0
        int exitCode;
    } cases[] = {
        { "a Latin-1 name", "exec \"$0\" render --output \"$(printf 'caf\\351.wav')\"", 2 },
        { "a lone continuation byte", "exec \"$0\" render --output \"$(printf '\\200 x.wav')\"", 2 },
        { "an overlong form of ../", "exec \"$0\" render --output \"$(printf '\\300\\256\\300\\256\\300\\257x.wav')\"", 2 },
        { "a surrogate", "exec \"$0\" render --input \"$(printf '\\355\\240\\200.wav')\"", 2 },
        { "a current folder named in Latin-1", "mkdir \"$(printf 'voil\\340')\" && cd \"$(printf 'voil\\340')\" && exec \"$0\" render --output a.wav", 1 },
        // Text JUCE reads for itself, where an overlong NUL made it write past its copy.
        { "a current folder with an overlong NUL", "d=\"$(printf 'p\\300\\200%0200d/%0200d' 0 0)\" && mkdir -p \"$d\" && cd \"$d\" && exec \"$0\" render --output ../a.wav", 1 },
        { "HOME with an overlong NUL", "HOME=\"$PWD/$(printf 'h\\300\\200%0300d' 0)\" exec \"$0\" render --output a.wav", 1 },
        { "the host started under a name with an overlong NUL", "exec -a \"$(printf '/x\\300\\200%0300d' 0)\" \"$0\" render --output a.wav", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScratchFolder scratch { "corvelle-paths-test" };
        const auto run = runProgram ({ "/bin/bash", "-c", juce::String ("cd \"$1\" && ") + c.script, CORVELLE_HOST_PATH, scratch.root.getFullPathName() });
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        expectOneLineError (run.output, "render", "not UTF-8 text");
        // Nothing but the folders the case made. The shell looks and clears them away: JUCE
        // would misread their names, and overrun on some, in this process too.
        const auto files = runProgram ({ "/bin/sh", "-c", "find \"$0\" -mindepth 1 ! -type d | wc -l && rm -rf \"$0\"/*", scratch.root.getFullPathName() });
        EXPECT_EQ (files.output.trim(), "0") << "files written";
    }
}

// A folder reached through /proc/self/fd, whose link text names where the folder was: once
// the folder is deleted, that text names whatever took its place, and the system itself
// refuses to create a file there. So does the host; the look-alike folder stays empty.
TEST_F (HostPaths, AFolderKnownOnlyByItsDescriptorIsNotTakenForItsOldName)
{
    const ScratchFolder scratch { "corvelle-paths-test" };
    const auto gone = scratch.file ("d");
    ASSERT_TRUE (gone.createDirectory());
    const int folder = ::open (gone.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (folder, 0);
    ASSERT_EQ (::rmdir (gone.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (scratch.file ("d (deleted)").createDirectory());
    const auto before = entriesOf (scratch.root);

    const ScratchFolder logs { "corvelle-paths-log" };
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_adddup2 (&files, folder, 9);
    posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&files, STDERR_FILENO, logs.path ("log.txt").toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    HostProcess host ({ "render", "--output", "/proc/self/fd/9/x.wav" }, files);
    posix_spawn_file_actions_destroy (&files);
    ::close (folder);
    ASSERT_GT (host.pid, 0);
    ASSERT_TRUE (host.waitFor (120000));

    EXPECT_EQ (host.exitCode(), 1);
    expectOneLineError (logs.file ("log.txt").loadFileAsString(), "render", "the folder does not exist");
    EXPECT_TRUE (entriesOf (scratch.root) == before) << differences (before, entriesOf (scratch.root));
}
