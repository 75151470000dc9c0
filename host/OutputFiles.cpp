#include "OutputFiles.h"

#include <filesystem>

namespace host
{
    namespace
    {
        juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

        // The same path, or two names (links) of one existing file.
        bool sameFile (const juce::File& a, const juce::File& b)
        {
            std::error_code error;
            return a == b
                || (a.exists() && b.exists()
                    && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error));
        }
    }

    struct OutputFiles::Pending
    {
        Pending (const juce::File& t, const juce::String& o) : target (t), option (o) {}

        juce::File target;
        juce::String option;
        juce::TemporaryFile temporary { target, juce::TemporaryFile::useHiddenFile };
        bool opened = false, open = false, failed = false;
        juce::int64 end = 0; // the size the file must have: the furthest byte written

        juce::String check() const
        {
            if (! opened || open)
                return "cannot write " + quoted (target) + ": it was not finished";
            if (failed || temporary.getFile().getSize() != end)
                return "cannot write " + quoted (target) + ": the disk refused the data (full or read-only?)";
            return {};
        }
    };

    // Forwards to the temporary file and remembers any write that the disk refused or cut
    // short, which JUCE's image and audio writers do not all report.
    struct OutputFiles::CheckedStream final : juce::OutputStream
    {
        explicit CheckedStream (Pending& p) : pending (p), file (p.temporary.getFile())
        {
            pending.opened = pending.open = true;
            pending.failed = file.failedToOpen();
        }

        ~CheckedStream() override
        {
            file.flush(); // on to the disk, so that a late failure shows here
            note (true);
            pending.open = false;
        }

        void flush() override { file.flush(); note (true); }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = newPosition;
            return note (file.setPosition (newPosition));
        }

        bool write (const void* data, size_t numBytes) override
        {
            position += (juce::int64) numBytes;
            pending.end = juce::jmax (pending.end, position);
            return note (file.write (data, numBytes));
        }

        bool note (bool ok)
        {
            if (! ok || file.getStatus().failed())
                pending.failed = true;
            return ! pending.failed;
        }

        Pending& pending;
        juce::FileOutputStream file;
        juce::int64 position = 0;
    };

    OutputFiles::OutputFiles() = default;
    OutputFiles::~OutputFiles() = default;

    void OutputFiles::addInput (const juce::File& file, const juce::String& option)
    {
        inputs.push_back ({ file, option });
    }

    juce::String OutputFiles::add (const juce::File& target, const juce::String& option)
    {
        if (target.isDirectory())
            return "cannot write " + option + " " + quoted (target) + ": it is a folder";
        // Replacing a device or a pipe by a file would do harm far beyond this command.
        if (target.exists() && ! std::filesystem::is_regular_file (target.getFullPathName().toStdString()))
            return "cannot write " + option + " " + quoted (target) + ": it is not a regular file";
        if (! target.getParentDirectory().isDirectory())
            return "cannot write " + option + " " + quoted (target) + ": the folder does not exist";

        auto clash = [&] (const juce::String& otherOption)
        {
            return option + " " + quoted (target) + " is also the " + otherOption + " file; give it another name";
        };
        for (const auto& i : inputs)
            if (sameFile (i.file, target))
                return clash (i.option);
        for (const auto& o : outputs)
            if (sameFile (o->target, target))
                return clash (o->option);

        outputs.push_back (std::make_unique<Pending> (target, option));
        return {};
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

        auto stream = std::make_unique<CheckedStream> (*pending);
        if (stream->file.failedToOpen())
        {
            error = "cannot write " + quoted (target) + ": " + stream->file.getStatus().getErrorMessage();
            return nullptr;
        }
        return stream;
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

    juce::String OutputFiles::commit()
    {
        for (const auto& o : outputs)
            if (auto error = o->check(); error.isNotEmpty())
                return error;
        for (const auto& o : outputs)
            if (! o->temporary.overwriteTargetFileWithTemporary())
                return "cannot write " + quoted (o->target) + ": moving the finished file into place failed";
        return {};
    }
}
