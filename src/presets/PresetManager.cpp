#include "presets/PresetManager.h"
#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

namespace
{
    const juce::Identifier mappingsType ("MIDI_MAPPINGS");
    const juce::Identifier paramType ("PARAM");
    const juce::Identifier idProperty ("id");
    const juce::Identifier valueProperty ("value");

    // A preset that does not name a parameter leaves it as it is. JUCE would append an
    // empty child for it and so reset it to its default; a child that holds the current
    // value keeps the parameter still, and a later save writes what was really in force.
    void addChildrenForUnnamedParameters (juce::ValueTree& newState, juce::AudioProcessorValueTreeState& params)
    {
        std::vector<juce::String> missing;
        for (auto* p : params.processor.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                const auto id = ranged->getParameterID();
                bool named = false;
                for (const auto& child : newState)
                    named = named || child.getProperty (idProperty).toString() == id;
                if (! named)
                    missing.push_back (id);
            }
        }

        std::sort (missing.begin(), missing.end(),
                   [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });

        for (const auto& id : missing)
        {
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, id, nullptr);
            child.setProperty (valueProperty, (double) params.getRawParameterValue (id)->load(), nullptr);
            newState.appendChild (child, nullptr);
        }
    }
}

PresetManager::PresetManager (VondrelAudioProcessor& owner)
    : processor (owner),
      extension (".corv"),
      relativeFolder ("Quellmark/Corvelle/Presets"),
      currentPresetName ("Init")
{
    // A folder that cannot be created only means saving will fail later.
    const auto folder = getPresetFolder();
    if (! folder.exists())
        (void) folder.createDirectory();
}

void PresetManager::loadFactoryPreset (int index)
{
    const auto& bank = getFactoryPresets();
    if (index < 0 || index >= (int) bank.size())
        return;

    processor.applyFactoryPreset (index);
    currentPresetName = bank[(size_t) index].name;
}

juce::StringArray PresetManager::getFactoryPresetNames() const
{
    juce::StringArray names;
    for (const auto& preset : getFactoryPresets())
        names.add (preset.name);
    return names;
}

juce::File PresetManager::getPresetFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (relativeFolder);
}

bool PresetManager::loadUserPreset (const juce::File& file)
{
    auto& params = processor.parameters;

    const auto xml = juce::parseXML (file);
    if (xml == nullptr || ! xml->hasTagName (params.state.getType().toString()))
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);
    if (! newState.isValid())
        return false;

    {
        const juce::ScopedLock sl (processor.stateTreeLock);

        // The mappings in force survive a preset load; a file's own never take effect.
        const auto keptMappings = params.state.getChildWithName (mappingsType).createCopy();

        const auto fileMappings = newState.getChildWithName (mappingsType);
        if (fileMappings.isValid())
            newState.removeChild (fileMappings, nullptr);

        addChildrenForUnnamedParameters (newState, params);
        params.replaceState (newState);

        if (keptMappings.isValid())
            params.state.appendChild (keptMappings, nullptr);

        processor.midiLearn.loadFromState();
    }

    currentPresetName = file.getFileNameWithoutExtension();
    return true;
}

bool PresetManager::saveUserPreset (const juce::File& file)
{
    auto& params = processor.parameters;
    juce::ValueTree copy;

    {
        const juce::ScopedLock sl (processor.stateTreeLock);
        copy = params.copyState();

        const auto mappings = copy.getChildWithName (mappingsType);
        if (mappings.isValid())
            copy.removeChild (mappings, nullptr);
    }

    const auto xml = copy.createXml();
    if (xml == nullptr)
        return false;

    const auto target = file.hasFileExtension (extension) ? file : file.withFileExtension (extension);

    // Written to a temporary file beside the target, which then replaces it, so a
    // failed write never leaves a truncated preset behind.
    if (! xml->writeTo (target, juce::XmlElement::TextFormat()))
        return false;

    currentPresetName = target.getFileNameWithoutExtension();
    return true;
}
