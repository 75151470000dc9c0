#include "presets/PresetManager.h"
#include "presets/FactoryPresets.h"
#include "presets/WholeFile.h"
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
    const auto xml = corv::xml::parseFile (file);
    if (! processor.installStateFromXml (xml.get(), true))
    {
        lastFailure = ! file.existsAsFile() ? "the file does not exist"
                    : xml == nullptr        ? "the file is not readable XML"
                                            : "the file is not a Corvelle preset";
        return false;
    }

    lastFailure.clear();
    currentPresetName = file.getFileNameWithoutExtension();
    return true;
}

juce::File PresetManager::getTargetFile (const juce::File& file) const
{
    return file.hasFileExtension (extension) ? file : file.withFileExtension (extension);
}

bool PresetManager::saveUserPreset (const juce::File& file)
{
    auto copy = processor.copyStateToSave();
    const auto mappings = copy.getChildWithName (MidiLearnManager::mappingsType);
    if (mappings.isValid())
        copy.removeChild (mappings, nullptr);

    const auto xml = copy.createXml();
    if (xml == nullptr)
    {
        lastFailure = "the settings could not be written as XML";
        return false;
    }

    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat());

    // Replaces the target only once every byte is on the disk, so a failed or cut-short
    // write never leaves a truncated preset behind.
    const auto target = getTargetFile (file);
    lastFailure = corv::files::replaceWithData (target, text.getData(), text.getDataSize());
    if (lastFailure.isNotEmpty())
        return false;

    currentPresetName = target.getFileNameWithoutExtension();
    return true;
}
