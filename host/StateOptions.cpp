// `render --state-in FILE` and `render --state-out FILE`: keep the plug-in's settings
// between runs in the very block a host stores in its session.

#include "InputFiles.h"
#include "RenderCommand.h"

#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

namespace
{
    // The plug-in ignores anything that is not its own state without a word, as a host
    // expects; a user who names a file must hear why it was not used, so the host checks
    // the block itself before handing it over.
    constexpr std::size_t largestStateFile = 16 * 1024 * 1024;

    juce::String checkStateBlock (const VondrelAudioProcessor& processor, const juce::MemoryBlock& block,
                                  const juce::String& fileName)
    {
        using Status = corv::xml::BlockText::Status;
        const auto located = corv::xml::locateBlockText (block.getData(), block.getSize());

        if (located.status == Status::notABlock)
            return "'" + fileName + "' is not a Corvelle state file";

        if (located.status == Status::badLength)
            return "'" + fileName + "' is damaged: its length field is invalid";

        const auto xml = corv::xml::parseText (located.text, located.size);
        if (xml == nullptr)
            return "'" + fileName + "' is damaged: its settings are not readable XML";

        if (! xml->getTagName().equalsIgnoreCase (VondrelAudioProcessor::stateType.toString()))
            return "'" + fileName + "' holds <" + xml->getTagName() + "> data, not Corvelle settings";

        const auto tree = juce::ValueTree::fromXml (*xml);
        if (! processor.namesParametersOnlyInParamChildren (tree))
            return "'" + fileName + "' is damaged: an element other than <PARAM> names a parameter";

        if (! processor.savesStayReadable (tree))
            return "'" + fileName + "' is too large: its settings would be saved too long to be read again";

        return {};
    }

    juce::String applyStateFile (host::RenderContext& context)
    {
        if (! context.options.has ("--state-in"))
            return {};

        const auto file = context.options.file ("--state-in");
        if (host::isMissing (file))
            return "no state file '" + file.getFullPathName() + "'";
        juce::String error;
        const auto stream = host::openInputFile (file, error);
        if (stream == nullptr)
            return "cannot read state file '" + file.getFullPathName() + "': " + error;

        // One byte more than allowed tells a file too large.
        juce::MemoryBlock block;
        stream->readIntoMemoryBlock (block, (ssize_t) largestStateFile + 1);
        if (block.getSize() > largestStateFile)
            return "'" + file.getFileName() + "' is too large to be a Corvelle state file";

        if (auto problem = host::unlessInterrupted (checkStateBlock (context.processor, block, file.getFileName()));
            problem.isNotEmpty())
            return problem;

        context.processor.setStateInformation (block.getData(), (int) block.getSize());
        return {};
    }

    juce::String writeStateFile (host::RenderContext& context)
    {
        if (! context.options.has ("--state-out"))
            return {};

        juce::MemoryBlock block;
        context.processor.getStateInformation (block);
        return context.outputs.write (context.options.file ("--state-out"),
                                      [&] (juce::OutputStream& out) { return out.write (block.getData(), block.getSize()); });
    }

    // Before --preset (order 10), so a preset and then --set values can adjust a saved state.
    const host::RenderExtensionRegistration stateInOption { {
        "--state-in", "FILE", "start from the settings in a state file written by --state-out", 5,
        applyStateFile, {}, {}, {}, host::FileUse::input } };

    const host::RenderExtensionRegistration stateOutOption { {
        "--state-out", "FILE", "write the settings in force at the end, as a host saves them", 5,
        {}, {}, {}, writeStateFile, host::FileUse::output } };
}
