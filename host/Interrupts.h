#pragma once

#include <juce_core/juce_core.h>

// Guarantees that while a guard lives, SIGINT, SIGTERM and SIGHUP only set a flag that the command polls.
namespace host
{
    // Installs the handlers on construction and puts the previous ones back when the last
    // guard goes. A signal that was ignored when the guard came (as in a background job of
    // a non-interactive shell) stays ignored.
    class InterruptGuard
    {
    public:
        InterruptGuard();
        ~InterruptGuard();
        InterruptGuard (const InterruptGuard&) = delete;
        InterruptGuard& operator= (const InterruptGuard&) = delete;
    };

    // The first of those signals that arrived, or 0.
    int interruptSignal();

    // "interrupted by SIGINT", for the one-line error.
    juce::String interruptMessage();

    // What a shell reports for a command that a signal stopped: 128 + the signal's number.
    int interruptExitCode();
}
