/*
 * Tests the processor's saved state: its exact byte layout and text, and how restore treats
 * partial, foreign, out-of-range and damaged blocks. The helpers turn the state into byte vectors,
 * read and write the little-endian length at bytes 4–7, and wrap any text in the same header and
 * trailing zero. Tests can therefore build exact blocks by hand. Fuzz tests compare each outcome
 * with an independent check of whether a block holds a parameter tree. The concurrency tests run
 * save and restore beside processBlock, preset loading and MIDI learn on other threads.
 */
#include <gtest/gtest.h>

#include "MappingChange.h"
#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<unsigned char>;

    Bytes save (VondrelAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        const auto* data = static_cast<const unsigned char*> (block.getData());
        // A vector copy lets whole blocks be compared with == and printed on failure.
        return Bytes (data, data + block.getSize());
    }

    void restore (VondrelAudioProcessor& p, const Bytes& block)
    {
        p.setStateInformation (block.data(), (int) block.size());
    }

    std::string textOf (const Bytes& block)
    {
        // Drops the 8-byte header and the final byte. A 20-byte block gives bytes 8 to 18, 11
        // characters; anything under 9 bytes gives an empty string.
        return block.size() < 9 ? std::string() : std::string (block.begin() + 8, block.end() - 1);
    }

    std::uint32_t lengthField (const Bytes& block)
    {
        // Little-endian: bytes 4–7 of 0x10 0x00 0x00 0x00 read as 16. The block must have at least
        // 8 bytes.
        return (std::uint32_t) block[4] | ((std::uint32_t) block[5] << 8) | ((std::uint32_t) block[6] << 16)
               | ((std::uint32_t) block[7] << 24);
    }

    void setLengthField (Bytes& block, std::uint32_t length)
    {
        // Writes the low byte first, the same order lengthField reads.
        for (int i = 0; i < 4; ++i)
            block[(size_t) (4 + i)] = (unsigned char) (length >> (8 * i));
    }

    // A block as the plug-in writes it, around any text.
    Bytes blockWithText (const std::string& text)
    {
        // Zero-filled, so the last byte is the terminator. The length counts only the text: "abc"
        // gives a 12-byte block with length 3.
        Bytes block (8 + text.size() + 1, 0);
        const unsigned char magic[] = { 0x56, 0x43, 0x32, 0x21 };
        std::copy (std::begin (magic), std::end (magic), block.begin());
        std::copy (text.begin(), text.end(), block.begin() + 8);
        setLengthField (block, (std::uint32_t) text.size());
        return block;
    }

    float plainValue (VondrelAudioProcessor& p, const char* id)
    {
        // The plain, denormalised value as the parameter tree holds it.
        return p.parameters.getRawParameterValue (id)->load();
    }

    void setPlainValue (VondrelAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        // Converts a plain value to the normalised 0–1 form that setValueNotifyingHost takes.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Non-default values in every kind of parameter, fractions included.
    void changeSettings (VondrelAudioProcessor& p)
    {
        setPlainValue (p, "focus", 240.0f);
        setPlainValue (p, "depth", 7.3f);
        setPlainValue (p, "threshold", -31.7f);
        setPlainValue (p, "attack", 0.37f);
        setPlainValue (p, "character", 2.0f);
        setPlainValue (p, "auto_gain", 1.0f);
        setPlainValue (p, "mix", 63.5f);
    }

    std::vector<std::string> childIds (const std::string& text)
    {
        std::vector<std::string> ids;
        // Gives each root child's id, or its tag in angle brackets when it has no id. Text that
        // does not parse gives an empty list.
        if (auto xml = juce::parseXML (juce::String (text)))
            for (auto* child : xml->getChildIterator())
                ids.push_back (child->hasAttribute ("id") ? child->getStringAttribute ("id").toStdString()
                                                          : ("<" + child->getTagName() + ">").toStdString());
        return ids;
    }

    bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }
}

TEST (HostStateSave, NewInstanceWritesTheExactBlockLayout)
{
    VondrelAudioProcessor p;
    const auto block = save (p);

    // More than 9 bytes: header, at least one character of text, and the terminator.
    ASSERT_GT (block.size(), 9u);
    EXPECT_EQ (block[0], 0x56);
    EXPECT_EQ (block[1], 0x43);
    EXPECT_EQ (block[2], 0x32);
    EXPECT_EQ (block[3], 0x21);
    // The length field counts the text alone, without the 8 header bytes or the final zero.
    EXPECT_EQ (lengthField (block), block.size() - 9);
    EXPECT_EQ (block.back(), 0);

    const auto text = textOf (block);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);

    // The XML declaration, one space, then the root on the same line: the text is written without
    // line breaks.
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"attack\" value=\"";
    ASSERT_EQ (text.substr (0, start.size()), start);
    // The attack default is stored as the parameter's step-snapped value: 2 to float precision.
    EXPECT_NEAR (std::stod (text.substr (start.size())), 2.0, 1.0e-6);
    EXPECT_TRUE (contains (text, "\"/><PARAM id=\"auto_gain\" value=\"0.0\"/><PARAM id=\"bypass\" value=\"0.0\"/>"));

    const std::string end = "<PARAM id=\"threshold\" value=\"-24.0\"/></PARAMS>";
    ASSERT_GE (text.size(), end.size());
    EXPECT_EQ (text.substr (text.size() - end.size()), end);

    // All 20 parameters, saved in alphabetical order of their IDs.
    const std::vector<std::string> sortedIds { "attack", "auto_gain", "bypass", "character", "depth", "focus", "hold",
                                               "input", "knee", "listen", "lookahead", "makeup", "mix", "output",
                                               "ratio", "release", "sc_hpf", "sc_lpf", "stereo_link", "threshold" };
    EXPECT_EQ (childIds (text), sortedIds);
    // A new instance writes no mapping list until something saves one.
    EXPECT_FALSE (contains (text, "MIDI_MAPPINGS"));
}

TEST (HostStateSave, WholeNumbersHaveOneDecimalAndFractionsTheDigitsOfTheirFloat)
{
    VondrelAudioProcessor p;
    const auto text = textOf (save (p));
    for (const char* expected : { "id=\"focus\" value=\"100.0\"", "id=\"character\" value=\"1.0\"",
                                  "id=\"sc_lpf\" value=\"1500.0\"", "id=\"mix\" value=\"100.0\"" })
        EXPECT_TRUE (contains (text, expected)) << expected;

    setPlainValue (p, "depth", 0.1f);
    // 0.1f widened to double is 0.10000000149011612, so the save prints the float's own digits,
    // not 0.1.
    EXPECT_TRUE (contains (textOf (save (p)), "id=\"depth\" value=\"0.1000000014901161\""));
}

TEST (HostStateSave, HoldsAValueSetJustBefore)
{
    VondrelAudioProcessor p;
    // The first save comes before the change, so the second save has to pick the change up itself.
    save (p);
    // No message loop runs here, so only the save itself can have written the value into the tree.
    setPlainValue (p, "focus", 440.0f);
    EXPECT_TRUE (contains (textOf (save (p)), "<PARAM id=\"focus\" value=\"440.0\"/>"));
}

TEST (HostStateSave, ReplacesWhatTheDestinationHeld)
{
    VondrelAudioProcessor p;
    juce::MemoryBlock block;
    // The destination already holds 100000 zero bytes. A save of the same size as a fresh one
    // shows the old contents were replaced, not appended to.
    block.setSize (100000, true);
    p.getStateInformation (block);
    EXPECT_EQ (block.getSize(), save (p).size());
    EXPECT_EQ (lengthField (save (p)), block.getSize() - 9);
}

TEST (HostStateRestore, RoundTripGivesTheSameValuesMappingsAndBytes)
{
    VondrelAudioProcessor original;
    changeSettings (original);
    // The fields are cc, channel and parameter ID, as the checks below read them. saveToState puts
    // the list into the tree before the save.
    original.midiLearn.mappings.push_back ({ 74, 3, "focus" });
    original.midiLearn.saveToState();
    const auto block = save (original);
    ASSERT_TRUE (contains (textOf (block), "MIDI_MAPPINGS"));

    VondrelAudioProcessor copy;
    restore (copy, block);

    for (auto* param : original.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->paramID;
        EXPECT_EQ (plainValue (copy, id.toRawUTF8()), plainValue (original, id.toRawUTF8())) << id;
    }
    ASSERT_EQ (copy.midiLearn.mappings.size(), 1u);
    EXPECT_EQ (copy.midiLearn.mappings[0].cc, 74);
    EXPECT_EQ (copy.midiLearn.mappings[0].channel, 3);
    EXPECT_EQ (copy.midiLearn.mappings[0].paramID, "focus");

    // The restored copy saves the same bytes, and a second restore of the same block does not
    // drift.
    EXPECT_EQ (save (copy), block);
    restore (copy, block);
    EXPECT_EQ (save (copy), block);
}

TEST (HostStateRestore, TheMappingListStaysWhereTheBlockHadIt)
{
    VondrelAudioProcessor p;
    p.midiLearn.saveToState();
    // A list saved into a fresh tree goes after all twenty PARAM children.
    EXPECT_TRUE (textOf (save (p)).find ("<MIDI_MAPPINGS/></PARAMS>") != std::string::npos) << "an empty list is saved last";

    // This block has the mapping list first, and the save keeps it first.
    restore (p, blockWithText ("<PARAMS><MIDI_MAPPINGS><MAP cc=\"11\" ch=\"16\" param=\"mix\"/></MIDI_MAPPINGS>"
                               "<PARAM id=\"mix\" value=\"50.0\"/></PARAMS>"));
    ASSERT_EQ (p.midiLearn.mappings.size(), 1u);
    EXPECT_EQ (p.midiLearn.mappings[0].cc, 11);
    EXPECT_EQ (p.midiLearn.mappings[0].channel, 16);
    EXPECT_EQ (childIds (textOf (save (p))).front(), "<MIDI_MAPPINGS>");
}

TEST (HostStateRestore, ABlockWithoutMappingsClearsTheMappingsInForce)
{
    VondrelAudioProcessor p;
    // Saved before any mapping existed, so the block carries no list.
    const auto withoutMappings = save (p);
    p.midiLearn.mappings.push_back ({ 1, 1, "depth" });
    p.midiLearn.saveToState();

    restore (p, withoutMappings);
    EXPECT_TRUE (p.midiLearn.mappings.empty());
}

TEST (HostStateRestore, APartialTreeChangesOnlyWhatItNames)
{
    VondrelAudioProcessor p;
    // knee changes before the save and depth after it. Both must survive a block that names
    // neither.
    setPlainValue (p, "knee", 3.0f);
    save (p);
    setPlainValue (p, "depth", 13.0f);   // changed since the last save

    restore (p, blockWithText ("<PARAMS><PARAM id=\"focus\" value=\"250.0\"/><PARAM id=\"ratio\" value=\"2.0\"/></PARAMS>"));

    EXPECT_EQ (plainValue (p, "focus"), 250.0f);
    EXPECT_EQ (plainValue (p, "ratio"), 2.0f);
    EXPECT_EQ (plainValue (p, "depth"), 13.0f);
    EXPECT_EQ (plainValue (p, "knee"), 3.0f);
    // release keeps its default, 140, because the block does not name it.
    EXPECT_EQ (plainValue (p, "release"), 140.0f);

    // The named children come first, in the block's order, then the others in ID order with the values kept.
    const auto text = textOf (save (p));
    const auto ids = childIds (text);
    // 20 children: one per parameter and no mapping list.
    ASSERT_EQ (ids.size(), 20u);
    EXPECT_EQ (ids[0], "focus");
    EXPECT_EQ (ids[1], "ratio");
    EXPECT_EQ (ids[2], "attack");
    EXPECT_EQ (ids.back(), "threshold");
    EXPECT_TRUE (contains (text, "<PARAM id=\"depth\" value=\"13.0\"/>"));
    EXPECT_TRUE (contains (text, "<PARAM id=\"knee\" value=\"3.0\"/>"));

    // So that text carries the whole state on to another instance.
    VondrelAudioProcessor other;
    // knee starts at 20 here, so the final 3 can only come from the text.
    setPlainValue (other, "knee", 20.0f);
    restore (other, blockWithText (text));
    EXPECT_EQ (plainValue (other, "knee"), 3.0f);
    EXPECT_EQ (plainValue (other, "focus"), 250.0f);
    EXPECT_EQ (save (other), save (p));
}

// JUCE's parameter state binds a parameter to any child of the root naming it, whatever the
// child's type; a mapping change then replaces that child, and the parameter drops out of
// every later save. A tree in which anything but a PARAM child names a parameter is refused.
TEST (HostStateRestore, OnlyAParamChildMayNameAParameter)
{
    VondrelAudioProcessor source;
    setPlainValue (source, "depth", 9.0f);
    source.midiLearn.mappings = { { 7, 1, "mix" } };
    source.midiLearn.saveToState();
    const auto valid = textOf (save (source));
    // Inserts before the first occurrence of before, which must appear in valid.
    auto withInserted = [&valid] (const std::string& before, const std::string& insert)
    {
        auto text = valid;
        text.insert (text.find (before), insert);
        return text;
    };

    // refused means the whole block is ignored; the other cases are accepted but bind nothing to
    // depth.
    const struct { const char* name; std::string text; bool refused; } cases[] = {
        { "mapping list with id and value", withInserted ("><MAP ", " id=\"depth\" value=\"20.0\""), true },
        { "mapping list with id only", withInserted ("><MAP ", " id=\"depth\""), true },
        { "element of another type", withInserted ("</PARAMS>", "<SETTING id=\"depth\" value=\"20.0\"/>"), true },
        { "element of another type before the PARAM child",
          withInserted ("<PARAM id=\"attack\"", "<SETTING id=\"depth\" value=\"20.0\"/>"), true },
        { "PARAM in other letter case", withInserted ("</PARAMS>", "<param id=\"depth\" value=\"20.0\"/>"), true },
        // JUCE looks at the root's own children only, so one nested deeper binds nothing.
        { "PARAM inside the mapping list", withInserted ("<MAP ", "<PARAM id=\"depth\" value=\"20.0\"/>"), false },
        { "another element naming no parameter", withInserted ("</PARAMS>", "<SETTING id=\"colour\"/>"), false },
    };

    // The valid text names every parameter and the mappings, so restoring it starts each case afresh.
    VondrelAudioProcessor p, nextSession;
    // Every case is paired with every mapping change in allMappingChanges.
    for (const auto& c : cases)
    {
        for (const auto change : allMappingChanges)
        {
            SCOPED_TRACE (std::string (c.name) + ", then " + nameOf (change));
            restore (p, blockWithText (valid));
            // Taken after the reset, so a refused block must leave exactly these bytes.
            const auto before = save (p);

            restore (p, blockWithText (c.text));
            if (c.refused)
            {
                EXPECT_EQ (textOf (save (p)), textOf (before));
            }
            // depth stays 9 whether the block was refused or not, because no accepted case may
            // bind depth.
            EXPECT_EQ (plainValue (p, "depth"), 9.0f);

            // The parameter stays in the saves after the mapping list is replaced.
            ASSERT_TRUE (changeMappings (p.midiLearn, change, "mix"));
            setPlainValue (p, "depth", 12.0f);
            // nextSession is reset first, so depth 12 can only arrive through p's save.
            restore (nextSession, blockWithText (valid));
            restore (nextSession, save (p));
            EXPECT_EQ (plainValue (nextSession, "depth"), 12.0f);
            EXPECT_EQ (textOf (save (nextSession)), textOf (save (p)));
        }
    }
}

TEST (HostStateRestore, ChildrenWithoutValueOrKnownIdAndOtherTypes)
{
    VondrelAudioProcessor p;
    setPlainValue (p, "ratio", 8.0f);
    setPlainValue (p, "release", 500.0f);
    restore (p, blockWithText ("<PARAMS><PARAM id=\"ratio\"/><PARAM id=\"no_such\" value=\"5.0\"/>"
                               "<EXTRA note=\"kept\"/><PARAM id=\"release\" value=\"300.0\"/></PARAMS>"));

    // The valueless ratio child leaves ratio at 4.0, not the 8.0 set before.
    EXPECT_EQ (plainValue (p, "ratio"), 4.0f);
    EXPECT_EQ (plainValue (p, "release"), 300.0f);

    const auto text = textOf (save (p));
    // The unknown id and the EXTRA element stay in their places in the saved text.
    EXPECT_TRUE (contains (text, "<PARAMS><PARAM id=\"ratio\" value=\"4.0\"/><PARAM id=\"no_such\" value=\"5.0\"/>"
                                 "<EXTRA note=\"kept\"/><PARAM id=\"release\" value=\"300.0\"/>"));
}

TEST (HostStateRestore, OutOfRangeValuesAreClampedAndSnapped)
{
    struct Case { const char* id; const char* text; float expected; };
    const Case cases[] = {
        { "focus", "5000", 1200.0f },
        { "focus", "-3", 20.0f },
        { "threshold", "-100", -60.0f },
        { "ratio", "4.37", 4.4f },
        { "character", "7", 2.0f },
        { "bypass", "0.8", 1.0f },
        { "hold", "not a number", 0.0f },
    };

    for (const auto& c : cases)
    {
        VondrelAudioProcessor p;
        // hold starts at 50, so a 0 afterwards comes from reading the text and not from the
        // default.
        setPlainValue (p, "hold", 50.0f);
        restore (p, blockWithText (std::string ("<PARAMS><PARAM id=\"") + c.id + "\" value=\"" + c.text + "\"/></PARAMS>"));
        EXPECT_FLOAT_EQ (plainValue (p, c.id), c.expected) << c.id << " = " << c.text;
    }
}

TEST (HostStateRestore, RootTagInOtherLetterCaseIsAcceptedAndKept)
{
    VondrelAudioProcessor p;
    // The root tag is matched without regard to letter case, and the saved text keeps the case it
    // was given.
    restore (p, blockWithText ("<params><PARAM id=\"focus\" value=\"300.0\"/></params>"));
    EXPECT_EQ (plainValue (p, "focus"), 300.0f);

    const auto text = textOf (save (p));
    EXPECT_TRUE (contains (text, "?> <params><PARAM id=\"focus\" value=\"300.0\"/>"));
    EXPECT_TRUE (contains (text, "</params>"));

    restore (p, blockWithText ("<Params><PARAM id=\"focus\" value=\"310.0\"/></Params>"));
    EXPECT_EQ (plainValue (p, "focus"), 310.0f);
}

TEST (HostStateRestore, ALengthFieldBeyondTheDataIsCutToTheData)
{
    VondrelAudioProcessor source;
    setPlainValue (source, "focus", 333.0f);
    auto block = save (source);
    // A length 50 times the block is read only as far as the data goes.
    setLengthField (block, (std::uint32_t) block.size() * 50);

    VondrelAudioProcessor p;
    restore (p, block);
    EXPECT_EQ (plainValue (p, "focus"), 333.0f);

    // Without the final zero byte as well.
    block.pop_back();
    VondrelAudioProcessor q;
    restore (q, block);
    EXPECT_EQ (plainValue (q, "focus"), 333.0f);
}

namespace
{
    // Every shape of block that must be ignored, built from a real one.
    std::vector<std::pair<std::string, Bytes>> refusedBlocks (const Bytes& valid)
    {
        std::vector<std::pair<std::string, Bytes>> blocks;
        // Prefixes of 0 to 8 bytes: at most a header, with no text.
        for (size_t size = 0; size <= 8; ++size)
            blocks.push_back ({ "first " + std::to_string (size) + " bytes", Bytes (valid.begin(), valid.begin() + (long) size) });

        auto wrongMagic = valid;
        // Changes one magic byte.
        wrongMagic[3] = '?';
        blocks.push_back ({ "wrong magic", wrongMagic });

        auto bigEndianMagic = valid;
        // Reverses the four magic bytes.
        std::swap (bigEndianMagic[0], bigEndianMagic[3]);
        std::swap (bigEndianMagic[1], bigEndianMagic[2]);
        blocks.push_back ({ "magic in the other byte order", bigEndianMagic });

        auto zeroLength = valid;
        setLengthField (zeroLength, 0);
        blocks.push_back ({ "length 0", zeroLength });

        auto topBitLength = valid;
        // With the top bit set, the length is negative when read as a signed 32-bit number.
        setLengthField (topBitLength, 0x80000000u | (std::uint32_t) (valid.size() - 9));
        blocks.push_back ({ "length with top bit set", topBitLength });

        blocks.push_back ({ "not XML", blockWithText ("attack=2 focus=100") });
        blocks.push_back ({ "unclosed root", blockWithText ("<PARAMS><PARAM id=\"focus\" value=\"500.0\"/>") });
        blocks.push_back ({ "empty text", blockWithText ("") });
        blocks.push_back ({ "other root", blockWithText ("<PRESET><PARAM id=\"focus\" value=\"500.0\"/></PRESET>") });
        blocks.push_back ({ "root with namespace", blockWithText ("<x:PARAMS><PARAM id=\"focus\" value=\"500.0\"/></x:PARAMS>") });

        auto truncated = valid;
        // Cuts inside the XML, so the root is never closed.
        truncated.resize (valid.size() / 2);
        blocks.push_back ({ "cut in half", truncated });
        return blocks;
    }
}

TEST (HostStateRestore, RefusedBlocksChangeNothing)
{
    VondrelAudioProcessor p;
    changeSettings (p);
    p.midiLearn.mappings.push_back ({ 20, 2, "depth" });
    p.midiLearn.saveToState();
    const auto before = save (p);

    for (const auto& [name, block] : refusedBlocks (before))
    {
        restore (p, block);
        EXPECT_EQ (save (p), before) << name;
        // The mapping list also survives every refused block.
        EXPECT_EQ (p.midiLearn.mappings.size(), 1u) << name;
    }

    // A null pointer and a negative size are both ignored.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (before.data(), -5);
    EXPECT_EQ (save (p), before);
}

TEST (HostStateRestore, LeavesThePresetNameAlone)
{
    VondrelAudioProcessor source;
    setPlainValue (source, "focus", 180.0f);
    const auto block = save (source);

    VondrelAudioProcessor p;
    p.presetManager.currentPresetName = "Tight Kick";
    restore (p, block);
    EXPECT_EQ (plainValue (p, "focus"), 180.0f);
    EXPECT_EQ (p.presetManager.currentPresetName, "Tight Kick");
}

//==============================================================================
// Fuzz-style: damaged and random blocks must never crash, and one that is refused changes nothing.
namespace
{
    // Independent reading of whether a block holds a parameter tree at all.
    bool holdsParameterTree (const Bytes& block)
    {
        // Requires more than 8 bytes and the same four magic bytes that blockWithText writes.
        if (block.size() <= 8 || std::memcmp (block.data(), "VC2!", 4) != 0)
            return false;
        // Read as signed, so a length of 0x80000001 is negative and refused.
        const auto length = (std::int32_t) lengthField (block);
        if (length <= 0)
            return false;
        // The text is cut to the shorter of the length field and the bytes present, then at the
        // first zero byte.
        const auto textSize = std::min ((size_t) length, block.size() - 8);
        std::string text (block.begin() + 8, block.begin() + 8 + (long) textSize);
        text = text.substr (0, text.find ('\0'));
        // JUCE's parser itself must not see random bytes (it reads past broken UTF-8).
        auto xml = corv::xml::parseText (text.data(), text.size());
        // Accepted only when the text parses and its root is PARAMS in any letter case.
        return xml != nullptr && xml->getTagName().equalsIgnoreCase ("PARAMS");
    }

    class StateFuzz : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The baseline has non-default settings and one mapping, so a partial restore shows up
            // as different bytes.
            changeSettings (processor);
            processor.midiLearn.mappings.push_back ({ 7, 1, "mix" });
            processor.midiLearn.saveToState();
            baseline = save (processor);
        }

        // A refused block must leave the baseline bytes. An accepted one must let the baseline
        // restore exactly afterwards. An ASSERT failure returns only from feed, so the loop goes
        // on.
        void feed (const Bytes& block, const std::string& what)
        {
            restore (processor, block);
            const auto after = save (processor);
            if (! holdsParameterTree (block))
            {
                ASSERT_EQ (after, baseline) << what << " was refused but changed the state";
                return;
            }
            // Accepted: whatever it held, the state is whole again after going back to the baseline.
            ++accepted;
            restore (processor, baseline);
            ASSERT_EQ (save (processor), baseline) << what;
        }

        VondrelAudioProcessor processor;
        Bytes baseline;
        // A fixed seed, so every run feeds the same blocks.
        juce::Random random { 20260101 };
        int accepted = 0;
    };
}

TEST_F (StateFuzz, TruncatedBlocks)
{
    // Every prefix shorter than the full block. Only dropping the final zero byte leaves a tree
    // that is accepted.
    for (size_t size = 0; size < baseline.size(); ++size)
        feed (Bytes (baseline.begin(), baseline.begin() + (long) size), "first " + std::to_string (size) + " bytes");
    EXPECT_GE (accepted, 1) << "cutting only the zero byte still leaves a whole tree";
}

TEST_F (StateFuzz, BitFlippedBlocks)
{
    for (int round = 0; round < 3000; ++round)
    {
        auto block = baseline;
        const int flips = 1 + random.nextInt (4);
        for (int f = 0; f < flips; ++f)
        {
            // Header bytes are hit far more often than their share, since that is where the checks are.
            const auto index = random.nextBool() ? (size_t) random.nextInt (8) : (size_t) random.nextInt ((int) block.size());
            // Flips one random bit of the chosen byte.
            block[index] ^= (unsigned char) (1u << random.nextInt (8));
        }
        feed (block, "flip round " + std::to_string (round));
    }
    EXPECT_GT (accepted, 0);
}

TEST_F (StateFuzz, RandomBlocks)
{
    for (int round = 0; round < 2000; ++round)
    {
        // Random sizes from 0 to 299 bytes.
        Bytes block ((size_t) random.nextInt (300));
        for (auto& b : block)
            b = (unsigned char) random.nextInt (256);

        // Half of them get a valid header so that the text parser sees random bytes too,
        // often with UTF-8 lead bytes cut off at the very end.
        if (round % 2 == 0 && block.size() > 8)
        {
            std::memcpy (block.data(), "VC2!", 4);
            // A length of 0–399 that may point past the data, which restore must cut to the bytes
            // present.
            setLengthField (block, (std::uint32_t) random.nextInt (400));
        }
        feed (block, "random round " + std::to_string (round));
    }
}

//==============================================================================
// The host saves and restores on its own thread while the audio thread keeps processing.
TEST (HostStateConcurrency, SaveAndRestoreWhileBlocksAreProcessed)
{
    VondrelAudioProcessor p;
    const auto defaults = save (p);
    changeSettings (p);
    p.midiLearn.mappings.push_back ({ 74, 1, "focus" });
    p.midiLearn.saveToState();
    const auto changed = save (p);
    // The processor starts at the defaults. changed and defaults then alternate below.
    restore (p, defaults);

    // Prepared before the audio thread starts calling processBlock.
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        // The same CC 74 message in every block; changed carries a mapping from CC 74 to focus.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 64), 10);
        while (! done.load())
        {
            for (int c = 0; c < 4; ++c)
                for (int s = 0; s < 256; ++s)
                    buffer.setSample (c, s, 0.1f * std::sin (0.05f * (float) s + (float) c));
            p.processBlock (buffer, midi);
        }
    });

    int mismatches = 0;
    for (int round = 0; round < 100; ++round)
    {
        const auto& block = round % 2 == 0 ? changed : defaults;
        restore (p, block);
        // Each save is compared with the block restored just before it, while blocks keep being
        // processed.
        mismatches += save (p) == block ? 0 : 1;
    }
    // Stops the audio loop, then waits for the thread before checking.
    done = true;
    audio.join();
    EXPECT_EQ (mismatches, 0) << "a save right after a restore gives back the block";
}

// A host saves and restores on its own thread while the user loads and saves presets and
// learns and forgets controllers on the message thread, with blocks processed on a third.
// Every read and replacement of the tree must happen under the processor's state lock:
// ThreadSanitizer and AddressSanitizer see it when one does not. Without them, it still
// checks that every save is one whole tree.
TEST (HostStateConcurrency, RestoreAndSaveAgainstPresetsAndMidiLearn)
{
    VondrelAudioProcessor p;
    const auto defaults = save (p);
    changeSettings (p);
    const auto changed = save (p);

    juce::TemporaryFile scratch;
    const auto dir = scratch.getFile();
    ASSERT_TRUE (dir.createDirectory().wasOk());
    // Two presets holding the changed and default settings, saved from the same processor before
    // the threads start.
    const auto presetChanged = dir.getChildFile ("Changed.corv"), presetDefaults = dir.getChildFile ("Defaults.corv");
    ASSERT_TRUE (p.presetManager.saveUserPreset (presetChanged));
    restore (p, defaults);
    ASSERT_TRUE (p.presetManager.saveUserPreset (presetDefaults));

    constexpr int rounds = 120;
    p.prepareToPlay (48000.0, 128);
    // The host thread and this thread each decrement it when done. The audio thread runs until
    // both have.
    std::atomic<int> threadsRunning { 2 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (4, 128);
        juce::MidiBuffer midi;
        // The controller that learning below is meant to capture from the audio thread.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 64), 3);
        while (threadsRunning.load() > 0)
        {
            for (int c = 0; c < 4; ++c)
                for (int s = 0; s < 128; ++s)
                    buffer.setSample (c, s, 0.2f * std::sin (0.03f * (float) s + (float) c));
            p.processBlock (buffer, midi);
        }
    });

    // A save is one whole tree: twenty parameters and at most one mapping list.
    auto isWhole = [] (const std::string& text)
    {
        const auto xml = juce::parseXML (juce::String (text));
        if (xml == nullptr)
            return false;
        int params = 0, lists = 0;
        for (auto* child : xml->getChildIterator())
        {
            params += child->hasTagName ("PARAM") ? 1 : 0;
            // The list's tag comes from MidiLearnManager, so the check follows any change to it.
            lists += child->hasTagName (MidiLearnManager::mappingsType.toString()) ? 1 : 0;
        }
        return params == 20 && lists <= 1;
    };

    std::atomic<int> brokenHostSaves { 0 };
    std::thread host ([&]
    {
        for (int round = 0; round < rounds; ++round)
        {
            // Alternates the two blocks, like the single-thread test, but now against presets and
            // learning.
            restore (p, round % 2 == 0 ? changed : defaults);
            if (! isWhole (textOf (save (p))))
                ++brokenHostSaves;
        }
        --threadsRunning;
    });

    // This thread is the message thread.
    auto& learn = p.midiLearn;
    const auto resaved = dir.getChildFile ("Resaved.corv");
    int brokenPresetSaves = 0;
    for (int round = 0; round < rounds; ++round)
    {
        EXPECT_TRUE (p.presetManager.loadUserPreset (round % 2 == 0 ? presetDefaults : presetChanged));
        EXPECT_TRUE (p.presetManager.saveUserPreset (resaved));
        // The preset file must also hold one whole tree after every save.
        if (! isWhole (resaved.loadFileAsString().toStdString()))
            ++brokenPresetSaves;

        // The audio thread's controller is captured within a few ticks; the tick count only bounds a lost one.
        learn.beginLearn();
        // Stops as soon as the state leaves learning.
        for (int tick = 0; tick < 1000 && learn.learnState == MidiLearnManager::learning; ++tick)
        {
            learn.timerCallback();
            std::this_thread::yield();
        }
        learn.assignLearnedControl (round % 2 == 0 ? "focus" : "depth");
        // Cancels in case nothing was captured and learning is still running.
        learn.cancelLearn();

        // Forgets focus on rounds 1, 4, 7 and so on, and clears every mapping on rounds 4, 9, 14
        // and so on.
        if (round % 3 == 1)
            learn.forgetParameter ("focus");
        if (round % 5 == 4)
            learn.clearAllMappings();
        if (round % 20 == 0) // lets the real timers run: JUCE's writing values into the tree, and MIDI learn's
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    --threadsRunning;

    // The host thread is joined first; the audio loop ends only after both decrements.
    host.join();
    audio.join();
    EXPECT_EQ (brokenHostSaves.load(), 0);
    EXPECT_EQ (brokenPresetSaves, 0);
    // The state left after all threads stop must also be one whole tree.
    EXPECT_TRUE (isWhole (textOf (save (p))));
}
