// The editor's preset, options and character menus, the user preset dialogs and the
// preset step buttons. Every result arrives asynchronously on the message thread.

#include "editor/PluginEditor.h"

#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

namespace
{
using SafeEditor = juce::Component::SafePointer<VondrelAudioProcessorEditor>;

const char* const characterMenuItems[] = { "Clean", "Opto", "FET" };
// Both failure banners start so; a later success takes back only a banner like that.
const char* const failurePrefix = "Could not ";
constexpr int numCharacterItems = 3;
}

void VondrelAudioProcessorEditor::showMenuAttachedTo (juce::PopupMenu& menu, juce::Component& target,
                                                      std::function<void (int)> callback)
{
    ++openMenuCount;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), std::move (callback));
}

void VondrelAudioProcessorEditor::dismissOpenMenus()
{
    // A menu of ours that is still open would outlive the look-and-feel it draws with.
    if (openMenuCount > 0)
        juce::PopupMenu::dismissAllActiveMenus();

    openMenuCount = 0;
}

//==============================================================================
juce::PopupMenu VondrelAudioProcessorEditor::buildOptionsMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLAF);
    menu.addItem (1, "Reset to Init");
    menu.addSeparator();
    menu.addItem (2, "Clear all MIDI mappings");
    return menu;
}

void VondrelAudioProcessorEditor::showOptionsMenu()
{
    auto menu = buildOptionsMenu();
    showMenuAttachedTo (menu, optionsButton, makeOptionsMenuCallback());
}

std::function<void (int)> VondrelAudioProcessorEditor::makeOptionsMenuCallback()
{
    return [safe = SafeEditor (this)] (int result)
    {
        if (auto* editor = safe.getComponent())
        {
            editor->openMenuCount = juce::jmax (0, editor->openMenuCount - 1);
            editor->handleOptionsMenuResult (result);
        }
    };
}

void VondrelAudioProcessorEditor::handleOptionsMenuResult (int result)
{
    if (result == 1)
    {
        audioProcessor.presetManager.loadFactoryPreset (0);
        factoryPresetIndex = 0;
        repaint();
    }
    else if (result == 2)
    {
        audioProcessor.midiLearn.clearAllMappings();
    }
}

//==============================================================================
juce::Array<juce::File> VondrelAudioProcessorEditor::findUserPresetFiles() const
{
    const auto& presets = audioProcessor.presetManager;
    // Without a folder there is nothing to list (juce::File() would list the root).
    const auto folder = presets.getPresetFolder();
    if (folder == juce::File())
        return {};

    // Plain files directly in the folder, hidden ones included, in listing order.
    return folder.findChildFiles (juce::File::findFiles, false, "*" + presets.extension);
}

juce::PopupMenu VondrelAudioProcessorEditor::buildPresetMenu (juce::Array<juce::File>& userPresetFiles)
{
    const auto& bank = getFactoryPresets();

    juce::StringArray categories;

    for (const auto& preset : bank)
        if (! categories.contains (preset.category, false))
            categories.add (preset.category);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLAF);

    for (const auto& category : categories)
    {
        juce::PopupMenu sub;
        sub.setLookAndFeel (&menuLAF);

        for (int i = 0; i < (int) bank.size(); ++i)
            if (category == bank[(size_t) i].category)
                sub.addItem (100 + i, bank[(size_t) i].name);

        menu.addSubMenu (category, sub);
    }

    userPresetFiles = findUserPresetFiles();

    if (! userPresetFiles.isEmpty())
    {
        juce::PopupMenu sub;
        sub.setLookAndFeel (&menuLAF);

        for (int j = 0; j < userPresetFiles.size(); ++j)
            sub.addItem (1000 + j, userPresetFiles.getReference (j).getFileNameWithoutExtension());

        menu.addSeparator();
        menu.addSubMenu ("User Presets", sub);
    }

    menu.addSeparator();
    menu.addItem (1, "Save Preset...");
    menu.addItem (2, "Load Preset...");
    return menu;
}

void VondrelAudioProcessorEditor::showPresetMenu()
{
    juce::Array<juce::File> files;
    auto menu = buildPresetMenu (files);
    showMenuAttachedTo (menu, presetNameButton, makePresetMenuCallback (std::move (files)));
}

std::function<void (int)> VondrelAudioProcessorEditor::makePresetMenuCallback (juce::Array<juce::File> userPresetFiles)
{
    return [safe = SafeEditor (this), files = std::move (userPresetFiles)] (int result)
    {
        if (auto* editor = safe.getComponent())
        {
            editor->openMenuCount = juce::jmax (0, editor->openMenuCount - 1);
            editor->handlePresetMenuResult (result, files);
        }
    };
}

void VondrelAudioProcessorEditor::handlePresetMenuResult (int result, const juce::Array<juce::File>& userPresetFiles)
{
    auto& presets = audioProcessor.presetManager;

    if (result >= 1000)
    {
        loadPresetFile (userPresetFiles[result - 1000]);
    }
    else if (result >= 100)
    {
        factoryPresetIndex = result - 100;
        presets.loadFactoryPreset (factoryPresetIndex);
        repaint();
    }
    else if (result == 1)
    {
        showSavePresetChooser();
    }
    else if (result == 2)
    {
        showLoadPresetChooser();
    }
}

//==============================================================================
juce::PopupMenu VondrelAudioProcessorEditor::buildCharacterMenu (juce::RangedAudioParameter*& characterParam)
{
    characterParam = audioProcessor.parameters.getParameter ("character");

    juce::PopupMenu menu;

    if (characterParam == nullptr)
        return menu;

    const int current = juce::jlimit (0, 2, (int) audioProcessor.parameters.getRawParameterValue ("character")->load());

    menu.setLookAndFeel (&menuLAF);

    for (int i = 0; i < numCharacterItems; ++i)
        menu.addItem (i + 1, characterMenuItems[i], true, i == current);

    return menu;
}

void VondrelAudioProcessorEditor::showCharacterMenu()
{
    juce::RangedAudioParameter* param = nullptr;
    auto menu = buildCharacterMenu (param);

    if (param == nullptr)
        return;

    showMenuAttachedTo (menu, characterButton, makeCharacterMenuCallback (param, numCharacterItems));
}

std::function<void (int)> VondrelAudioProcessorEditor::makeCharacterMenuCallback (juce::RangedAudioParameter* characterParam, int numItems)
{
    return [safe = SafeEditor (this), characterParam, numItems] (int result)
    {
        if (auto* editor = safe.getComponent())
        {
            editor->openMenuCount = juce::jmax (0, editor->openMenuCount - 1);
            editor->handleCharacterMenuResult (result, characterParam, numItems);
        }
    };
}

void VondrelAudioProcessorEditor::handleCharacterMenuResult (int result, juce::RangedAudioParameter* characterParam, int numItems)
{
    if (characterParam == nullptr || result < 1 || result > numItems)
        return;

    const auto& range = characterParam->getNormalisableRange();
    characterParam->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) (result - 1))));
    repaint();
}

//==============================================================================
void VondrelAudioProcessorEditor::showSavePresetChooser()
{
    // A dialog without a folder to start in would start in the host's current folder.
    auto& presets = audioProcessor.presetManager;
    if (! presets.checkPresetFolder())
    {
        reportPresetFileResult (false, "save");
        return;
    }

    fileChooser = std::make_unique<juce::FileChooser> ("Save Vondrel preset", presets.getPresetFolder(),
                                                       "*" + presets.extension, true, false, nullptr);
    // No overwrite warning from the dialog: it would ask about the typed name, not the file
    // the save really writes (see saveChosenPresetFile).
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode, makeSaveChooserCallback());
}

void VondrelAudioProcessorEditor::showLoadPresetChooser()
{
    auto& presets = audioProcessor.presetManager;
    if (! presets.checkPresetFolder())
    {
        reportPresetFileResult (false, "load");
        return;
    }

    fileChooser = std::make_unique<juce::FileChooser> ("Load Vondrel preset", presets.getPresetFolder(),
                                                       "*" + presets.extension, true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              makeLoadChooserCallback());
}

std::function<void (const juce::FileChooser&)> VondrelAudioProcessorEditor::makeSaveChooserCallback()
{
    return [safe = SafeEditor (this)] (const juce::FileChooser& chooser)
    {
        if (auto* editor = safe.getComponent())
            editor->handleSaveChooserResult (chooser);
    };
}

std::function<void (const juce::FileChooser&)> VondrelAudioProcessorEditor::makeLoadChooserCallback()
{
    return [safe = SafeEditor (this)] (const juce::FileChooser& chooser)
    {
        if (auto* editor = safe.getComponent())
            editor->handleLoadChooserResult (chooser);
    };
}

void VondrelAudioProcessorEditor::handleSaveChooserResult (const juce::FileChooser& chooser)
{
    saveChosenPresetFile (chooser.getResult());
}

void VondrelAudioProcessorEditor::handleLoadChooserResult (const juce::FileChooser& chooser)
{
    loadChosenPresetFile (chooser.getResult());
}

void VondrelAudioProcessorEditor::saveChosenPresetFile (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    // Before the extension goes on: a typed "~" comes back as the home folder, "/home/ann",
    // which would otherwise be saved beside it as "/home/ann.corv".
    auto& presets = audioProcessor.presetManager;
    if (! presets.checkFileName (chosen))
    {
        reportPresetFileResult (false, "save");
        return;
    }

    // The preset manager forces the extension ("Vol.2" is written as "Vol.corv"), so only
    // here is the file known that the save will replace.
    const auto target = presets.getTargetFile (chosen);
    if (target.exists())
        askBeforeOverwriting (target);
    else
        writePresetFile (target);
}

void VondrelAudioProcessorEditor::askBeforeOverwriting (const juce::File& target)
{
    // Owned by the editor, so it closes with the window; its answer then reaches nothing.
    overwriteQuestion = std::make_unique<juce::AlertWindow> (
        "File already exists",
        "There's already a file called: " + target.getFullPathName() + "\n\nAre you sure you want to overwrite it?",
        juce::MessageBoxIconType::WarningIcon);
    overwriteQuestion->addButton ("Overwrite", 1, juce::KeyPress (juce::KeyPress::returnKey));
    overwriteQuestion->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // Answering (a button, Return or Escape) only ends the modal state; the window would stay
    // on screen, looking live. So the answer closes it here, unless a newer question has
    // already taken its place (then this one is gone, and the newer one stays).
    overwriteQuestion->enterModalState (true, juce::ModalCallbackFunction::create (
        [safe = SafeEditor (this), question = juce::Component::SafePointer<juce::AlertWindow> (overwriteQuestion.get()), target] (int result)
        {
            auto* editor = safe.getComponent();
            if (editor == nullptr)
                return;

            if (question != nullptr && editor->overwriteQuestion.get() == question.getComponent())
                editor->overwriteQuestion.reset();

            if (result == 1)
                editor->writePresetFile (target);
        }), false);
}

void VondrelAudioProcessorEditor::writePresetFile (const juce::File& target)
{
    reportPresetFileResult (audioProcessor.presetManager.saveUserPreset (target), "save");
}

void VondrelAudioProcessorEditor::loadChosenPresetFile (const juce::File& chosen)
{
    // Anything but a cancel is loaded or refused with the reason (a folder, a "~" name).
    if (chosen != juce::File())
        loadPresetFile (chosen);
}

void VondrelAudioProcessorEditor::loadPresetFile (const juce::File& file)
{
    reportPresetFileResult (audioProcessor.presetManager.loadUserPreset (file), "load");
}

void VondrelAudioProcessorEditor::reportPresetFileResult (bool succeeded, const char* operation)
{
    if (! succeeded)
    {
        // A timed banner: the user believes a save or load worked unless told otherwise,
        // and the message goes away by itself. Like a learn confirmation, it ends a learn
        // still waiting when it runs out, as the learn's prompt is no longer shown.
        statusText = juce::String (failurePrefix) + operation + " preset: " + audioProcessor.presetManager.lastFailure;
        statusCountdown = failureBannerTicks;
    }
    else if (statusCountdown > 0 && statusText.startsWith (failurePrefix))
    {
        // A save or load that works takes back a failure still shown, as its running out would.
        statusText.clear();
        statusCountdown = 0;
        audioProcessor.midiLearn.cancelLearn();
    }

    repaint();
}

//==============================================================================
void VondrelAudioProcessorEditor::stepFactoryPreset (int step)
{
    const int count = audioProcessor.presetManager.getFactoryPresetNames().size();

    if (count < 1)
        return;

    factoryPresetIndex = (factoryPresetIndex + count + step) % count;
    audioProcessor.presetManager.loadFactoryPreset (factoryPresetIndex);
    repaint();
}
