/*
 * Describes the plug-in to a host's collection, plus the recording host side used to inspect that
 * description. describePlugin gets an effect descriptor and has describeEffect build one temporary
 * processor, which supplies the names, category and creation procedures. For each pair of stem
 * formats the host does not refuse, describeEffect asks findFullLayout for a full bus layout the
 * processor accepts, and describeComponent fills one component for that layout. The effect is then
 * registered under the plug-in's identifier together with maker, package names and version. The
 * Recorded classes keep every call in order, so a test or display can read back what was handed
 * over.
 */
#include "processor/HostDescription.h"

#include <memory>

// describeEffect calls this to build the processor the same way a host instance is built.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace corv::description
{
    // describeEffect tries each of these seven entries as input against each as output, which
    // gives at most 49 components.
    std::vector<StemFormatEntry> getStemFormatList()
    {
        // Mono and stereo first; the wider formats are offered so that the processor's
        // own layout rules decide, never a shortened list.
        return {
            { StemFormat::mono, juce::AudioChannelSet::mono() },
            { StemFormat::stereo, juce::AudioChannelSet::stereo() },
            { StemFormat::lcr, juce::AudioChannelSet::createLCR() },
            { StemFormat::quad, juce::AudioChannelSet::quadraphonic() },
            { StemFormat::fivePointZero, juce::AudioChannelSet::create5point0() },
            { StemFormat::fivePointOne, juce::AudioChannelSet::create5point1() },
            { StemFormat::sevenPointOne, juce::AudioChannelSet::create7point1() },
        };
    }

    juce::String toString (FieldKind kind)
    {
        switch (kind)
        {
            case FieldKind::audioInput:        return "audio input";
            case FieldKind::audioOutput:       return "audio output";
            case FieldKind::audioBufferLength: return "audio buffer length";
            case FieldKind::dataInPort:        return "data-in port";
            case FieldKind::midiInputNode:     return "MIDI input node";
            case FieldKind::privateData:       return "private data";
            case FieldKind::sideChainInput:    return "side-chain input";
        }
        // Reached only for a value outside the enumerators, which yields an empty string.
        return {};
    }

    // Starts from the processor's current layout so the bus counts stay as they are. The first
    // check has every extra bus disabled, the second adds a mono sidechain on input bus 1, and the
    // second result wins when both pass. So a processor that accepts both gets the sidechain, and
    // one that needs the sidechain is still found.
    std::optional<juce::AudioProcessor::BusesLayout> findFullLayout (const juce::AudioProcessor& processor,
                                                                     const juce::AudioChannelSet& mainInput,
                                                                     const juce::AudioChannelSet& mainOutput)
    {
        auto layout = processor.getBusesLayout();
        // Index 0 must exist on both sides before it is overwritten; a processor lacking either
        // main bus gets no layout.
        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            return std::nullopt;

        layout.inputBuses.getReference (0) = mainInput;
        layout.outputBuses.getReference (0) = mainOutput;
        // Input buses 2 and up stay disabled in the sidechain attempt as well.
        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
        for (int i = 1; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        std::optional<juce::AudioProcessor::BusesLayout> found;
        if (processor.checkBusesLayoutSupported (layout))
            found = layout;

        // The host offers a single mono sidechain; keep it whenever the processor takes it.
        if (layout.inputBuses.size() > 1)
        {
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
            if (processor.checkBusesLayoutSupported (layout))
                found = layout;
        }

        return found;
    }

    namespace
    {
        // describeComponent adds the fields in this order, so each index is also the field's
        // position in the component.
        constexpr int fieldAudioInput = 0;
        constexpr int fieldAudioOutput = 1;
        constexpr int fieldBufferLength = 2;
        constexpr int fieldBypass = 3;
        constexpr int fieldMidiInput = 4;
        constexpr int fieldInstance = 5;
        constexpr int fieldPreparedFlag = 6;
        constexpr int fieldMeterTaps = 7;
        constexpr int fieldSideChain = 8;

        bool hostSupports (const DescriptionCollection& collection, std::uint32_t stemFormat)
        {
            // Without an answer every format of the list counts as supported, mono and stereo included.
            return collection.supportsStemFormat (stemFormat).value_or (true);
        }

        // Every component gets all nine fields, whatever the build or layout. When MIDI input or a
        // mono sidechain is absent, that slot becomes 8 bytes of private data instead.
        void describeComponent (ComponentDescriptor& component,
                                const juce::AudioProcessor& processor,
                                const juce::AudioProcessor::BusesLayout& layout,
                                std::uint32_t inputStem,
                                std::uint32_t outputStem)
        {
            component.addField ({ fieldAudioInput, FieldKind::audioInput });
            component.addField ({ fieldAudioOutput, FieldKind::audioOutput });
            component.addField ({ fieldBufferLength, FieldKind::audioBufferLength });
            component.addField ({ fieldBypass, FieldKind::dataInPort, 4 });

           #if JucePlugin_WantsMidiInput
            component.addField ({ fieldMidiInput, FieldKind::midiInputNode, 0, JucePlugin_Name, 0xffffu });
           #else
            component.addField ({ fieldMidiInput, FieldKind::privateData, 8 });
           #endif

            component.addField ({ fieldInstance, FieldKind::privateData, 8 });
            component.addField ({ fieldPreparedFlag, FieldKind::privateData, 4 });
            // No parameter is a meter, so the meter taps are a placeholder of pointer size.
            component.addField ({ fieldMeterTaps, FieldKind::privateData, 8 });

            // Only an existing input bus 1 that is exactly mono counts. Any other layout turns
            // field 8 into private data and leaves out the sidechain property further down.
            const bool monoSideChain = layout.inputBuses.size() > 1
                                       && layout.getChannelSet (true, 1) == juce::AudioChannelSet::mono();
            component.addField (monoSideChain ? ContextField { fieldSideChain, FieldKind::sideChainInput }
                                              : ContextField { fieldSideChain, FieldKind::privateData, 8 });

            const auto mainIn = layout.getMainInputChannelSet();
            const auto mainOut = layout.getMainOutputChannelSet();

            component.addProperty (PropertyId::manufacturerCode, JucePlugin_ManufacturerCode);
            component.addProperty (PropertyId::productCode, JucePlugin_PluginCode);
            component.addProperty (PropertyId::canBypass, 1);
            component.addProperty (PropertyId::inputStemFormat, inputStem);
            component.addProperty (PropertyId::outputStemFormat, outputStem);
            component.addProperty (PropertyId::nativePluginId,
                                   processor.getAAXPluginIDForMainBusConfig (mainIn, mainOut, false));
            component.addProperty (PropertyId::audioSuitePluginId,
                                   processor.getAAXPluginIDForMainBusConfig (mainIn, mainOut, true));
            component.addProperty (PropertyId::multiMonoSupport, 1);
            component.addProperty (PropertyId::observesTransportState, 1);
            if (monoSideChain)
                component.addProperty (PropertyId::supportsSideChainInput, 1);

            // Takes the properties added so far, so it must follow every addProperty call.
            component.addProcessProcedure();
        }

        void describeEffect (EffectDescriptor& effect, const DescriptionCollection& collection)
        {
            // Built the way a host instance is built, so the constructor runs with all its side effects.
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
            std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
            // Reset at once, so that a processor created later elsewhere is not built as this
            // wrapper type.
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

            // On failure the effect keeps no names or components, yet describePlugin still
            // registers it and returns descriptionOk.
            if (processor == nullptr)
                return;

            // The plug-in name is listed first. removeDuplicates(false) compares case-sensitively,
            // so an alternate name equal to it is dropped while one differing only in case stays.
            auto names = processor->getAlternateDisplayNames();
            names.insert (0, JucePlugin_Name);
            names.removeDuplicates (false);
            for (const auto& name : names)
                effect.addName (name);

            effect.addCategory ((std::uint32_t) JucePlugin_AAXCategory);

            effect.addCreationProcedure (CreationProcedure::effectGui);
            effect.addCreationProcedure (CreationProcedure::effectParameters);

            const auto formats = getStemFormatList();
            // If the host answers false for quad, the 13 pairs with quad as input or output are
            // skipped and 36 remain. A format the host does not answer about stays in.
            for (const auto& in : formats)
            {
                for (const auto& out : formats)
                {
                    if (! hostSupports (collection, in.stemFormat) || ! hostSupports (collection, out.stemFormat))
                        continue;

                    const auto layout = findFullLayout (*processor, in.channelSet, out.channelSet);
                    if (! layout.has_value())
                        continue;

                    // When the host supplies no descriptor, only this pair is left out and the
                    // loop goes on.
                    if (auto* component = effect.newComponentDescriptor())
                    {
                        describeComponent (*component, *processor, *layout, in.stemFormat, out.stemFormat);
                        effect.addComponent (*component);
                    }
                }
            }
        }
    }

    DescriptionResult describePlugin (DescriptionCollection& collection)
    {
        // Declared before describeEffect runs, so the framework's GUI layer is set up for the
        // whole life of the temporary processor.
        const juce::ScopedJuceInitialiser_GUI guiLayer;

        auto* effect = collection.newEffectDescriptor();
        // Nothing else is registered in this case: no effect, maker, package names or version.
        if (effect == nullptr)
            return descriptionNullObject;

        describeEffect (*effect, collection);
        collection.addEffect (JUCE_STRINGIFY (JucePlugin_AAXIdentifier), *effect);

        collection.setManufacturerName (JucePlugin_Manufacturer);
        collection.addPackageName (JucePlugin_Desc);
        collection.addPackageName (JucePlugin_Name);
        collection.setPackageVersion ((std::uint32_t) JucePlugin_VersionCode);
        return descriptionOk;
    }

    ComponentDescriptor* RecordedEffect::newComponentDescriptor()
    {
        // The effect owns each component; the returned pointer stays valid while the effect lives,
        // since the vector moves only the owning pointers.
        created.push_back (std::make_unique<RecordedComponent>());
        return created.back().get();
    }

    void RecordedEffect::addComponent (ComponentDescriptor& component)
    {
        // A component that is not a RecordedComponent casts to null and is stored as such.
        components.push_back (dynamic_cast<RecordedComponent*> (&component));
    }

    std::optional<bool> RecordedCollection::supportsStemFormat (std::uint32_t stemFormat) const
    {
        const auto it = hostAnswers.find (stemFormat);
        // A format missing from hostAnswers yields no value, which hostSupports treats as
        // supported.
        return it == hostAnswers.end() ? std::nullopt : std::optional<bool> (it->second);
    }

    void RecordedCollection::addEffect (const juce::String& identifier, EffectDescriptor& added)
    {
        identifiers.add (identifier);
        // Stores a pointer to the caller's descriptor, not a copy, so that descriptor must outlive
        // this list.
        addedEffects.push_back (&added);
    }
}
