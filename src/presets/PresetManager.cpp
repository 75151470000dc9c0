#include "presets/PresetManager.h"
#include "presets/FactoryPresets.h"
#include "files/FileReplacement.h"
#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#if JUCE_LINUX || JUCE_BSD
 #include <pwd.h>
 #include <unistd.h>
#endif

namespace
{
    // The system reads any other path from the current folder, which is the host's and
    // nothing the user chose.
    bool isFullPath (const juce::String& path)
    {
       #if JUCE_WINDOWS
        return juce::File::isAbsolutePath (path);
       #else
        return path.startsWithChar ('/');
       #endif
    }

    struct FoundFolder
    {
        juce::File folder;
        juce::String whyNone; // when folder is juce::File()
    };

   #if JUCE_LINUX || JUCE_BSD
    // The folder at `path` as the system reads it (".." after a link is not the folder the
    // link is in), where the kernel's rules for links reach it: no link planted by another
    // user in a shared sticky folder, no more links than one lookup follows.
    juce::File reachableFolder (const std::string& path)
    {
        if (corv::files::lookUpFile (path).entry.empty())
            return {};
        const auto folder = corv::files::fileFor (corv::files::resolveEntry (path));
        return folder.isDirectory() ? folder : juce::File();
    }

    // The home folder as JUCE finds it (HOME, else the account's entry), taken only as a
    // full path to a folder that exists. JUCE expands a leading "~" through this very
    // folder, so a HOME of "~" recurses until the stack runs out, and it reads any other
    // relative HOME from the current folder; it is never asked for either then.
    FoundFolder findHomeFolder()
    {
        const char* text = std::getenv ("HOME");
        const char* const source = text != nullptr ? "HOME" : "the account's home";

        if (text == nullptr)
        {
            const auto* account = ::getpwuid (::getuid());
            text = account != nullptr ? account->pw_dir : nullptr;
            if (text == nullptr)
                return { {}, "HOME is not set, and the account has no home" };
        }

        // JUCE's strings misread other bytes, and copy past what they allocated.
        if (! corv::files::isUtf8Text (text))
            return { {}, juce::String (source) + " is not UTF-8 text" };
        if (text[0] != '/')
            return { {}, juce::String (source) + " is not a full path" };

        // Only folders below an existing home are made, never the home itself.
        const auto folder = reachableFolder (text);
        if (folder == juce::File())
            return { {}, "the home folder does not exist" };

        return { folder, {} };
    }

    // What JUCE's userDocumentsDirectory gives under `home`: the XDG_DOCUMENTS_DIR line of
    // ~/.config/user-dirs.dirs that names a folder, else ~/Documents. A line whose path is
    // not a full one is passed over; JUCE would read it from the current folder.
    juce::File findDocumentsFolder (const juce::File& home)
    {
        const auto fallback = home.getChildFile ("Documents");

        // The file is small; a FIFO or a huge file there must not stall the plug-in.
        juce::MemoryBlock bytes;
        if (! corv::xml::readRegularFile (home.getChildFile (".config/user-dirs.dirs"), 64 * 1024, bytes))
            return fallback;

        // Line by line, as JUCE splits text ("\n", "\r\n" or "\r"), so that a hand-edited
        // comment or another folder's line in some other encoding leaves the documents line
        // in force.
        const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
        for (size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find_first_of ("\r\n", start), text.size());
            const std::string line (text.substr (start, end - start));
            start = end + 1;

            // JUCE's strings misread other bytes, and end at a NUL: such a line is passed over.
            if (line.find ('\0') != std::string::npos || ! corv::files::isUtf8Text (line))
                continue;

            const auto entry = juce::String::fromUTF8 (line.data(), (int) line.size()).trimStart();
            if (! entry.startsWith ("XDG_DOCUMENTS_DIR"))
                continue;

            const auto path = entry.replace ("$HOME", home.getFullPathName())
                                   .fromFirstOccurrenceOf ("=", false, false)
                                   .trim()
                                   .unquoted();

            // The file holds full paths and paths from $HOME only; anything else would be
            // read from the current folder.
            if (! path.startsWithChar ('/'))
                continue;

            if (const auto folder = reachableFolder (path.toStdString()); folder != juce::File())
                return folder;
        }

        return fallback;
    }

    FoundFolder findPresetFolder (const juce::String& relativeFolder)
    {
        const auto home = findHomeFolder();
        if (home.folder == juce::File())
            return home;

        return { findDocumentsFolder (home.folder).getChildFile (relativeFolder), {} };
    }
   #else
    FoundFolder findPresetFolder (const juce::String& relativeFolder)
    {
        const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        if (! isFullPath (documents.getFullPathName()) || ! documents.isDirectory())
            return { {}, "the documents folder is not a full path to a folder" };

        return { documents.getChildFile (relativeFolder), {} };
    }
   #endif
}

PresetManager::PresetManager (VondrelAudioProcessor& owner)
    : processor (owner),
      extension (".corv"),
      relativeFolder ("Quellmark/Corvelle/Presets"),
      currentPresetName ("Init")
{
    // A folder that cannot be created only means saving will fail later.
    const auto folder = getPresetFolder();
    if (folder != juce::File() && ! folder.exists())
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
    return findPresetFolder (relativeFolder).folder;
}

bool PresetManager::hasPresetFolder() const
{
    return getPresetFolder() != juce::File();
}

bool PresetManager::checkPresetFolder()
{
    const auto found = findPresetFolder (relativeFolder);
    if (found.folder != juce::File())
        return true;

    lastFailure = "there is no preset folder (" + found.whyNone + ")";
    return false;
}

bool PresetManager::checkFileName (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! isFullPath (path))
        // From a dialog, only a "~" name of no user comes back so; the user typed that "~".
        lastFailure = path.startsWithChar ('~') ? "a preset name cannot begin with ~" : "the file name is not a full path";
    else if (file.isDirectory())
        lastFailure = "a folder has that name";
    else
        return true;

    return false;
}

bool PresetManager::loadUserPreset (const juce::File& file)
{
    if (! checkFileName (file))
        return false;

    // Read into memory and checked before parsing, so a file can name no other file.
    const auto xml = corv::xml::parseFile (file);
    if (! processor.installStateFromXml (xml.get(), true))
    {
        // The read refuses what the kernel's rules for links refuse; those say so.
        const auto reached = corv::files::lookUpFile (file.getFullPathName().toStdString());
        lastFailure = ! reached.plantedLink.empty() ? "a link in a shared folder belongs to another user, and such a link is not followed"
                    : reached.error == ELOOP        ? "the file lies behind too many links"
                    : ! file.existsAsFile()         ? "the file does not exist"
                    : xml == nullptr                ? "the file is not readable XML"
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
    const auto target = getTargetFile (file);
    if (! checkFileName (file) || ! checkFileName (target))
        return false;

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
    lastFailure = corv::files::replaceWithData (target, text.getData(), text.getDataSize());
    if (lastFailure.isNotEmpty())
        return false;

    currentPresetName = target.getFileNameWithoutExtension();
    return true;
}
