#include <gtest/gtest.h>

#include "HostRunner.h"
#include "files/FileReplacement.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// The file layer that preset saves and the host share, checked against the kernel itself
// where the two must agree: how many links one lookup follows, and what a process that dies
// in the middle of writing a new file leaves behind.

namespace
{
    using corv::test::ScratchFolder;

    std::vector<std::string> namesIn (const juce::File& folder)
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir (folder.getFullPathName().toRawUTF8()))
        {
            while (auto* e = ::readdir (d))
                if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                    names.emplace_back (e->d_name);
            ::closedir (d);
        }
        return names;
    }
}

// A chain of folder links and then of file links, counted as one lookup: the walk succeeds
// exactly where the kernel's open does, and fails with its ELOOP where it fails.
TEST (FileLayer, LinksAreCountedAsOneLookupAsTheKernelCountsThem)
{
    ScratchFolder scratch { "corvelle-files-test" };
    const auto path = [&] (const std::string& name) { return scratch.path ("").toStdString() + "/" + name; };
    ASSERT_EQ (::mkdir (path ("real").c_str(), 0755), 0);
    ASSERT_TRUE (scratch.file ("real/o.txt").replaceWithText ("o"));
    // d1 -> real, d2 -> d1, ...; real/f1 -> o.txt, real/f2 -> f1, ...
    ASSERT_EQ (::symlink ("real", path ("d1").c_str()), 0);
    for (int i = 2; i <= 30; ++i)
        ASSERT_EQ (::symlink (("d" + std::to_string (i - 1)).c_str(), path ("d" + std::to_string (i)).c_str()), 0);
    ASSERT_EQ (::symlink ("o.txt", path ("real/f1").c_str()), 0);
    for (int i = 2; i <= 15; ++i)
        ASSERT_EQ (::symlink (("f" + std::to_string (i - 1)).c_str(), path ("real/f" + std::to_string (i)).c_str()), 0);

    const struct
    {
        int folderLinks, fileLinks;
    } cases[] = { { 30, 9 }, { 30, 10 }, { 30, 11 }, { 30, 15 }, { 26, 15 }, { 25, 15 } };
    for (const auto& c : cases)
    {
        const auto p = path ("d" + std::to_string (c.folderLinks) + "/f" + std::to_string (c.fileLinks));
        SCOPED_TRACE (p);
        const int fd = ::open (p.c_str(), O_RDONLY | O_CLOEXEC);
        const int kernelError = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close (fd);

        const auto walked = corv::files::lookUpFile (p);
        EXPECT_EQ (walked.entry.empty() ? walked.error : 0, kernelError);
        if (kernelError == 0)
        {
            EXPECT_EQ (walked.entry, path ("real/o.txt"));
        }
    }
}

// A new file that is never named (the process is killed while it writes) leaves nothing,
// where the file system makes unnamed files; one that is named appears under that name.
TEST (FileLayer, ANewFileLeavesNothingUntilItIsNamed)
{
    ScratchFolder scratch { "corvelle-files-test" };
    const auto folder = scratch.root.getFullPathName().toStdString();
    const corv::files::NameChoice names = [&] (int n) { return folder + "/.new" + std::to_string (n); };

    for (const bool named : { false, true })
    {
        SCOPED_TRACE (named ? "named, then killed" : "killed before it is named");
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            std::string where;
            const int fd = corv::files::createNewFile (folder, 0644, names, where);
            if (fd < 0 || ::write (fd, "data", 4) != 4 || ! where.empty() || (named && ! corv::files::nameNewFile (fd, names, where)))
                ::_exit (2);
            ::raise (SIGKILL);
            ::_exit (3);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "the child could not make an unnamed file";
        EXPECT_EQ (namesIn (scratch.root), named ? std::vector<std::string> { ".new1" } : std::vector<std::string> {});
        ::unlink ((folder + "/.new1").c_str());
    }
}

// A preset saved over one with an access list keeps the list and the mode; one saved over a
// file without a list does not take the list the folder would give a new file.
TEST (FileLayer, AReplacedFileKeepsItsAccessListAndGainsNone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "names another user in the list; needs root to be sure that user exists";
    ScratchFolder scratch { "corvelle-files-test" };
    const auto withList = scratch.file ("Shared.corv"), without = scratch.file ("sub/Plain.corv");
    ASSERT_TRUE (withList.replaceWithText ("old") && without.getParentDirectory().createDirectory() && without.replaceWithText ("old"));
    const auto run = [] (const juce::String& command) { return std::system (command.toRawUTF8()) == 0; };
    if (! run ("command -v setfacl >/dev/null 2>&1"))
        GTEST_SKIP() << "setfacl is missing";
    ASSERT_TRUE (run ("chmod 0640 '" + without.getFullPathName() + "' && setfacl -m u:nobody:rw,g::r,m::rw '" + withList.getFullPathName()
                      + "' && setfacl -d -m u:nobody:rwx '" + without.getParentDirectory().getFullPathName() + "'"));

    const auto list = [] (const juce::File& f)
    {
        char bytes[1024];
        const auto size = ::getxattr (f.getFullPathName().toRawUTF8(), "system.posix_acl_access", bytes, sizeof (bytes));
        return size < 0 ? std::string() : std::string (bytes, (size_t) size);
    };
    const auto modeOf = [] (const juce::File& f)
    {
        struct stat info {};
        ::stat (f.getFullPathName().toRawUTF8(), &info);
        return info.st_mode & 07777;
    };
    const auto listBefore = list (withList);
    const auto modeBefore = modeOf (withList);
    ASSERT_FALSE (listBefore.empty());

    EXPECT_EQ (corv::files::replaceWithData (withList, "new", 3), "");
    EXPECT_EQ (withList.loadFileAsString(), "new");
    EXPECT_EQ (list (withList), listBefore);
    EXPECT_EQ (modeOf (withList), modeBefore);

    EXPECT_EQ (corv::files::replaceWithData (without, "new", 3), "");
    EXPECT_EQ (without.loadFileAsString(), "new");
    EXPECT_EQ (list (without), "") << "nobody was given access the old file did not grant";
    EXPECT_EQ (modeOf (without), 0640u);
}

// A replaced file keeps the attributes of the old one that its user may read, empty ones
// too; one the user may not read is left out, never put there with an empty value.
TEST (FileLayer, AReplacedFileKeepsTheAttributesItsUserMayRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to replace a file as another user";
    ScratchFolder scratch { "corvelle-files-test" };
    const auto file = scratch.file ("a.corv");
    const auto path = file.getFullPathName().toStdString();
    const auto attribute = [&] (const char* name) -> std::optional<std::string>
    {
        char value[256];
        const auto size = ::getxattr (path.c_str(), name, value, sizeof (value));
        return size < 0 ? std::nullopt : std::optional<std::string> (std::string (value, (size_t) size));
    };
    ASSERT_TRUE (file.replaceWithText ("old"));
    if (::setxattr (path.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes";
    ASSERT_EQ (::setxattr (path.c_str(), "user.empty", "", 0, 0), 0);

    EXPECT_EQ (corv::files::replaceWithData (file, "new", 3), "");
    EXPECT_EQ (attribute ("user.note"), std::optional<std::string> ("kept"));
    EXPECT_EQ (attribute ("user.empty"), std::optional<std::string> (""));

    // Root's file, writable by all but readable by no one else, in a folder nobody may write.
    ASSERT_EQ (::chmod (path.c_str(), 0622), 0);
    ASSERT_EQ (::chown (scratch.root.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const bool switched = ::setgroups (0, nullptr) == 0 && ::setgid (65534) == 0 && ::setuid (65534) == 0;
        ::_exit (switched && corv::files::replaceWithData (file, "newer", 5).isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    EXPECT_EQ (file.loadFileAsString(), "newer");
    EXPECT_EQ (attribute ("user.note"), std::nullopt) << "an attribute nobody could read was made up";
}
