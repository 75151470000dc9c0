#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <thread>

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
