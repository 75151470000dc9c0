#pragma once

// What both fuzz targets share: one processor, built once, under a temporary home (its
// preset manager creates a preset folder there), and the checks every input must pass.

#include "processor/PluginProcessor.h"
#include "../TemporaryHome.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz
{
    struct Fixture
    {
        Fixture() : home (useTemporaryHome ("fuzz")), processor (std::make_unique<VondrelAudioProcessor>()) {}

        ~Fixture()
        {
            processor.reset();
            if (home != juce::File())
                home.deleteRecursively();
        }

        juce::File home;
        juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<VondrelAudioProcessor> processor;
    };

    inline Fixture& fixture()
    {
        static Fixture f;
        return f;
    }

    [[noreturn]] inline void fail (const char* what)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }

    // No parameter ever holds a value that is not finite, and the tree keeps at most one mapping list.
    inline void checkState (VondrelAudioProcessor& p)
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (! std::isfinite (p.parameters.getRawParameterValue (ranged->paramID)->load()))
                    fail ("a parameter is not finite");

        int lists = 0;
        for (const auto& child : p.parameters.state)
            lists += child.hasType (MidiLearnManager::mappingsType) ? 1 : 0;
        if (lists > 1)
            fail ("more than one MIDI_MAPPINGS child");

        // Saving must work on whatever was accepted.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        if (saved.getSize() <= 9)
            fail ("the state did not save");
    }
}
