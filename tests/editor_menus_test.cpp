/*
 * Tests the editor's popup menus and the handlers behind them. Each test builds a menu through the
 * editor, flattens its rows with rowsOf, and then passes result ids straight to the matching
 * handle…Result or make…Callback method, so most tests need no display. The fixture empties the
 * user preset folder before and after every test, and mapController drives the MIDI learn manager
 * through a whole learn so that mappings can be set up directly. Preset results use one id scheme
 * throughout: 1 and 2 are Save and Load, 100 plus the bank index is a factory record, and 1000
 * plus the list index is a user file. Tests that open real windows skip themselves when no display
 * exists, and a second fixture points HOME at a plain file so the processor finds no preset
 * folder.
 */
#include "EditorTestAccess.h"
#include "FolderContents.h"
#include "TemporaryHome.h"

#include "presets/FactoryPresets.h"

#include <cstdlib>
#include <functional>
#include <string>

using Access = EditorTestAccess;

namespace
{
// Copies the fields of one popup menu item that the tests compare, so the checks work on plain
// values rather than on the iterator's item.
struct MenuRow
{
    int id = 0;
    juce::String text;
    bool separator = false;
    bool header = false;
    bool ticked = false;
    // Points into the menu that rowsOf read, so it is valid only while that menu exists; callers
    // keep the menu in a named local before descending into it.
    const juce::PopupMenu* subMenu = nullptr;
};

// The top-level rows of a menu, in order.
std::vector<MenuRow> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    // Without its recursive flag the iterator visits only the top level, so submenu items are read
    // by calling rowsOf again on subMenu.
    juce::PopupMenu::MenuItemIterator it (menu);

    while (it.next())
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.itemID, item.text, item.isSeparator, item.isSectionHeader, item.isTicked, item.subMenu.get() });
    }

    return rows;
}

// Expected order of the category submenus: entry c must match row c of the preset menu and the
// category of every record inside that row, so the bank has 19 categories.
const char* const bankCategories[] = {
    "Essentials", "House", "Techno", "EDM / Big Room", "Trance", "Dubstep / Bass", "Trap / 808",
    "Hip-Hop / Boom Bap", "Drum & Bass", "Pop", "Rock / Indie", "RnB / Soul", "Funk / Disco",
    "Reggaeton / Latin", "Afrobeats / Dancehall", "Ambient / Downtempo", "Cinematic / Score", "Utility", "Extreme FX"
};
} // namespace

// An editor over an empty user preset folder; every test leaves the folder empty again.
class EditorMenusTest : public EditorFixture
{
protected:
    // The folder can only be read after the base fixture has made the processor; emptying it then
    // means user preset counts start at zero even if an earlier run left files behind.
    void SetUp() override
    {
        EditorFixture::SetUp();
        folder = processor->presetManager.getPresetFolder();
        emptyFolder();
    }

    // Emptying again keeps files saved by one test out of the next test's User Presets submenu.
    void TearDown() override
    {
        emptyFolder();
        EditorFixture::TearDown();
    }

    void emptyFolder()
    {
        // Deleting and recreating also removes subfolders such as Sub and Kit that tests make.
        folder.deleteRecursively();
        folder.createDirectory();
    }

    // Learns a controller for a parameter through the manager, as a finished learn leaves it.
    void mapController (int channel, int cc, const juce::String& paramID)
    {
        auto& learn = processor->midiLearn;
        // The editor installs its own onChange handler; it is detached during this scripted learn
        // so the editor does not react to these state changes, and it is put back afterwards.
        auto handler = learn.onChange;
        learn.onChange = nullptr;
        learn.beginLearn();
        // The value sent is irrelevant here; only the channel and CC number are captured.
        sendControllerThroughAudio (channel, cc, 0);
        // The manager only reads what the audio path queued on its timer tick, so the tick must
        // come before the learned control can be assigned.
        learn.timerCallback();
        learn.assignLearnedControl (paramID);
        // Leaves the manager idle, which the parameter menu test checks right after a mapping.
        learn.cancelLearn();
        learn.onChange = handler;
    }

    // The name the preset manager reports as current; the menu handlers change it only when a load
    // or save succeeds.
    juce::String presetName() const { return processor->presetManager.currentPresetName; }

    juce::File folder;
};

//==============================================================================
TEST_F (EditorMenusTest, PresetMenuHoldsTheBankByCategoryThenSaveAndLoad)
{
    juce::Array<juce::File> files;
    // The out array collects user files in menu order. It stays empty because the folder is empty,
    // and with no user presets there is no User Presets row, which leaves 19 category rows plus a
    // separator, Save and Load.
    const auto menu = editor->buildPresetMenu (files);
    const auto rows = rowsOf (menu);
    const auto& bank = getFactoryPresets();

    EXPECT_TRUE (files.isEmpty());
    ASSERT_EQ (rows.size(), 19u + 3u);

    std::vector<int> seenIds;

    for (int c = 0; c < 19; ++c)
    {
        ASSERT_NE (rows[(size_t) c].subMenu, nullptr) << c;
        EXPECT_EQ (rows[(size_t) c].text, bankCategories[c]);

        for (const auto& item : rowsOf (*rows[(size_t) c].subMenu))
        {
            // Factory ids are offset by 100, so id 105 means bank record 5; the bounds checks keep
            // the bank lookup below in range.
            const int index = item.id - 100;
            ASSERT_GE (index, 0);
            ASSERT_LT (index, (int) bank.size());
            EXPECT_EQ (item.text, bank[(size_t) index].name);
            EXPECT_STREQ (bank[(size_t) index].category, bankCategories[c]);
            // No factory record is marked as current, not even Init at index 0, where the editor
            // starts.
            EXPECT_FALSE (item.ticked);
            seenIds.push_back (item.id);
        }
    }

    // Every record once, in bank order: ids 100 to 349.
    ASSERT_EQ (seenIds.size(), 250u);
    // Consecutive ids across the category loop show that the bank is already grouped in category
    // order, 250 records in all.
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ (seenIds[(size_t) i], 100 + i);

    // Rows 19 to 21 follow right after the last category submenu.
    EXPECT_TRUE (rows[19].separator);
    EXPECT_EQ (rows[20].id, 1);
    EXPECT_EQ (rows[20].text, "Save Preset...");
    EXPECT_EQ (rows[21].id, 2);
    EXPECT_EQ (rows[21].text, "Load Preset...");
}

TEST_F (EditorMenusTest, UserPresetsSubmenuListsPresetFilesInListingOrder)
{
    // Each save writes the current state under that name; the hidden file, the text file and the
    // preset inside Sub test what the listing leaves out.
    ASSERT_TRUE (processor->presetManager.saveUserPreset (folder.getChildFile ("Groove.corv")));
    ASSERT_TRUE (processor->presetManager.saveUserPreset (folder.getChildFile ("Deep.corv")));
    ASSERT_TRUE (processor->presetManager.saveUserPreset (folder.getChildFile (".Hidden.corv")));
    folder.getChildFile ("Notes.txt").replaceWithText ("not a preset");
    folder.getChildFile ("Sub").createDirectory();
    ASSERT_TRUE (processor->presetManager.saveUserPreset (folder.getChildFile ("Sub").getChildFile ("Inner.corv")));

    // The folder listing's own order, unsorted.
    juce::StringArray listed;
    // The listing is not recursive and matches only .corv, so Notes.txt and Sub/Inner.corv drop
    // out, leaving Groove, Deep and .Hidden. Comparing against the file system's own order avoids
    // depending on any platform's sorting.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.corv", juce::File::findFiles))
        listed.add (entry.getFile().getFileNameWithoutExtension());
    ASSERT_EQ (listed.size(), 3);

    juce::Array<juce::File> files;
    const auto menu = editor->buildPresetMenu (files);
    const auto rows = rowsOf (menu);
    // With user presets present, a separator and the User Presets submenu come before another
    // separator, Save and Load: 19 + 5 rows.
    ASSERT_EQ (rows.size(), 19u + 5u);
    EXPECT_TRUE (rows[19].separator);
    ASSERT_NE (rows[20].subMenu, nullptr);
    EXPECT_EQ (rows[20].text, "User Presets");
    EXPECT_TRUE (rows[21].separator);
    EXPECT_EQ (rows[22].text, "Save Preset...");
    EXPECT_EQ (rows[23].text, "Load Preset...");

    const auto userRows = rowsOf (*rows[20].subMenu);
    ASSERT_EQ (userRows.size(), 3u);
    ASSERT_EQ (files.size(), 3);

    for (int j = 0; j < 3; ++j)
    {
        // User ids start at 1000, and index j of the out array matches id 1000 + j, which is how
        // the result handler finds the file.
        EXPECT_EQ (userRows[(size_t) j].id, 1000 + j);
        EXPECT_EQ (userRows[(size_t) j].text, listed[j]);
        EXPECT_EQ (files[j].getFileNameWithoutExtension(), listed[j]);
    }
}

TEST_F (EditorMenusTest, PresetMenuResults)
{
    ASSERT_TRUE (processor->presetManager.saveUserPreset (folder.getChildFile ("Groove.corv")));
    // A distinct depth value that none of the ignored results may change.
    setPlain ("depth", 20.0f);
    // The second file is never created, so it stands for a listed entry that is gone by the time
    // it is chosen.
    const juce::Array<juce::File> files { folder.getChildFile ("Groove.corv"), folder.getChildFile ("Vanished.corv") };
    processor->presetManager.currentPresetName = "Before";

    // Dismissed, and ids that mean nothing: no change at all.
    for (int r : { 0, 3, 99, -1 })
    {
        // Id 0 is a dismissal, 3 lies past Save and Load, 99 lies just below the factory range,
        // and -1 is negative, so none falls in any range the handler knows.
        editor->handlePresetMenuResult (r, files);
        EXPECT_EQ (presetName(), "Before") << r;
        EXPECT_FLOAT_EQ (raw ("depth"), 20.0f) << r;
        EXPECT_EQ (editor->getFactoryPresetIndex(), 0) << r;
    }

    // A factory item loads its record and becomes the step position.
    editor->handlePresetMenuResult (105, files);
    // Id 105 selects bank index 5; the focus and ratio values are that record's, and the step
    // position moves to 5 so the arrows continue from there.
    EXPECT_EQ (presetName(), "Surgical Sub");
    EXPECT_EQ (editor->getFactoryPresetIndex(), 5);
    EXPECT_FLOAT_EQ (raw ("focus"), 70.0f);
    EXPECT_FLOAT_EQ (raw ("ratio"), 8.0f);

    // A user item loads the file and leaves the step position alone.
    editor->handlePresetMenuResult (1000, files);
    EXPECT_EQ (presetName(), "Groove");
    // The file holds the state saved at the start of the test, before depth was set to 20, so
    // depth comes back as 6.
    EXPECT_FLOAT_EQ (raw ("focus"), 100.0f);
    EXPECT_FLOAT_EQ (raw ("depth"), 6.0f);
    // A user load leaves the factory step position at 5.
    EXPECT_EQ (editor->getFactoryPresetIndex(), 5);

    // A file that vanished, or an id past the list, loads nothing.
    editor->handlePresetMenuResult (1001, files);
    // Id 1007 is index 7 of a two-entry list, so it has no file; the vanished Vanished.corv at
    // 1001 loads nothing either.
    editor->handlePresetMenuResult (1007, files);
    EXPECT_EQ (presetName(), "Groove");

    // Stepping from index 5 gives record 6, which confirms the user load did not move the step
    // position.
    editor->stepFactoryPreset (+1);
    EXPECT_EQ (presetName(), "Wide Blend");

    editor->handlePresetMenuResult (100, files);
    EXPECT_EQ (presetName(), "Init");
    EXPECT_EQ (editor->getFactoryPresetIndex(), 0);

    // Id 349 is the last record, index 249; stepping past it wraps to Init at 0.
    editor->handlePresetMenuResult (349, files);
    EXPECT_EQ (presetName(), "Kill Switch");
    EXPECT_EQ (editor->getFactoryPresetIndex(), 249);
    editor->stepFactoryPreset (+1);
    EXPECT_EQ (presetName(), "Init");
    EXPECT_EQ (editor->getFactoryPresetIndex(), 0);
}

// An editor whose processor finds no preset folder: HOME names no folder.
class EditorWithoutPresetFolderTest : public EditorFixture
{
protected:
    // A file, not a folder: the font system makes a missing HOME itself (for its cache) as
    // soon as an editor draws text, but nothing can make folders below a file.
    void SetUp() override
    {
        // home was read by the member initialiser before SetUp runs, so this still names the real
        // home folder.
        const auto notAFolder = home + "/not-a-home";
        ASSERT_TRUE (juce::File (notAFolder).replaceWithText ("a file"));
        ::setenv ("HOME", notAFolder.c_str(), 1);
        // HOME is changed before the base SetUp builds the processor and editor, so the preset
        // menu and handlers already see it.
        EditorFixture::SetUp();
    }

    // The folder is looked for anew on each call, so HOME stays as set until the test ends.
    void TearDown() override
    {
        // The editor and processor are torn down while HOME still names the file, and only then is
        // the real HOME restored for later tests.
        EditorFixture::TearDown();
        ::setenv ("HOME", home.c_str(), 1);
    }

    // Captured when the fixture is constructed, before SetUp replaces the variable, so TearDown
    // can put it back.
    const std::string home = std::getenv ("HOME");
};

TEST_F (EditorWithoutPresetFolderTest, SaveAndLoadSayWhyInsteadOfOpeningADialog)
{
    ASSERT_FALSE (processor->presetManager.hasPresetFolder());

    // The bank, a separator, Save and Load: no user presets, from any folder.
    juce::Array<juce::File> files;
    // The menu is still built with no folder, just without the User Presets section.
    const auto rows = rowsOf (editor->buildPresetMenu (files));
    EXPECT_TRUE (files.isEmpty());
    ASSERT_EQ (rows.size(), 19u + 3u);
    EXPECT_EQ (rows[20].text, "Save Preset...");
    EXPECT_EQ (rows[21].text, "Load Preset...");

    const struct { int item; const char* banner; } cases[] = {
        { 1, "Could not save preset: there is no preset folder (the home folder does not exist)" },
        { 2, "Could not load preset: there is no preset folder (the home folder does not exist)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        // Clearing the text and zeroing the countdown makes each case show a fresh banner instead
        // of the previous case's.
        Access::statusText (*editor).clear();
        Access::statusCountdown (*editor) = 0;

        editor->handlePresetMenuResult (c.item, files);
        EXPECT_EQ (editor->getStatusText(), juce::String (c.banner));
        EXPECT_GT (editor->getStatusCountdown(), 0);
        // No chooser object means no dialog was started; the handler reports the reason and
        // returns.
        EXPECT_EQ (Access::fileChooser (*editor), nullptr);
    }

    // The factory presets still load.
    editor->handlePresetMenuResult (105, files);
    // Factory loads do not touch the file system, so they still work without a folder.
    EXPECT_EQ (processor->presetManager.currentPresetName, "Surgical Sub");
}

TEST_F (EditorMenusTest, StepButtonsWrapAroundTheBank)
{
    // Stepping back from index 0 wraps to 249, the last record.
    Access::prevButton (*editor).onClick();
    EXPECT_EQ (editor->getFactoryPresetIndex(), 249);
    EXPECT_EQ (presetName(), "Kill Switch");

    Access::nextButton (*editor).onClick();
    EXPECT_EQ (editor->getFactoryPresetIndex(), 0);
    EXPECT_EQ (presetName(), "Init");

    Access::nextButton (*editor).onClick();
    EXPECT_EQ (editor->getFactoryPresetIndex(), 1);
    EXPECT_EQ (presetName(), "Gentle Start");
}

TEST_F (EditorMenusTest, OptionsMenuResetsToInitAndClearsMappings)
{
    // The options menu uses ids 1 and 2, and its handler receives those same numbers, with 0
    // meaning dismissed.
    const auto rows = rowsOf (editor->buildOptionsMenu());
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].id, 1);
    EXPECT_EQ (rows[0].text, "Reset to Init");
    EXPECT_TRUE (rows[1].separator);
    EXPECT_EQ (rows[2].id, 2);
    EXPECT_EQ (rows[2].text, "Clear all MIDI mappings");

    mapController (1, 74, "focus");
    ASSERT_EQ (processor->midiLearn.getMappedCC ("focus"), 74);

    // Loading factory index 30 makes a reset visibly move the step position back to 0.
    editor->handlePresetMenuResult (130, {});
    setPlain ("depth", 20.0f);

    // A result of 0 is a dismissed menu: depth, step position and mapping all stay as they were.
    editor->handleOptionsMenuResult (0);
    EXPECT_FLOAT_EQ (raw ("depth"), 20.0f);
    EXPECT_EQ (editor->getFactoryPresetIndex(), 30);
    EXPECT_EQ (processor->midiLearn.getMappedCC ("focus"), 74);

    // Reset loads Init's values and position but keeps MIDI mappings; only the second item removes
    // those.
    editor->handleOptionsMenuResult (1);
    EXPECT_FLOAT_EQ (raw ("depth"), 6.0f);
    EXPECT_EQ (presetName(), "Init");
    EXPECT_EQ (editor->getFactoryPresetIndex(), 0);
    EXPECT_EQ (processor->midiLearn.getMappedCC ("focus"), 74);

    // Stepping back from 0 reaches the last record, which shows that the reset really set the
    // position to 0.
    editor->stepFactoryPreset (-1);
    EXPECT_EQ (presetName(), "Kill Switch");

    editor->handleOptionsMenuResult (2);
    EXPECT_EQ (processor->midiLearn.getMappedCC ("focus"), -1);
    EXPECT_TRUE (processor->midiLearn.mappings.empty());
}

TEST_F (EditorMenusTest, CharacterMenuTicksTheCurrentCharacterAndSetsIt)
{
    for (int current = 0; current < 3; ++current)
    {
        // Character is a three-choice parameter, set here by its plain value 0, 1 or 2.
        setPlain ("character", (float) current);
        juce::RangedAudioParameter* kept = nullptr;
        // The out pointer returns the parameter the menu read, which the result handler takes
        // later.
        const auto rows = rowsOf (editor->buildCharacterMenu (kept));
        ASSERT_EQ (kept, &param ("character"));
        ASSERT_EQ (rows.size(), 3u);

        const char* names[] = { "Clean", "Opto", "FET" };
        for (int i = 0; i < 3; ++i)
        {
            // Menu ids are the choice index + 1, so that id 0 stays free for a dismissal.
            EXPECT_EQ (rows[(size_t) i].id, i + 1);
            EXPECT_EQ (rows[(size_t) i].text, names[i]);
            EXPECT_EQ (rows[(size_t) i].ticked, i == current) << current << " " << i;
        }
    }

    auto* character = &param ("character");
    setPlain ("character", 2.0f);

    for (int r : { 0, 4, -3 })
    {
        // With 3 choices, valid ids are 1 to 3; 0, 4 and -3 leave the value at 2.
        editor->handleCharacterMenuResult (r, character, 3);
        EXPECT_FLOAT_EQ (raw ("character"), 2.0f) << r;
    }

    editor->handleCharacterMenuResult (1, character, 3);
    // Id n sets the normalised value (n - 1) / (choices - 1): id 1 gives 0, id 2 gives 0.5 and id
    // 3 gives 1, which is plain 2.
    EXPECT_FLOAT_EQ (character->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (raw ("character"), 0.0f);

    editor->handleCharacterMenuResult (2, character, 3);
    EXPECT_FLOAT_EQ (character->getValue(), 0.5f);

    editor->handleCharacterMenuResult (3, character, 3);
    EXPECT_FLOAT_EQ (character->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (raw ("character"), 2.0f);
}

TEST_F (EditorMenusTest, SaveAndLoadThroughTheChooserHandlers)
{
    const auto groove = folder.getChildFile ("Groove.corv");

    // A dialog that returns nothing (cancelled) saves and loads nothing.
    juce::FileChooser unanswered ("Save Vondrel preset", folder, "*.corv");
    // A chooser that was never launched has an empty result, like a cancelled one, so the handler
    // saves nothing.
    editor->handleSaveChooserResult (unanswered);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (presetName(), "Init");

    setPlain ("threshold", -30.0f);
    // Passed without an extension; the save adds .corv and takes the preset name from the file
    // name.
    editor->saveChosenPresetFile (folder.getChildFile ("Groove"));
    EXPECT_TRUE (groove.existsAsFile());
    EXPECT_EQ (presetName(), "Groove");

    setPlain ("threshold", -12.0f);
    processor->presetManager.currentPresetName = "Changed";

    // None of these four calls loads anything: a cancelled chooser, a default-constructed file, a
    // folder and a missing file. Threshold and the shown name stay as changed.
    editor->handleLoadChooserResult (unanswered);
    editor->loadChosenPresetFile ({});
    editor->loadChosenPresetFile (folder);                                 // a folder is not a preset
    editor->loadChosenPresetFile (folder.getChildFile ("Missing.corv"));
    EXPECT_FLOAT_EQ (raw ("threshold"), -12.0f);
    EXPECT_EQ (presetName(), "Changed");

    // The real file restores a threshold of -30, and its file name becomes the preset name.
    editor->loadChosenPresetFile (groove);
    EXPECT_FLOAT_EQ (raw ("threshold"), -30.0f);
    EXPECT_EQ (presetName(), "Groove");
}

TEST_F (EditorMenusTest, AFailedSaveOrLoadSaysWhyInTheBannerAndChangesNothing)
{
    // A threshold, a mapping and a shown name that every failure below must leave untouched.
    setPlain ("threshold", -30.0f);
    mapController (1, 7, "mix");
    processor->presetManager.currentPresetName = "Shown";
    // A .corv file whose text is not XML, for the parse failure case.
    const auto notXml = folder.getChildFile ("Notes.corv");
    ASSERT_TRUE (notXml.replaceWithText ("this is not XML\n"));
    // A folder inside the preset folder, to be refused as a load target.
    const auto subFolder = folder.getChildFile ("Kit");
    ASSERT_TRUE (subFolder.createDirectory().wasOk());

    // Snapshots every parameter's normalised value, so a partial load would show up.
    auto values = [this]
    {
        std::vector<float> v;
        for (auto* p : processor->getParameters())
            v.push_back (p->getValue());
        return v;
    };
    auto mappings = [this]
    {
        // Mappings are compared as the XML of the state's MIDI_MAPPINGS child, or as empty when
        // there is none, so a load that replaced them would be seen.
        const auto list = processor->parameters.state.getChildWithName ("MIDI_MAPPINGS");
        return list.isValid() ? list.toXmlString() : juce::String();
    };
    const auto valuesBefore = values();
    const auto mappingsBefore = mappings();
    // A listing of the folder, so a failed save that left a stray file would be caught.
    const auto filesBefore = folderContents (folder);
    // Confirms the mapping reached the state; otherwise the mapping comparison would prove
    // nothing.
    ASSERT_TRUE (mappingsBefore.contains ("cc=\"7\""));

    const struct
    {
        const char* what;
        std::function<void()> act;
        const char* banner;
    } cases[] = {
        { "save into a folder that does not exist",
          [&] { editor->saveChosenPresetFile (folder.getChildFile ("Missing").getChildFile ("Groove")); },
          "Could not save preset: the folder does not exist" },
        { "save under a name the file system refuses",
          [&] { editor->saveChosenPresetFile (folder.getChildFile (juce::String::repeatedString ("n", 300))); },
          "Could not save preset: the name is too long" },
        { "load a file that is not XML", [&] { editor->loadChosenPresetFile (notXml); },
          "Could not load preset: the file is not readable XML" },
        { "load a listed file that has vanished",
          [&] { editor->handlePresetMenuResult (1000, { folder.getChildFile ("Vanished.corv") }); },
          "Could not load preset: the file does not exist" },
        { "load a folder", [&] { editor->loadChosenPresetFile (subFolder); },
          "Could not load preset: a folder has that name" },
        { "load a name typed with a ~ that names no user", [&] { editor->loadChosenPresetFile (juce::File ("~Kick")); },
          "Could not load preset: a preset name cannot begin with ~" },
    };

    // Each case resets the banner, acts, and then checks both the exact reason and that nothing
    // else moved.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Access::statusText (*editor).clear();
        Access::statusCountdown (*editor) = 0;

        c.act();
        EXPECT_EQ (editor->getStatusText(), juce::String (c.banner));
        EXPECT_GT (editor->getStatusCountdown(), 0); // goes by itself
        EXPECT_EQ (values(), valuesBefore);
        EXPECT_EQ (mappings(), mappingsBefore);
        EXPECT_EQ (presetName(), "Shown");
        EXPECT_EQ (folderContents (folder), filesBefore);
    }

    // The message runs out like any timed banner.
    for (int tick = 0; tick < 1000 && editor->getStatusText().isNotEmpty(); ++tick)
        editor->timerCallback();
    // The loop bound only stops a banner that never clears; the countdown is expected to run out
    // well within it.
    EXPECT_EQ (editor->getStatusText(), "");

    // A save that works right after a failure takes the message back at once.
    editor->loadChosenPresetFile (notXml);
    // Puts up a fresh failure banner for the next save to replace.
    ASSERT_TRUE (editor->getStatusText().startsWith ("Could not load preset"));
    editor->saveChosenPresetFile (folder.getChildFile ("Groove"));
    EXPECT_EQ (presetName(), "Groove");
    // A successful save clears the error and its countdown at once instead of letting it run down.
    EXPECT_EQ (editor->getStatusText(), "");
    EXPECT_EQ (editor->getStatusCountdown(), 0);
}

// JUCE's save dialog gives a typed "~" back as the home folder, "~bob" as bob's home and
// "~Kick" (no user of that name) as the relative path "~Kick". Each is refused before the
// extension is added: nothing is saved as "<home>.corv" beside the home, nor anywhere else.
TEST_F (EditorMenusTest, ASaveNameThatIsAFolderOrBeginsWithATildeIsRefused)
{
    // Only the temporary file's path is used, as a root for two folders, and the guard below
    // deletes the whole tree at the end.
    juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    const auto home = root.getChildFile ("ann");
    const auto otherHome = root.getChildFile ("bob");
    ASSERT_TRUE (home.createDirectory().wasOk());
    ASSERT_TRUE (otherHome.createDirectory().wasOk());
    const juce::ScopeGuard removeRoot { [root] { root.deleteRecursively(); } };

    // HOME points at ann for this scope; the ~bob case passes bob's folder directly, standing for
    // what the dialog returns.
    const HomeSetTo setHome (home.getFullPathName().toStdString());
    const juce::File tilde ("~"), tildeKick ("~Kick");
    // Proves that "~" expands to the new HOME before the cases rely on it.
    ASSERT_EQ (tilde, home);
    // A relative result shows that no user named Kick exists, so "~Kick" stays a path beginning
    // with ~.
    ASSERT_FALSE (tildeKick.getFullPathName().startsWithChar ('/')) << "a user named Kick exists here";

    processor->presetManager.currentPresetName = "Shown";
    // A snapshot of everything under root, so a save beside ann or anywhere else would change it.
    const auto before = folderContents (root).joinIntoString (", ");

    const struct
    {
        const char* typed;
        juce::File chosen;
        const char* banner;
    } cases[] = {
        { "~", tilde, "Could not save preset: a folder has that name" },
        { "~bob", otherHome, "Could not save preset: a folder has that name" },
        { "~Kick", tildeKick, "Could not save preset: a preset name cannot begin with ~" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        Access::statusText (*editor).clear();
        Access::statusCountdown (*editor) = 0;

        editor->saveChosenPresetFile (c.chosen);
        EXPECT_EQ (editor->getStatusText(), juce::String (c.banner));
        EXPECT_GT (editor->getStatusCountdown(), 0);
        // The refusal comes before any overwrite question, which an existing folder would
        // otherwise raise.
        EXPECT_EQ (Access::overwriteQuestion (*editor), nullptr);
        EXPECT_EQ (folderContents (root).joinIntoString (", "), before);
        EXPECT_EQ (presetName(), "Shown");
    }
}

// Needs a display: the question is a real window.
TEST_F (EditorMenusTest, SavingOverTheFileANameBecomesAsksFirst)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no DISPLAY";

    auto* mm = juce::MessageManager::getInstance();
    // An existing file with plain text, so an overwrite shows up as XML content.
    const auto target = folder.getChildFile ("Vol.corv");
    ASSERT_TRUE (target.replaceWithText ("kept"));

    // "Vol.2" is written as "Vol.corv", which exists: nothing is written before the answer.
    editor->saveChosenPresetFile (folder.getChildFile ("Vol.2"));
    // The editor holds the question while the write waits for an answer.
    auto* question = Access::overwriteQuestion (*editor);
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (question->isCurrentlyModal());
    EXPECT_EQ (target.loadFileAsString(), "kept");

    question->exitModalState (0); // Cancel
    // The modal result reaches the editor through the message loop, so the loop runs before the
    // checks.
    mm->runDispatchLoopUntil (100);
    EXPECT_EQ (target.loadFileAsString(), "kept");
    // Cancel keeps both the file and the preset name from startup.
    EXPECT_EQ (presetName(), "Init");

    editor->saveChosenPresetFile (folder.getChildFile ("Vol.2"));
    ASSERT_NE (Access::overwriteQuestion (*editor), nullptr);
    Access::overwriteQuestion (*editor)->exitModalState (1); // Overwrite
    mm->runDispatchLoopUntil (100);
    EXPECT_TRUE (target.loadFileAsString().startsWith ("<?xml"));
    EXPECT_EQ (presetName(), "Vol");
    // The overwrite writes only Vol.corv, and the preset takes the name Vol.
    EXPECT_FALSE (folder.getChildFile ("Vol.2").exists());
}

// Needs a display. Every way of answering closes the question and lets go of it.
TEST_F (EditorMenusTest, AnAnsweredOverwriteQuestionCloses)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no DISPLAY";

    // Finds the alert's button by its text and clicks it, as a user would.
    auto clickButton = [] (const char* text)
    {
        return [text] (juce::AlertWindow& question)
        {
            for (auto* child : question.getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                    button->triggerClick();
        };
    };
    auto pressKey = [] (int keyCode)
    {
        // As the window's peer delivers a key to the focused window.
        return [keyCode] (juce::AlertWindow& question) { static_cast<juce::Component&> (question).keyPressed (juce::KeyPress (keyCode)); };
    };

    const struct
    {
        const char* how;
        std::function<void (juce::AlertWindow&)> answer;
        bool overwrites;
    } answers[] = {
        { "Overwrite button", clickButton ("Overwrite"),                true },
        { "Cancel button",    clickButton ("Cancel"),                   false },
        { "Return key",       pressKey (juce::KeyPress::returnKey),     true },
        { "Escape key",       pressKey (juce::KeyPress::escapeKey),     false },
    };

    // Counts visible AlertWindows on the desktop, so a question left open after its answer would
    // show.
    auto alertsShowing = []
    {
        int showing = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isShowing())
                ++showing;
        return showing;
    };

    const auto target = folder.getChildFile ("Dup.corv");
    for (const auto& a : answers)
    {
        SCOPED_TRACE (a.how);
        // Rewritten every round, so each answer faces an existing file that is not XML.
        ASSERT_TRUE (target.replaceWithText ("kept"));

        editor->saveChosenPresetFile (target);
        auto* question = Access::overwriteQuestion (*editor);
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (alertsShowing(), 1);

        a.answer (*question);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        // Each answer must both close the window and release the editor's pointer to it.
        EXPECT_EQ (Access::overwriteQuestion (*editor), nullptr);
        EXPECT_EQ (alertsShowing(), 0);
        // Overwrite and Return write XML; Cancel and Escape leave "kept".
        EXPECT_EQ (target.loadFileAsString().startsWith ("<?xml"), a.overwrites);
    }

    // A question that a second one replaces before its answer leaves only the second.
    editor->saveChosenPresetFile (target);
    // The second call, made while the first question is still open, replaces it, so only one
    // question remains.
    editor->saveChosenPresetFile (target);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    ASSERT_NE (Access::overwriteQuestion (*editor), nullptr);
    EXPECT_EQ (alertsShowing(), 1);
    Access::overwriteQuestion (*editor)->exitModalState (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (alertsShowing(), 0);
}

//==============================================================================
TEST_F (EditorMenusTest, ParameterMenuOffersLearnForgetAndClear)
{
    // The header row shows the parameter's display name. With no mapping there is no Forget row,
    // so the ids are 1 and 3.
    auto rows = rowsOf (editor->buildParameterMenu ("depth"));
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_TRUE (rows[0].header);
    EXPECT_EQ (rows[0].text, "Depth");
    EXPECT_EQ (rows[1].id, 1);
    EXPECT_EQ (rows[1].text, "MIDI Learn");
    EXPECT_TRUE (rows[2].separator);
    EXPECT_EQ (rows[3].id, 3);
    EXPECT_EQ (rows[3].text, "Clear all MIDI mappings");

    mapController (1, 74, "depth");
    // With a mapping, a Forget row with id 2 sits between Learn and the separator and shows the
    // mapped CC number.
    rows = rowsOf (editor->buildParameterMenu ("depth"));
    ASSERT_EQ (rows.size(), 5u);
    EXPECT_EQ (rows[2].id, 2);
    EXPECT_EQ (rows[2].text, "Forget CC 74");

    // Dismissing changes nothing; forgetting removes the mapping; clearing removes all.
    editor->handleParameterMenuResult (0, "depth");
    // A dismissal leaves the mapping in place and starts no learn.
    EXPECT_EQ (processor->midiLearn.getMappedCC ("depth"), 74);
    EXPECT_EQ (processor->midiLearn.learnState, MidiLearnManager::idle);

    editor->handleParameterMenuResult (2, "depth");
    EXPECT_EQ (processor->midiLearn.getMappedCC ("depth"), -1);

    mapController (1, 10, "mix");
    mapController (2, 11, "knee");
    // Clear is offered from any parameter's menu and removes the mappings of other parameters too.
    editor->handleParameterMenuResult (3, "depth");
    EXPECT_TRUE (processor->midiLearn.mappings.empty());

    // Every control with a parameter reports right-clicks to the editor with its own ID.
    EXPECT_TRUE (Access::knob (*editor, "threshold").knob.onRightClick != nullptr);
    EXPECT_TRUE (Access::autoGainToggle (*editor).onRightClick != nullptr);
    EXPECT_TRUE (Access::lookaheadSlider (*editor).onRightClick != nullptr);
    EXPECT_EQ (editor->getParameterDisplayName ("stereo_link"), "Stereo Link");
    // An unknown ID falls back to the ID itself as its display name.
    EXPECT_EQ (editor->getParameterDisplayName ("nonsense"), "nonsense");
}

TEST_F (EditorMenusTest, FullLearnFromMenuToMovingTheParameter)
{
    auto& learn = processor->midiLearn;

    // The menu's "MIDI Learn" choice, as its result callback delivers it.
    editor->makeParameterMenuCallback ("depth") (1);
    // The learn starts at once; a countdown of 0 keeps the banner up until the learn ends.
    EXPECT_EQ (learn.learnState, MidiLearnManager::learning);
    EXPECT_EQ (editor->getStatusText(), "MIDI Learn: move a control to map  Depth   (Esc to cancel)");
    EXPECT_EQ (editor->getStatusCountdown(), 0);
    EXPECT_EQ (editor->getBannerColour(), juce::Colour (0xEB37C8FF));
    EXPECT_EQ (editor->getLearnTarget(), "depth");

    // The user moves controller 74 on channel 3; the manager's next tick captures and
    // the editor assigns it at once.
    sendControllerThroughAudio (3, 74, 10);
    EXPECT_FLOAT_EQ (raw ("depth"), 6.0f); // a learn lets no controller through
    // The tick captures the controller, and the editor's onChange handler assigns it within the
    // same call.
    learn.timerCallback();

    EXPECT_EQ (learn.learnState, MidiLearnManager::assigned);
    EXPECT_EQ (learn.getMappedCC ("depth"), 74);
    EXPECT_EQ (editor->getStatusText(), "Depth  ->  CC 74 (Ch 3)");
    // The confirmation stays for 45 ticks of the editor's timer.
    EXPECT_EQ (editor->getStatusCountdown(), 45);
    EXPECT_EQ (editor->getBannerColour(), juce::Colour (0xEB46D38A));
    EXPECT_TRUE (editor->getLearnTarget().isEmpty());

    // 44 ticks leave the banner and the assigned state in place; the 45th clears the banner and
    // returns the manager to idle.
    for (int tick = 1; tick < 45; ++tick)
        editor->timerCallback();
    EXPECT_EQ (editor->getStatusText(), "Depth  ->  CC 74 (Ch 3)");
    EXPECT_EQ (learn.learnState, MidiLearnManager::assigned);

    editor->timerCallback();
    EXPECT_TRUE (editor->getStatusText().isEmpty());
    EXPECT_EQ (editor->getStatusCountdown(), 0);
    EXPECT_EQ (learn.learnState, MidiLearnManager::idle);

    // The mapping now drives the parameter.
    sendControllerThroughAudio (3, 74, 127);
    learn.timerCallback();
    // A CC value of 127 on the mapped channel moves depth to 24.
    EXPECT_FLOAT_EQ (raw ("depth"), 24.0f);
    sendControllerThroughAudio (1, 74, 0); // another channel is another controller
    learn.timerCallback();
    EXPECT_FLOAT_EQ (raw ("depth"), 24.0f);
}

TEST_F (EditorMenusTest, LearningTakesTheControllerFromAnotherParameterAndOnlyTheLastRequest)
{
    auto& learn = processor->midiLearn;
    mapController (1, 74, "focus");

    // The learn for depth replaces the pending learn for mix, so only depth gets a mapping.
    editor->handleParameterMenuResult (1, "mix");
    editor->handleParameterMenuResult (1, "depth");
    EXPECT_EQ (editor->getStatusText(), "MIDI Learn: move a control to map  Depth   (Esc to cancel)");

    sendControllerThroughAudio (1, 74, 64);
    learn.timerCallback();
    EXPECT_EQ (editor->getStatusText(), "Depth  ->  CC 74 (Ch 1)");
    EXPECT_EQ (learn.getMappedCC ("depth"), 74);
    // Taking CC 74 for depth removes it from focus, so one controller drives one parameter.
    EXPECT_EQ (learn.getMappedCC ("focus"), -1);
    EXPECT_EQ (learn.getMappedCC ("mix"), -1);
}

TEST_F (EditorMenusTest, EscapeEndsALearnAndTheConfirmation)
{
    auto& learn = processor->midiLearn;
    const juce::KeyPress escape (juce::KeyPress::escapeKey);

    editor->startMidiLearn ("knee");
    // keyPressed returns true when Escape had something to end and false when it had nothing.
    EXPECT_TRUE (editor->keyPressed (escape));
    EXPECT_EQ (learn.learnState, MidiLearnManager::idle);
    EXPECT_TRUE (editor->getStatusText().isEmpty());

    // Nothing is captured after the cancel.
    sendControllerThroughAudio (1, 20, 99);
    learn.timerCallback();
    EXPECT_EQ (learn.learnState, MidiLearnManager::idle);
    EXPECT_EQ (learn.getMappedCC ("knee"), -1);
    EXPECT_FALSE (editor->keyPressed (escape));

    // Escape during the green confirmation removes it at once; the mapping stays.
    editor->startMidiLearn ("knee");
    sendControllerThroughAudio (1, 20, 99);
    learn.timerCallback();
    // Confirms that the confirmation banner is up before Escape is pressed.
    ASSERT_EQ (editor->getStatusCountdown(), 45);
    EXPECT_TRUE (editor->keyPressed (escape));
    EXPECT_TRUE (editor->getStatusText().isEmpty());
    EXPECT_EQ (learn.learnState, MidiLearnManager::idle);
    EXPECT_EQ (learn.getMappedCC ("knee"), 20);
}

TEST_F (EditorMenusTest, ClosingTheEditorInterruptsALearn)
{
    auto& learn = processor->midiLearn;
    editor->handleParameterMenuResult (1, "hold");
    // Destroying the editor detaches its onChange handler, so the manager still runs but nothing
    // assigns.
    editor.reset();
    EXPECT_TRUE (learn.onChange == nullptr);

    sendControllerThroughAudio (1, 30, 5);
    learn.timerCallback();
    // With no handler, the captured control waits unassigned.
    EXPECT_EQ (learn.learnState, MidiLearnManager::captured);
    EXPECT_EQ (learn.getMappedCC ("hold"), -1);

    // A new editor starts clean, and a new learn starts afresh.
    editor = std::make_unique<VondrelAudioProcessorEditor> (*processor);
    EXPECT_TRUE (editor->getStatusText().isEmpty());
    // A new learn for hold starts over from the captured state and takes the new CC 31.
    editor->handleParameterMenuResult (1, "hold");
    sendControllerThroughAudio (1, 31, 5);
    learn.timerCallback();
    EXPECT_EQ (learn.getMappedCC ("hold"), 31);
}

TEST_F (EditorMenusTest, ResultsArrivingAfterTheEditorClosedDoNothing)
{
    ASSERT_TRUE (processor->presetManager.saveUserPreset (folder.getChildFile ("Groove.corv")));
    processor->presetManager.currentPresetName = "Before";
    setPlain ("character", 1.0f);
    mapController (1, 7, "mix");

    // The callbacks are made while the editor lives and called after it is gone, as a late popup
    // or chooser result would arrive.
    auto options = editor->makeOptionsMenuCallback();
    auto preset = editor->makePresetMenuCallback ({ folder.getChildFile ("Groove.corv") });
    juce::RangedAudioParameter* character = nullptr;
    editor->buildCharacterMenu (character);
    auto characterCallback = editor->makeCharacterMenuCallback (character, 3);
    auto parameterMenu = editor->makeParameterMenuCallback ("depth");
    auto saved = editor->makeSaveChooserCallback();
    auto loaded = editor->makeLoadChooserCallback();

    editor.reset();

    juce::FileChooser chooser ("Load Vondrel preset", folder, "*.corv");
    options (1);
    options (2);
    preset (105);
    preset (1000);
    characterCallback (3);
    parameterMenu (1);
    saved (chooser);
    loaded (chooser);

    // Everything those ids would touch stays as it was: the name, the character, the mapping, and
    // no learn was started.
    EXPECT_EQ (presetName(), "Before");
    EXPECT_FLOAT_EQ (raw ("character"), 1.0f);
    EXPECT_EQ (processor->midiLearn.getMappedCC ("mix"), 7);
    EXPECT_EQ (processor->midiLearn.learnState, MidiLearnManager::idle);
    EXPECT_TRUE (processor->midiLearn.onChange == nullptr);
}

//==============================================================================
// Needs a display: real popup menus opened from the editor's buttons and controls.
TEST_F (EditorMenusTest, RealPopupMenuOpensFromAHitButtonAndDismisses)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no DISPLAY";

    auto* mm = juce::MessageManager::getInstance();
    // The editor must be on the desktop for a real popup to attach to it.
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    mm->runDispatchLoopUntil (100);
    setPlain ("depth", 20.0f);

    // The button's click opens the menu window at once; its result comes later. Nothing
    // runs between the click and the checks, so another window taking the focus on a
    // shared display cannot close the menu first.
    Access::optionsButton (*editor).onClick();
    // Counts menus the editor opened whose results have not come back yet.
    EXPECT_EQ (Access::openMenuCount (*editor), 1);
    // Returns true because a menu was active to dismiss.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    mm->runDispatchLoopUntil (100);

    // Dismissed: the callback came back with nothing chosen.
    EXPECT_EQ (Access::openMenuCount (*editor), 0);
    EXPECT_FLOAT_EQ (raw ("depth"), 20.0f);
    EXPECT_EQ (presetName(), "Init");

    // A parameter menu still open when the window closes goes with it, calling nothing.
    Access::knob (*editor, "depth").knob.onRightClick ("depth");
    ASSERT_EQ (Access::openMenuCount (*editor), 1);
    editor->removeFromDesktop();
    editor.reset();
    mm->runDispatchLoopUntil (100);
    // False: no menu is left open after the window closed.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    // The closed menu's callback never ran, so no learn started.
    EXPECT_EQ (processor->midiLearn.learnState, MidiLearnManager::idle);
    EXPECT_TRUE (processor->midiLearn.onChange == nullptr);
}
