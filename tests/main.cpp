#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every processor creates its user preset folder under the documents folder; tests
// must never touch the real one, so HOME points at a fresh temporary folder.
static void useTemporaryHome()
{
    char pattern[] = "/tmp/corvelle-tests-home-XXXXXX";
    if (const char* dir = ::mkdtemp (pattern))
    {
        ::setenv ("HOME", dir, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        ::unsetenv ("XDG_DOCUMENTS_DIR");
    }
}

// JUCE's message manager and GUI layer must exist before any processor or component is built.
int main (int argc, char** argv)
{
    useTemporaryHome();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
