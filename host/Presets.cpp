// `corvelle-host presets` lists the factory bank; `render --preset NAME` plays
// through one of its presets.

#include "HostCommand.h"
#include "RenderCommand.h"

#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <cstring>
#include <iostream>

namespace
{
const char* const presetsUsage =
    "Usage: corvelle-host presets\n"
    "Lists the factory presets by category: bank index and name.\n"
    "Either can be given to `corvelle-host render --preset`.\n";

// Finds a factory preset by bank index ("12") or by name, exactly or, failing
// that, ignoring case. Returns -1 and sets `error` when there is no such preset.
int findFactoryPreset (const juce::String& text, juce::String& error)
{
    const auto& bank = getFactoryPresets();
    const auto wanted = text.trim();

    if (wanted.isEmpty())
    {
        error = "--preset needs a preset name or index (see corvelle-host presets)";
        return -1;
    }

    if (wanted.containsOnly ("0123456789"))
    {
        // Too many digits for an int cannot be an index either.
        const auto index = wanted.length() <= 6 ? wanted.getIntValue() : -1;
        if (index >= 0 && index < static_cast<int> (bank.size()))
            return index;
        error = "no factory preset with index " + wanted + " (0 to " + juce::String (bank.size() - 1) + ")";
        return -1;
    }

    for (size_t i = 0; i < bank.size(); ++i)
        if (wanted == bank[i].name)
            return static_cast<int> (i);
    for (size_t i = 0; i < bank.size(); ++i)
        if (wanted.equalsIgnoreCase (bank[i].name))
            return static_cast<int> (i);

    error = "no factory preset named '" + wanted + "' (see corvelle-host presets)";
    return -1;
}

int runPresets (const juce::StringArray& args)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << presetsUsage;
        return host::exitOk;
    }
    if (! args.isEmpty())
        return host::fail ("presets", "unexpected argument '" + args[0] + "' (try presets --help)", host::exitUsage);

    const auto& bank = getFactoryPresets();
    const char* category = nullptr;
    for (size_t i = 0; i < bank.size(); ++i)
    {
        // The bank keeps each category in one run, so a change of category starts a group.
        if (category == nullptr || std::strcmp (category, bank[i].category) != 0)
        {
            category = bank[i].category;
            std::cout << (i == 0 ? "" : "\n") << category << "\n";
        }
        std::cout << juce::String (static_cast<int> (i)).paddedLeft (' ', 5) << "  " << bank[i].name << "\n";
    }
    return host::exitOk;
}

const host::CommandRegistration presetsCommand {
    { "presets", "list the factory presets by category", runPresets }
};

// Applied before prepareToPlay, as a host restores a program before playback;
// the --set values still come after it and win.
const host::RenderExtensionRegistration presetOption { {
    "--preset", "NAME", "apply a factory preset first, by name or bank index (see corvelle-host presets)", 10,
    [] (host::RenderContext& context) -> juce::String
    {
        if (! context.options.has ("--preset"))
            return {};
        juce::String error;
        const int index = findFactoryPreset (context.options.last ("--preset"), error);
        if (index < 0)
            return error;
        context.processor.presetManager.loadFactoryPreset (index);
        return {};
    },
    {}, {}, {} } };
} // namespace
