#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// Runs programs, above all the built stand-in host, as child processes the way a user
// does, and gives the tests that do so fresh folders to work in.

namespace corv::test
{
struct ProgramRun
{
    int exitCode = -1;    // -1 when the program could not start or did not finish in time
    juce::String output;  // stdout and stderr together, unless stderr went to a file
    juce::String errors;  // stderr, when it was kept apart
};

// Runs `command` (the program, then its arguments), reading the given streams, and waits
// up to two minutes for it; a program still running then is killed.
inline ProgramRun runChild (const juce::StringArray& command, int streamFlags)
{
    ProgramRun run;
    juce::ChildProcess child;
    if (! child.start (command, streamFlags))
    {
        run.output = "could not start " + command[0];
        return run;
    }
    // Read on a thread of its own: a program that hangs keeps its output open, and reading
    // here would never reach the wait below. Killing it closes the output, and the read ends.
    std::thread reader ([&] { run.output = child.readAllProcessOutput(); });
    if (child.waitForProcessToFinish (120000))
        run.exitCode = (int) child.getExitCode();
    else
        child.kill();
    reader.join();
    return run;
}

inline ProgramRun runProgram (const juce::StringArray& command)
{
    return runChild (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

// Runs the built stand-in host with `args`.
inline ProgramRun runHost (juce::StringArray args)
{
    args.insert (0, CORVELLE_HOST_PATH);
    return runProgram (args);
}

// Runs the built stand-in host with `args`, reading stderr apart from stdout (through a
// file in `scratch`) so that a test can tell an error line from the normal output.
inline ProgramRun runHostWithErrorsApart (const juce::StringArray& args, const juce::File& scratch)
{
    const auto errFile = scratch.getNonexistentChildFile ("stderr", ".txt");
    juce::StringArray command { "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + errFile.getFullPathName() + "\"", CORVELLE_HOST_PATH };
    command.addArray (args);

    auto run = runChild (command, juce::ChildProcess::wantStdOut);
    run.errors = errFile.loadFileAsString();
    errFile.deleteFile();
    return run;
}

// The built stand-in host as a child process that a test can signal and watch. It starts
// with the default action for SIGINT, SIGTERM, SIGHUP and SIGPIPE and none blocked, as from
// an interactive shell, whatever the test process inherited.
// A host still running when the object goes is killed.
struct HostProcess
{
    // stderr goes to `log`, stdout nowhere.
    HostProcess (const juce::StringArray& args, const juce::File& log)
    {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&files, 2, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        start (args, files);
        posix_spawn_file_actions_destroy (&files);
    }

    // The standard streams as `files` sets them up.
    HostProcess (const juce::StringArray& args, const posix_spawn_file_actions_t& files) { start (args, files); }

    ~HostProcess()
    {
        if (running())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }

    HostProcess (const HostProcess&) = delete;
    HostProcess& operator= (const HostProcess&) = delete;

    bool running() const { return pid > 0 && ! ended; }

    // Waits up to `milliseconds` for the host to end; true once it has.
    bool waitFor (int milliseconds)
    {
        for (int waited = 0; running() && waited <= milliseconds; ++waited)
        {
            ended = ::waitpid (pid, &status, WNOHANG) == pid;
            if (! ended)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return ended;
    }

    // As a shell reports it: 128 + the signal's number for a host that a signal killed.
    int exitCode() const
    {
        return ! ended ? -1 : WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    pid_t pid = -1;
    int status = 0;
    bool ended = false;

private:
    void start (const juce::StringArray& args, const posix_spawn_file_actions_t& files)
    {
        std::vector<std::string> strings { CORVELLE_HOST_PATH };
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t signals;
        sigemptyset (&signals);
        posix_spawnattr_setsigmask (&attributes, &signals);
        for (int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            sigaddset (&signals, s);
        posix_spawnattr_setsigdefault (&attributes, &signals);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn (&pid, strings[0].c_str(), &files, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawnattr_destroy (&attributes);
    }
};

// A fresh folder in the temporary folder, removed with everything in it by the destructor.
// mkdtemp: tests run in parallel processes and must never share a folder.
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& prefix = "corvelle-test")
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            root = juce::File (pattern.c_str());
    }
    ~ScratchFolder()
    {
        if (root != juce::File())
            root.deleteRecursively();
    }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File file (const juce::String& name) const { return root.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    juce::File root;
};
} // namespace corv::test
