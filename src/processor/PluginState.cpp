#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

#include <cmath>
#include <limits>

// The host session keeps the parameter tree (with the MIDI mappings, once there are any)
// as JUCE binary XML: "VC2!", a little-endian length, the single-line text and a zero byte.

void VondrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The XML work runs on a private copy.
    const auto state = copyStateToSave();

    destData.reset();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
    const juce::Identifier idProperty ("id"), valueProperty ("value"), paramType ("PARAM");

    // JUCE's number reading overflows an int on an exponent of ten or more digits; such a
    // text is no value we ever wrote (nor a finite float), so it is not read at all.
    bool hasHugeExponent (const juce::var& value)
    {
        if (! value.isString())
            return false;

        const auto text = value.toString();
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c != 'e' && c != 'E')
                continue;

            auto q = p;
            if (*q == '+' || *q == '-')
                ++q;
            int digits = 0;
            for (; q.isDigit(); ++q)
                ++digits;
            if (digits > 9)
                return true;
        }
        return false;
    }

    // A loaded value must be a finite number that a float can hold (the parameters are
    // floats): anything else would reach the engine as NaN or infinity and be saved again.
    // Such a value is replaced by the parameter's default, so the parameter takes it as for
    // a missing value. It is written rather than removed: JUCE writes a value back into the
    // tree only for a parameter that changes, so one already at its default would otherwise
    // be saved without a value from then on.
    void replaceValuesThatAreNotFinite (juce::ValueTree& newState, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto child : newState)
        {
            auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());
            if (! child.hasProperty (valueProperty) || parameter == nullptr)
                continue;

            const auto& value = child.getProperty (valueProperty);
            const auto number = hasHugeExponent (value) ? std::numeric_limits<double>::quiet_NaN() : (double) value;
            if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
            {
                // The very float JUCE's parameter state compares with and writes for the default.
                const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
                child.setProperty (valueProperty, (double) defaultValue, nullptr);
            }
        }
    }

    // Removes the mapping lists after the first `keep` of them. Only the first is ever read,
    // and a second one left behind would later be taken for the list in force.
    void removeMappingListsBeyond (int keep, juce::ValueTree& newState)
    {
        for (int i = 0; i < newState.getNumChildren();)
        {
            if (newState.getChild (i).hasType (MidiLearnManager::mappingsType) && keep-- <= 0)
                newState.removeChild (i, nullptr);
            else
                ++i;
        }
    }

    // JUCE's parameter state gives every parameter that the new tree does not name a child
    // without a value, and so resets it to its default. A partial state or preset must change
    // only what it names: such parameters get their child here, in ID order, holding the value
    // in force, so a later save writes what was really in force.
    void keepValuesNotNamedIn (juce::ValueTree& newState, juce::AudioProcessorValueTreeState& parameters)
    {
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

juce::ValueTree VondrelAudioProcessor::copyStateToSave()
{
    // Taken before the parameter state's own lock (inside copyState), so a save never
    // copies the tree halfway through a mapping change or a preset load.
    const juce::ScopedLock treeLock (stateTreeLock);

    // copyState writes pending parameter values into the tree first, so a value set
    // a moment ago is already in the copy. A host's NaN reaches the tree as it is; saved,
    // it would leave the plug-in, and a restore would take it as the default anyway.
    auto state = parameters.copyState();
    replaceValuesThatAreNotFinite (state, parameters);
    return state;
}

// JUCE's parameter state binds a parameter to any child of the root whose "id" names it,
// whatever the child's type (the last such child wins; deeper elements are never looked at).
// We write a parameter only as a PARAM child; any other element naming one (a MIDI_MAPPINGS
// with id="depth", say) would carry the parameter away with it when a mapping change replaces
// that element or a preset save leaves it out, and from then on the value is in no save.
// Such a tree is not ours and is refused whole, like any other hostile input: dropping the
// attribute instead would rewrite what was read, and nothing we write is ever affected.
bool VondrelAudioProcessor::namesParametersOnlyInParamChildren (const juce::ValueTree& tree) const
{
    for (const auto& child : tree)
        if (! child.hasType (paramType) && parameters.getParameter (child.getProperty (idProperty).toString()) != nullptr)
            return false;
    return true;
}

// JUCE writes a tree again in a form of its own: a quote or a letter outside ASCII in an
// attribute as an entity of up to six bytes, and in a preset file each element on an indented
// line of its own. A text within the reading limit can so come out beyond it, and the next
// session or preset load would refuse our own save, every setting with it. The indented form
// is the longer one. What our own changes rewrite is measured so that a save of the tree,
// restored, never measures more than the tree did: each parameter's bound PARAM child (the
// last) without its id and value, the mapping list's entries each in the longer of its own
// form and the one a mapping change writes, less the last entry for each parameter (a learn
// replaces it). The room left covers those, and a list that a change creates.
bool VondrelAudioProcessor::savesStayReadable (const juce::ValueTree& tree, const juce::ValueTree& mappings) const
{
    constexpr std::size_t roomForChanges = 8192;
    auto measured = tree.createCopy();
    removeMappingListsBeyond (1, measured);
    if (mappings.isValid())
        measured.appendChild (mappings.createCopy(), nullptr);

    juce::StringArray bound;
    for (int i = measured.getNumChildren(); --i >= 0;)
    {
        auto child = measured.getChild (i);
        const auto id = child.getProperty (idProperty).toString();
        if (! child.hasType (paramType) || parameters.getParameter (id) == nullptr || bound.contains (id))
            continue;

        bound.add (id);
        child.removeProperty (idProperty, nullptr);
        child.removeProperty (valueProperty, nullptr);
        if (child.getNumProperties() == 0 && child.getNumChildren() == 0)
            measured.removeChild (i, nullptr);
    }

    auto list = measured.getChildWithName (MidiLearnManager::mappingsType);
    juce::StringArray mapped;
    auto bytes = [] (const juce::ValueTree& t) { return (std::size_t) t.toXmlString().getNumBytesAsUTF8(); };
    for (int i = list.getNumChildren(); --i >= 0;)
    {
        const auto mapping = MidiLearnManager::readMapping (list.getChild (i));
        const bool learnable = parameters.getParameter (mapping.paramID) != nullptr;
        if (learnable && ! mapped.contains (mapping.paramID))
        {
            mapped.add (mapping.paramID);
            list.removeChild (i, nullptr);
            continue;
        }

        const auto rewritten = MidiLearnManager::writeMapping (mapping);
        if (bytes (rewritten) > bytes (list.getChild (i)))
        {
            list.removeChild (i, nullptr);
            list.addChild (rewritten, i, nullptr);
        }
    }

    return bytes (measured) + roomForChanges <= corv::xml::maxTextBytes;
}

bool VondrelAudioProcessor::installStateFromXml (const juce::XmlElement* xml, bool keepMappingsInForce)
{
    // Compared with the constant type, not the live tree's: this runs before the lock, and
    // another thread may be replacing the tree right now. hasTagName ignores letter case,
    // as the tree's type may differ in case from it after an earlier restore.
    if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);
    if (! newState.isValid() || ! namesParametersOnlyInParamChildren (newState))
        return false;

    // Taken before the parameter state's own lock (inside replaceState), so a host save on
    // another thread never sees the tree between its replacement and the mapping reload.
    const juce::ScopedLock treeLock (stateTreeLock);

    // A preset keeps the mappings in force and none of its own; a host state brings its
    // mappings, the first list, where it had it.
    juce::ValueTree keptMappings;
    if (keepMappingsInForce)
        keptMappings = parameters.state.getChildWithName (MidiLearnManager::mappingsType).createCopy();
    removeMappingListsBeyond (keepMappingsInForce ? 0 : 1, newState);
    if (! savesStayReadable (newState, keptMappings))
        return false;

    replaceValuesThatAreNotFinite (newState, parameters);
    keepValuesNotNamedIn (newState, parameters);
    parameters.replaceState (newState);

    if (keptMappings.isValid())
        parameters.state.appendChild (keptMappings, nullptr);

    // replaceState has released the parameter state's lock; the mappings follow the new tree.
    midiLearn.loadFromState();
    return true;
}

void VondrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not our tree (too short, other magic, bad length, not XML, not safe
    // to parse, another root) is ignored without a word: the host must never lose a working
    // state to it.
    installStateFromXml (corv::xml::parseStateBlock (data, sizeInBytes).get(), false);
}
