// `corvelle-host editor`: builds the plug-in and its editor as a host would and writes
// a picture of the window. No display is needed: the editor paints into an image.

#include "HostCommand.h"
#include "OutputFiles.h"
#include "Paths.h"
#include "RenderCommand.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "skin/SkinImages.h"

#include <iostream>
#include <optional>

namespace
{
// Implements `corvelle-host editor`. runEditorShot parses the options and checks the output path.
// It then declares the skin files as inputs and the PNG as output to OutputFiles, and creates the
// plug-in and its editor. The editor is optionally resized to a height, keeping the aspect ratio,
// and may have the demo played through the processor while HeroVisualizer ticks. One editor tick
// fills the labels before the window is snapshotted. The picture is written and committed only
// after the editor has been destroyed.
const char* const editorUsage =
    "Usage: corvelle-host editor --screenshot OUT.png [--height H] [--demo]\n"
    "Opens the plug-in's editor without a display and writes its picture as PNG.\n\n"
    "  --screenshot OUT.png  where to write the picture\n"
    "  --height H            window height in pixels (the width follows the skin's aspect;\n"
    "                        the window's size limits apply, as in a host)\n"
    "  --demo                play the demo material through the plug-in first, so the\n"
    "                        display shows live spectra and the duck curve\n";

// Searches only the editor's direct children, where the first HeroVisualizer found wins. It
// returns nullptr when there is none, and playDemo accepts that.
corv::ui::HeroVisualizer* findVisualizer (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* v = dynamic_cast<corv::ui::HeroVisualizer*> (child))
            return v;
    return nullptr;
}

// Plays the demo through the processor in blocks, letting the display take its data at
// its own pace (one refresh per 22 ms of audio), as it would during playback.
void playDemo (VondrelAudioProcessor& processor, corv::ui::HeroVisualizer* display)
{
    juce::AudioBuffer<float> bass, kick;
    host::synthesiseDemo (bass, kick);

    constexpr int blockSize = 512;
    processor.setRateAndBufferSizeDetails (host::demoSampleRate, blockSize);
    processor.prepareToPlay (host::demoSampleRate, blockSize);

    const int mainChannels = processor.getMainBusNumInputChannels();
    // The buffer takes as many channels as the larger of the total inputs and outputs, because
    // processBlock works in place.
    const int totalChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (totalChannels, blockSize);
    juce::MidiBuffer midi;

    // One refresh per 22 ms of audio, which is 1056 samples at 48 kHz.
    const int refreshSamples = juce::roundToInt (host::demoSampleRate * 0.022);
    int sinceRefresh = 0;

    for (int start = 0; start < bass.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, bass.getNumSamples() - start);
        // The last block may be shorter than 512, and resizing with avoidReallocating keeps the
        // memory. Clearing removes the previous block's output and silences any channel left
        // unfilled below.
        block.setSize (totalChannels, n, false, false, true);
        block.clear();

        // Main inputs take the bass channel by channel, and any main channel beyond the bass's
        // count repeats its last channel.
        for (int ch = 0; ch < mainChannels; ++ch)
            block.copyFrom (ch, 0, bass, juce::jmin (ch, bass.getNumChannels() - 1), start, n);

        // The remaining inputs take the kick. The start and length guards leave silence wherever
        // the kick is shorter than the bass.
        for (int ch = mainChannels; ch < processor.getTotalNumInputChannels(); ++ch)
            if (start < kick.getNumSamples())
                block.copyFrom (ch, 0, kick, juce::jmin (ch - mainChannels, kick.getNumChannels() - 1), start,
                                juce::jmin (n, kick.getNumSamples() - start));

        midi.clear();
        processor.processBlock (block, midi);

        sinceRefresh += n;
        // Subtracting keeps the remainder, so the tick timing does not drift. With 512-sample
        // blocks and 1056 samples per tick, the first tick comes after 1536 samples and 480 carry
        // over. At most one tick happens per block.
        if (display != nullptr && sinceRefresh >= refreshSamples)
        {
            sinceRefresh -= refreshSamples;
            display->timerCallback();
        }
    }
}

int runEditorShot (const juce::StringArray& args)
{
    std::optional<juce::String> screenshot;
    int height = 0;
    bool demo = false;

    // A later repetition of an option overrides an earlier one. A help flag returns only if it
    // appears before any failing option.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (a == "--help" || a == "-h")
        {
            std::cout << editorUsage;
            return host::exitOk;
        }

        if (a == "--demo")
        {
            demo = true;
        }
        else if (a == "--screenshot" || a == "--height")
        {
            if (i + 1 >= args.size())
                return host::fail ("editor", a + " needs a value", host::exitUsage);

            const auto value = args[++i];

            if (a == "--screenshot")
            {
                screenshot = value;
            }
            else
            {
                // Digits only, which excludes signs, and at most five of them, which keeps
                // getIntValue inside int range. Zero is rejected.
                if (! value.containsOnly ("0123456789") || value.length() > 5 || value.getIntValue() <= 0)
                    return host::fail ("editor", "--height must be a positive whole number of pixels, not '" + value + "'",
                                       host::exitUsage);
                height = value.getIntValue();
            }
        }
        else
        {
            return host::fail ("editor", "unknown option '" + a + "' (try editor --help)", host::exitUsage);
        }
    }

    if (! screenshot.has_value())
        return host::fail ("editor", "--screenshot OUT.png is required (try editor --help)", host::exitUsage);
    juce::File output;
    if (auto error = host::optionPath ("--screenshot", *screenshot, true, output); error.isNotEmpty())
        return host::fail ("editor", error);

    host::OutputFiles outputs;
    outputs.addInputs (corv::skin::SkinImages::filesRead (corv::skin::getResourcesFolder()), "skin");
    if (auto error = outputs.add (output, "--screenshot"); error.isNotEmpty())
        return host::fail ("editor", error);

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* processor = dynamic_cast<VondrelAudioProcessor*> (plugin.get());

    if (processor == nullptr)
        return host::fail ("editor", "the plug-in could not be created");

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    auto* ours = dynamic_cast<VondrelAudioProcessorEditor*> (editor.get());

    if (ours == nullptr)
        return host::fail ("editor", "the plug-in has no editor");

    if (height > 0)
    {
        // The constrainer's fixed aspect is used when there is one, otherwise the current
        // width-to-height ratio. setBoundsConstrained then applies the size limits, so the
        // reported size can differ from the requested height.
        const auto aspect = editor->getConstrainer() != nullptr ? editor->getConstrainer()->getFixedAspectRatio()
                                                                : (double) editor->getWidth() / editor->getHeight();
        editor->setBoundsConstrained ({ 0, 0, juce::roundToInt (aspect * height), height });
    }

    if (demo)
        playDemo (*processor, findVisualizer (*editor));

    // One tick of the editor's refresh fills the value labels.
    ours->timerCallback();

    // Rendered at scale 1.0 including child components. The editor is released right after the
    // snapshot, before the file is written.
    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    // Commits only if the write succeeded. An error from either step fails the command with
    // exitFailure.
    auto error = outputs.write (output, [&] (juce::OutputStream& out) { return juce::PNGImageFormat().writeImageToStream (picture, out); });
    if (error.isEmpty())
        error = outputs.commit();
    if (error.isNotEmpty())
        return host::fail ("editor", error);

    host::report (output.getFullPathName() + " (" + juce::String (picture.getWidth()) + " x " + juce::String (picture.getHeight()) + ")");
    return host::exitOk;
}

// Registers "editor" with the command list at static initialisation.
const host::CommandRegistration editorCommand {
    { "editor", "write a picture of the plug-in's editor window (--screenshot OUT.png)", runEditorShot }
};
} // namespace
