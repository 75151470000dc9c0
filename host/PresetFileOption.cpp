// `render --preset-file FILE.corv`: start from a user preset, loaded as the plug-in's
// preset menu loads it (the MIDI mappings in force, e.g. from --state-in, are kept).

#include "InputFiles.h"
#include "RenderCommand.h"

#include "processor/PluginProcessor.h"

namespace
{
    juce::String applyPresetFile (host::RenderContext& context)
    {
        const auto& options = context.options;
        if (! options.has ("--preset-file"))
            return {};

        if (options.has ("--preset"))
            return "give either --preset or --preset-file, not both";

        const auto file = options.file ("--preset-file");
        if (host::isMissing (file))
            return "no preset file '" + file.getFullPathName() + "'";

        // The plug-in reads the file again itself, and refuses the same files; this says why.
        juce::String error;
        if (host::openInputFile (file, error) == nullptr)
            return "cannot read preset file '" + file.getFullPathName() + "': " + error;

        if (! context.processor.presetManager.loadUserPreset (file))
            return "'" + file.getFileName() + "' is not a Corvelle preset (an XML file with a <PARAMS> root)";

        return {};
    }

    // After --state-in (order 5), so a preset can change a saved state's settings while
    // its mappings stay; the --set values still come after it and win.
    const host::RenderExtensionRegistration presetFileOption { {
        "--preset-file", "FILE", "apply a user preset (.corv) first, keeping the MIDI mappings in force", 10,
        applyPresetFile, {}, {}, {}, host::FileUse::input } };
}
