#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The stand-in host's subcommands. Each lives in its own file and registers itself:
//
//     static const host::CommandRegistration describeCommand {
//         { "describe", "print what the plug-in tells a host about itself", runDescribe } };
//
// main.cpp finds the command by name and runs it with the arguments after the name.
namespace host
{
    inline constexpr const char* programName = "corvelle-host";

    // Exit codes shared by every command.
    enum ExitCode
    {
        exitOk = 0,
        exitFailure = 1,   // the work could not be done (files, values, plug-in refused)
        exitUsage = 2      // the command line itself is wrong
    };
    // A command that SIGINT, SIGTERM or SIGHUP stopped exits with 128 + the signal's number
    // (130, 143, 129), having changed no file (see Interrupts.h).

    struct Command
    {
        juce::String name;
        juce::String summary;                                   // one line for `corvelle-host --help`
        std::function<int (const juce::StringArray& args)> run; // args after the name; returns the exit code
    };

    void registerCommand (Command command);
    const Command* findCommand (const juce::String& name);
    std::vector<Command> allCommands(); // sorted by name

    struct CommandRegistration
    {
        explicit CommandRegistration (Command command) { registerCommand (std::move (command)); }
    };

    // Prints one line of a command's report on stdout. Names in it (a file may be named in
    // any characters) are escaped as in errors, so one report line stays one line and
    // prints no control sequence.
    void report (const juce::String& line);

    // Prints "corvelle-host <command>: <message>" as one line on stderr and returns exitCode.
    int fail (const juce::String& command, const juce::String& message, int exitCode = exitFailure);
}
