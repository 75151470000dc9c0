#include <gtest/gtest.h>

#include "HostFileChecks.h"
#include "HostRunner.h"

#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The host under what the system around it decides: HOME, a limit on the size of files,
// files and folders of another user, links in a sticky folder, names with control
// characters, a current folder it may not search or whose path is too long, links that only
// lead back to themselves or are too many in a row, a kill in the middle of a render.
// Where the system says no, the host says so on one line, with the system's own reason,
// and every file is as it was; where the system lets a user write, the host writes as a
// shell's `>` would, keeping the file's owner, mode and access list.

namespace
{
    using namespace corv::test;

    constexpr uid_t nobodyId = 65534; // nobody, and nogroup for its group

    enum class User
    {
        self,
        root,   // the tests' own user, which must be root
        nobody, // switched to from root
        // nobody under root, so that a host that falls back on / cannot write there; else self
        unprivileged
    };

    // What a case puts below its scratch folder before the run, by path from there.
    enum class Kind
    {
        folder,
        file,    // holding "an older file"
        wav,     // a short WAV file to read
        longWav, // a WAV file whose render at --block 1 lasts seconds
        state,   // a state file, as the host's --state-out writes it
        link,    // pointing at `target`
        // `links` links PATH1 -> `target`, PATH2 -> PATH1, ..., each a step more on a lookup
        chain
    };
    struct Thing
    {
        Kind kind;
        const char* path;
        const char* target = "";
        mode_t mode = 0;      // 0 for what the umask gives
        bool nobodys = false; // owned by nobody:nogroup, a link itself too
        int group = -1;       // a group apart from the owner's, by id
        const char* acl = nullptr; // entries for `setfacl -m`, given after the mode
        int links = 0;        // for a chain
    };

    // An entry's mode, owner and access list after the run.
    struct Owned
    {
        const char* path;
        mode_t mode;
        bool nobodys; // owned by nobody:nogroup; otherwise the owner is not looked at
        const char* acl = nullptr; // as getfacl lists it, by number, the entries joined by commas
    };

    struct Case
    {
        const char* what;
        User user = User::self;
        std::vector<Thing> before = {};
        const char* folder = "";      // where the host runs, from the scratch folder
        const char* script = "";      // for /bin/sh, with the host as $0 and the scratch folder as $1
        int exitCode = 0;
        std::vector<const char*> errorHas = {}; // each in the one error line; none for an empty stderr
        std::vector<const char*> errorLacks = {};
        const char* folderNamed = nullptr; // a folder the error names apart from the paths below it
        std::map<std::string, std::string> written = {}; // path: the kind of new file it holds; the rest stays
        std::vector<Owned> owned = {};
        std::vector<const char*> outputHas = {}, outputLacks = {}; // stdout
    };

    // A failing case shows what it is, not the bytes of its struct.
    void PrintTo (const Case& c, std::ostream* out) { *out << c.what; }

    const char* const older = "an older file";

    std::vector<Thing> plus (std::vector<Thing> things, std::initializer_list<Thing> more)
    {
        things.insert (things.end(), more);
        return things;
    }

    // For a run of root's: a sticky folder open to all, st, with nobody's links to the folder
    // beside it and to a WAV file there.
    const std::vector<Thing> othersLinks = {
        { Kind::wav, "in.wav" }, { Kind::folder, "real" }, { Kind::wav, "real/victim.wav" }, { Kind::folder, "st", "", 01777 },
        { Kind::link, "st/dir", "../real", 0, true }, { Kind::link, "st/inlink", "../real/victim.wav", 0, true }
    };

    const Case cases[] = {
        { .what = "HOME is ~", .script = "HOME='~' exec \"$0\" describe", .exitCode = 1, .errorHas = { "HOME is not a full path" } },
        { .what = "HOME is ~/", .script = "HOME='~/' exec \"$0\" describe", .exitCode = 1, .errorHas = { "HOME is not a full path" } },
        { .what = "HOME is ~/x", .script = "HOME='~/x' exec \"$0\" describe", .exitCode = 1, .errorHas = { "HOME is not a full path" } },
        { .what = "a render with HOME ~ writes nothing", .script = "HOME='~' exec \"$0\" render --output o.wav", .exitCode = 1,
          .errorHas = { "HOME is not a full path" } },
        { .what = "HOME is a relative name", .script = "HOME=rel exec \"$0\" describe", .exitCode = 1,
          .errorHas = { "HOME is not a full path" } },
        { .what = "HOME is empty", .user = User::unprivileged, .script = "HOME= exec \"$0\" describe", .exitCode = 1,
          .errorHas = { "HOME is not a full path" } },
        // Describing reads; it does not make the preset folders of a home that is not there.
        { .what = "HOME is a folder that does not exist", .script = "HOME=\"$1/away\" exec \"$0\" describe" },
        // Drawing the editor runs the desktop's settings tool, which would make the home for its cache.
        { .what = "HOME is a folder that does not exist, for a screenshot", .script = "HOME=\"$1/away\" exec \"$0\" editor --screenshot e.png",
          .written = { { "e.png", pngMagic } } },

        // The demo's output is several megabytes and each picture over 100 kB; 8 blocks are 4 kB.
        { .what = "the output over the file size limit", .before = { { Kind::wav, "in.wav" }, { Kind::file, "o.wav" } },
          .script = "ulimit -f 8 && exec \"$0\" render --input in.wav --output o.wav", .exitCode = 1,
          .errorHas = { "cannot write --output", "File too large" } },
        { .what = "the screenshot over the file size limit", .script = "ulimit -f 8 && exec \"$0\" editor --screenshot e.png",
          .exitCode = 1, .errorHas = { "cannot write --screenshot", "File too large" } },
        { .what = "the contact sheet over the file size limit", .script = "ulimit -f 8 && exec \"$0\" skin --contact-sheet k.png",
          .exitCode = 1, .errorHas = { "cannot write --contact-sheet", "File too large" } },

        { .what = "a write-protected output of one's own", .user = User::nobody,
          .before = { { Kind::wav, "in.wav", "", 0644, true }, { Kind::file, "o.wav", "", 0444, true } },
          .script = "exec \"$0\" render --input in.wav --output o.wav", .exitCode = 1,
          .errorHas = { "cannot write --output", "Permission denied" } },
        { .what = "a write-protected output replaced by root", .user = User::root,
          .before = { { Kind::wav, "in.wav" }, { Kind::file, "o.wav", "", 0444 } },
          .script = "exec \"$0\" render --input in.wav --output o.wav", .written = { { "o.wav", wavMagic } },
          .owned = { { "o.wav", 0444, false } } },
        { .what = "a writable output in a folder one may not write", .user = User::nobody,
          .before = { { Kind::wav, "in.wav", "", 0644, true }, { Kind::folder, "ro", "", 0555, true }, { Kind::file, "ro/o.wav", "", 0644, true } },
          .script = "exec \"$0\" render --input in.wav --output ro/o.wav", .exitCode = 1,
          .errorHas = { "cannot write --output", "Permission denied", "folder" }, .folderNamed = "ro" },

        // A sticky folder open to all, as /tmp is: a link there is followed only for its own
        // user or the folder's owner, whatever fs.protected_symlinks says.
        { .what = "another user's link in a sticky folder", .user = User::root,
          .before = { { Kind::wav, "in.wav" }, { Kind::file, "victim.wav" }, { Kind::folder, "sticky", "", 01777 },
                      { Kind::link, "sticky/out.wav", "../victim.wav", 0, true } },
          .script = "exec \"$0\" render --input in.wav --output sticky/out.wav", .exitCode = 1, .errorHas = { "Permission denied" } },
        { .what = "one's own link in a sticky folder", .user = User::root,
          .before = { { Kind::wav, "in.wav" }, { Kind::file, "victim.wav" }, { Kind::folder, "sticky", "", 01777 },
                      { Kind::link, "sticky/out.wav", "../victim.wav" } },
          .script = "exec \"$0\" render --input in.wav --output sticky/out.wav", .written = { { "victim.wav", wavMagic } } },
        { .what = "a link of the sticky folder's owner", .user = User::root,
          .before = { { Kind::wav, "in.wav" }, { Kind::file, "victim.wav" }, { Kind::folder, "sticky", "", 01777, true },
                      { Kind::link, "sticky/out.wav", "../victim.wav", 0, true } },
          .script = "exec \"$0\" render --input in.wav --output sticky/out.wav", .written = { { "victim.wav", wavMagic } } },
        { .what = "another user's link to a folder, in a sticky folder", .user = User::root, .before = othersLinks,
          .script = "exec \"$0\" render --input in.wav --output st/dir/o.wav", .exitCode = 1,
          .errorHas = { "shared sticky folder", "Permission denied" } },
        // An input is read through the same rule as an output is written.
        { .what = "--input through another user's link to a folder, in a sticky folder", .user = User::root, .before = othersLinks,
          .script = "exec \"$0\" render --input st/dir/victim.wav --output o.wav", .exitCode = 1,
          .errorHas = { "shared sticky folder", "Permission denied" } },
        { .what = "--input another user's link in a sticky folder", .user = User::root, .before = othersLinks,
          .script = "exec \"$0\" render --input st/inlink --output o.wav", .exitCode = 1,
          .errorHas = { "shared sticky folder", "Permission denied" } },
        // The link that is not followed cannot hide that the output is the input.
        { .what = "--input another user's link to the output", .user = User::root, .before = othersLinks,
          .script = "exec \"$0\" render --input st/inlink --output real/victim.wav", .exitCode = 1, .errorHas = { "Permission denied" } },
        { .what = "--state-in another user's link to the --state-out file", .user = User::root,
          .before = plus (othersLinks, { { Kind::state, "real/s.state" }, { Kind::link, "st/slink", "../real/s.state", 0, true } }),
          .script = "exec \"$0\" render --input in.wav --output o.wav --state-in st/slink --state-out real/s.state", .exitCode = 1,
          .errorHas = { "Permission denied" } },
        // Only the file's owner or the folder's may replace a file there, even one all may write:
        // refused before the render, not by the last move after it.
        { .what = "root's output, open to all, in a sticky folder", .user = User::nobody,
          .before = { { Kind::wav, "in.wav", "", 0644, true }, { Kind::folder, "st", "", 01777 }, { Kind::file, "st/o.wav", "", 0666 } },
          .script = "exec \"$0\" render --input in.wav --output st/o.wav", .exitCode = 1,
          .errorHas = { "cannot write --output", "sticky" }, .errorLacks = { "cannot replace" } },

        { .what = "root replacing another user's file keeps its owner and mode", .user = User::root,
          .before = { { Kind::wav, "in.wav" }, { Kind::file, "o.wav", "", 0640, true } },
          .script = "exec \"$0\" render --input in.wav --output o.wav", .written = { { "o.wav", wavMagic } },
          .owned = { { "o.wav", 0640, true } } },
        { .what = "a replaced file keeps its access list", .user = User::root,
          .before = { { Kind::wav, "in.wav" }, { .kind = Kind::file, .path = "o.wav", .mode = 0660, .acl = "u:65534:rw,g::r,m::rw" } },
          .script = "exec \"$0\" render --input in.wav --output o.wav", .written = { { "o.wav", wavMagic } },
          .owned = { { "o.wav", 0660, false, "user::rw-,user:65534:rw-,group::r--,mask::rw-,other::---" } } },
        // A user cannot give a file a group they are not in; the group's bits, meant for
        // another group, are not handed on to their own.
        { .what = "a file of one's own in a group one is not in loses the group's access", .user = User::nobody,
          .before = { { Kind::wav, "in.wav", "", 0644, true },
                      { .kind = Kind::file, .path = "priv.wav", .mode = 0640, .nobodys = true, .group = 0 } },
          .script = "exec \"$0\" render --input in.wav --output priv.wav", .written = { { "priv.wav", wavMagic } },
          .owned = { { "priv.wav", 0600, true } } },

        // Killed once it has its output open, as a hidden file beside the target or as one
        // with no name ("#N (deleted)"): nothing may be left. Exit 2: the output never showed.
        { .what = "a render killed midway leaves no file", .before = { { Kind::longWav, "long.wav" } },
          .script = "\"$0\" render --input long.wav --output o.wav --block 1 & pid=$!; here=$(pwd -P); i=0; while [ $i -lt 1000 ]; do "
                    "for fd in /proc/$pid/fd/*; do case $(readlink \"$fd\") in \"$here\"/.*|\"$here\"/*'(deleted)'|\"$here\"/'#'*) "
                    "kill -KILL $pid; wait $pid 2>/dev/null; exit 0;; esac; done; sleep 0.01; i=$((i+1)); done; kill -KILL $pid; wait $pid 2>/dev/null; exit 2" },

        { .what = "an escape character in the output's name", .before = { { Kind::wav, "in.wav" } },
          .script = "exec \"$0\" render --input in.wav --output \"$(printf 'o\\033[2Jx.wav')\"",
          .written = { { "o\x1b[2Jx.wav", wavMagic } }, .outputHas = { "o\\x1b[2Jx.wav" }, .outputLacks = { "\x1b" } },
        { .what = "a newline in the output's name", .before = { { Kind::wav, "in.wav" } },
          .script = "exec \"$0\" render --input in.wav --output \"$(printf 'o\\nx.wav')\"",
          .written = { { "o\nx.wav", wavMagic } }, .outputHas = { "o\\nx.wav" }, .outputLacks = { "o\nx.wav" } },

        { .what = "a relative input in a current folder one may not search", .user = User::nobody,
          .before = { { Kind::folder, "d", "", 0600, true }, { Kind::wav, "d/in.wav", "", 0644, true } }, .folder = "d",
          .script = "exec \"$0\" render --input in.wav --output \"$1/o.wav\"", .exitCode = 1,
          .errorHas = { "Permission denied" }, .errorLacks = { "does not exist" } },

        // Twenty folders of 250-byte names make a current folder longer than a path may be.
        // What the host leaves there is moved up, to be seen, before the folders go.
        { .what = "a current folder whose full path is too long",
          .script = "n=$(printf '%0250d' 0) && mkdir deep && cd deep && i=0 && while [ $i -lt 20 ]; do mkdir $n && cd -P $n || exit 9; i=$((i+1)); done; "
                    "\"$0\" render --output o.wav; rc=$?; for f in * .[!.]*; do [ -e \"$f\" ] && mv \"$f\" \"$1\"; done; cd \"$1\" && rm -rf deep; exit $rc",
          .exitCode = 1, .errorHas = { "File name too long" }, .errorLacks = { "Numerical result out of range" } },

        // The system opens no file by a name that ends in a slash.
        { .what = "--output a new name with a slash after it", .before = { { Kind::wav, "in.wav" } },
          .script = "exec \"$0\" render --input in.wav --output o5.wav/", .exitCode = 1,
          .errorHas = { "Is a directory" }, .errorLacks = { "does not exist" } },
        // 30 links to the folder, then 15 to the file: past the 40 that one lookup follows,
        // though neither run alone is.
        { .what = "--output at the end of 45 links",
          .before = { { Kind::wav, "in.wav" }, { Kind::folder, "real" }, { Kind::file, "real/o.wav" },
                      { .kind = Kind::chain, .path = "l", .target = "real", .links = 30 },
                      { .kind = Kind::chain, .path = "real/f", .target = "o.wav", .links = 15 } },
          .script = "exec \"$0\" render --input in.wav --output l30/f15", .exitCode = 1,
          .errorHas = { "Too many levels of symbolic links" } },
        { .what = "--midi a link to itself", .before = { { Kind::link, "loop.mid", "loop.mid" } },
          .script = "exec \"$0\" render --midi loop.mid --output o.wav", .exitCode = 1,
          .errorHas = { "Too many levels of symbolic links" }, .errorLacks = { "no MIDI file" } },
        { .what = "--state-in a link to itself", .before = { { Kind::link, "loop.state", "loop.state" } },
          .script = "exec \"$0\" render --state-in loop.state --output o.wav", .exitCode = 1,
          .errorHas = { "Too many levels of symbolic links" }, .errorLacks = { "no state file" } },
        { .what = "--preset-file a link to itself", .before = { { Kind::link, "loop.preset", "loop.preset" } },
          .script = "exec \"$0\" render --preset-file loop.preset --output o.wav", .exitCode = 1,
          .errorHas = { "Too many levels of symbolic links" }, .errorLacks = { "no preset file" } },
        { .what = "--input a link to itself", .before = { { Kind::link, "loop.wav", "loop.wav" } },
          .script = "exec \"$0\" render --input loop.wav --output o.wav", .exitCode = 1,
          .errorHas = { "Too many levels of symbolic links" }, .errorLacks = { "does not exist" } },
    };

    // Written by the host itself, so that it is a state the host takes back.
    void makeState (const std::string& path)
    {
        ScratchFolder work { "corvelle-rules-state" };
        const auto run = runHost ({ "render", "--output", work.path ("o.wav"), "--state-out", juce::String (path) });
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }

    // Each link after the first names the one before by its name alone, in the same folder.
    void makeChain (const std::string& path, const Thing& t)
    {
        const auto name = path.substr (path.rfind ('/') + 1);
        for (int n = 1; n <= t.links; ++n)
        {
            const auto link = path + std::to_string (n);
            const auto target = n == 1 ? std::string (t.target) : name + std::to_string (n - 1);
            ASSERT_EQ (::symlink (target.c_str(), link.c_str()), 0) << link;
        }
    }

    void make (const juce::File& root, const Thing& t)
    {
        const auto file = root.getChildFile (t.path);
        const auto path = file.getFullPathName().toStdString();
        switch (t.kind)
        {
            case Kind::folder: ASSERT_TRUE (file.createDirectory()); break;
            case Kind::file: ASSERT_TRUE (file.replaceWithText (older)); break;
            case Kind::wav: writeSilentWav (file, 44100, 4410); break;
            // Four minutes of mono, some seconds of work at one sample a block.
            case Kind::longWav: writeSilentWav (file, 44100, 44100 * 240); break;
            case Kind::state: makeState (path); break;
            case Kind::link: ASSERT_EQ (::symlink (t.target, path.c_str()), 0) << path; break;
            case Kind::chain: makeChain (path, t); break;
        }
    }

    // Modes and owners come once everything is made: a folder may be closed to what goes in it.
    void setOwnerAndMode (const juce::File& root, const Thing& t)
    {
        const auto path = root.getChildFile (t.path).getFullPathName().toStdString();
        if (t.nobodys)
        {
            ASSERT_EQ (::lchown (path.c_str(), nobodyId, nobodyId), 0) << path;
        }
        if (t.group >= 0)
        {
            ASSERT_EQ (::lchown (path.c_str(), (uid_t) -1, (gid_t) t.group), 0) << path;
        }
        if (t.mode != 0)
        {
            ASSERT_EQ (::chmod (path.c_str(), t.mode), 0) << path;
        }
        // After the mode, which would otherwise set the list's mask.
        if (t.acl != nullptr)
        {
            const auto run = runProgram ({ "setfacl", "-m", t.acl, path });
            ASSERT_EQ (run.exitCode, 0) << run.output;
        }
    }

    // The access list of `path` as getfacl gives it by number, the entries joined by commas.
    juce::String aclOf (const juce::String& path)
    {
        const auto run = runProgram ({ "getfacl", "--omit-header", "--numeric", "--no-effective", "--absolute-names", "--", path });
        return run.exitCode != 0 ? run.output : juce::StringArray::fromLines (run.output.trim()).joinIntoString (",");
    }

    // A user other than the owner can start the program: every folder on the way may be
    // searched by all, and the program read and run.
    bool everyoneCanRun (const juce::File& program)
    {
        struct stat info {};
        if (::stat (program.getFullPathName().toRawUTF8(), &info) != 0 || (info.st_mode & 05) != 05)
            return false;
        for (auto folder = program.getParentDirectory();; folder = folder.getParentDirectory())
        {
            if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || (info.st_mode & 01) == 0)
                return false;
            if (folder.isRoot())
                return true;
        }
    }

    // The command of a script, the word after the host.
    juce::String commandOf (const char* script)
    {
        return juce::String (script).fromFirstOccurrenceOf ("\"$0\" ", false, false).upToFirstOccurrenceOf (" ", false, false);
    }

    class HostSystemRules : public ::testing::TestWithParam<Case>
    {
    protected:
        // HOME is a folder of the test's own, which nobody may use too, so that a host that
        // makes its preset folders never touches a real home.
        void SetUp() override
        {
            ASSERT_TRUE (home.root.isDirectory() && scratch.root.isDirectory() && logs.root.isDirectory());
            if (::geteuid() == 0)
            {
                ASSERT_EQ (::chown (home.root.getFullPathName().toRawUTF8(), nobodyId, nobodyId), 0);
            }
        }

        // Runs `script` in `folder` of the scratch folder as `user`, stderr kept apart. The
        // folder is entered before the user changes, so that it may be one that user cannot enter.
        ProgramRun run (const Case& c, bool asNobody) const
        {
            const auto errFile = logs.file ("stderr.txt");
            // Not exec'd: a host that a signal kills shows as 128 + the signal, as a shell reports it.
            // No argument may be empty: ChildProcess drops those.
            const juce::String outer = "exec 2>\"$1\" && cd \"$2\" && cd \"$3\" && HOME=\"$4\" && export HOME && $5 /bin/sh -c \"$6\" \"$0\" \"$2\"; exit $?";
            auto result = runChild ({ "/bin/sh", "-c", outer, CORVELLE_HOST_PATH, errFile.getFullPathName(), scratch.root.getFullPathName(),
                                      *c.folder == '\0' ? "." : c.folder, home.root.getFullPathName(),
                                      asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "env", c.script },
                                    juce::ChildProcess::wantStdOut);
            result.errors = errFile.loadFileAsString();
            return result;
        }

        ScratchFolder home { "corvelle-rules-home" }, scratch { "corvelle-rules-test" }, logs { "corvelle-rules-log" };
    };
}

// Every case runs the built host through /bin/sh and then checks the exit code, the error
// line and the whole scratch folder: the paths in `written` hold a new file of their kind and
// every other entry is as it was, with no hidden temporary or set-aside file left.
TEST_P (HostSystemRules, ExitsErrsAndLeavesFilesAsTheSystemAllows)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.what);
    const bool root = ::geteuid() == 0;
    const bool asNobody = c.user == User::nobody || (c.user == User::unprivileged && root);
    if ((c.user == User::root || c.user == User::nobody) && ! root)
        GTEST_SKIP() << "needs root";
    if (asNobody && ! everyoneCanRun (juce::File (CORVELLE_HOST_PATH)))
        GTEST_SKIP() << "another user cannot run " << CORVELLE_HOST_PATH;

    for (const auto& t : c.before)
        ASSERT_NO_FATAL_FAILURE (make (scratch.root, t));
    for (const auto& t : c.before)
        ASSERT_NO_FATAL_FAILURE (setOwnerAndMode (scratch.root, t));
    if (asNobody)
    {
        ASSERT_EQ (::chown (scratch.root.getFullPathName().toRawUTF8(), nobodyId, nobodyId), 0);
    }
    auto before = entriesOf (scratch.root);

    const auto result = run (c, asNobody);

    EXPECT_EQ (result.exitCode, c.exitCode) << result.errors;
    if (c.errorHas.empty())
    {
        EXPECT_EQ (result.errors, "");
    }
    for (const auto* fragment : c.errorHas)
        expectOneLineError (result.errors, commandOf (c.script).toRawUTF8(), juce::String::fromUTF8 (fragment));
    for (const auto* fragment : c.errorLacks)
        EXPECT_FALSE (result.errors.contains (juce::String::fromUTF8 (fragment))) << result.errors;
    if (c.folderNamed != nullptr)
    {
        // Named on its own, not only as the start of the target's path.
        const auto folder = scratch.path (c.folderNamed);
        EXPECT_TRUE (result.errors.replace (folder + "/", "").contains (folder)) << result.errors;
    }
    for (const auto* fragment : c.outputHas)
        EXPECT_TRUE (result.output.contains (juce::String::fromUTF8 (fragment))) << result.output;
    for (const auto* fragment : c.outputLacks)
        EXPECT_FALSE (result.output.contains (juce::String::fromUTF8 (fragment))) << result.output;

    auto after = entriesOf (scratch.root);
    for (const auto& [path, magic] : c.written)
    {
        EXPECT_EQ (magicOf (scratch.file (juce::String::fromUTF8 (path.c_str()))), magic) << path;
        before.erase (path);
        after.erase (path);
    }
    EXPECT_TRUE (after == before) << differences (before, after);
    for (const auto& k : c.owned)
    {
        struct stat info {};
        ASSERT_EQ (::lstat (scratch.path (k.path).toRawUTF8(), &info), 0) << k.path;
        EXPECT_EQ (info.st_mode & 07777, k.mode) << k.path;
        if (k.nobodys)
        {
            EXPECT_EQ (info.st_uid, nobodyId) << k.path;
            EXPECT_EQ (info.st_gid, nobodyId) << k.path;
        }
        if (k.acl != nullptr)
        {
            EXPECT_EQ (aclOf (scratch.path (k.path)), juce::String (k.acl)) << k.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, HostSystemRules, ::testing::ValuesIn (cases));
