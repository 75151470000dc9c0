#pragma once

#include "Interrupts.h"
#include "Paths.h"

#include "files/FileReplacement.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host
{
    // Guarantees that a command's output files are all or nothing: no target changes unless
    // every file was written whole (to a new file beside it) and commit() runs, and no new
    // file outlives the object, also when a signal stops the command. The new files have no
    // name until commit() (see corv::files::createNewFile), so even a process killed outright
    // before then leaves none. Its hidden names (".NAME_tempN", ".NAME_oldN") are only names
    // that are free and that no input or target of the command has, so a target named like
    // one is a name like any other; for a target whose name is as long as a name may be,
    // they are cut to fit.
    //
    // What remains non-atomic: POSIX cannot rename several files in one step, so commit()
    // moves every existing target aside, then every new file in, and undoes all of it when
    // any move fails. Only a crash (power loss, SIGKILL) between two of those renames can
    // leave some targets new and others missing, and even then nothing is lost: each
    // previous file survives beside its target as ".NAME_oldN". The window is a few renames
    // with no other work between them; a journal to close it is not worth it for a
    // command-line tool whose user sees the crash and can run the command again.
    class OutputFiles
    {
    public:
        // Moves a file over another with rename()'s contract: 0, or -1 with errno set. Tests
        // pass one that fails on purpose to see the other moves undone.
        using Move = std::function<int (const char* from, const char* to)>;

        OutputFiles();
        explicit OutputFiles (Move move);
        ~OutputFiles();
        OutputFiles (const OutputFiles&) = delete;
        OutputFiles& operator= (const OutputFiles&) = delete;

        // A file the command reads; no output may name it. `option` names it in errors.
        void addInput (const juce::File& file, const juce::String& option);
        // Each of `files` (the skin's pictures) as an input.
        void addInputs (const juce::Array<juce::File>& files, const juce::String& option);

        // Whether a commit() of this process replaced the file that standard output writes
        // to: what was printed there went with it.
        static bool replacedStandardOutput();

        // Claims `target` before anything runs. A target that is a link stays one: the file
        // it leads to is replaced, or created where the link points. Returns "" or why it
        // cannot be written: a folder, a pipe or device, a missing folder, whatever the
        // system would refuse (corv::files::findWriteTarget), or the same file as an input
        // or another output by device and inode, or for targets that do not exist yet by
        // folder and name.
        juce::String add (const juce::File& target, const juce::String& option);

        // Claims `plan.target`, whose folders `plan.folders` do not exist yet: they are made
        // only in commit(), just before the file moves in, and taken away again if it fails,
        // so that a command killed before then leaves no folder either. Returns "" or why the
        // deepest existing folder takes no new folder. Where the system makes no unnamed
        // files, the folders are made when the file is opened.
        juce::String addInNewFolders (const NewFolders& plan, const juce::String& option);

        // A checked stream into the claimed target's new file, or nullptr with `error` set.
        // The new file (never a file or link already at its name) has what the file it will
        // replace has (see corv::files::takeOwnerAndMode), or the usual mode of a new file.
        std::unique_ptr<juce::OutputStream> open (const juce::File& target, juce::String& error);

        // Writes a claimed target in one go through `writeTo`, which returns false on failure.
        juce::String write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeTo);

        // Why writes into the claimed target's stream failed, with the system's reason ("cannot
        // write --output '/x/o.wav': the disk refused the data (File too large)").
        juce::String writeError (const juce::File& target) const;

        // Checks that every stream was closed with all its bytes on disk and that no signal
        // came, then moves the files into place. Returns "" or the first failure, with every
        // target as it was before and the temporary files deleted.
        juce::String commit();

        // Whether any commit() of this process has moved files into place.
        static bool anyCommitted();

    private:
        struct Pending;
        struct CheckedStream;
        struct Named
        {
            juce::File file;
            juce::String option;
            corv::files::FileIdentity identity; // of the file as the system opens it to read
        };

        bool claimed (const std::string& path) const; // an input's or a target's name
        corv::files::NameChoice temporaryNames (const Pending& pending) const;
        Pending* find (const juce::File& target) const;
        juce::String moveAside (Pending& pending);
        juce::String makeFolders (Pending& pending); // those the pending file still needs
        juce::String undo (const juce::String& error); // puts back what commit() moved

        InterruptGuard interrupts; // first: it outlives the temporaries below
        Move moveFile;
        std::vector<Named> inputs;
        std::vector<std::unique_ptr<Pending>> outputs;
    };
}
