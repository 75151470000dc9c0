/*
 * Lays out the skin art, knobs, toggles, the lookahead slider and invisible click areas in a fixed
 * 1000×1400 design space, then scales everything into the window through a crop rectangle taken
 * from the art's non-transparent pixels. The constructor builds each control from `knobSpecs` and
 * ties it to the processor's parameter state. `resized` and `paint` both go through
 * `mapFromDesign`, so they depend on `cropRect` being set before the first `setSize`. A 33 ms
 * timer refreshes the value labels, repaints when bypass or auto-gain change, and counts down the
 * status banner. A right-click on any control opens a MIDI-learn menu, which installs a callback
 * on the processor's learn manager; the destructor removes that callback.
 */
#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

namespace
{
const juce::Colour windowColour { 0xFF0C0E13 };
const juce::Colour presetNameColour { 0xFF4A4A4A };
const juce::Colour characterNameColour { 0xFF3A3A3A };
const juce::Colour timedBannerColour { 0xEB46D38A };   // alpha 0.92
const juce::Colour untimedBannerColour { 0xEB37C8FF }; // alpha 0.92
const juce::Colour bannerTextColour { 0xD9000000 };
const juce::Colour dimmingColour { 0x80000000 };

// Indexed by the "character" parameter, which `paint` clamps to 0..2, so the three entries must
// stay in step with that clamp.
const char* const characterNames[] = { "Clean", "Opto", "FET" };

// Value labels: dark text on the skin, black on white while being edited.
void styleValueLabel (juce::Label& label)
{
    label.setJustificationType (juce::Justification::centred);
    // A double click starts editing and a single click does not. Losing focus keeps the typed
    // text, so `onTextChange` still commits it.
    label.setEditable (false, true, false);
    label.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    label.setColour (juce::Label::textColourId, juce::Colour (0xFF3A3A3A));
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label.setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    label.setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xFF000000));
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xFFFFFFFF));
}

juce::Font labelFontFor (int editorHeight)
{
    // Scales with the window and has a floor: a height of 820 gives about 11.1, and a height of
    // 500 would give 6.75, which is raised to 8.
    return juce::Font (juce::jmax ((float) editorHeight * 0.0135f, 8.0f));
}

// Sets a label's text to its parameter's value text, leaving labels being edited alone.
void refreshValueLabel (juce::Label& label, juce::RangedAudioParameter* param)
{
    // The timer calls this every tick, so skipping an edited label keeps it from overwriting what
    // the user is typing.
    if (label.isBeingEdited() || param == nullptr)
        return;

    const auto text = param->getText (param->getValue(), 0);

    // Comparing first means a label is only set when the value's text has changed, not on every
    // tick.
    if (text != label.getText())
        label.setText (text, juce::dontSendNotification);
}
} // namespace

// Rectangles are in design units. The constructor walks this array in order, so `knobs` follows
// it. A `filmstripName` missing from the skin's strip map leaves that knob with a null filmstrip.
const KnobSpec knobSpecs[15] = {
    { "focus",       "Knob_Freq_filmstrip",       { 212, 584, 124, 112 } },
    { "threshold",   "Knob_Threshold_filmstrip",  { 438, 584, 124, 112 } },
    { "ratio",       "Knob_Ratio_filmstrip",      { 664, 584, 124, 112 } },
    { "sc_hpf",      "Knob_SCHP_filmstrip",       { 195, 851, 58, 51 } },
    { "sc_lpf",      "Knob_SCLP_filmstrip",       { 288, 851, 58, 51 } },
    { "attack",      "Knob_Attack_filmstrip",     { 419, 804, 58, 51 } },
    { "hold",        "Knob_Hold_filmstrip",       { 523, 804, 58, 51 } },
    { "release",     "Knob_Release_filmstrip",    { 419, 903, 58, 51 } },
    { "knee",        "Knob_Knee_filmstrip",       { 523, 903, 58, 51 } },
    { "depth",       "Knob_Depth_filmstrip",      { 654, 804, 58, 51 } },
    { "stereo_link", "Knob_StereoLink_filmstrip", { 747, 804, 58, 51 } },
    { "makeup",      "Knob_Makeup_filmstrip",     { 700, 902, 58, 51 } }, // sits one unit higher than its row
    { "input",       "Knob_In_filmstrip",         { 225, 1054, 75, 68 } },
    { "mix",         "Knob_Mix_filmstrip",        { 463, 1054, 74, 68 } }, // one unit narrower than its neighbours
    { "output",      "Knob_Out_filmstrip",        { 700, 1054, 75, 68 } },
};

namespace corv::editor
{
juce::Rectangle<int> getOpaqueBounds (const juce::Image& image)
{
    // An invalid image gives an empty rectangle, which `Rectangle::getUnion` ignores in
    // `computeCropRect`.
    if (! image.isValid())
        return {};

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    // An image with fewer than four bytes per pixel is treated as opaque everywhere, so its whole
    // extent counts.
    if (data.pixelStride < 4)
        return { 0, 0, image.getWidth(), image.getHeight() };

    int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max();
    int maxX = -1, maxY = -1;

    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = data.getLinePointer (y);

        for (int x = 0; x < data.width; ++x)
        {
            // The fourth byte of each pixel is read as alpha. Values of 8 or less are treated as
            // empty so that a faint fringe does not widen the bounds.
            if (row[x * data.pixelStride + 3] > 8)
            {
                minX = juce::jmin (minX, x);
                maxX = juce::jmax (maxX, x);
                minY = juce::jmin (minY, y);
                maxY = juce::jmax (maxY, y);
            }
        }
    }

    // No pixel passed the threshold, so the image counts as fully transparent.
    if (maxX < 0)
        return {};

    // The maxima are inclusive, hence the +1: a single opaque pixel at (3,5) gives {3,5,1,1}.
    return { minX, minY, maxX - minX + 1, maxY - minY + 1 };
}

juce::Rectangle<int> computeCropRect (const juce::Image& background, const juce::Image& shadow)
{
    const juce::Rectangle<int> design { 0, 0, designWidth, designHeight };
    const auto u = getOpaqueBounds (background).getUnion (getOpaqueBounds (shadow));

    if (u.getWidth() <= 0 || u.getHeight() <= 0)
        return design;

    // The margin is 3.5 % of the union on each side. A union of {20,30,800,1200} gives margins of
    // 28 and 42 and grows to {-8,-12,856,1284}.
    const int marginX = juce::roundToInt ((float) u.getWidth() * 0.035f);
    const int marginY = juce::roundToInt ((float) u.getHeight() * 0.035f);
    const juce::Rectangle<int> grown { u.getX() - marginX, u.getY() - marginY,
                                       juce::jmax (0, u.getWidth() + 2 * marginX),
                                       juce::jmax (0, u.getHeight() + 2 * marginY) };
    // Clipping to the design space turns the example above into {0,0,848,1272}.
    const auto crop = grown.getIntersection (design);

    // Art that lies wholly outside the design space leaves nothing to show; the whole
    // design space is then the only crop that keeps the window's scale finite.
    if (crop.getWidth() <= 0 || crop.getHeight() <= 0)
        return design;

    return crop;
}

juce::Rectangle<int> makeupDimmingRect (juce::Rectangle<int> b)
{
    // Builds a fixed 48×48 square from the knob's centre. For makeup {700,902,58,51} the centre is
    // (729,927), giving {706,907,48,48}.
    return { b.getX() + b.getWidth() / 2 - 23, b.getY() + b.getHeight() / 2 - 20, 48, 48 };
}
} // namespace corv::editor

VondrelAudioProcessorEditor::MenuLAF::MenuLAF()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xFF000000));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xFF000000));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFFADD8E6).withAlpha ((juce::uint8) 0x4C));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFF000000));
}

VondrelAudioProcessorEditor::VondrelAudioProcessorEditor (VondrelAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      visualizer (p)
{
    lookaheadSlider.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    lookaheadSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    lookaheadSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    addAndMakeVisible (visualizer);

    auto& skin = audioProcessor.skinImages;
    auto& state = audioProcessor.parameters;

    // Each `KnobControl` lives on the heap, so the label pointer captured below stays valid while
    // `knobs` grows and moves its elements. The filmstrip pointer refers into the processor's skin
    // map.
    for (const auto& spec : knobSpecs)
    {
        auto control = std::make_unique<KnobControl>();
        const auto strip = skin.knobStrips.find (spec.filmstripName);
        control->knob.setFilmstrip (strip != skin.knobStrips.end() ? &strip->second : nullptr);
        control->designBounds = spec.bounds;
        control->knob.paramID = spec.paramID;
        // The callback captures the raw `this`. That holds because the knob is owned by the editor
        // and is destroyed with it.
        control->knob.onRightClick = [this] (const juce::String& id) { showParameterMenu (id); };
        addAndMakeVisible (control->knob);
        control->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            state, spec.paramID, control->knob);

        styleValueLabel (control->label);
        auto* label = &control->label;
        // The parameter ID is copied into the lambda as a `juce::String`, so the callback does not
        // rely on the spec's C string.
        control->label.onTextChange = [this, id = juce::String (spec.paramID), label] { commitKnobLabelText (id, *label); };
        addAndMakeVisible (control->label);

        knobs.push_back (std::move (control));
    }

    autoGainToggle.setFilmstrip (&skin.toggleBypassStrip);
    listenToggle.setFilmstrip (&skin.toggleListenStrip);
    addAndMakeVisible (autoGainToggle);
    addAndMakeVisible (listenToggle);
    autoGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "auto_gain", autoGainToggle);
    listenAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "listen", listenToggle);
    autoGainToggle.paramID = "auto_gain";
    listenToggle.paramID = "listen";
    autoGainToggle.onRightClick = [this] (const juce::String& id) { showParameterMenu (id); };
    listenToggle.onRightClick = [this] (const juce::String& id) { showParameterMenu (id); };

    lookaheadSlider.setFilmstrip (&skin.sliderStrip);
    lookaheadSlider.paramID = "lookahead";
    lookaheadSlider.onRightClick = [this] (const juce::String& id) { showParameterMenu (id); };
    addAndMakeVisible (lookaheadSlider);
    lookaheadAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "lookahead", lookaheadSlider);
    styleValueLabel (lookaheadLabel);
    lookaheadLabel.onTextChange = [this] { commitLookaheadLabelText(); };
    addAndMakeVisible (lookaheadLabel);

    // These buttons draw nothing, so the pointing-hand cursor set in `setupHitButton` is their
    // only visible cue.
    setupHitButton (powerButton, [this] { toggleBypass(); });
    setupHitButton (optionsButton, [this] { showOptionsMenu(); });
    setupHitButton (saveButton, [this] { showSavePresetChooser(); });
    setupHitButton (presetNameButton, [this] { showPresetMenu(); });
    setupHitButton (prevButton, [this] { stepFactoryPreset (-1); });
    setupHitButton (nextButton, [this] { stepFactoryPreset (+1); });
    setupHitButton (characterButton, [this] { showCharacterMenu(); });

    // Must be set before `setSize`, because `setSize` calls `resized`, which maps every rectangle
    // through `cropRect`. `computeCropRect` never returns an empty rectangle, so the aspect ratio
    // below is finite.
    cropRect = corv::editor::computeCropRect (skin.background, skin.shadow);

    setResizable (true, true);
    const double aspect = (double) cropRect.getWidth() / (double) cropRect.getHeight();

    if (auto* boundsConstrainer = getConstrainer())
    {
        boundsConstrainer->setFixedAspectRatio (aspect);
        const int maxW = juce::roundToInt ((double) cropRect.getWidth() * 1.2);
        // The width ranges from 430 to 1.2 × the crop width, and the heights follow from the
        // aspect ratio. For a crop of 848×1272 this gives 430×645 up to 1018×1527.
        boundsConstrainer->setSizeLimits (430, juce::roundToInt (430.0 / aspect), maxW, juce::roundToInt ((double) maxW / aspect));
    }

    setWantsKeyboardFocus (true);
    // The window opens 820 pixels tall. The 848×1272 crop would give a width of 547.
    setSize (juce::roundToInt (aspect * 820.0), 820);
    // Ticks come about every 33 ms, roughly 30 per second. Every banner countdown is measured in
    // these ticks.
    startTimer (33);
}

VondrelAudioProcessorEditor::~VondrelAudioProcessorEditor()
{
    // The manager's callback points at this editor; nothing may reach it once we go.
    audioProcessor.midiLearn.onChange = nullptr;
    dismissOpenMenus();
}

void VondrelAudioProcessorEditor::setupHitButton (HitButton& button, std::function<void()> onClick)
{
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.onClick = std::move (onClick);
    addAndMakeVisible (button);
}

juce::Rectangle<int> VondrelAudioProcessorEditor::mapFromDesign (juce::Rectangle<int> r) const
{
    // The x and y scales are computed separately; the fixed aspect ratio keeps them nearly equal.
    // With a crop of {0,0,848,1272} in a 547×820 window, design x 212 maps to 137 and width 124
    // maps to 80. Position and size are rounded separately, so a right edge can be off by one
    // pixel.
    const float sx = (float) getWidth() / (float) cropRect.getWidth();
    const float sy = (float) getHeight() / (float) cropRect.getHeight();

    return { juce::roundToInt ((float) (r.getX() - cropRect.getX()) * sx),
             juce::roundToInt ((float) (r.getY() - cropRect.getY()) * sy),
             juce::roundToInt ((float) r.getWidth() * sx),
             juce::roundToInt ((float) r.getHeight() * sy) };
}

void VondrelAudioProcessorEditor::resized()
{
    visualizer.setBounds (mapFromDesign (visualizerRect));

    const auto labelFont = labelFontFor (getHeight());

    for (auto& k : knobs)
    {
        const auto b = k->designBounds;
        k->knob.setBounds (mapFromDesign (b));
        // The label strip sits 1 unit below the knob, is 12 units wider on each side and is 19
        // units tall. For focus {212,584,124,112} this gives {200,697,148,19}.
        k->label.setBounds (mapFromDesign ({ b.getX() - 12, b.getY() + b.getHeight() + 1, b.getWidth() + 24, 19 }));

        // The font is only reassigned when the window height changes it, so a resize at the same
        // height leaves the labels alone.
        if (k->label.getFont() != labelFont)
            k->label.setFont (labelFont);
    }

    autoGainToggle.setBounds (mapFromDesign (autoGainRect));
    listenToggle.setBounds (mapFromDesign (listenRect));
    characterButton.setBounds (mapFromDesign (characterRect));
    lookaheadSlider.setBounds (mapFromDesign (lookaheadRect));

    const auto l = lookaheadRect;
    lookaheadLabel.setBounds (mapFromDesign ({ l.getX(), l.getY() + l.getHeight() + 1, l.getWidth(), 17 }));

    if (lookaheadLabel.getFont() != labelFont)
        lookaheadLabel.setFont (labelFont);

    powerButton.setBounds (mapFromDesign (powerRect));
    optionsButton.setBounds (mapFromDesign (optionsRect));
    saveButton.setBounds (mapFromDesign (saveRect));
    presetNameButton.setBounds (mapFromDesign (presetNameRect));
    prevButton.setBounds (mapFromDesign (prevRect));
    nextButton.setBounds (mapFromDesign (nextRect));
}

//==============================================================================
juce::Colour VondrelAudioProcessorEditor::getBannerColour() const noexcept
{
    // A non-zero countdown marks a timed message, such as a learn result or a failure. Zero marks
    // the open-ended learn prompt.
    return statusCountdown != 0 ? timedBannerColour : untimedBannerColour;
}

void VondrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    auto& skin = audioProcessor.skinImages;
    auto& state = audioProcessor.parameters;
    const int h = getHeight();

    // Drawing order matters: the background comes first, then the art, the LED, the texts, and the
    // banner last so that it covers the top of the art.
    g.fillAll (windowColour);

    // The whole design space is mapped, not just the crop. Art outside the crop lands at negative
    // or oversized coordinates and is clipped by the window.
    const auto designArea = mapFromDesign ({ 0, 0, corv::editor::designWidth, corv::editor::designHeight }).toFloat();

    if (skin.background.isValid())
        g.drawImage (skin.background, designArea, juce::RectanglePlacement::stretchToFit);

    if (skin.shadow.isValid())
        g.drawImage (skin.shadow, designArea, juce::RectanglePlacement::stretchToFit);

    // The LED is lit while bypass is below 0.5, that is, while the effect is active.
    if (state.getRawParameterValue ("bypass")->load() < 0.5f && skin.powerOn.isValid())
        g.drawImage (skin.powerOn, mapFromDesign (powerLedRect).toFloat(), juce::RectanglePlacement::stretchToFit);

    {
        const auto r = mapFromDesign (presetNameRect);
        // The 8-pixel insets are in window pixels, not design units, so they do not scale with the
        // window.
        const juce::Rectangle<int> textArea { r.getX() + 8, r.getY(), juce::jmax (0, r.getWidth() - 16), juce::jmax (0, r.getHeight()) };
        g.setColour (presetNameColour);
        g.setFont (juce::Font (juce::jmax ((float) h * 0.016f, 10.0f), juce::Font::plain));
        g.drawText (audioProcessor.presetManager.currentPresetName, textArea.toFloat(), juce::Justification::centredLeft, true);
    }

    const auto characterArea = mapFromDesign (characterRect);

    if (skin.selectorStrip.parts[0].isValid())
        skin.selectorStrip.drawFrame (g, characterArea, 0);

    {
        // The raw value is truncated to an int and clamped, so `characterNames` is never indexed
        // out of range.
        const int index = juce::jlimit (0, 2, (int) state.getRawParameterValue ("character")->load());
        const juce::Rectangle<int> textArea { characterArea.getX() + 12, characterArea.getY(),
                                              juce::jmax (0, characterArea.getWidth() - 24), juce::jmax (0, characterArea.getHeight()) };
        g.setColour (characterNameColour);
        g.setFont (juce::Font (juce::jmax ((float) h * 0.017f, 10.0f), juce::Font::bold));
        g.drawText (characterNames[index], textArea.toFloat(), juce::Justification::centredLeft, true);
    }

    if (statusText.isNotEmpty())
    {
        // The banner is 5.2 % of the window height: 43 pixels at a height of 820.
        const juce::Rectangle<int> banner { 0, 0, getWidth(), juce::jmin (h, juce::roundToInt ((float) h * 0.052f)) };
        g.setColour (getBannerColour());
        g.fillRect (banner);
        g.setColour (bannerTextColour);
        g.setFont (juce::Font (juce::jmax ((float) h * 0.02f, 12.0f), juce::Font::bold));
        g.drawText (statusText, banner.toFloat(), juce::Justification::centred, true);
    }
}

void VondrelAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // This draws over the child components, so the darkened circle covers the makeup knob's own
    // drawing. It only appears while auto-gain is on.
    if (audioProcessor.parameters.getRawParameterValue ("auto_gain")->load() <= 0.5f)
        return;

    g.setColour (dimmingColour);

    // The makeup knob is found by its parameter ID rather than by its position in `knobSpecs`.
    for (auto& k : knobs)
        if (k->knob.paramID == "makeup")
            g.fillEllipse (mapFromDesign (corv::editor::makeupDimmingRect (k->designBounds)).toFloat());
}

void VondrelAudioProcessorEditor::timerCallback()
{
    auto& state = audioProcessor.parameters;

    for (auto& k : knobs)
        refreshValueLabel (k->label, state.getParameter (k->knob.paramID));

    refreshValueLabel (lookaheadLabel, state.getParameter ("lookahead"));

    const bool on = state.getRawParameterValue ("bypass")->load() < 0.5f;

    // A change made outside the editor, for example by host automation, only reaches the LED and
    // the dimming through these checks, which repaint on transitions only.
    if (on != lastPowerOn)
    {
        lastPowerOn = on;
        repaint();
    }

    const bool autoGain = state.getRawParameterValue ("auto_gain")->load() > 0.5f;

    if (autoGain != lastAutoGain)
    {
        lastAutoGain = autoGain;
        repaint();
    }

    // A countdown of zero never times out. A positive one is decremented, and on reaching zero it
    // clears the banner and cancels any learn still running: 45 ticks is about 1.5 s.
    if (statusCountdown > 0 && --statusCountdown == 0)
    {
        statusText.clear();
        audioProcessor.midiLearn.cancelLearn();
        repaint();
    }
}

bool VondrelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // Returning false passes the key on, so only a bare Escape during an active learn is consumed.
    if (key.getKeyCode() != juce::KeyPress::escapeKey
        || mods.isShiftDown() || mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown()
        || currentLearnState() == (int) MidiLearnManager::idle)
        return false;

    // The banner and target are cleared here immediately, rather than waiting for the timer.
    audioProcessor.midiLearn.cancelLearn();
    statusText.clear();
    learnTarget.clear();
    repaint();
    return true;
}

void VondrelAudioProcessorEditor::toggleBypass()
{
    if (auto* bypass = audioProcessor.parameters.getParameter ("bypass"))
        bypass->setValueNotifyingHost (bypass->getValue() < 0.5f ? 1.0f : 0.0f);

    repaint();
}

void VondrelAudioProcessorEditor::commitKnobLabelText (const juce::String& paramID, juce::Label& label)
{
    if (auto* param = audioProcessor.parameters.getParameter (paramID))
        param->setValueNotifyingHost (param->getValueForText (label.getText()));
}

void VondrelAudioProcessorEditor::commitLookaheadLabelText()
{
    commitKnobLabelText ("lookahead", lookaheadLabel);
}

//==============================================================================
int VondrelAudioProcessorEditor::currentLearnState() const
{
    return (int) audioProcessor.midiLearn.learnState;
}

juce::String VondrelAudioProcessorEditor::getParameterDisplayName (const juce::String& paramID) const
{
    // Names are cut to 32 characters. An unknown ID is shown as the ID itself.
    if (auto* param = audioProcessor.parameters.getParameter (paramID))
        return param->getName (32);

    return paramID;
}

juce::PopupMenu VondrelAudioProcessorEditor::buildParameterMenu (const juce::String& paramID)
{
    const int mappedCC = audioProcessor.midiLearn.getMappedCC (paramID);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLAF);
    menu.addSectionHeader (getParameterDisplayName (paramID));
    // Item IDs 1–3 must match the switch in `handleParameterMenuResult`. A dismissed menu returns
    // 0 and falls to its default case.
    menu.addItem (1, "MIDI Learn");

    // A negative CC means the parameter has no mapping, so "Forget" is only offered when there is
    // one.
    if (mappedCC >= 0)
        menu.addItem (2, "Forget CC " + juce::String (mappedCC));

    menu.addSeparator();
    menu.addItem (3, "Clear all MIDI mappings");
    return menu;
}

void VondrelAudioProcessorEditor::showParameterMenu (const juce::String& paramID)
{
    auto menu = buildParameterMenu (paramID);
    // Counted before showing. The callback decrements the count, clamped at 0, so
    // `dismissOpenMenus` knows whether any menu is still up.
    ++openMenuCount;
    menu.showMenuAsync (juce::PopupMenu::Options(), makeParameterMenuCallback (paramID));
}

std::function<void (int)> VondrelAudioProcessorEditor::makeParameterMenuCallback (const juce::String& paramID)
{
    // The ID is copied into the lambda because the caller's reference may not outlive an
    // asynchronous menu. If the editor is gone, the result is dropped.
    return [safe = juce::Component::SafePointer<VondrelAudioProcessorEditor> (this), id = paramID] (int result)
    {
        if (auto* editor = safe.getComponent())
        {
            editor->openMenuCount = juce::jmax (0, editor->openMenuCount - 1);
            editor->handleParameterMenuResult (result, id);
        }
    };
}

void VondrelAudioProcessorEditor::handleParameterMenuResult (int result, const juce::String& paramID)
{
    auto& learn = audioProcessor.midiLearn;

    switch (result)
    {
        case 1: startMidiLearn (paramID); break;
        case 2: learn.forgetParameter (paramID); break;
        case 3: learn.clearAllMappings(); break;
        default: break;
    }
}

void VondrelAudioProcessorEditor::startMidiLearn (const juce::String& paramID)
{
    learnTarget = paramID;
    // The callback is installed on every learn and captures the raw `this`, which is why the
    // destructor must reset it.
    audioProcessor.midiLearn.onChange = [this] { handleMidiLearnChange(); };
    audioProcessor.midiLearn.beginLearn();
    statusText = "MIDI Learn: move a control to map  " + getParameterDisplayName (paramID) + "   (Esc to cancel)";
    // A countdown of zero keeps the prompt up until a control is learned or Escape is pressed.
    statusCountdown = 0;
    repaint();
}

void VondrelAudioProcessorEditor::handleMidiLearnChange()
{
    auto& learn = audioProcessor.midiLearn;
    const int state = (int) learn.learnState;

    // Learning runs in two steps: a captured control is assigned to the target, and the later
    // `assigned` state shows the result and ends the learn.
    if (state == (int) MidiLearnManager::captured)
    {
        if (learnTarget.isNotEmpty())
        {
            // The nested change call clears learnTarget while the manager still works
            // on its argument, so the manager gets a copy of its own.
            const juce::String target = learnTarget;
            learn.assignLearnedControl (target);
        }
    }
    else if (state == (int) MidiLearnManager::assigned)
    {
        // Produces a line such as "Threshold  ->  CC 74 (Ch 1)".
        statusText = getParameterDisplayName (learn.lastLearnedParamID) + "  ->  CC " + juce::String (learn.pendingCC)
                   + " (Ch " + juce::String (learn.pendingChannel) + ")";
        // 45 ticks is about 1.5 s, after which `timerCallback` clears the banner and cancels
        // learning.
        statusCountdown = 45;
        learnTarget.clear();
    }

    repaint();
}

//==============================================================================
juce::AudioProcessorEditor* VondrelAudioProcessor::createEditor()
{
    // Each call builds a new editor bound to this processor; the host owns and deletes it.
    return new VondrelAudioProcessorEditor (*this);
}
