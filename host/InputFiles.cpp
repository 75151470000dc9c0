#include "InputFiles.h"

#include "Interrupts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{
    namespace
    {
        // Reads at its own position (pread), so nothing else moves it.
        class DescriptorStream : public juce::InputStream
        {
        public:
            explicit DescriptorStream (int descriptor) : fd (descriptor) {}
            ~DescriptorStream() override { ::close (fd); }

            // The size now, from the open file: a file that shrank says so.
            juce::int64 getTotalLength() override
            {
                struct stat info {};
                return ::fstat (fd, &info) == 0 ? (juce::int64) info.st_size : 0;
            }

            bool isExhausted() override { return position >= getTotalLength(); }
            juce::int64 getPosition() override { return position; }

            bool setPosition (juce::int64 newPosition) override
            {
                position = std::max ((juce::int64) 0, newPosition);
                return true;
            }

            int read (void* dest, int numBytes) override
            {
                int done = 0;
                while (done < numBytes && interruptSignal() == 0)
                {
                    const auto got = ::pread (fd, static_cast<char*> (dest) + done, (size_t) (numBytes - done), (off_t) position);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        break;
                    done += (int) got;
                    position += got;
                }
                return done;
            }

        private:
            const int fd;
            juce::int64 position = 0;
        };
    }

    bool isMissing (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT;
    }

    std::unique_ptr<juce::InputStream> openInputFile (const juce::File& file, juce::String& error)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
        {
            // The system's own reason: a loop of links or a folder the user may not search
            // is not a missing file.
            error = errno == ENOENT ? juce::String ("no such file") : juce::String::fromUTF8 (std::strerror (errno));
            return nullptr;
        }

        // Checked on the descriptor, so what is read is the file that was checked.
        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            error = S_ISDIR (info.st_mode) ? "it is a folder"
                  : S_ISFIFO (info.st_mode) ? "it is a pipe, not a regular file"
                                            : "it is not a regular file";
            ::close (fd);
            return nullptr;
        }

        // A regular file never blocks; reads then work as on any file.
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<DescriptorStream> (fd);
    }

    juce::String unlessInterrupted (const juce::String& error)
    {
        return error.isNotEmpty() && interruptSignal() != 0 ? interruptMessage() : error;
    }
}
