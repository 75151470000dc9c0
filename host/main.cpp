// corvelle-host: a small command-line host that drives the plug-in the way a DAW
// does, so it can be rendered, inspected and tested without one.

#include "HostCommand.h"
#include "Interrupts.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <iostream>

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

    int fail (const juce::String& command, const juce::String& message, int exitCode)
    {
        std::cerr << programName << (command.isEmpty() ? "" : " ") << command << ": " << message << std::endl;
        return exitCode;
    }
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
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
    {
        printHelp (std::cerr);
        return host::exitUsage;
    }

    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        printHelp (std::cout);
        return host::exitOk;
    }

    const auto* command = host::findCommand (args[0]);
    if (command == nullptr)
        return host::fail ({}, "unknown command '" + args[0] + "' (try --help)", host::exitUsage);

    // The plug-in's timers and images need JUCE's message manager, as inside a real host.
    juce::ScopedJuceInitialiser_GUI juce;
    args.remove (0);
    const int exitCode = command->run (args);
    // A command that a signal stopped exits as shells report it, whatever failure it gave.
    return exitCode != host::exitOk && host::interruptSignal() != 0 ? host::interruptExitCode() : exitCode;
}
