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
#include <limits>
#include <memory>

namespace fuzz
{
    struct Fixture
    {
        Fixture()
            : home (useTemporaryHome ("fuzz")),
              processor (std::make_unique<VondrelAudioProcessor>()),
              replica (std::make_unique<VondrelAudioProcessor>())
        {
        }

        ~Fixture()
        {
            replica.reset();
            processor.reset();
            if (home != juce::File())
                home.deleteRecursively();
        }

        juce::File home;
        juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<VondrelAudioProcessor> processor;
        // Another session, into which each save of the processor is restored.
        std::unique_ptr<VondrelAudioProcessor> replica;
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

    inline float plain (VondrelAudioProcessor& p, const juce::String& id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    // No parameter ever holds a value that is not finite, the tree keeps at most one mapping
    // list, and a save right after the restore or load holds what is in force: no value that
    // is not finite, and another session that restores it runs on the same parameter values
    // and mappings.
    inline void checkState (VondrelAudioProcessor& p)
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (! std::isfinite (plain (p, ranged->paramID)))
                    fail ("a parameter is not finite");

        int lists = 0;
        for (const auto& child : p.parameters.state)
            lists += child.hasType (MidiLearnManager::mappingsType) ? 1 : 0;
        if (lists > 1)
            fail ("more than one MIDI_MAPPINGS child");

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        if (saved.getSize() <= 9)
            fail ("the state did not save");

        // No value that is not finite is ever saved again, whichever child holds it.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        if (xml == nullptr)
            fail ("the save does not read back");
        for (auto* child : xml->getChildIterator())
        {
            if (child->hasAttribute ("value") && p.parameters.getParameter (child->getStringAttribute ("id")) != nullptr)
            {
                const auto value = child->getDoubleAttribute ("value");
                if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
                    fail ("a value that is not finite was saved");
            }
        }

        auto& replica = *fixture().replica;
        replica.setStateInformation (saved.getData(), (int) saved.getSize());

        for (auto* param : p.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            {
                if (plain (replica, ranged->paramID) != plain (p, ranged->paramID))
                {
                    std::fprintf (stderr, "%s: %.9g in force, %.9g restored from the save\n", ranged->paramID.toRawUTF8(),
                                  (double) plain (p, ranged->paramID), (double) plain (replica, ranged->paramID));
                    fail ("the save does not hold the value in force");
                }
            }
        }

        const auto& inForce = p.midiLearn.mappings;
        const auto& restored = replica.midiLearn.mappings;
        if (! std::equal (inForce.begin(), inForce.end(), restored.begin(), restored.end(), [] (const auto& a, const auto& b)
                          { return a.cc == b.cc && a.channel == b.channel && a.paramID == b.paramID; }))
            fail ("the save does not hold the mappings in force");
    }
}
