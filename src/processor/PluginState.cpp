#include "processor/PluginProcessor.h"

// The host session keeps the parameter tree (with the MIDI mappings, once there are any)
// as JUCE binary XML: "VC2!", a little-endian length, the single-line text and a zero byte.

void VondrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Taken before the parameter state's own lock (inside copyState), so a save never
    // copies the tree halfway through a mapping change or a preset load.
    const juce::ScopedLock treeLock (stateTreeLock);

    // copyState writes pending parameter values into the tree first, so a value set
    // a moment ago is already in the copy; the XML work then runs on the private copy.
    const auto state = parameters.copyState();

    destData.reset();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
    // The block as JUCE's binary XML: more than 8 bytes, "VC2!", a positive length (cut to the
    // data), then text that parses as XML. A host handing over no data at all gets nothing.
    std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
    {
        if (data == nullptr)
            return {};
        return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    }

    // JUCE's parameter state gives every parameter that the new tree does not name a child
    // without a value, and so resets it to its default. A partial state must change only what
    // it names: such parameters get their child here, in ID order, holding the value in force.
    void keepValuesNotNamedIn (juce::ValueTree& newState, juce::AudioProcessorValueTreeState& parameters)
    {
        static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

        juce::StringArray ids;
        for (auto* p : parameters.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ids.add (ranged->paramID);
        ids.sort (false);

        for (const auto& id : ids)
        {
            bool named = false;
            for (const auto& child : newState)
                named = named || child.getProperty (idProperty).toString() == id;

            if (! named)
            {
                juce::ValueTree child (paramType);
                child.setProperty (idProperty, id, nullptr);
                child.setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
                newState.appendChild (child, nullptr);
            }
        }
    }
}

void VondrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock treeLock (stateTreeLock);

    // Anything that is not our tree (too short, other magic, bad length, not XML, another
    // root) is ignored without a word: the host must never lose a working state to it.
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);
    keepValuesNotNamedIn (newState, parameters);
    parameters.replaceState (newState);

    // replaceState has released the parameter state's lock; the mappings follow the new tree.
    midiLearn.loadFromState();
}
