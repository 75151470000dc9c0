// State blocks and preset files written by someone hostile, or damaged on the way: each
// is refused quietly or loaded without harm, whichever way it comes in.

#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace
{
    juce::MemoryBlock blockWithText (const std::string& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt ((int) text.size()); // little-endian
        out.write (text.data(), text.size());
        out.writeByte (0);
        return block;
    }

    // Runs a job on a thread with a small stack, as some hosts give their worker threads.
    void runOnSmallStack (std::function<void()> job)
    {
        struct Runner : juce::Thread
        {
            explicit Runner (std::function<void()> j) : juce::Thread ("small stack", 256 * 1024), job (std::move (j)) {}
            void run() override { job(); }
            std::function<void()> job;
        } runner (std::move (job));

        ASSERT_TRUE (runner.startThread());
        runner.waitForThreadToExit (-1);
    }

    std::string nested (int levels)
    {
        std::string text = "<PARAMS>";
        for (int i = 1; i < levels; ++i)
            text += "<a>";
        for (int i = 1; i < levels; ++i)
            text += "</a>";
        return text + "</PARAMS>";
    }
}

class HostileInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = scratch.getFile();
        ASSERT_TRUE (dir.createDirectory().wasOk());

        setPlain ("focus", 240.0f);
        setPlain ("mix", 63.5f);
        proc.midiLearn.mappings.push_back ({ 20, 2, "depth" });
        proc.midiLearn.saveToState();
        proc.presetManager.currentPresetName = "Mine";
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        return block;
    }

    void restore (const std::string& text)
    {
        const auto block = blockWithText (text);
        proc.setStateInformation (block.getData(), (int) block.getSize());
    }

    bool loadPreset (const std::string& text)
    {
        const auto file = dir.getChildFile ("Hostile.corv");
        EXPECT_TRUE (file.replaceWithData (text.data(), text.size()));
        return proc.presetManager.loadUserPreset (file);
    }

    float plain (const char* id) { return proc.parameters.getRawParameterValue (id)->load(); }

    void setPlain (const char* id, float value)
    {
        auto* p = proc.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Neither a restore nor a preset load of the text changes anything at all.
    void expectRefusedBothWays (const std::string& text)
    {
        const auto before = save();

        runOnSmallStack ([&] { restore (text); });
        EXPECT_EQ (save(), before) << "as a state block";

        bool loaded = true;
        runOnSmallStack ([&] { loaded = loadPreset (text); });
        EXPECT_FALSE (loaded) << "as a preset file";
        EXPECT_EQ (save(), before) << "as a preset file";
        EXPECT_EQ (proc.presetManager.currentPresetName, "Mine");
    }

    VondrelAudioProcessor proc;
    juce::TemporaryFile scratch;
    juce::File dir;
};

TEST_F (HostileInput, SelfReferringEntityIsRefused)
{
    expectRefusedBothWays ("<!DOCTYPE PARAMS [<!ENTITY a \"&xa;\">]><PARAMS x=\"&a;\"/>");
}

TEST_F (HostileInput, NestingBeyondTheDepthLimitIsRefused)
{
    using corv::xml::maxDepth;
    EXPECT_NE (corv::xml::parseText (nested (maxDepth).data(), nested (maxDepth).size()), nullptr);
    EXPECT_EQ (corv::xml::parseText (nested (maxDepth + 1).data(), nested (maxDepth + 1).size()), nullptr);

    // Tens of thousands of levels, still within the size limit, on a small stack.
    const auto deep = nested (30000);
    ASSERT_LT (deep.size(), corv::xml::maxTextBytes);
    expectRefusedBothWays (deep);
}

TEST_F (HostileInput, InvalidUtf8IsRefused)
{
    expectRefusedBothWays ("<PARAMS>\xFE");
    expectRefusedBothWays ("<PARAMS><PARAM id=\"focus\" value=\"1\xC0\x80\"/></PARAMS>"); // overlong form
}

TEST_F (HostileInput, NothingOutsideTheFileIsOpened)
{
    // A file of the test's own that an external DTD or parameter entity would pull in.
    const auto dtd = dir.getChildFile ("entities.dtd");
    ASSERT_TRUE (dtd.replaceWithText ("<!ENTITY secret \"777\">"));
    const auto path = dtd.getFullPathName().toStdString();

    expectRefusedBothWays ("<!DOCTYPE PARAMS SYSTEM \"" + path + "\"><PARAMS><PARAM id=\"focus\" value=\"&secret;\"/></PARAMS>");
    expectRefusedBothWays ("<!DOCTYPE PARAMS [<!ENTITY % ext SYSTEM \"" + path + "\"> %ext;]>"
                           "<PARAMS><PARAM id=\"focus\" value=\"&secret;\"/></PARAMS>");

    // A FIFO would block the load until someone writes to it: as the DTD and as the preset itself.
    const auto fifo = dir.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    expectRefusedBothWays ("<!DOCTYPE PARAMS SYSTEM \"" + fifo.getFullPathName().toStdString()
                           + "\"><PARAMS><PARAM id=\"focus\" value=\"&secret;\"/></PARAMS>");
    EXPECT_FALSE (proc.presetManager.loadUserPreset (fifo));
    EXPECT_FALSE (proc.presetManager.loadUserPreset (juce::File ("/dev/zero")));
}

TEST_F (HostileInput, TextsBeyondTheSizeLimitAreRefused)
{
    std::string text = "<PARAMS><PARAM id=\"focus\" value=\"150\"/>";
    while (text.size() <= corv::xml::maxTextBytes)
        text += "<UNKNOWN/>";
    expectRefusedBothWays (text + "</PARAMS>");
}

// JUCE writes a tree again in a form of its own, which can be longer than the text it was
// read from. A text within the limit whose save would come out beyond it is refused: the
// next session or preset load would refuse that save, and every setting in it.
TEST_F (HostileInput, TextsWhoseSaveWouldOutgrowTheLimitAreRefused)
{
    auto repeated = [] (const std::string& piece, std::size_t bytes)
    {
        std::string text;
        while (text.size() + piece.size() <= bytes)
            text += piece;
        return text;
    };

    const struct { const char* what; std::string inner; } cases[] = {
        // Written as "&#233;": three times the bytes.
        { "letters outside ASCII in an attribute", "<NOTE text=\"" + repeated ("\xC3\xA9", 100000) + "\"/>" },
        // Written as "&quot;": six times the bytes.
        { "quotes in an attribute", "<NOTE text='" + repeated ("\"", 50000) + "'/>" },
        // Each written on a line of its own, indented, in a preset file.
        { "many empty elements", repeated ("<a/>", 200000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = "<PARAMS><PARAM id=\"focus\" value=\"150\"/>" + c.inner + "</PARAMS>";
        ASSERT_LT (text.size(), corv::xml::maxTextBytes);
        expectRefusedBothWays (text);
    }
}

// JUCE keeps a repeated attribute: a restore would run on the first value and the next
// save write the last, or let a second value past the checks made on the first.
TEST_F (HostileInput, TagsThatRepeatAnAttributeAreRefused)
{
    // JUCE's tree reader turns "base64:NAME" with JUCE's own encoding into a property NAME.
    const auto zero = juce::MemoryBlock ("0", 1).toBase64Encoding().toStdString();

    const struct { const char* what; std::string text; } cases[] = {
        { "a second value",              "<PARAMS><PARAM id=\"threshold\" value=\"-60\" value=\"0\"/></PARAMS>" },
        { "two values that are NaN",     "<PARAMS><PARAM id=\"threshold\" value=\"nan\" value=\"nan\"/></PARAMS>" },
        { "NaN, then a huge exponent",   "<PARAMS><PARAM id=\"threshold\" value=\"nan\" value=\"0e99999999999\"/></PARAMS>" },
        { "a second id",                 "<PARAMS><PARAM id=\"threshold\" id=\"mix\" value=\"-60\"/></PARAMS>" },
        { "a mapping's second param",    "<PARAMS><PARAM id=\"threshold\" value=\"-60\"/><MIDI_MAPPINGS>"
                                         "<MAP cc=\"1\" ch=\"1\" param=\"mix\" param=\"depth\"/></MIDI_MAPPINGS></PARAMS>" },
        { "base64:value after value",    "<PARAMS><PARAM id=\"threshold\" value=\"-60\" base64:value=\"" + zero + "\"/></PARAMS>" },
        { "base64:value before value",   "<PARAMS><PARAM id=\"threshold\" base64:value=\"" + zero + "\" value=\"-60\"/></PARAMS>" },
        { "base64:id beside id",         "<PARAMS><PARAM id=\"threshold\" base64:id=\"" + zero + "\" value=\"-60\"/></PARAMS>" },
        { "a repeat on the root",        "<PARAMS a=\"1\" a=\"2\"><PARAM id=\"threshold\" value=\"-60\"/></PARAMS>" },
        { "a repeat in an unknown child", "<PARAMS><PARAM id=\"threshold\" value=\"-60\"/><EXTRA n='1' n='1'/></PARAMS>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectRefusedBothWays (c.text);
    }

    // Names that only look alike are different names, to JUCE as well: loaded.
    const std::string alike = "<PARAMS><PARAM id=\"threshold\" value=\"-60\" Value=\"0\" values=\"0\" BASE64:value=\"0\"/></PARAMS>";
    restore (alike);
    EXPECT_EQ (plain ("threshold"), -60.0f);
    setPlain ("threshold", -24.0f);
    ASSERT_TRUE (loadPreset (alike));
    EXPECT_EQ (plain ("threshold"), -60.0f);
}

TEST_F (HostileInput, ValuesThatAreNotFiniteTakeTheDefaultAndAreNeverSavedAgain)
{
    const std::string text = "<PARAMS><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"focus\" value=\"inf\"/>"
                             "<PARAM id=\"hold\" value=\"-nan\"/><PARAM id=\"threshold\" value=\"-1e999\"/>"
                             "<PARAM id=\"attack\" value=\"1e300\"/><PARAM id=\"sc_hpf\" value=\"1e99999999999\"/>"
                             "<PARAM id=\"depth\" value=\"9\"/></PARAMS>";

    auto expectDefaults = [this] (const char* how)
    {
        SCOPED_TRACE (how);
        for (const auto* id : { "mix", "focus", "hold", "threshold", "attack", "sc_hpf" })
        {
            auto* p = proc.parameters.getParameter (id);
            EXPECT_FLOAT_EQ (plain (id), p->convertFrom0to1 (p->getDefaultValue())) << id;
        }
        EXPECT_EQ (plain ("depth"), 9.0f);
    };

    // Every parameter is saved with its value, also those that were at their default
    // already (hold, threshold, attack, sc_hpf), so the layout stays that of any save.
    auto expectEveryValueSaved = [] (const juce::String& savedText)
    {
        const auto xml = juce::parseXML (savedText);
        ASSERT_NE (xml, nullptr);
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
    };

    restore (text);
    expectDefaults ("state block");
    const auto block = save();
    const juce::String saved (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.containsIgnoreCase ("inf")) << saved;
    expectEveryValueSaved (saved);

    setPlain ("mix", 63.5f);
    setPlain ("focus", 240.0f);
    ASSERT_TRUE (loadPreset (text));
    expectDefaults ("preset file");
    const auto resaved = dir.getChildFile ("Resaved.corv");
    ASSERT_TRUE (proc.presetManager.saveUserPreset (resaved));
    const auto presetText = resaved.loadFileAsString();
    EXPECT_FALSE (presetText.containsIgnoreCase ("nan") || presetText.containsIgnoreCase ("inf")) << presetText;
    expectEveryValueSaved (presetText);
}

// A host may automate NaN; a float or bool parameter then holds it, and the engine takes
// it as the default (a choice turns it into its first item itself). No save may carry it
// out of the plug-in: the host's state and a preset file both hold the default, which
// another session then restores.
TEST_F (HostileInput, ANaNAHostAutomatesIsSavedAsTheDefault)
{
    for (const auto* id : { "mix", "auto_gain" })
    {
        SCOPED_TRACE (id);
        auto* p = proc.parameters.getParameter (id);
        const auto defaultValue = p->convertFrom0to1 (p->getDefaultValue());
        setPlain (id, p->convertFrom0to1 (p->getDefaultValue() < 0.5f ? 1.0f : 0.0f));
        p->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

        const auto block = save();
        const juce::String saved (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
        EXPECT_FALSE (saved.containsIgnoreCase ("nan")) << saved;
        VondrelAudioProcessor nextSession;
        nextSession.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (nextSession.parameters.getRawParameterValue (id)->load(), defaultValue);

        const auto file = dir.getChildFile ("Automated.corv");
        ASSERT_TRUE (proc.presetManager.saveUserPreset (file));
        EXPECT_FALSE (file.loadFileAsString().containsIgnoreCase ("nan"));
        ASSERT_TRUE (nextSession.presetManager.loadUserPreset (file));
        EXPECT_EQ (nextSession.parameters.getRawParameterValue (id)->load(), defaultValue);
    }
}

TEST_F (HostileInput, OnlyOneMappingListEverTakesEffectOrStays)
{
    const std::string twoLists = "<PARAMS><PARAM id=\"focus\" value=\"150\"/>"
                                 "<MIDI_MAPPINGS><MAP cc=\"1\" ch=\"1\" param=\"mix\"/></MIDI_MAPPINGS>"
                                 "<MIDI_MAPPINGS><MAP cc=\"2\" ch=\"1\" param=\"ratio\"/></MIDI_MAPPINGS></PARAMS>";
    auto countLists = [this]
    {
        int n = 0;
        for (const auto& child : proc.parameters.state)
            n += child.hasType (MidiLearnManager::mappingsType) ? 1 : 0;
        return n;
    };

    // A file: neither of its lists replaces the mapping in force.
    ASSERT_TRUE (loadPreset (twoLists));
    EXPECT_EQ (plain ("focus"), 150.0f);
    ASSERT_EQ (proc.midiLearn.mappings.size(), 1u);
    EXPECT_EQ (proc.midiLearn.mappings[0].paramID, "depth");
    EXPECT_EQ (countLists(), 1);

    // A block: the first list is in force and is the only one kept, so a mapping learned
    // afterwards survives a save and restore.
    restore (twoLists);
    ASSERT_EQ (proc.midiLearn.mappings.size(), 1u);
    EXPECT_EQ (proc.midiLearn.mappings[0].paramID, "mix");
    EXPECT_EQ (countLists(), 1);

    proc.midiLearn.beginLearn();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 40, 0), 0);
    proc.midiLearn.processMidiBuffer (midi);
    proc.midiLearn.timerCallback();
    proc.midiLearn.assignLearnedControl ("knee");

    const auto block = save();
    proc.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (proc.midiLearn.getMappedCC ("knee"), 40);
    EXPECT_EQ (proc.midiLearn.getMappedCC ("mix"), 1);
}

TEST_F (HostileInput, HandEditedFilesStillLoad)
{
    // Byte-order mark, comments, a processing instruction, a lower-case root, attributes in
    // another order, single quotes, entities, CDATA and unknown children.
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- tuned by hand -->\n<params>\n"
                             "  <?note keep?>\n  <PARAM value=\"150\" id=\"focus\"/>\n  <PARAM id='depth' value=\"12.5\" />\n"
                             "  <EXTRA note=\"a &amp; b &#233; &#x1F600;\"><![CDATA[<kept>]]>text</EXTRA>\n"
                             "  <!-- <PARAM id=\"mix\" value=\"1\"/> -->\n</params>\n";
    ASSERT_TRUE (loadPreset (text));
    EXPECT_EQ (plain ("focus"), 150.0f);
    EXPECT_EQ (plain ("depth"), 12.5f);
    EXPECT_EQ (plain ("mix"), 63.5f);
    EXPECT_EQ (proc.presetManager.currentPresetName, "Hostile");
    EXPECT_TRUE (proc.parameters.state.getChildWithName ("EXTRA").isValid());

    // The same text as a state block (without the byte-order mark, which a block never has).
    setPlain ("focus", 240.0f);
    restore (text.substr (3));
    EXPECT_EQ (plain ("focus"), 150.0f);
}
