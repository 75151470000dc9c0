#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every processor creates its user preset folder under the documents folder; tests
// must never touch the real one, so HOME points at a fresh temporary folder, removed
// again when the run ends.
static juce::File useTemporaryHome()
{
    char pattern[] = "/tmp/corvelle-tests-home-XXXXXX";
    const char* dir = ::mkdtemp (pattern);
    if (dir == nullptr)
        return {};

    ::setenv ("HOME", dir, 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    return juce::File (dir);
}

// JUCE's message manager and GUI layer must exist before any processor or component is built.
int main (int argc, char** argv)
{
    const auto home = useTemporaryHome();
    int result = 0;
    {
        ::testing::InitGoogleTest (&argc, argv);
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    if (home != juce::File())
        home.deleteRecursively();
    return result;
}
