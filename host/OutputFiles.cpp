#include "OutputFiles.h"

#include "Paths.h"

#include "files/FileReplacement.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{
    using corv::files::FileIdentity;

    namespace
    {
        juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }
        juce::String lastError() { return juce::String::fromUTF8 (std::strerror (errno)); }

        std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

        // `text` cut to at most `bytes` bytes, never inside a UTF-8 character.
        std::string cutTo (const std::string& text, size_t bytes)
        {
            if (text.size() <= bytes)
                return text;
            while (bytes > 0 && (static_cast<unsigned char> (text[bytes]) & 0xc0) == 0x80)
                --bytes;
            return text.substr (0, bytes);
        }

        // ".NAME_<tag>N.EXT" for the target's NAME and EXT, cut to the longest name the
        // folder takes: the name first, then the extension, so a target whose name is as
        // long as names go still has hidden files.
        std::string hiddenName (const std::string& name, const std::string& tag, size_t longest)
        {
            const auto dot = name.rfind ('.');
            const bool hasExtension = dot != std::string::npos && dot > 0;
            const auto stem = hasExtension ? name.substr (0, dot) : name;
            const auto extension = hasExtension ? name.substr (dot) : std::string();
            const auto fixed = 2 + tag.size(); // the leading dot and the underscore
            // A folder that takes no such name refuses it; nothing is cut to nothing.
            const auto keptExtension = fixed >= longest ? extension : cutTo (extension, longest - fixed);
            std::string hidden (".");
            hidden.append (fixed >= longest ? stem : cutTo (stem, longest - fixed - keptExtension.size()));
            hidden.append ("_").append (tag).append (keptExtension);
            return hidden;
        }

        // The longest name the folder of `entry` takes.
        size_t longestName (const std::string& folder)
        {
            const auto longest = ::pathconf (folder.c_str(), _PC_NAME_MAX);
            return longest > 0 ? (size_t) longest : 255;
        }

        // Whether the full paths of the hidden files beside `entry` stay within what the
        // system takes: a target whose own path is close to the limit has none.
        bool hiddenPathsFit (const std::string& entry)
        {
            const auto slash = entry.rfind ('/');
            const auto folder = entry.substr (0, slash + 1);
            return folder.size() + hiddenName (entry.substr (slash + 1), "temp1000", longestName (folder)).size() < PATH_MAX;
        }

        // The names ".NAME_<tag>N.EXT" beside `entry`, N from 1. A name that `claimed` says a
        // file of the command owns, though nothing is there yet, is passed over: a target the
        // user named like a hidden file must not be overwritten or deleted as one.
        corv::files::NameChoice namesBeside (const std::string& entry, const char* tag,
                                             std::function<bool (const std::string&)> claimed)
        {
            const auto slash = entry.rfind ('/');
            const auto folder = entry.substr (0, slash + 1);
            const auto name = entry.substr (slash + 1);
            const auto longest = longestName (folder);
            return [=] (int n)
            {
                auto path = folder + hiddenName (name, tag + std::to_string (n), longest);
                return claimed (path) ? std::string() : path;
            };
        }
    }

    struct OutputFiles::Pending
    {
        Pending (const juce::File& t, const juce::String& o, std::string e, FileIdentity i)
            : target (t), option (o), entry (std::move (e)), identity (std::move (i)), place (corv::files::placeOfEntry (entry)) {}
        ~Pending()
        {
            closeFile();
            if (! temporary.empty())
                ::unlink (temporary.c_str());
            removeFolders (madeFolders);
        }

        // False with errno set when the system reports a late failure of the writes.
        bool closeFile()
        {
            const bool closed = fd < 0 || ::close (fd) == 0;
            fd = -1;
            return closed;
        }

        juce::File target;
        juce::String option;
        std::string entry;     // what commit() replaces
        FileIdentity identity; // of the file replaced, or of the place where it is made
        FileIdentity place;    // its name in its folder, which stays the target's
        int fd = -1;           // the new file, open until commit() names it
        std::string temporary; // its hidden name, once it has one (or from the start where the
                               // system makes no unnamed files)
        std::string aside;     // the previous file, while commit() runs
        std::vector<std::string> newFolders; // to make before the file moves in
        std::vector<MadeFolder> madeFolders; // made so far, taken away by an undo
        bool opened = false, open = false, failed = false, movedIn = false;
        juce::int64 end = 0;   // the size the file must have: the furthest byte written
        juce::int64 size = -1; // the size it had when it was closed
        int error = 0;         // the system's reason for the first write it refused

        juce::String check() const
        {
            if (! opened || open)
                return "cannot write " + option + " " + quoted (target) + ": it was not finished";
            if (failed || size != end)
                return refused();
            return {};
        }

        juce::String refused() const
        {
            return "cannot write " + option + " " + quoted (target) + ": the disk refused the data ("
                 + (error != 0 ? juce::String::fromUTF8 (std::strerror (error)) : juce::String ("full or read-only?")) + ")";
        }

        void fail()
        {
            if (! failed && error == 0)
                error = errno;
            failed = true;
        }
    };

    // Writes to the temporary file and remembers any write that the disk refused or cut
    // short, which JUCE's image and audio writers do not all report.
    struct OutputFiles::CheckedStream final : juce::OutputStream
    {
        CheckedStream (Pending& p, int descriptor) : pending (p), fd (descriptor)
        {
            pending.opened = pending.open = true;
        }

        // The descriptor stays open: an unnamed file lives only as long as it does.
        ~CheckedStream() override
        {
            flush(); // on to the disk, so that a late failure shows here
            struct stat info {};
            if (::fstat (fd, &info) == 0)
                pending.size = (juce::int64) info.st_size;
            pending.open = false;
        }

        void flush() override
        {
            if (! writeBuffer() || ::fsync (fd) != 0)
                pending.fail();
        }

        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = newPosition;
            if (! writeBuffer() || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                pending.fail();
            return ! pending.failed;
        }

        bool write (const void* data, size_t numBytes) override
        {
            position += (juce::int64) numBytes;
            pending.end = juce::jmax (pending.end, position);
            if (used + numBytes > sizeof (buffer) && ! writeBuffer())
                pending.fail();
            else if (numBytes >= sizeof (buffer))
            {
                if (! writeAll (static_cast<const char*> (data), numBytes))
                    pending.fail();
            }
            else
            {
                std::memcpy (buffer + used, data, numBytes);
                used += numBytes;
            }
            return ! pending.failed;
        }

        bool writeBuffer()
        {
            const bool ok = writeAll (buffer, used);
            used = 0;
            return ok;
        }

        bool writeAll (const char* data, size_t numBytes) { return corv::files::writeAll (fd, data, numBytes); }

        Pending& pending;
        const int fd;
        juce::int64 position = 0;
        char buffer[1 << 16];
        size_t used = 0;
    };

    namespace
    {
        bool committedFiles = false, replacedOutput = false;
    }

    bool OutputFiles::anyCommitted() { return committedFiles; }
    bool OutputFiles::replacedStandardOutput() { return replacedOutput; }

    OutputFiles::OutputFiles() : OutputFiles (::rename) {}
    OutputFiles::OutputFiles (Move move) : moveFile (std::move (move)) {}
    OutputFiles::~OutputFiles() = default;

    void OutputFiles::addInput (const juce::File& file, const juce::String& option)
    {
        inputs.push_back ({ file, option, corv::files::identityForReading (pathOf (file)) });
    }

    void OutputFiles::addInputs (const juce::Array<juce::File>& files, const juce::String& option)
    {
        for (const auto& file : files)
            addInput (file, option);
    }

    juce::String OutputFiles::add (const juce::File& target, const juce::String& option)
    {
        const auto refuse = [&] (const juce::String& why) { return "cannot write " + option + " " + quoted (target) + ": " + why; };
        // What the system would refuse to this user is refused, with the system's reason.
        const auto found = corv::files::findWriteTarget (pathOf (target));
        const juce::String reason = juce::String::fromUTF8 (std::strerror (found.error));
        if (! found.plantedLink.empty())
            return refuse (plantedLinkReason (found.plantedLink));
        switch (found.problem)
        {
            case corv::files::WriteTarget::none: break;
            case corv::files::WriteTarget::path:
                return refuse (found.error == ENOENT ? juce::String ("the folder does not exist") : reason);
            case corv::files::WriteTarget::link:
                return refuse (found.error == ENOENT ? juce::String ("the folder it links into does not exist") : reason);
            case corv::files::WriteTarget::noPathOfItsOwn: return refuse ("its link leads to no file that has a path of its own");
            // Replacing a device or a pipe by a file would do harm far beyond this command.
            case corv::files::WriteTarget::notAFile: return refuse (found.error == EISDIR ? "it is a folder" : "it is not a regular file");
            case corv::files::WriteTarget::file: return refuse (reason);
            case corv::files::WriteTarget::folder:
                return refuse ("the folder " + quotedPath (corv::files::folderOf (found.entry)) + " takes no new file (" + reason + ")");
            case corv::files::WriteTarget::sticky:
                return refuse ("the folder " + quotedPath (corv::files::folderOf (found.entry))
                               + " is sticky, so only the file's owner or the folder's owner may replace the file (" + reason + ")");
        }
        const auto& entry = found.entry;
        if (! hiddenPathsFit (entry))
            return refuse ("its full path leaves no room for the hidden file written beside it ("
                           + juce::String::fromUTF8 (std::strerror (ENAMETOOLONG)) + ")");

        // Two names are one file when the system says so, whatever their text.
        auto identity = corv::files::identityOfEntry (entry);
        auto clash = [&] (const juce::String& otherOption)
        {
            return option + " " + quoted (target) + " is also the " + otherOption + " file; give it another name";
        };
        for (const auto& i : inputs)
            if (i.identity == identity)
                return clash (i.option);
        for (const auto& o : outputs)
            if (o->identity == identity)
                return clash (o->option);

        outputs.push_back (std::make_unique<Pending> (target, option, entry, std::move (identity)));
        return {};
    }

    juce::String OutputFiles::addInNewFolders (const NewFolders& plan, const juce::String& option)
    {
        jassert (! plan.folders.empty());
        const auto refuse = [&] (const juce::String& why) { return "cannot write " + option + " " + quoted (plan.target) + ": " + why; };
        const auto base = corv::files::folderOf (plan.folders.front());
        if (::faccessat (AT_FDCWD, base.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return refuse ("the folder " + quotedPath (base) + " takes no new folder (" + lastError() + ")");
        // Names the folders will not take are refused now, not once the work is done.
        const auto longest = longestName (base);
        const auto entry = pathOf (plan.target);
        for (const auto& path : plan.folders)
            if (path.size() - path.rfind ('/') - 1 > longest || path.size() >= PATH_MAX)
                return refuse (juce::String::fromUTF8 (std::strerror (ENAMETOOLONG)));
        if (entry.size() - entry.rfind ('/') - 1 > longest || ! hiddenPathsFit (entry))
            return refuse (juce::String::fromUTF8 (std::strerror (ENAMETOOLONG)));

        // Nothing is there yet, so it clashes with no input and no other target.
        auto pending = std::make_unique<Pending> (plan.target, option, entry, FileIdentity());
        pending->newFolders = plan.folders;
        outputs.push_back (std::move (pending));
        return {};
    }

    juce::String OutputFiles::makeFolders (Pending& pending)
    {
        for (const auto& path : pending.newFolders)
        {
            struct stat info {};
            if (::mkdir (path.c_str(), 0777) != 0 && (errno != EEXIST || ::stat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode)))
                return "cannot write " + pending.option + " " + quoted (pending.target) + ": cannot make the folder " + quotedPath (path)
                     + " (" + lastError() + ")";
            if (::stat (path.c_str(), &info) == 0)
                pending.madeFolders.push_back ({ path, info.st_dev, info.st_ino });
        }
        pending.newFolders.clear();
        return {};
    }

    bool OutputFiles::claimed (const std::string& path) const
    {
        // Also a target's name while its file is moved aside.
        const auto identity = corv::files::identityOfEntry (path);
        const auto place = corv::files::placeOfEntry (path);
        return std::any_of (inputs.begin(), inputs.end(), [&] (const auto& i) { return i.identity == identity; })
            || std::any_of (outputs.begin(), outputs.end(), [&] (const auto& o) { return o->identity == identity || o->place == place; });
    }

    OutputFiles::Pending* OutputFiles::find (const juce::File& target) const
    {
        for (const auto& o : outputs)
            if (o->target == target)
                return o.get();
        return nullptr;
    }

    std::unique_ptr<juce::OutputStream> OutputFiles::open (const juce::File& target, juce::String& error)
    {
        auto* pending = find (target);
        jassert (pending != nullptr && ! pending->opened); // claimed with add(), opened once
        if (pending == nullptr || pending->opened)
        {
            error = "cannot write " + quoted (target) + ": it was not claimed as an output";
            return nullptr;
        }

        // A replaced file keeps its owner, group and mode (as far as the system lets this user
        // give them); a new one gets what open() gives under the umask.
        // A file in folders still to make waits, unnamed, in the folder they go in: the same
        // file system, so it can be named there once they are made.
        if (! pending->newFolders.empty())
        {
            pending->fd = corv::files::createUnnamedFile (corv::files::folderOf (pending->newFolders.front()), 0666);
            if (pending->fd >= 0)
                return std::make_unique<CheckedStream> (*pending, pending->fd);
            if (errno != EOPNOTSUPP)
            {
                error = "cannot write " + quoted (target) + ": " + lastError();
                return nullptr;
            }
            if (error = makeFolders (*pending); error.isNotEmpty())
                return nullptr;
        }

        struct stat info {};
        const bool replaces = ::stat (pending->entry.c_str(), &info) == 0;
        pending->fd = corv::files::createNewFile (corv::files::folderOf (pending->entry), replaces ? 0600 : 0666,
                                                  temporaryNames (*pending), pending->temporary);
        if (pending->fd < 0 || (replaces && ! corv::files::takeOwnerAndMode (pending->fd, pending->entry, info)))
        {
            error = "cannot write " + quoted (target) + ": " + lastError();
            pending->closeFile();
            return nullptr;
        }
        return std::make_unique<CheckedStream> (*pending, pending->fd);
    }

    corv::files::NameChoice OutputFiles::temporaryNames (const Pending& pending) const
    {
        return namesBeside (pending.entry, "temp", [this] (const std::string& path) { return claimed (path); });
    }

    juce::String OutputFiles::writeError (const juce::File& target) const
    {
        const auto* pending = find (target);
        return pending != nullptr ? pending->refused() : "cannot write " + quoted (target);
    }

    juce::String OutputFiles::write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeTo)
    {
        juce::String error;
        auto stream = open (target, error);
        if (stream == nullptr)
            return error;
        const bool written = writeTo (*stream);
        stream.reset();
        auto& pending = *find (target);
        pending.failed = pending.failed || ! written;
        return pending.check();
    }

    // Moving the target aside is the very check that it can be replaced: an immutable
    // file, or someone else's in a sticky folder, refuses here, before any target changed.
    juce::String OutputFiles::moveAside (Pending& pending)
    {
        struct stat info {};
        if (::lstat (pending.entry.c_str(), &info) != 0)
            return errno == ENOENT ? juce::String() : "cannot replace " + quoted (pending.target) + ": " + lastError();

        // An empty file reserves a free name; the rename then replaces only that.
        std::string reserved;
        const int fd = corv::files::createNamedFile (namesBeside (pending.entry, "old", [this] (const std::string& path) { return claimed (path); }),
                                                     0600, reserved);
        if (fd < 0)
            return "cannot replace " + quoted (pending.target) + ": no room beside it for the previous file (" + lastError() + ")";
        ::close (fd);
        if (moveFile (pending.entry.c_str(), reserved.c_str()) != 0)
        {
            const auto why = lastError();
            ::unlink (reserved.c_str());
            return "cannot replace " + quoted (pending.target) + ": " + why;
        }
        pending.aside = reserved;
        return {};
    }

    juce::String OutputFiles::undo (const juce::String& error)
    {
        juce::String kept;
        for (auto o = outputs.rbegin(); o != outputs.rend(); ++o)
        {
            auto& p = **o;
            p.closeFile();
            if (! p.temporary.empty())
                ::unlink (p.temporary.c_str());
            p.temporary.clear();
            if (p.movedIn && p.aside.empty())
                ::unlink (p.entry.c_str());
            p.movedIn = false;
            removeFolders (p.madeFolders);
            p.madeFolders.clear();
            if (p.aside.empty())
                continue;
            if (moveFile (p.aside.c_str(), p.entry.c_str()) == 0)
                p.aside.clear();
            else
                kept << "; the previous " << quoted (p.target) << " is kept as " << quotedPath (p.aside);
        }
        return error + kept;
    }

    juce::String OutputFiles::commit()
    {
        for (const auto& o : outputs)
            if (auto error = o->check(); error.isNotEmpty())
                return undo (error);
        if (interruptSignal() != 0)
            return undo (interruptMessage());

        // Until now a killed run left nothing: the new files had no names, nor their new folders.
        for (const auto& o : outputs)
        {
            if (auto error = makeFolders (*o); error.isNotEmpty())
                return undo (error);
            if (! corv::files::nameNewFile (o->fd, temporaryNames (*o), o->temporary))
                return undo ("cannot write " + o->option + " " + quoted (o->target) + ": no name free beside it for the new file ("
                             + lastError() + ")");
            if (! o->closeFile())
            {
                o->fail();
                return undo (o->refused());
            }
        }

        for (const auto& o : outputs)
            if (auto error = moveAside (*o); error.isNotEmpty())
                return undo (error);
        for (const auto& o : outputs)
        {
            if (moveFile (o->temporary.c_str(), o->entry.c_str()) != 0)
                return undo ("cannot write " + quoted (o->target) + ": moving the finished file into place failed ("
                             + lastError() + ")");
            o->temporary.clear();
            o->movedIn = true;
        }
        struct stat output {}, previous {};
        const bool outputIsFile = ::fstat (STDOUT_FILENO, &output) == 0 && S_ISREG (output.st_mode);
        bool outputAside = false;
        for (const auto& o : outputs)
        {
            if (! o->aside.empty())
            {
                outputAside = outputAside
                           || (outputIsFile && ::lstat (o->aside.c_str(), &previous) == 0
                               && previous.st_dev == output.st_dev && previous.st_ino == output.st_ino);
                ::unlink (o->aside.c_str());
            }
            o->aside.clear();
        }
        // Gone only if no other name (a hard link) still holds it.
        replacedOutput = replacedOutput || (outputAside && ::fstat (STDOUT_FILENO, &output) == 0 && output.st_nlink == 0);
        for (const auto& o : outputs)
            o->madeFolders.clear(); // they hold the files now
        committedFiles = committedFiles || ! outputs.empty();
        return {};
    }
}
