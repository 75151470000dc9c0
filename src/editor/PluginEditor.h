#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "skin/FilmstripControls.h"
#include "ui/HeroVisualizer.h"

#include <functional>
#include <memory>
#include <vector>

class VondrelAudioProcessor;

// The editor's record for one knob: the control, its attachment, where it sits in
// design units and the value label under it.
struct KnobControl
{
    corv::skin::FilmstripKnob knob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::Rectangle<int> designBounds;
    juce::Label label;
};

// One row of the knob layout: parameter, filmstrip key and rectangle in design units.
struct KnobSpec
{
    const char* paramID;
    const char* filmstripName;
    juce::Rectangle<int> bounds;
};

// The fifteen knobs in layout order (the editor walks it when it builds the knobs).
extern const KnobSpec knobSpecs[15];

namespace corv::editor
{
// The design space: the skin art's pixel grid, in which everything is placed.
inline constexpr int designWidth = 1000;
inline constexpr int designHeight = 1400;

// Bounds of the pixels whose alpha is above 8; an image without alpha counts as wholly opaque.
juce::Rectangle<int> getOpaqueBounds (const juce::Image& image);

// The region of the design space that the background and shadow cover, plus a 3.5 % margin.
juce::Rectangle<int> computeCropRect (const juce::Image& background, const juce::Image& shadow);

// Where the make-up dimming circle lies, in design units, for a knob's design rectangle.
juce::Rectangle<int> makeupDimmingRect (juce::Rectangle<int> knobDesignBounds);
}

// The plug-in's window: skin, knobs, toggles, slider, visualiser, menus and the
// MIDI-learn banner, all laid out in the design space and scaled through the crop.
class VondrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    // An invisible click area over a switch that is drawn in the skin art.
    struct HitButton : public juce::Button
    {
        HitButton() : juce::Button ({}) {}
        void paintButton (juce::Graphics&, bool, bool) override {}
    };

    // Look-and-feel of every popup menu of the editor: black on white, light-blue highlight.
    struct MenuLAF : public juce::LookAndFeel_V4
    {
        MenuLAF();
    };

    explicit VondrelAudioProcessorEditor (VondrelAudioProcessor&);
    ~VondrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void timerCallback() override;

    juce::Rectangle<int> mapFromDesign (juce::Rectangle<int> designRect) const;

    // Power switch and typed values.
    void toggleBypass();
    void commitKnobLabelText (const juce::String& paramID, juce::Label& label);
    void commitLookaheadLabelText();

    // Preset, options and character menus, file choosers and the step buttons.
    void showOptionsMenu();
    void handleOptionsMenuResult (int result);
    void showPresetMenu();
    void handlePresetMenuResult (int result, const juce::Array<juce::File>& userPresetFiles);
    void showCharacterMenu();
    void handleCharacterMenuResult (int result, juce::RangedAudioParameter* characterParam, int numItems);
    void showSavePresetChooser();
    void handleSaveChooserResult (const juce::FileChooser& chooser);
    void showLoadPresetChooser();
    void handleLoadChooserResult (const juce::FileChooser& chooser);
    void stepFactoryPreset (int step);

    // What a dialog's result does with the file the user picked (an empty file: cancelled).
    void saveChosenPresetFile (const juce::File& chosen);
    void loadChosenPresetFile (const juce::File& chosen);
    void askBeforeOverwriting (const juce::File& target);
    void writePresetFile (const juce::File& target);
    void loadPresetFile (const juce::File& file);
    // Shows in the status banner, for about four seconds, why a preset "save" or "load" failed.
    void reportPresetFileResult (bool succeeded, const char* operation);
    static constexpr int failureBannerTicks = 120;

    // The menus as they are shown; the preset menu also reports the user files it lists.
    juce::PopupMenu buildOptionsMenu();
    juce::PopupMenu buildPresetMenu (juce::Array<juce::File>& userPresetFiles);
    juce::PopupMenu buildCharacterMenu (juce::RangedAudioParameter*& characterParam);
    juce::PopupMenu buildParameterMenu (const juce::String& paramID);
    juce::Array<juce::File> findUserPresetFiles() const;

    // Result callbacks as the menus and dialogs receive them. Each holds only a safe
    // pointer to this editor, so a result that arrives after the window closed does nothing.
    std::function<void (int)> makeOptionsMenuCallback();
    std::function<void (int)> makePresetMenuCallback (juce::Array<juce::File> userPresetFiles);
    std::function<void (int)> makeCharacterMenuCallback (juce::RangedAudioParameter* characterParam, int numItems);
    std::function<void (int)> makeParameterMenuCallback (const juce::String& paramID);
    std::function<void (const juce::FileChooser&)> makeSaveChooserCallback();
    std::function<void (const juce::FileChooser&)> makeLoadChooserCallback();

    // MIDI learn.
    void showParameterMenu (const juce::String& paramID);
    void handleParameterMenuResult (int result, const juce::String& paramID);
    void startMidiLearn (const juce::String& paramID);
    void handleMidiLearnChange();
    juce::String getParameterDisplayName (const juce::String& paramID) const;

    // Read access for the stand-in host and the tests.
    juce::Rectangle<int> getCropRect() const noexcept { return cropRect; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    int getStatusCountdown() const noexcept { return statusCountdown; }
    const juce::String& getLearnTarget() const noexcept { return learnTarget; }
    int getFactoryPresetIndex() const noexcept { return factoryPresetIndex; }
    juce::Colour getBannerColour() const noexcept;

private:
    friend struct EditorTestAccess;

    void setupHitButton (HitButton& button, std::function<void()> onClick);
    void setupValueLabel (juce::Label& label);
    void showMenuAttachedTo (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> callback);
    int currentLearnState() const;
    void dismissOpenMenus();

    VondrelAudioProcessor& audioProcessor;

    corv::ui::HeroVisualizer visualizer;
    std::vector<std::unique_ptr<KnobControl>> knobs;

    corv::skin::FilmstripToggle autoGainToggle;
    corv::skin::FilmstripToggle listenToggle;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> listenAttachment;

    corv::skin::FilmstripHSlider lookaheadSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> lookaheadAttachment;
    juce::Label lookaheadLabel;

    juce::Rectangle<int> autoGainRect { 644, 964, 21, 21 };
    juce::Rectangle<int> listenRect { 757, 964, 22, 21 };
    juce::Rectangle<int> characterRect { 181, 791, 179, 29 };
    juce::Rectangle<int> lookaheadRect { 193, 958, 164, 22 };
    juce::Rectangle<int> visualizerRect { 200, 352, 602, 170 };
    juce::Rectangle<int> cropRect { 0, 0, corv::editor::designWidth, corv::editor::designHeight };
    juce::Rectangle<int> powerLedRect { 196, 253, 40, 40 };
    juce::Rectangle<int> powerRect { 180, 244, 74, 62 };
    juce::Rectangle<int> optionsRect { 369, 283, 27, 22 };
    juce::Rectangle<int> saveRect { 402, 283, 25, 22 };
    juce::Rectangle<int> presetNameRect { 428, 283, 142, 22 };
    juce::Rectangle<int> prevRect { 572, 283, 22, 22 };
    juce::Rectangle<int> nextRect { 595, 283, 22, 22 };

    HitButton powerButton, optionsButton, saveButton, presetNameButton, prevButton, nextButton, characterButton;

    bool lastPowerOn = true;
    bool lastAutoGain = false;
    int factoryPresetIndex = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<juce::AlertWindow> overwriteQuestion;
    MenuLAF menuLAF;
    juce::String learnTarget;
    juce::String statusText;
    int statusCountdown = 0;

    // Popup menus of this editor that are still open; they are dismissed when the
    // window closes so that none keeps drawing with this editor's look-and-feel.
    int openMenuCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VondrelAudioProcessorEditor)
};
