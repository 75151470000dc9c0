#include <gtest/gtest.h>

#include "FolderContents.h"
#include "MappingChange.h"
#include "TemporaryHome.h"

#include "presets/FactoryPresets.h"
#include "files/FileReplacement.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    const char* const allIDs[] = { "attack", "auto_gain", "bypass", "character", "depth", "focus", "hold",
                                   "input", "knee", "listen", "lookahead", "makeup", "mix", "output",
                                   "ratio", "release", "sc_hpf", "sc_lpf", "stereo_link", "threshold" };

    juce::MidiBuffer controllerEvent (int channel, int controller, int value)
    {
        juce::MidiBuffer b;
        b.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
        return b;
    }

    // The current folder for a scope, then the one before again.
    struct CurrentFolder
    {
        explicit CurrentFolder (const juce::File& folder)
            : before (juce::File::getCurrentWorkingDirectory()),
              ok (::chdir (folder.getFullPathName().toRawUTF8()) == 0)
        {
        }

        ~CurrentFolder() { (void) ::chdir (before.getFullPathName().toRawUTF8()); }

        const juce::File before;
        const bool ok;
    };
}

class PresetManagerTest : public ::testing::Test
{
protected:
    VondrelAudioProcessor proc;
    PresetManager& pm = proc.presetManager;
    juce::TemporaryFile scratchDir;
    juce::File dir;

    void SetUp() override
    {
        dir = scratchDir.getFile();
        ASSERT_TRUE (dir.createDirectory().wasOk());
    }

    void TearDown() override { dir.deleteRecursively(); }

    float plain (const char* id) { return proc.parameters.getRawParameterValue (id)->load(); }

    void setPlain (const char* id, float value)
    {
        auto* p = proc.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    std::map<juce::String, float> allValues()
    {
        std::map<juce::String, float> values;
        for (auto* id : allIDs)
            values[id] = plain (id);
        return values;
    }

    void mapController (int channel, int controller, const juce::String& paramID)
    {
        auto& ml = proc.midiLearn;
        ml.beginLearn();
        ml.processMidiBuffer (controllerEvent (channel, controller, 0));
        ml.timerCallback();
        ml.assignLearnedControl (paramID);
        ASSERT_EQ (ml.learnState, MidiLearnManager::assigned);
    }

    juce::String mappingsXml()
    {
        const auto child = proc.parameters.state.getChildWithName ("MIDI_MAPPINGS");
        if (! child.isValid())
            return {};
        return child.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
};

TEST_F (PresetManagerTest, PresetFolderLiesUnderTheTestsTemporaryHome)
{
    const auto folder = pm.getPresetFolder();
    const juce::File home (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    ASSERT_TRUE (home.getFullPathName().startsWith ("/tmp/corvelle-tests-home-"));
    EXPECT_TRUE (folder.isAChildOf (home)) << folder.getFullPathName();
    EXPECT_TRUE (folder.getFullPathName().endsWith ("Quellmark/Corvelle/Presets"));
    EXPECT_TRUE (folder.isDirectory()); // created by the constructor
    EXPECT_EQ (pm.extension, ".corv");
    EXPECT_EQ (pm.currentPresetName, "Init");
}

// Where a processor puts its preset folder for each HOME. JUCE expands a leading "~" through
// HOME itself (a HOME of "~" recursed until the stack ran out) and reads a relative path from
// the current folder, which is the host's; nothing may be made there, nor a missing home.
TEST (PresetFolder, IsMadeOnlyBelowAHomeThatIsAFullPathAndExists)
{
    juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    ASSERT_TRUE (root.createDirectory().wasOk());
    const juce::ScopeGuard removeRoot { [root] { root.deleteRecursively(); } };

    const auto current = root.getChildFile ("current");
    // A folder that a relative documents line would find from the current folder.
    ASSERT_TRUE (current.getChildFile ("Docs").createDirectory().wasOk());
    const auto missing = root.getChildFile ("missing");
    const auto home = root.getChildFile ("home");
    const auto* const presets = "Quellmark/Corvelle/Presets";
    ASSERT_EQ (::symlink (home.getChildFile ("Files").getFullPathName().toRawUTF8(), root.getChildFile ("hop").getFullPathName().toRawUTF8()), 0);

    const auto homePath = home.getFullPathName().toStdString();
    const auto inDocuments = home.getChildFile ("Documents").getChildFile (presets);
    const auto inFiles = home.getChildFile ("Files").getChildFile (presets);

    using namespace std::string_view_literals;
    const struct
    {
        const char* what;
        std::string home;
        std::string_view userDirs; // ~/.config/user-dirs.dirs, if any
        juce::File folder;
        const char* why; // nullptr where there is a folder
    } cases[] = {
        { "a tilde", "~", {}, {}, "HOME is not a full path" },
        { "a tilde and a slash", "~/", {}, {}, "HOME is not a full path" },
        { "a path from the tilde", "~/x", {}, {}, "HOME is not a full path" },
        { "empty", "", {}, {}, "HOME is not a full path" },
        { "relative", "rel", {}, {}, "HOME is not a full path" },
        { "a full path to no folder", missing.getFullPathName().toStdString(), {}, {}, "the home folder does not exist" },
        // JUCE's strings read past a broken sequence at the end of their text.
        { "not UTF-8 text", missing.getFullPathName().toStdString() + "/caf\xe9", {}, {}, "HOME is not UTF-8 text" },
        // JUCE's own check lets overlong forms through, and its strings then misread them.
        { "an overlong form", missing.getFullPathName().toStdString() + "/\xc0\xae\xc0\xae", {}, {}, "HOME is not UTF-8 text" },
        // ".." after a link is the folder above where the link points, not the link's folder.
        { "a link and '..'", root.getChildFile ("hop").getFullPathName().toStdString() + "/..", {}, inDocuments, nullptr },
        { "a home without Documents", homePath, {}, inDocuments, nullptr },
        { "a relative documents line", homePath, "XDG_DOCUMENTS_DIR=\"Docs\"\n", inDocuments, nullptr },
        { "a documents line under $HOME", homePath, "# xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Files\"\n", inFiles, nullptr },
        // Only the documents line has to be UTF-8 text: a line in another encoding beside it,
        // hand-edited or naming a folder of its own, must not move the user's presets.
        { "a Latin-1 comment, with CR LF line ends", homePath,
          "# Ordner f\xfcr Dokumente\r\nXDG_DOCUMENTS_DIR=\"$HOME/Files\"\r\n", inFiles, nullptr },
        { "a Latin-1 music line", homePath,
          "XDG_MUSIC_DIR=\"$HOME/M\xfcsik\"\nXDG_DOCUMENTS_DIR=\"$HOME/Files\"\n", inFiles, nullptr },
        // A documents line that is not UTF-8 names no usable folder: passed over.
        { "a documents line that is not UTF-8", homePath, "XDG_DOCUMENTS_DIR=\"$HOME/Fil\xe9s\"\n", inDocuments, nullptr },
        { "a documents line that is not UTF-8, then one that is", homePath,
          "XDG_DOCUMENTS_DIR=\"$HOME/Fil\xe9s\"\nXDG_DOCUMENTS_DIR=\"$HOME/Files\"\n", inFiles, nullptr },
        // A line that holds a NUL is passed over, like one in another encoding.
        { "a NUL on a comment line", homePath,
          "# \0\nXDG_DOCUMENTS_DIR=\"$HOME/Files\"\n"sv, inFiles, nullptr },
        { "a documents line that holds a NUL", homePath, "XDG_DOCUMENTS_DIR=\"$HOME/Files\"\0\n"sv, inDocuments, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (home.deleteRecursively());
        ASSERT_TRUE (home.getChildFile ("Files").createDirectory().wasOk());
        if (c.userDirs.data() != nullptr)
        {
            ASSERT_TRUE (home.getChildFile (".config").createDirectory().wasOk());
            ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithData (c.userDirs.data(), c.userDirs.size()));
        }
        const auto currentBefore = folderContents (current).joinIntoString (", ");
        const auto homeBefore = folderContents (home).joinIntoString (", ");

        // The folder is looked for anew on each call, so HOME stays as set until the case ends.
        const HomeSetTo setHome (c.home);
        std::unique_ptr<VondrelAudioProcessor> proc;
        {
            const CurrentFolder inCurrent (current);
            ASSERT_TRUE (inCurrent.ok);
            proc = std::make_unique<VondrelAudioProcessor>();
        }
        auto& pm = proc->presetManager;

        EXPECT_EQ (folderContents (current).joinIntoString (", "), currentBefore);
        EXPECT_FALSE (missing.exists());
        EXPECT_EQ (pm.getPresetFolder().getFullPathName(), c.folder.getFullPathName());
        EXPECT_EQ (pm.hasPresetFolder(), c.why == nullptr);

        if (c.why == nullptr)
        {
            EXPECT_TRUE (c.folder.isDirectory()); // made below the home, as far down as needed
            EXPECT_TRUE (pm.checkPresetFolder());
        }
        else
        {
            EXPECT_EQ (folderContents (home).joinIntoString (", "), homeBefore);
            EXPECT_FALSE (pm.checkPresetFolder());
            EXPECT_EQ (pm.lastFailure, "there is no preset folder (" + juce::String (c.why) + ")");
        }

        // Factory presets work without a folder.
        pm.loadFactoryPreset (3);
        EXPECT_EQ (pm.currentPresetName, getFactoryPresets()[3].name);
    }
}

TEST_F (PresetManagerTest, TheNameIsNotPartOfTheHostState)
{
    pm.loadFactoryPreset (3);
    const auto name = pm.currentPresetName;
    ASSERT_NE (name, "Init");
    juce::MemoryBlock block;
    proc.getStateInformation (block);

    VondrelAudioProcessor other;
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.presetManager.currentPresetName, "Init");
    EXPECT_EQ (other.parameters.getRawParameterValue ("focus")->load(), plain ("focus"));

    proc.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (pm.currentPresetName, name);
}

TEST_F (PresetManagerTest, DefaultSettingsSaveByteForByte)
{
    mapController (1, 7, "mix"); // mappings never go into a preset file
    const auto file = dir.getChildFile ("Default.corv");
    ASSERT_TRUE (pm.saveUserPreset (file));

    // The attack default of 2 ms sits on a 0.001 ms grid from 0.02 ms, which JUCE's
    // single-precision snapping puts one float step above 2; the line carries whatever
    // the parameter holds, in JUCE's text form of a double ("2.0" for an exact 2).
    const auto attackLine = "  <PARAM id=\"attack\" value=\""
                            + juce::var ((double) plain ("attack")).toString().toStdString() + "\"/>";
    ASSERT_NEAR (plain ("attack"), 2.0f, 1.0e-6f);

    const char* lines[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "",
        "<PARAMS>",
        attackLine.c_str(),
        "  <PARAM id=\"auto_gain\" value=\"0.0\"/>",
        "  <PARAM id=\"bypass\" value=\"0.0\"/>",
        "  <PARAM id=\"character\" value=\"1.0\"/>",
        "  <PARAM id=\"depth\" value=\"6.0\"/>",
        "  <PARAM id=\"focus\" value=\"100.0\"/>",
        "  <PARAM id=\"hold\" value=\"0.0\"/>",
        "  <PARAM id=\"input\" value=\"0.0\"/>",
        "  <PARAM id=\"knee\" value=\"6.0\"/>",
        "  <PARAM id=\"listen\" value=\"0.0\"/>",
        "  <PARAM id=\"lookahead\" value=\"0.0\"/>",
        "  <PARAM id=\"makeup\" value=\"0.0\"/>",
        "  <PARAM id=\"mix\" value=\"100.0\"/>",
        "  <PARAM id=\"output\" value=\"0.0\"/>",
        "  <PARAM id=\"ratio\" value=\"4.0\"/>",
        "  <PARAM id=\"release\" value=\"140.0\"/>",
        "  <PARAM id=\"sc_hpf\" value=\"30.0\"/>",
        "  <PARAM id=\"sc_lpf\" value=\"1500.0\"/>",
        "  <PARAM id=\"stereo_link\" value=\"100.0\"/>",
        "  <PARAM id=\"threshold\" value=\"-24.0\"/>",
        "</PARAMS>",
    };
    std::string expected;
    for (auto* line : lines)
        expected += std::string (line) + "\r\n";

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString().toStdString(), expected);
    EXPECT_EQ (pm.currentPresetName, "Default");

    // Saving leaves the mappings in force, and in the state.
    EXPECT_EQ (mappingsXml(), "<MIDI_MAPPINGS><MAP cc=\"7\" ch=\"1\" param=\"mix\"/></MIDI_MAPPINGS>");
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // no temporary left over
}

TEST_F (PresetManagerTest, SavingChoosesTheExtensionAndName)
{
    const struct { const char* given; const char* written; const char* name; } cases[] = {
        { "Groove", "Groove.corv", "Groove" },
        { "Groove.CORV", "Groove.CORV", "Groove" },
        { "Groove.xml", "Groove.corv", "Groove" },
        { "Deep.Sub", "Deep.corv", "Deep" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        dir.deleteRecursively();
        dir.createDirectory();
        pm.currentPresetName = "before";

        ASSERT_TRUE (pm.saveUserPreset (dir.getChildFile (c.given)));
        EXPECT_EQ (pm.currentPresetName, c.name);

        juce::Array<juce::File> written;
        dir.findChildFiles (written, juce::File::findFilesAndDirectories, false);
        ASSERT_EQ (written.size(), 1);
        EXPECT_EQ (written[0].getFileName(), c.written);
    }

    pm.currentPresetName = "before";
    ASSERT_TRUE (dir.getChildFile ("Deep.corv").copyFileTo (dir.getChildFile ("Deep.Sub.corv")));
    ASSERT_TRUE (pm.loadUserPreset (dir.getChildFile ("Deep.Sub.corv")));
    EXPECT_EQ (pm.currentPresetName, "Deep.Sub");
}

TEST_F (PresetManagerTest, SaveAndLoadRestoreEveryParameterAndKeepTheMappingsInForce)
{
    setPlain ("bypass", 1.0f);
    setPlain ("input", -6.0f);
    setPlain ("focus", 80.0f);
    setPlain ("character", 2.0f);
    setPlain ("ratio", 8.0f);
    setPlain ("listen", 1.0f);
    const auto saved = allValues();

    const auto file = dir.getChildFile ("Round Trip.corv");
    ASSERT_TRUE (pm.saveUserPreset (file));

    for (auto* id : allIDs)
    {
        auto* p = proc.parameters.getParameter (id);
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
    }
    ASSERT_NE (allValues(), saved);

    mapController (2, 20, "depth");
    const auto mappingsBefore = mappingsXml();
    pm.currentPresetName = "something else";

    ASSERT_TRUE (pm.loadUserPreset (file));
    EXPECT_EQ (allValues(), saved);
    EXPECT_EQ (pm.currentPresetName, "Round Trip");

    // The mapping still moves its parameter, and is still the state's last child.
    EXPECT_EQ (mappingsXml(), mappingsBefore);
    const auto& state = proc.parameters.state;
    EXPECT_TRUE (state.getChild (state.getNumChildren() - 1).hasType ("MIDI_MAPPINGS"));
    proc.midiLearn.processMidiBuffer (controllerEvent (2, 20, 127));
    proc.midiLearn.timerCallback();
    EXPECT_EQ (plain ("depth"), proc.parameters.getParameter ("depth")->convertFrom0to1 (1.0f));
}

TEST_F (PresetManagerTest, AFilesOwnMappingsNeverTakeEffect)
{
    const auto file = dir.getChildFile ("Hand Made.corv");
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<params>\n"
                                       "<PARAM id=\"focus\" value=\"150\"/>\n"
                                       "<PARAM id=\"depth\"/>\n"
                                       "<PARAM id=\"not_a_param\" value=\"3\"/>\n"
                                       "<MIDI_MAPPINGS><MAP cc=\"9\" ch=\"1\" param=\"ratio\"/></MIDI_MAPPINGS>\n"
                                       "</params>\n"));

    // Without mappings in force, none exist after the load either.
    setPlain ("depth", 12.0f);
    setPlain ("ratio", 10.0f);
    ASSERT_TRUE (pm.loadUserPreset (file));
    EXPECT_EQ (plain ("focus"), 150.0f);
    EXPECT_EQ (plain ("depth"), 6.0f); // named without a value: its default
    EXPECT_EQ (plain ("ratio"), 10.0f); // not named: unchanged
    EXPECT_TRUE (proc.midiLearn.mappings.empty());
    EXPECT_EQ (mappingsXml(), "");
    EXPECT_EQ (pm.currentPresetName, "Hand Made");

    // With mappings in force, exactly those stay.
    mapController (3, 4, "knee");
    const auto before = mappingsXml();
    ASSERT_TRUE (pm.loadUserPreset (file));
    EXPECT_EQ (mappingsXml(), before);
    ASSERT_EQ (proc.midiLearn.mappings.size(), 1u);
    EXPECT_EQ (proc.midiLearn.mappings[0].paramID, "knee");

    // Children that name no parameter travel on into later saves.
    const auto resaved = dir.getChildFile ("Resaved.corv");
    ASSERT_TRUE (pm.saveUserPreset (resaved));
    EXPECT_TRUE (resaved.loadFileAsString().contains ("<PARAM id=\"not_a_param\" value=\"3\"/>"));
    // A parameter the file did not name is saved with the value that stayed in force.
    EXPECT_TRUE (resaved.loadFileAsString().contains ("<PARAM id=\"ratio\" value=\""
                                                      + juce::var ((double) plain ("ratio")).toString() + "\"/>"));
    EXPECT_FALSE (resaved.loadFileAsString().contains ("MIDI_MAPPINGS"));
}

TEST_F (PresetManagerTest, FilesThatAreNotPresetsChangeNothing)
{
    setPlain ("focus", 222.0f);
    mapController (1, 1, "mix");
    pm.currentPresetName = "Mine";
    const auto values = allValues();
    const auto mappings = mappingsXml();

    const struct { const char* name; const char* content; const char* reason; } cases[] = {
        { "other-root.corv", "<?xml version=\"1.0\"?><PRESET><PARAM id=\"focus\" value=\"50\"/></PRESET>",
          "the file is not a Corvelle preset" },
        { "empty.corv", "", "the file is not readable XML" },
        { "text.corv", "focus = 50\nthis is not XML\n", "the file is not readable XML" },
        { "broken.corv", "<PARAMS><PARAM id=\"focus\" value=\"50\"/>", "the file is not readable XML" },
        { "missing.corv", nullptr, "the file does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.getChildFile (c.name);
        if (c.content != nullptr)
        {
            ASSERT_TRUE (file.replaceWithText (c.content));
        }

        EXPECT_FALSE (pm.loadUserPreset (file));
        EXPECT_EQ (pm.lastFailure, c.reason);
        EXPECT_EQ (allValues(), values);
        EXPECT_EQ (mappingsXml(), mappings);
        EXPECT_EQ (pm.currentPresetName, "Mine");
    }
}

// A preset in which another element than a PARAM child names a parameter would bind the
// parameter to that element; such a file is refused like any other that is not a preset.
TEST_F (PresetManagerTest, AFileInWhichAnotherElementNamesAParameterIsRefused)
{
    setPlain ("depth", 9.0f);
    const auto valid = dir.getChildFile ("Valid.corv");
    ASSERT_TRUE (pm.saveUserPreset (valid));
    const auto validText = valid.loadFileAsString();

    const struct { const char* name; const char* element; } cases[] = {
        { "mapping list with id and value",
          "<MIDI_MAPPINGS id=\"depth\" value=\"20.0\"><MAP cc=\"9\" ch=\"1\" param=\"ratio\"/></MIDI_MAPPINGS>" },
        { "element of another type", "<SETTING id=\"depth\" value=\"20.0\"/>" },
        { "PARAM in other letter case", "<param id=\"depth\" value=\"20.0\"/>" },
    };

    VondrelAudioProcessor nextSession;
    juce::MemoryBlock freshSession;
    nextSession.getStateInformation (freshSession);

    for (const auto& c : cases)
    {
        for (const auto change : allMappingChanges)
        {
            SCOPED_TRACE (juce::String (c.name) + ", then " + nameOf (change));
            mapController (1, 7, "mix");
            pm.currentPresetName = "Mine";
            const auto values = allValues();
            const auto mappings = mappingsXml();

            const auto file = dir.getChildFile ("Stray.corv");
            ASSERT_TRUE (file.replaceWithText (validText.replace ("</PARAMS>", juce::String (c.element) + "\n</PARAMS>")));
            EXPECT_FALSE (pm.loadUserPreset (file));
            EXPECT_EQ (allValues(), values);
            EXPECT_EQ (mappingsXml(), mappings);
            EXPECT_EQ (pm.currentPresetName, "Mine");

            // The parameter stays in the host's saves after the mapping list is replaced.
            ASSERT_TRUE (changeMappings (proc.midiLearn, change, "mix"));
            setPlain ("depth", 12.0f);
            juce::MemoryBlock block;
            proc.getStateInformation (block);
            nextSession.setStateInformation (freshSession.getData(), (int) freshSession.getSize());
            nextSession.setStateInformation (block.getData(), (int) block.getSize());
            EXPECT_EQ (nextSession.parameters.getRawParameterValue ("depth")->load(), 12.0f);
            setPlain ("depth", 9.0f);
        }
    }
}

TEST_F (PresetManagerTest, SavingReplacesAnExistingFileOrFailsWithoutChangingTheName)
{
    const auto file = dir.getChildFile ("Existing.corv");
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old preset text ", 2000)));
    // A private preset stays private when saved over.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (pm.saveUserPreset (file));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.endsWith ("</PARAMS>\r\n"));
    EXPECT_FALSE (text.contains ("old preset"));
    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A folder that cannot exist: a regular file stands where it should be.
    const auto blocker = dir.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    pm.currentPresetName = "Kept";
    EXPECT_FALSE (pm.saveUserPreset (blocker.getChildFile ("Nope.corv")));
    EXPECT_EQ (pm.currentPresetName, "Kept");
}

// JUCE's dialogs give a name typed as "~Kick" back as a path in that user's home; with no
// such user it stays the relative path "~Kick", which the system would read and write in
// the current folder (the host's). The refusal says what the user typed wrong.
TEST_F (PresetManagerTest, ANameThatIsNotAFullPathIsNeitherSavedNorLoaded)
{
    const auto typed = pm.getPresetFolder().getChildFile ("~NoSuchUserXyz");
    const auto typedWithExtension = pm.getPresetFolder().getChildFile ("~NoSuchUserXyz.corv");
    ASSERT_FALSE (typed.getFullPathName().startsWithChar ('/')) << typed.getFullPathName();
    ASSERT_FALSE (typedWithExtension.getFullPathName().startsWithChar ('/'));

    // A preset of that name in the current folder.
    const CurrentFolder inDir (dir);
    ASSERT_TRUE (inDir.ok);
    const juce::File inCurrent (dir.getFullPathName() + "/~NoSuchUserXyz.corv");
    setPlain ("depth", 20.0f);
    ASSERT_TRUE (pm.saveUserPreset (inCurrent));
    const auto text = inCurrent.loadFileAsString();
    const auto before = folderContents (dir);

    setPlain ("depth", 9.0f);
    pm.currentPresetName = "Mine";
    const auto values = allValues();

    EXPECT_FALSE (pm.saveUserPreset (typed));
    EXPECT_EQ (pm.lastFailure, "a preset name cannot begin with ~");
    EXPECT_FALSE (pm.saveUserPreset (typedWithExtension));
    EXPECT_EQ (pm.lastFailure, "a preset name cannot begin with ~");
    EXPECT_EQ (folderContents (dir), before);
    EXPECT_EQ (inCurrent.loadFileAsString(), text);

    pm.lastFailure.clear();
    EXPECT_FALSE (pm.loadUserPreset (typedWithExtension));
    EXPECT_EQ (pm.lastFailure, "a preset name cannot begin with ~");
    EXPECT_EQ (allValues(), values);
    EXPECT_EQ (pm.currentPresetName, "Mine");
}

// A preset shared through its group keeps its owner, group and mode when root saves over
// it, as when it is edited in place.
TEST_F (PresetManagerTest, SavingOverASharedPresetKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";

    const uid_t owner = 65534; // nobody
    gid_t group = 65534;
    for (const char* name : { "nogroup", "users" })
        if (const auto* entry = ::getgrnam (name))
        {
            group = entry->gr_gid;
            break;
        }

    const auto file = dir.getChildFile ("Shared.corv");
    const auto path = file.getFullPathName().toStdString();
    ASSERT_TRUE (file.replaceWithText ("an older preset"));
    ASSERT_EQ (::chown (path.c_str(), owner, group), 0);
    ASSERT_EQ (::chmod (path.c_str(), 0640), 0);

    ASSERT_TRUE (pm.saveUserPreset (file)) << pm.lastFailure;
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml"));
    struct stat info {};
    ASSERT_EQ (::stat (path.c_str(), &info), 0);
    EXPECT_EQ (info.st_uid, owner);
    EXPECT_EQ (info.st_gid, group);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}

// What a save reported, taken in a child process so that a file-size limit set for it
// leaves this process alone.
struct SaveOutcome
{
    bool saved = false;
    std::string name, failure;
};

// Saves in a child process under a file-size limit and, where `user` is given, as that user.
static SaveOutcome saveInChild (PresetManager& pm, const juce::File& file, rlim_t fileSizeLimit, uid_t user = (uid_t) -1)
{
    int report[2];
    if (::pipe (report) != 0)
        throw std::runtime_error ("pipe");

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (report[0]);
        if (user != (uid_t) -1 && (::setgroups (0, nullptr) != 0 || ::setresgid (user, user, user) != 0 || ::setresuid (user, user, user) != 0))
            ::_exit (2);
        // As a shell with "ulimit -f" and a quota cut writes: the write comes back short.
        std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit {};
        ::getrlimit (RLIMIT_FSIZE, &limit);
        limit.rlim_cur = std::min (fileSizeLimit, limit.rlim_max);
        ::setrlimit (RLIMIT_FSIZE, &limit);
        const bool saved = pm.saveUserPreset (file);
        // The limit would cut this report short too.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit (RLIMIT_FSIZE, &limit);
        const auto text = std::string (saved ? "1" : "0") + "\n" + pm.currentPresetName.toStdString() + "\n"
                        + pm.lastFailure.toStdString();
        const bool sent = ::write (report[1], text.data(), text.size()) == (ssize_t) text.size();
        ::_exit (sent ? 0 : 1);
    }

    ::close (report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read (report[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    ::close (report[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        throw std::runtime_error ("the saving child failed");

    SaveOutcome outcome;
    const auto nameStart = text.find ('\n') + 1, failureStart = text.find ('\n', nameStart) + 1;
    outcome.saved = text[0] == '1';
    outcome.name = text.substr (nameStart, failureStart - 1 - nameStart);
    outcome.failure = text.substr (failureStart);
    return outcome;
}

TEST_F (PresetManagerTest, AFailedSaveKeepsEveryFileAndTheNameAndSaysWhy)
{
    const auto keep = dir.getChildFile ("Keep.corv");
    ASSERT_TRUE (pm.saveUserPreset (keep));
    juce::MemoryBlock kept;
    ASSERT_TRUE (keep.loadFileAsData (kept));
    ASSERT_GT (kept.getSize(), 500u); // well past the limit of 100 bytes below
    ASSERT_TRUE (dir.getChildFile ("Sub.corv").createDirectory().wasOk());
    ASSERT_TRUE (dir.getChildFile ("Kit").createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (dir.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("pipe", dir.getChildFile ("Piped.corv").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("Missing/New.corv", dir.getChildFile ("Astray.corv").getFullPathName().toRawUTF8()), 0);
    setPlain ("depth", 20.0f);
    pm.currentPresetName = "Shown";

    const auto tooLong = juce::String::repeatedString ("n", 300);
    const struct
    {
        const char* what;
        juce::File file;
        rlim_t fileSizeLimit;
        const char* reason;
    } cases[] = {
        { "over the file-size limit", keep, 100, "the disk refused the data (full, or over a size limit)" },
        { "a size limit below the first byte", keep, 0, "the disk refused the data (full, or over a size limit)" },
        { "a folder that does not exist", dir.getChildFile ("Missing").getChildFile ("Keep.corv"), RLIM_INFINITY,
          "the folder does not exist" },
        { "a name longer than the file system takes", dir.getChildFile (tooLong), RLIM_INFINITY, "the name is too long" },
        { "a folder where the file should be", dir.getChildFile ("Sub.corv"), RLIM_INFINITY, "a folder has that name" },
        // Never "Kit.corv" beside it: a dialog gives a typed "~" back as the home folder.
        { "a folder, named without the extension", dir.getChildFile ("Kit"), RLIM_INFINITY, "a folder has that name" },
        { "a link to a pipe", dir.getChildFile ("Piped.corv"), RLIM_INFINITY, "something that is not a file has that name" },
        { "a link into a folder that does not exist", dir.getChildFile ("Astray.corv"), RLIM_INFINITY, "the folder does not exist" },
    };

    const auto before = folderContents (dir);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto outcome = saveInChild (pm, c.file, c.fileSizeLimit);
        EXPECT_FALSE (outcome.saved);
        EXPECT_EQ (outcome.name, "Shown");
        EXPECT_EQ (outcome.failure, c.reason);

        juce::MemoryBlock now;
        ASSERT_TRUE (keep.loadFileAsData (now));
        EXPECT_TRUE (now == kept) << "Keep.corv is now " << now.getSize() << " bytes";
        EXPECT_EQ (folderContents (dir), before); // nothing new, no temporary left over
    }

    // The same save without a limit replaces the file and takes the name.
    const auto outcome = saveInChild (pm, keep, RLIM_INFINITY);
    EXPECT_TRUE (outcome.saved);
    EXPECT_EQ (outcome.name, "Keep");
    EXPECT_EQ (outcome.failure, "");
    EXPECT_TRUE (keep.loadFileAsString().contains ("<PARAM id=\"depth\" value=\"20.0\"/>"));

    // The longest name the file system takes saves: the temporary name does not grow with it.
    const auto longest = dir.getChildFile (juce::String::repeatedString ("n", 250) + ".corv");
    EXPECT_TRUE (pm.saveUserPreset (longest)) << pm.lastFailure;
    EXPECT_TRUE (longest.existsAsFile());
    EXPECT_EQ (pm.lastFailure, "");
}

// What the system would refuse this user, a save refuses, changing nothing: a preset the
// user may not write, a folder that takes no new file, a link that another user planted in
// a sticky shared folder such as /tmp (whatever the kernel's fs.protected_symlinks says),
// another user's preset there.
TEST_F (PresetManagerTest, ASaveTheSystemWouldRefuseChangesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user and to own links as one";
    constexpr uid_t nobody = 65534;
    const auto own = [] (const juce::File& f, uid_t user)
    { return ::lchown (f.getFullPathName().toRawUTF8(), user, user) == 0; };
    const auto mode = [] (const juce::File& f, mode_t m) { return ::chmod (f.getFullPathName().toRawUTF8(), m) == 0; };

    const auto theirs = dir.getChildFile ("Theirs");
    const auto locked = dir.getChildFile ("Locked");
    const auto sticky = dir.getChildFile ("Sticky");
    const auto victim = dir.getChildFile ("Victim.corv");
    const auto rootsInSticky = sticky.getChildFile ("Root.corv");
    for (const auto& folder : { theirs, locked, sticky })
        ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (rootsInSticky.replaceWithText ("root's preset, open to all") && mode (rootsInSticky, 0666));
    ASSERT_TRUE (theirs.getChildFile ("ReadOnly.corv").replaceWithText ("a preset kept from changes"));
    ASSERT_TRUE (locked.getChildFile ("Open.corv").replaceWithText ("a preset in a locked folder"));
    ASSERT_TRUE (victim.replaceWithText ("a file of root's"));
    ASSERT_EQ (::symlink ("../Victim.corv", sticky.getChildFile ("Planted.corv").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (own (theirs, nobody) && own (theirs.getChildFile ("ReadOnly.corv"), nobody) && mode (theirs.getChildFile ("ReadOnly.corv"), 0444));
    ASSERT_TRUE (own (locked, nobody) && own (locked.getChildFile ("Open.corv"), nobody) && mode (locked.getChildFile ("Open.corv"), 0666)
                 && mode (locked, 0555));
    ASSERT_TRUE (mode (sticky, 01777) && own (sticky.getChildFile ("Planted.corv"), nobody));
    ASSERT_TRUE (mode (dir, 0755));
    pm.currentPresetName = "Shown";

    const struct
    {
        const char* what;
        juce::File file;
        uid_t user;
        const char* reason;
    } cases[] = {
        { "a preset of one's own, write-protected", theirs.getChildFile ("ReadOnly.corv"), nobody, "the file is write-protected" },
        { "a writable preset in a folder one may not write", locked.getChildFile ("Open.corv"), nobody, "no permission to write there" },
        { "another user's link in a sticky folder", sticky.getChildFile ("Planted.corv"), (uid_t) -1, "a link in a shared folder belongs to another user, and such a link is not followed" },
        // Writable by all, but the rename over it is not: only its owner or the folder's may.
        { "another user's preset in a sticky folder", rootsInSticky, nobody, "the file lies in a shared folder and belongs to another user" },
    };

    const auto before = folderContents (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto outcome = saveInChild (pm, c.file, RLIM_INFINITY, c.user);
        EXPECT_FALSE (outcome.saved);
        EXPECT_EQ (outcome.name, "Shown");
        EXPECT_EQ (outcome.failure, c.reason);
        EXPECT_EQ (folderContents (dir), before);
    }
    EXPECT_EQ (victim.loadFileAsString(), "a file of root's");

    // Root may write a write-protected file, as the shell's `>` lets it; and a link of the
    // user's own in the sticky folder is followed.
    EXPECT_TRUE (saveInChild (pm, theirs.getChildFile ("ReadOnly.corv"), RLIM_INFINITY).saved);
    ASSERT_TRUE (own (sticky.getChildFile ("Planted.corv"), 0));
    EXPECT_TRUE (saveInChild (pm, sticky.getChildFile ("Planted.corv"), RLIM_INFINITY).saved);
    EXPECT_TRUE (victim.loadFileAsString().contains ("<PARAMS"));
    ASSERT_TRUE (mode (locked, 0755));
}

// A preset is read under the same rules for links as it is saved: a link that another user
// planted in a sticky shared folder is not followed, and one of the user's own is.
TEST_F (PresetManagerTest, ALoadThroughALinkPlantedInASharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to own a link as another user";
    const auto preset = dir.getChildFile ("Kept.corv");
    const auto sticky = dir.getChildFile ("Sticky");
    const auto link = sticky.getChildFile ("Planted.corv");
    pm.currentPresetName = "Kept";
    ASSERT_TRUE (pm.saveUserPreset (preset));
    ASSERT_TRUE (sticky.createDirectory().wasOk());
    ASSERT_EQ (::chmod (sticky.getFullPathName().toRawUTF8(), 01777), 0);
    ASSERT_EQ (::symlink ("../Kept.corv", link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    pm.currentPresetName = "Shown";

    EXPECT_FALSE (pm.loadUserPreset (link));
    EXPECT_EQ (pm.lastFailure, "a link in a shared folder belongs to another user, and such a link is not followed");
    EXPECT_EQ (pm.currentPresetName, "Shown");

    ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), 0, 0), 0);
    EXPECT_TRUE (pm.loadUserPreset (link));
    EXPECT_EQ (pm.currentPresetName, "Planted");
}

// Saving through a link saves the file the link leads to, or creates it where the link
// points, as the shell's `>` does; the link itself is never replaced.
TEST_F (PresetManagerTest, SavingThroughALinkSavesTheFileItLeadsTo)
{
    const auto elsewhere = dir.getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.getChildFile ("Old.corv").replaceWithText ("an older preset"));
    const struct
    {
        const char* what;
        const char* link;
        const char* leadsTo; // the link's text, from `dir`
    } cases[] = {
        { "a link to a preset", "Linked.corv", "Elsewhere/Old.corv" },
        { "a link to a preset that does not exist yet", "Dangling.corv", "Elsewhere/New.corv" },
        { "a link to a link", "Twice.corv", "Linked.corv" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto link = dir.getChildFile (c.link);
        ASSERT_EQ (::symlink (c.leadsTo, link.getFullPathName().toRawUTF8()), 0);
        setPlain ("depth", 7.0f);

        ASSERT_TRUE (pm.saveUserPreset (link)) << pm.lastFailure;
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (link.getLinkedTarget(), dir.getChildFile (c.leadsTo));
        EXPECT_TRUE (link.loadFileAsString().contains ("<PARAM id=\"depth\" value=\"7.0\"/>"));
        EXPECT_EQ (pm.currentPresetName, link.getFileNameWithoutExtension());
    }
    // Nothing but the files the links lead to: no temporary left beside them.
    EXPECT_EQ (folderContents (elsewhere), juce::StringArray ({ "New.corv", "Old.corv" }));
}

// A file known only by its descriptor has no path to replace: /proc/self/fd/N of a deleted
// file reads as "NAME (deleted)", which may name another file. The save refuses and
// neither creates that name nor touches a file that has it.
TEST_F (PresetManagerTest, AFileKnownOnlyByItsDescriptorIsNotSavedUnderItsOldName)
{
    const auto gone = dir.getChildFile ("Gone.corv");
    ASSERT_TRUE (gone.replaceWithText ("a preset"));
    const int fd = ::open (gone.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    const juce::ScopeGuard closeIt { [fd] { ::close (fd); } };
    ASSERT_TRUE (gone.deleteFile());
    const auto descriptor = juce::File ("/proc/self/fd/" + juce::String (fd));

    for (const bool decoy : { false, true })
    {
        SCOPED_TRACE (decoy ? "with a file of the deleted name" : "alone");
        if (decoy)
        {
            ASSERT_TRUE (dir.getChildFile ("Gone.corv (deleted)").replaceWithText ("someone else's"));
        }
        const auto before = folderContents (dir);

        EXPECT_EQ (corv::files::replaceWithData (descriptor, "new", 3), "the link leads to no file that has a path of its own");
        EXPECT_EQ (folderContents (dir), before);
        if (decoy)
        {
            EXPECT_EQ (dir.getChildFile ("Gone.corv (deleted)").loadFileAsString(), "someone else's");
        }
    }
}

TEST_F (PresetManagerTest, FactoryPresetsLoadByIndexAndSetTheName)
{
    const auto& bank = getFactoryPresets();
    const auto names = pm.getFactoryPresetNames();
    ASSERT_EQ (names.size(), 250);
    ASSERT_EQ (names.size(), (int) bank.size());
    EXPECT_EQ (names[0], "Init");
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[i], bank[(size_t) i].name);

    setPlain ("focus", 333.0f);
    pm.currentPresetName = "Mine";
    const auto values = allValues();
    for (const int bad : { -1, names.size(), 100000 })
    {
        pm.loadFactoryPreset (bad);
        EXPECT_EQ (allValues(), values) << bad;
        EXPECT_EQ (pm.currentPresetName, "Mine") << bad;
    }

    const int last = names.size() - 1;
    pm.loadFactoryPreset (last);
    EXPECT_EQ (pm.currentPresetName, bank[(size_t) last].name);
    EXPECT_FLOAT_EQ (plain ("focus"), bank[(size_t) last].focus);
    EXPECT_FLOAT_EQ (plain ("release"), bank[(size_t) last].release);

    pm.loadFactoryPreset (0);
    EXPECT_EQ (pm.currentPresetName, "Init");
    EXPECT_FLOAT_EQ (plain ("focus"), 100.0f);
}
