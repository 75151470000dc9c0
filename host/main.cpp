// corvelle-host: a small command-line host that drives the plug-in the way a DAW
// does, so it can be rendered, inspected and tested without one.

#include "HostCommand.h"
#include "Interrupts.h"
#include "OutputFiles.h"
#include "Paths.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{
    namespace
    {
        std::vector<Command>& registry()
        {
            static std::vector<Command> commands;
            return commands;
        }
    }

    void registerCommand (Command command) { registry().push_back (std::move (command)); }

    const Command* findCommand (const juce::String& name)
    {
        for (const auto& c : registry())
            if (c.name == name)
                return &c;
        return nullptr;
    }

    std::vector<Command> allCommands()
    {
        auto sorted = registry();
        std::sort (sorted.begin(), sorted.end(), [] (const Command& a, const Command& b) { return a.name < b.name; });
        return sorted;
    }

    void report (const juce::String& line) { std::cout << oneLine (line) << "\n"; }

    int fail (const juce::String& command, const juce::String& message, int exitCode)
    {
        std::cerr << programName << (command.isEmpty() ? "" : " ") << command << ": " << oneLine (message) << std::endl;
        return exitCode;
    }
}

static bool outputClosedAtStart = false; // standard output was then opened on /dev/null

// The exit code of a command that succeeded, once its report is out. When standard output
// refused it, or was closed when the host started, and the command moved files into
// place, its work stands: a non-zero exit would tell a script that no file changed, which
// is false, so it exits 0 and says on stderr that the report is lost. A command whose
// whole result is what it prints has failed: it ends by SIGPIPE as before when the reader
// left (as in `describe | head`, which shells take as normal), else with a one-line error.
static int reportWritten (const juce::String& command)
{
    std::cout.flush();
    const bool written = std::fflush (stdout) == 0 && std::ferror (stdout) == 0 && std::cout;
    // Standard output was a file that the command replaced: what went to it went nowhere.
    const bool replaced = host::OutputFiles::replacedStandardOutput();
    if (written && ! outputClosedAtStart && ! replaced)
        return host::exitOk;
    if (host::OutputFiles::anyCommitted())
    {
        host::fail (command, replaced ? "the files are in place, but standard output was one of them, so the report is lost"
                                      : "the files are in place, but standard output refused the report");
        return host::exitOk;
    }
    if (outputClosedAtStart)
        return host::fail (command, "cannot write to standard output: it is closed");
    // The write that failed may lie far back; a pipe or socket without a reader still shows.
    pollfd out { STDOUT_FILENO, POLLOUT, 0 };
    if (::poll (&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0)
    {
        std::signal (SIGPIPE, SIG_DFL);
        std::raise (SIGPIPE);
    }
    return host::fail (command, "cannot write to standard output");
}

static void printHelp (std::ostream& out)
{
    out << "Usage: " << host::programName << " COMMAND [OPTIONS]\n"
        << "Drives the Corvelle Free Demo plug-in as a host would.\n\n"
        << "Commands:\n";
    for (const auto& c : host::allCommands())
        out << "  " << c.name.paddedRight (' ', 10) << c.summary << "\n";
    out << "\n" << host::programName << " COMMAND --help describes the options of a command.\n";
}

int main (int argc, char** argv)
{
    // A closed stdout or stderr then fails a write instead of killing the host, which could
    // otherwise happen after its files were replaced and before it said so.
    std::signal (SIGPIPE, SIG_IGN);
    // A write past a file-size limit (ulimit -f) then fails with EFBIG, and the command
    // ends as any failed write does: its hidden files taken away, its targets as they were.
    std::signal (SIGXFSZ, SIG_IGN);
    // A standard stream that was closed is opened on /dev/null, so that no file or socket
    // the host opens takes its number and receives the report or an error line. What is
    // printed there is lost all the same, and reportWritten says so.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl (fd, F_GETFD) < 0)
        {
            if (::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
                return host::exitFailure;
            outputClosedAtStart = outputClosedAtStart || fd == STDOUT_FILENO;
        }

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        if (! host::isUtf8Text (argv[i]))
        {
            const auto* command = i > 1 ? host::findCommand (args[0]) : nullptr;
            return host::fail (command != nullptr ? command->name : juce::String(),
                               "argument " + juce::String (i) + " is not UTF-8 text, the only text the host takes", host::exitUsage);
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }

    if (args.isEmpty())
    {
        printHelp (std::cerr);
        return host::exitUsage;
    }

    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        printHelp (std::cout);
        return reportWritten ({});
    }

    const auto* command = host::findCommand (args[0]);
    if (command == nullptr)
        return host::fail ({}, "unknown command '" + args[0] + "' (try --help)", host::exitUsage);

    if (auto text = host::surroundingsNotUtf8 (argv[0]); text.isNotEmpty())
        return host::fail (command->name, text + " is not UTF-8 text, the only text the host takes");
    // JUCE reads a HOME that is not a full path as relative to the current folder, or, for
    // one that begins with "~", as the home folder again, without end.
    if (const char* home = std::getenv ("HOME"); home != nullptr)
    {
        if (home[0] != '/')
            return host::fail (command->name, "HOME is not a full path ('" + juce::String::fromUTF8 (home)
                                                  + "'), so the host cannot tell where the user's files are");
        // JUCE's display code asks /usr/bin/gsettings for the desktop's scale, and GLib's
        // settings store would make a missing home folder for its cache; its in-memory
        // store gives the same defaults and writes nothing.
        struct stat info {};
        if (::stat (home, &info) != 0 || ! S_ISDIR (info.st_mode))
            ::setenv ("GSETTINGS_BACKEND", "memory", 1);
    }

    // The plug-in's timers and images need JUCE's message manager, as inside a real host.
    juce::ScopedJuceInitialiser_GUI juce;
    args.remove (0);
    const int exitCode = command->run (args);
    // A command that a signal stopped exits as shells report it, whatever failure it gave.
    if (exitCode != host::exitOk)
        return host::interruptSignal() != 0 ? host::interruptExitCode() : exitCode;
    return reportWritten (command->name);
}
