#include "presets/PresetManager.h"
#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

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
    // Read into memory and checked before parsing, so a file can name no other file.
    if (! processor.installStateFromXml (corv::xml::parseFile (file).get(), true))
        return false;

    currentPresetName = file.getFileNameWithoutExtension();
    return true;
}

juce::File PresetManager::getTargetFile (const juce::File& file) const
{
    return file.hasFileExtension (extension) ? file : file.withFileExtension (extension);
}

bool PresetManager::saveUserPreset (const juce::File& file)
{
    auto& params = processor.parameters;
    juce::ValueTree copy;

    {
        const juce::ScopedLock sl (processor.stateTreeLock);
        copy = params.copyState();

        const auto mappings = copy.getChildWithName (MidiLearnManager::mappingsType);
        if (mappings.isValid())
            copy.removeChild (mappings, nullptr);
    }

    const auto xml = copy.createXml();
    if (xml == nullptr)
        return false;

    const auto target = getTargetFile (file);

    // Written to a temporary file beside the target, which then replaces it, so a
    // failed write never leaves a truncated preset behind.
    if (! xml->writeTo (target, juce::XmlElement::TextFormat()))
        return false;

    currentPresetName = target.getFileNameWithoutExtension();
    return true;
}
