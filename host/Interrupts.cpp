/*
 * Turns SIGINT, SIGTERM and SIGHUP into a recorded number while any InterruptGuard lives. Guards
 * share one counted record: the first saves each signal's previous action and installs noteSignal
 * unless the signal was ignored, and the last puts every saved action back. The handler keeps only
 * the first signal, which interruptSignal, interruptMessage and interruptExitCode read.
 */
#include "Interrupts.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace host
{
    namespace
    {
        // Written by the handler, on whatever thread the signal lands.
        std::atomic<int> received { 0 };
        static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

        constexpr int caught[] = { SIGINT, SIGTERM, SIGHUP };

        struct Installed
        {
            int guards = 0;
            // One saved action per entry of caught, at the same index, restored by the last guard.
            struct sigaction previous[std::size (caught)] {};
        };

        Installed& installed()
        {
            static Installed i;
            return i;
        }

        void noteSignal (int signal)
        {
            int none = 0;
            // Succeeds only while received is still 0, so a later signal never replaces the first.
            received.compare_exchange_strong (none, signal);
        }
    }

    InterruptGuard::InterruptGuard()
    {
        auto& i = installed();
        // Only the guard that finds the count at 0 installs handlers; with two guards, the second
        // just raises the count to 2.
        if (i.guards++ > 0)
            return;

        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART; // reads and writes carry on; the loop checks the flag
        for (size_t s = 0; s < std::size (caught); ++s)
        {
            sigaction (caught[s], nullptr, &i.previous[s]);
            if (i.previous[s].sa_handler != SIG_IGN)
                sigaction (caught[s], &action, nullptr);
        }
    }

    InterruptGuard::~InterruptGuard()
    {
        auto& i = installed();
        if (--i.guards > 0)
            return;
        for (size_t s = 0; s < std::size (caught); ++s)
            sigaction (caught[s], &i.previous[s], nullptr);
    }

    int interruptSignal() { return received.load(); }

    juce::String interruptMessage()
    {
        const int s = interruptSignal();
        return juce::String ("interrupted by ") + (s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : s == SIGHUP ? "SIGHUP" : "a signal");
    }

    // With no signal this is 128; SIGINT, numbered 2, gives 130.
    int interruptExitCode() { return 128 + interruptSignal(); }
}
