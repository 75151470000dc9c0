#pragma once

// What both fuzz targets share: one processor, built once, under a temporary home (its
// preset manager creates a preset folder there), and the checks every input must pass.

#include "processor/PluginProcessor.h"
#include "../MappingChange.h"
#include "../TemporaryHome.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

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

    inline bool sameMappings (const std::vector<MidiMapping>& a, const std::vector<MidiMapping>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y)
                           { return x.cc == y.cc && x.channel == y.channel && x.paramID == y.paramID; });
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
        juce::StringArray savedAsParam;
        for (auto* child : xml->getChildIterator())
        {
            if (child->getTagName() == "PARAM") // hasTagName would ignore letter case
                savedAsParam.add (child->getStringAttribute ("id"));

            if (child->hasAttribute ("value") && p.parameters.getParameter (child->getStringAttribute ("id")) != nullptr)
            {
                const auto value = child->getDoubleAttribute ("value");
                if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
                    fail ("a value that is not finite was saved");
            }
        }

        // Every parameter is saved in a child of its own.
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (! savedAsParam.contains (ranged->paramID))
                    fail ("a parameter has no PARAM child in the save");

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

        if (! sameMappings (p.midiLearn.mappings, replica.midiLearn.mappings))
            fail ("the save does not hold the mappings in force");
    }

    // A learn, a forget or a "clear all", for a parameter, chosen by the input's last byte.
    // Each replaces the mapping list, which must take no parameter out of later saves.
    inline void changeMappingsAndCheck (VondrelAudioProcessor& p, const std::uint8_t* data, std::size_t size)
    {
        const unsigned choice = size > 0 ? data[size - 1] : 0u;
        const auto& parameters = p.getParameters();
        const auto* target = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) ((choice / 3) % (unsigned) parameters.size())]);
        if (target == nullptr)
            fail ("a parameter without an ID");

        if (! changeMappings (p.midiLearn, allMappingChanges[choice % 3], target->paramID))
            fail ("a learn did not assign");
        checkState (p);
    }
}
