/*
 * Exercises the plugin editor from outside, mostly through EditorFixture's editor and the
 * EditorTestAccess helpers that reach its private children and fields. The tests cover the size
 * constraints, how children map from the 1000 x 1400 design space into the window, and the
 * parameter bindings. They also cover the crop rectangle taken from the skin images' opaque
 * pixels, and what paint() draws, checked by rendering and sampling single pixels. The remaining
 * tests cover timer-driven label refresh, typed values, Escape during a MIDI learn, teardown of a
 * learning editor, a real desktop window, and the external host's screenshot command. Tests that
 * need particular skin images build their own processor and set the images before constructing the
 * editor.
 */
#include "EditorTestAccess.h"
#include "HostRunner.h"

#include <cmath>

using Access = EditorTestAccess;

// Runs before main, so before JUCE opens its own connection to the X server.
static const bool windowManagerAtomsInterned = (internWindowManagerAtoms(), true);

namespace
{
juce::Image transparentImage (int w, int h)
{
    // The final true clears every pixel, so the image starts fully transparent and getOpaqueBounds
    // finds nothing in it.
    return juce::Image (juce::Image::ARGB, w, h, true);
}

juce::Image imageWithOpaqueArea (int w, int h, juce::Rectangle<int> area)
{
    // Only `area` is painted, in opaque white, so getOpaqueBounds of the result is exactly `area`
    // wherever it lies inside the image.
    auto img = transparentImage (w, h);
    img.clear (area, juce::Colours::white);
    return img;
}

// Window fill blended with a colour of the given alpha, as the banner and the dimming draw it.
juce::Colour blendedOverWindow (juce::Colour c)
{
    // overlaidWith blends c by its own alpha onto the opaque window fill, which is what a
    // translucent colour painted over the bare window should render as.
    return juce::Colour (0xFF0C0E13).overlaidWith (c);
}

// Only red, green and blue are compared, because every rendered pixel sits over the opaque fill;
// the default tolerance of 2 per channel absorbs blending round-off.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toString() << " vs " << expected.toString();
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, WithoutSkinTheWindowKeepsTheDesignAspectAndLimits)
{
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    // With no skin the crop is the whole design space, so the ratio is 1000 / 1400.
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 1000.0 / 1400.0);
    // The limits follow from that ratio: a minimum width of 430 gives 430 x 1.4 = 602, and a
    // maximum of 1000 x 1.2 = 1200 gives 1200 x 1.4 = 1680.
    EXPECT_EQ (c->getMinimumWidth(), 430);
    EXPECT_EQ (c->getMinimumHeight(), 602);
    EXPECT_EQ (c->getMaximumWidth(), 1200);
    EXPECT_EQ (c->getMaximumHeight(), 1680);
    // The default height is 820, and the width follows the aspect: 820 x 1000 / 1400 = 585.7,
    // rounded to 586.
    EXPECT_EQ (editor->getWidth(), 586);
    EXPECT_EQ (editor->getHeight(), 820);
    EXPECT_EQ (editor->getCropRect(), juce::Rectangle<int> (0, 0, 1000, 1400));
    EXPECT_TRUE (editor->isResizable());
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
}

TEST_F (EditorFixture, ChildrenSitAtTheirMappedRectanglesAt586x820)
{
    // The visualizer's design rectangle (200, 352, 602, 170) scaled by 0.586 horizontally and 820
    // / 1400 vertically: 117.2, 206.2, 352.8 and 99.6 round to 117, 206, 353 and 100.
    EXPECT_EQ (Access::visualizer (*editor).getBounds(), juce::Rectangle<int> (117, 206, 353, 100));

    auto& makeup = Access::knob (*editor, "makeup");
    // The makeup knob's design rectangle (700, 902, 58, 51) maps the same way: 410.2, 528.3, 34.0
    // and 29.9 round to 410, 528, 34 and 30.
    EXPECT_EQ (makeup.knob.getBounds(), juce::Rectangle<int> (410, 528, 34, 30));
    EXPECT_EQ (makeup.label.getBounds(), juce::Rectangle<int> (403, 559, 48, 11));

    EXPECT_EQ (Access::lookaheadSlider (*editor).getBounds(), juce::Rectangle<int> (113, 561, 96, 13));
    EXPECT_EQ (Access::lookaheadLabel (*editor).getBounds(), juce::Rectangle<int> (113, 575, 96, 10));

    // Label fonts are 1.35% of the window height, here 820 x 0.0135 = 11.07 pixels.
    EXPECT_FLOAT_EQ (makeup.label.getFont().getHeight(), 820.0f * 0.0135f);
    EXPECT_NEAR (Access::lookaheadLabel (*editor).getFont().getHeight(), 11.07f, 1.0e-4f);
}

TEST_F (EditorFixture, EveryKnobIsBoundToItsParameterInTableOrder)
{
    // The order of knobSpecs, which the loop below checks entry by entry.
    const char* expected[] = { "focus", "threshold", "ratio", "sc_hpf", "sc_lpf", "attack", "hold", "release",
                               "knee", "depth", "stereo_link", "makeup", "input", "mix", "output" };

    for (int i = 0; i < 15; ++i)
    {
        EXPECT_STREQ (knobSpecs[i].paramID, expected[i]);
        auto& k = Access::knob (*editor, expected[i]);
        EXPECT_EQ (k.designBounds, knobSpecs[i].bounds);

        // The attachment moves the knob when the parameter changes.
        auto& p = param (expected[i]);
        // setValueNotifyingHost takes a normalised value, so the knob's proportion of its length
        // is compared rather than its plain value; this holds whatever range or skew the slider
        // uses.
        p.setValueNotifyingHost (0.25f);
        EXPECT_NEAR (k.knob.valueToProportionOfLength (k.knob.getValue()), p.getValue(), 1.0e-3) << expected[i];
    }

    // The deliberate odd rows stay as drawn in the art.
    EXPECT_EQ (knobSpecs[11].bounds, juce::Rectangle<int> (700, 902, 58, 51));
    EXPECT_EQ (knobSpecs[13].bounds, juce::Rectangle<int> (463, 1054, 74, 68));

    // The two toggles and the lookahead slider carry their own parameter IDs instead of appearing
    // in knobSpecs.
    EXPECT_EQ (Access::autoGainToggle (*editor).paramID, "auto_gain");
    EXPECT_EQ (Access::listenToggle (*editor).paramID, "listen");
    EXPECT_EQ (Access::lookaheadSlider (*editor).paramID, "lookahead");
}

TEST_F (EditorFixture, ResizingKeepsTheLayoutProportional)
{
    // At the maximum size the scale is exactly 1.2 on both axes: 200, 352, 602 and 170 become 240,
    // 422.4, 722.4 and 204, rounded to 240, 422, 722 and 204.
    editor->setSize (1200, 1680);
    EXPECT_EQ (Access::visualizer (*editor).getBounds(), juce::Rectangle<int> (240, 422, 722, 204));
    // 1680 x 0.0135 = 22.68 pixels.
    EXPECT_FLOAT_EQ (Access::knob (*editor, "focus").label.getFont().getHeight(), 1680.0f * 0.0135f);

    // Small windows keep a readable label font.
    editor->setSize (430, 500);
    // A height of 500 would give 6.75 pixels, which is under the floor of 8.
    EXPECT_FLOAT_EQ (Access::knob (*editor, "focus").label.getFont().getHeight(), 8.0f);
}

//==============================================================================
TEST (EditorCrop, OpaqueBoundsCountAlphaAboveEightOnly)
{
    // The cutoff is alpha strictly above 8: this pixel, at exactly 8, is ignored, so the bounds
    // stay empty.
    auto img = transparentImage (100, 80);
    img.setPixelAt (10, 10, juce::Colour::fromRGBA (255, 255, 255, 8));
    EXPECT_TRUE (corv::editor::getOpaqueBounds (img).isEmpty());

    img.setPixelAt (20, 30, juce::Colour::fromRGBA (255, 255, 255, 9));
    img.setPixelAt (70, 50, juce::Colour::fromRGBA (0, 0, 0, 255));
    // The bounds span the alpha-9 pixel at (20, 30) to the opaque one at (70, 50), both inclusive,
    // so width 70 - 20 + 1 = 51 and height 50 - 30 + 1 = 21.
    EXPECT_EQ (corv::editor::getOpaqueBounds (img), juce::Rectangle<int> (20, 30, 51, 21));

    // An invalid image gives an empty rectangle. An RGB image has no alpha channel, so all of it
    // counts as opaque even though it was cleared to black.
    EXPECT_EQ (corv::editor::getOpaqueBounds (juce::Image()), juce::Rectangle<int>());
    EXPECT_EQ (corv::editor::getOpaqueBounds (juce::Image (juce::Image::RGB, 50, 40, true)),
               juce::Rectangle<int> (0, 0, 50, 40));
}

TEST (EditorCrop, CropRectangleCases)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* what;
        juce::Image background, shadow;
        R expected;
    };

    // The expected values fit a margin of 3.5% of each side, rounded half to even, then clipped to
    // the design space. In the first case the union is 150..850 by 200..1200, i.e. 700 x 1000, and
    // the margins are 24.5 -> 24 and 35. For the RGB 500 x 700 image the margins are 17.5 -> 18
    // and 24.5 -> 24, and clipping at 0 leaves 518 x 724.
    const Case cases[] = {
        { "union of both images, margins 24 and 35 (24.5 rounds to even)",
          imageWithOpaqueArea (1000, 1400, { 150, 200, 400, 1000 }), imageWithOpaqueArea (1000, 1400, { 300, 200, 550, 600 }),
          { 126, 165, 748, 1070 } },
        { "a 3.5 margin rounds up to 4", imageWithOpaqueArea (1000, 1400, { 300, 300, 100, 300 }), {},
          { 296, 290, 108, 320 } },
        { "only the shadow", {}, imageWithOpaqueArea (1000, 1400, { 150, 200, 700, 1000 }), { 126, 165, 748, 1070 } },
        { "no skin at all", {}, {}, { 0, 0, 1000, 1400 } },
        { "fully transparent images", transparentImage (1000, 1400), transparentImage (1000, 1400), { 0, 0, 1000, 1400 } },
        { "an image without alpha covers itself", juce::Image (juce::Image::RGB, 500, 700, true), {}, { 0, 0, 518, 724 } },
        { "grown art is clipped to the design space", imageWithOpaqueArea (1000, 1400, { 600, 0, 400, 1400 }), {},
          { 586, 0, 414, 1400 } },
        { "art wholly outside the design space falls back to all of it",
          imageWithOpaqueArea (1300, 1700, { 1200, 1600, 50, 50 }), {}, { 0, 0, 1000, 1400 } },
    };

    // Each case is labelled with its `what`, so a failure names the rule it broke.
    for (const auto& c : cases)
        EXPECT_EQ (corv::editor::computeCropRect (c.background, c.shadow), c.expected) << c.what;
}

TEST (EditorCrop, EditorTakesItsAspectAndLimitsFromTheCrop)
{
    VondrelAudioProcessor processor;
    // The skin is set before the editor is constructed, because the editor takes its crop from the
    // processor's images when it is built.
    processor.skinImages.background = imageWithOpaqueArea (1000, 1400, { 150, 200, 700, 1000 });
    processor.skinImages.shadow = {};
    VondrelAudioProcessorEditor editor (processor);

    EXPECT_EQ (editor.getCropRect(), juce::Rectangle<int> (126, 165, 748, 1070));
    // 748 / 1070 is about 0.699.
    const double aspect = 748.0 / 1070.0;
    auto* c = editor.getConstrainer();
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), aspect);
    EXPECT_EQ (c->getMinimumWidth(), 430);
    // 430 / 0.699 = 615.1, rounded to 615.
    EXPECT_EQ (c->getMinimumHeight(), juce::roundToInt (430.0 / aspect));
    // The maximum width is 1.2 times the crop width, 897.6 rounded to 898; the maximum height
    // follows from that rounded width, 898 / 0.699 = 1284.6, rounded to 1285.
    EXPECT_EQ (c->getMaximumWidth(), juce::roundToInt (748 * 1.2));
    EXPECT_EQ (c->getMaximumHeight(), juce::roundToInt (juce::roundToInt (748 * 1.2) / aspect));
    EXPECT_EQ (editor.getHeight(), 820);
    // The height stays 820 and the width follows the crop's aspect: 0.699 x 820 = 573.2, rounded
    // to 573.
    EXPECT_EQ (editor.getWidth(), juce::roundToInt (aspect * 820.0));

    // The crop's corner maps to the window's corner.
    EXPECT_EQ (editor.mapFromDesign ({ 126, 165, 748, 1070 }), editor.getLocalBounds());
}

TEST (EditorCrop, ArtOutsideTheDesignSpaceStillGivesAUsableWindow)
{
    VondrelAudioProcessor processor;
    processor.skinImages.background = imageWithOpaqueArea (1300, 1700, { 1200, 1600, 50, 50 });
    processor.skinImages.shadow = {};
    VondrelAudioProcessorEditor editor (processor);

    EXPECT_EQ (editor.getCropRect(), juce::Rectangle<int> (0, 0, 1000, 1400));
    EXPECT_EQ (editor.getWidth(), 586);
    // With the fallback crop, the whole design space maps onto the default 586 x 820 window.
    EXPECT_EQ (editor.mapFromDesign ({ 0, 0, 1000, 1400 }), juce::Rectangle<int> (0, 0, 586, 820));
}

TEST (EditorSkin, ShippedSkinSetsTheCropAndEveryControlDrawsItsStrip)
{
    VondrelAudioProcessor processor;
    // The images are reset first, so only what load() finds in the source tree's resources folder
    // is used.
    processor.skinImages = corv::skin::SkinImages();
    processor.skinImages.load (juce::File (CORVELLE_SOURCE_DIR).getChildFile ("resources"));
    // Without the shipped art the remaining checks would prove nothing, so the test stops here.
    ASSERT_TRUE (processor.skinImages.background.isValid());

    VondrelAudioProcessorEditor editor (processor);
    const auto expectedCrop = corv::editor::computeCropRect (processor.skinImages.background, processor.skinImages.shadow);
    EXPECT_EQ (editor.getCropRect(), expectedCrop);
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 1000, 1400).contains (expectedCrop));
    EXPECT_EQ (editor.getHeight(), 820);
    EXPECT_EQ (editor.getWidth(), juce::roundToInt ((double) expectedCrop.getWidth() / expectedCrop.getHeight() * 820.0));

    // Each knob found its strip: it paints something of its own.
    for (const auto& spec : knobSpecs)
    {
        auto& knob = Access::knob (editor, spec.paramID).knob;
        // Renders the knob on its own; a single pixel with nonzero alpha shows that the knob
        // painted its strip.
        const auto img = knob.createComponentSnapshot (knob.getLocalBounds(), false);
        bool drewSomething = false;
        for (int y = 0; y < img.getHeight() && ! drewSomething; ++y)
            for (int x = 0; x < img.getWidth() && ! drewSomething; ++x)
                drewSomething = img.getPixelAt (x, y).getAlpha() > 0;
        EXPECT_TRUE (drewSomething) << spec.paramID;
    }
}

//==============================================================================
TEST_F (EditorFixture, BannerIsBlueWhileUntimedAndGreenWhileCountingDown)
{
    // statusText and statusCountdown are set directly; a countdown of 0 is the untimed state.
    Access::statusText (*editor) = "Hello";
    Access::statusCountdown (*editor) = 0;
    auto img = render();
    expectColourNear (img.getPixelAt (2, 2), blendedOverWindow (juce::Colour (0xEB37C8FF)));
    // Row 42 is still inside the banner.
    expectColourNear (img.getPixelAt (2, 42), blendedOverWindow (juce::Colour (0xEB37C8FF)));
    expectColourNear (img.getPixelAt (2, 43), juce::Colour (0xFF0C0E13)); // 820 x 0.052 gives 43 rows

    // A nonzero countdown switches the banner to the colour the test name calls green.
    Access::statusCountdown (*editor) = 12;
    img = render();
    expectColourNear (img.getPixelAt (2, 2), blendedOverWindow (juce::Colour (0xEB46D38A)));

    // With no text no banner is drawn, and the corner shows the plain window fill.
    Access::statusText (*editor).clear();
    img = render();
    expectColourNear (img.getPixelAt (2, 2), juce::Colour (0xFF0C0E13));
}

TEST_F (EditorFixture, AutoGainDimsTheMakeupKnobWithACircle)
{
    // The dimming square is derived from the makeup knob's design rectangle, and the test then
    // works with it in window coordinates.
    EXPECT_EQ (corv::editor::makeupDimmingRect ({ 700, 902, 58, 51 }), juce::Rectangle<int> (706, 907, 48, 48));

    const auto dim = editor->mapFromDesign ({ 706, 907, 48, 48 });
    const auto centre = dim.getCentre();
    const juce::Colour window (0xFF0C0E13);

    // Auto gain on: the centre shows black of alpha 0x80 blended over the window fill.
    setPlain ("auto_gain", 1.0f);
    auto img = render();
    expectColourNear (img.getPixelAt (centre.x, centre.y), blendedOverWindow (juce::Colour (0x80000000)));
    // A circle, not a square: the bounding box's corner is untouched.
    expectColourNear (img.getPixelAt (dim.getX(), dim.getY()), window);

    setPlain ("auto_gain", 0.0f);
    img = render();
    // Auto gain off: nothing is drawn there.
    expectColourNear (img.getPixelAt (centre.x, centre.y), window);
}

TEST_F (EditorFixture, PowerLightFollowsBypassAndThePowerButtonTogglesIt)
{
    // An opaque red 40 x 40 image stands in for the power light, so its pixels are easy to tell
    // from the fill.
    juce::Image light (juce::Image::ARGB, 40, 40, true);
    light.clear (light.getBounds(), juce::Colours::red);
    processor->skinImages.powerOn = light;

    // The light is drawn into the design rectangle (196, 253, 40, 40); its centre in window
    // coordinates is sampled.
    const auto centre = editor->mapFromDesign ({ 196, 253, 40, 40 }).getCentre();

    ASSERT_LT (raw ("bypass"), 0.5f);
    expectColourNear (render().getPixelAt (centre.x, centre.y), juce::Colours::red);

    // onClick toggles the bypass parameter, and the light disappears while bypass is 1.
    Access::powerButton (*editor).onClick();
    EXPECT_EQ (raw ("bypass"), 1.0f);
    expectColourNear (render().getPixelAt (centre.x, centre.y), juce::Colour (0xFF0C0E13));

    Access::powerButton (*editor).onClick();
    EXPECT_EQ (raw ("bypass"), 0.0f);
    expectColourNear (render().getPixelAt (centre.x, centre.y), juce::Colours::red);
}

TEST_F (EditorFixture, PaintingCopesWithSmallWindowsAndOutOfRangeCharacter)
{
    // The character name is clamped and fonts keep their floors at tiny sizes.
    setPlain ("character", 2.0f);
    // The minimum size is combined with a long learn message, so the fonts hit their floors and
    // the text is squeezed.
    editor->setSize (430, 602);
    Access::statusText (*editor) = "MIDI Learn: move a control to map  Depth   (Esc to cancel)";
    const auto img = render();
    // The check is only that painting finishes and yields a picture of the requested size.
    EXPECT_EQ (img.getWidth(), 430);
    EXPECT_EQ (img.getHeight(), 602);
}

//==============================================================================
TEST_F (EditorFixture, TimerRefreshesValueLabelsWithTheParameterTexts)
{
    setPlain ("threshold", -30.0f);
    setPlain ("lookahead", 2.5f);
    setPlain ("focus", 1200.0f);
    // timerCallback is called directly, so the labels refresh without waiting for the message
    // loop.
    editor->timerCallback();

    EXPECT_EQ (Access::knob (*editor, "threshold").label.getText(), "-30.0 dB");
    EXPECT_EQ (Access::knob (*editor, "focus").label.getText(), "1.20 kHz");
    EXPECT_EQ (Access::lookaheadLabel (*editor).getText(), "2.50 ms");

    for (const auto& spec : knobSpecs)
    {
        auto& p = param (spec.paramID);
        // Each label must show the parameter's own text for its current normalised value; 0 puts
        // no length limit on that text.
        EXPECT_EQ (Access::knob (*editor, spec.paramID).label.getText(), p.getText (p.getValue(), 0)) << spec.paramID;
    }
}

TEST_F (EditorFixture, TimerSkipsALabelThatIsBeingEdited)
{
    auto& ratioLabel = Access::knob (*editor, "ratio").label;
    editor->timerCallback();
    const auto before = ratioLabel.getText();

    // Opening the text editor marks the label as being edited, and the timer must leave such a
    // label alone.
    ratioLabel.showEditor();
    ASSERT_TRUE (ratioLabel.isBeingEdited());
    setPlain ("ratio", 10.0f);
    setPlain ("depth", 12.0f);
    editor->timerCallback();

    EXPECT_EQ (ratioLabel.getText(), before);
    // Other labels are still refreshed in the same tick.
    EXPECT_EQ (Access::knob (*editor, "depth").label.getText(), "12.0 dB");

    // true discards what was typed, so only the next tick brings the label up to date with the new
    // ratio.
    ratioLabel.hideEditor (true);
    editor->timerCallback();
    EXPECT_EQ (ratioLabel.getText(), "10.0:1");
}

TEST_F (EditorFixture, TypedValuesSetTheirParameters)
{
    struct Case
    {
        const char* paramID;
        const char* typed;
        float expectedPlain;
        const char* labelAfterwards;
    };

    // Typed text is parsed and clamped to the range. 500 ends at threshold's top of 0 dB, and -99
    // at makeup's bottom of -12 dB. "abc" reads as 0, which clamps to ratio's minimum of 1.
    const Case cases[] = {
        { "threshold", "-30 dB", -30.0f, "-30.0 dB" },
        { "depth", "7.5dB", 7.5f, "7.5 dB" },
        { "focus", "1.20 kHz", 1200.0f, "1.20 kHz" },   // what the label shows reads back
        { "threshold", "500", 0.0f, "0.0 dB" },      // above the range
        { "makeup", "-99", -12.0f, "-12.0 dB" },     // below the range
        { "ratio", "abc", 1.0f, "1.0:1" },           // no number reads as 0
    };

    for (const auto& c : cases)
    {
        auto& label = Access::knob (*editor, c.paramID).label;
        // sendNotificationSync runs the label's listener before setText returns, so the parameter
        // is already set on the next line.
        label.setText (c.typed, juce::sendNotificationSync);
        EXPECT_NEAR (raw (c.paramID), c.expectedPlain, 1.0e-4f) << c.paramID << " <- " << c.typed;

        // After the tick, the label shows the parameter's formatted text instead of what was
        // typed.
        editor->timerCallback();
        EXPECT_EQ (label.getText(), c.labelAfterwards) << c.paramID;
    }

    auto& look = Access::lookaheadLabel (*editor);
    look.setText ("5 ms", juce::sendNotificationSync);
    EXPECT_NEAR (raw ("lookahead"), 5.0f, 1.0e-4f);
    editor->timerCallback();
    EXPECT_EQ (look.getText(), "5.00 ms");
    // The lookahead slider follows the same parameter through its attachment.
    EXPECT_NEAR (Access::lookaheadSlider (*editor).getValue(), 5.0, 1.0e-4);
}

//==============================================================================
TEST_F (EditorFixture, EscapeCancelsALearnOnlyWithoutModifiers)
{
    struct Case
    {
        const char* what;
        bool learning;
        juce::KeyPress key;
        bool consumed;
    };

    const Case cases[] = {
        { "plain escape during a learn", true, juce::KeyPress (juce::KeyPress::escapeKey), true },
        { "escape with shift", true, juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { "escape with ctrl", true, juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { "escape with alt", true, juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { "another key during a learn", true, juce::KeyPress ('a'), false },
        { "escape without a learn", false, juce::KeyPress (juce::KeyPress::escapeKey), false },
    };

    auto& learn = processor->midiLearn;

    for (const auto& c : cases)
    {
        // Each case starts from an idle learn and an empty banner, so one case cannot leak into
        // the next.
        learn.cancelLearn();
        Access::statusText (*editor).clear();

        if (c.learning)
            editor->startMidiLearn ("depth");

        // The state before the key press, used to check that unconsumed keys change nothing.
        const auto stateBefore = learn.learnState;
        const auto textBefore = editor->getStatusText();

        // keyPressed reports whether it consumed the key; only a plain Escape during a learn does.
        EXPECT_EQ (editor->keyPressed (c.key), c.consumed) << c.what;

        if (c.consumed)
        {
            // A consumed Escape cancels the learn in both the plain and the atomic learn state,
            // and clears the banner and the learn target.
            EXPECT_EQ (learn.learnState, MidiLearnManager::idle) << c.what;
            EXPECT_EQ (learn.audioLearnState.load(), MidiLearnManager::idle) << c.what;
            EXPECT_TRUE (editor->getStatusText().isEmpty()) << c.what;
            EXPECT_TRUE (editor->getLearnTarget().isEmpty()) << c.what;
        }
        else
        {
            EXPECT_EQ (learn.learnState, stateBefore) << c.what;
            EXPECT_EQ (editor->getStatusText(), textBefore) << c.what;
        }
    }
}

TEST_F (EditorFixture, ClosingTheEditorDuringALearnLeavesNoCallback)
{
    // Starting a learn installs the editor's onChange callback on the manager.
    editor->startMidiLearn ("depth");
    ASSERT_TRUE (processor->midiLearn.onChange != nullptr);

    // Destroying the editor must clear that callback; otherwise a later capture would call into a
    // deleted editor.
    editor.reset();
    EXPECT_TRUE (processor->midiLearn.onChange == nullptr);

    // A controller captured afterwards stays unassigned and reaches no editor.
    sendControllerThroughAudio (1, 74, 100);
    // The manager's own timer moves the learn to captured, but no editor completes it, so depth
    // keeps no mapping (-1).
    processor->midiLearn.timerCallback();
    EXPECT_EQ (processor->midiLearn.learnState, MidiLearnManager::captured);
    EXPECT_EQ (processor->midiLearn.getMappedCC ("depth"), -1);

    // A new editor opens without a banner for it.
    editor = std::make_unique<VondrelAudioProcessorEditor> (*processor);
    EXPECT_TRUE (editor->getStatusText().isEmpty());
}

TEST_F (EditorFixture, CreateEditorBuildsThisEditor)
{
    // createEditor returns an owning raw pointer; the unique_ptr deletes it at the end of the
    // test.
    std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditor());
    EXPECT_NE (dynamic_cast<VondrelAudioProcessorEditor*> (created.get()), nullptr);
    EXPECT_TRUE (processor->hasEditor());
}

//==============================================================================
// Needs a display: the editor inside a real desktop window, resized as a host would.
TEST_F (EditorFixture, WindowResizesWithinLimitsKeepingTheAspect)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no DISPLAY";

    juce::DocumentWindow window ("Corvelle", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setUsingNativeTitleBar (true);
    // true lets the window follow the content's size, which the loop below relies on.
    window.setContentNonOwned (editor.get(), true);
    window.setResizable (true, false);
    window.setVisible (true);
    // Runs the message loop for 100 ms, so the window is mapped before any resize is made.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    ASSERT_TRUE (editor->isShowing());

    const double aspect = 1000.0 / 1400.0;
    // Each request lies beyond a limit or breaks the aspect: 2000 x 2000 and 100 x 100 overshoot
    // and undershoot, 900 x 700 and 500 x 1500 have the wrong shape, and the last two fit.
    const juce::Rectangle<int> requests[] = { { 0, 0, 2000, 2000 }, { 0, 0, 100, 100 }, { 0, 0, 900, 700 },
                                              { 0, 0, 500, 1500 }, { 0, 0, 700, 980 }, { 0, 0, 1200, 1680 } };

    for (const auto& r : requests)
    {
        // setBoundsConstrained passes the request through the editor's constrainer, as a host drag
        // would.
        editor->setBoundsConstrained (r);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);

        const int w = editor->getWidth(), h = editor->getHeight();
        EXPECT_GE (w, 430) << r.toString();
        EXPECT_LE (w, 1200) << r.toString();
        EXPECT_GE (h, 602) << r.toString();
        EXPECT_LE (h, 1680) << r.toString();
        // The width must be within one pixel of the aspect times the height.
        EXPECT_LE (std::abs ((double) w - aspect * (double) h), 1.0) << w << " x " << h;

        // The window follows its content, and the layout follows the window.
        EXPECT_EQ (window.getContentComponent()->getBounds().getWidth(), w);
        EXPECT_EQ (Access::visualizer (*editor).getBounds(), editor->mapFromDesign ({ 200, 352, 602, 170 }));
    }

    // Detaches the fixture-owned editor before the window is destroyed at the end of the scope.
    window.clearContentComponent();
}

//==============================================================================
#ifdef CORVELLE_HOST_PATH
using corv::test::runHost;

TEST (EditorHost, ScreenshotCommandWritesTheEditorPicture)
{
    // The temporary file ends in .png and is deleted when `shot` goes out of scope.
    juce::TemporaryFile shot (".png");
    const auto run = runHost ({ "editor", "--screenshot", shot.getFile().getFullPathName(), "--height", "700", "--demo" });
    // On failure, the host's output is printed with the exit code.
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto img = juce::ImageFileFormat::loadFrom (shot.getFile());
    ASSERT_TRUE (img.isValid());
    EXPECT_EQ (img.getHeight(), 700);
    EXPECT_GE (img.getWidth(), 430);

    // A finished picture, not an empty window: the centre differs from the window fill.
    const auto centre = img.getPixelAt (img.getWidth() / 2, img.getHeight() / 2);
    // The centre pixel must differ from the window fill, which shows that the screenshot holds a
    // painted editor.
    EXPECT_NE (centre.getARGB(), juce::Colour (0xFF0C0E13).getARGB());
}

TEST (EditorHost, ScreenshotCommandRefusesBadInput)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
    };

    // getNonexistentChildFile names a folder that does not exist, so writing x.png inside it must
    // fail.
    const auto missingFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("none", "").getChildFile ("x.png").getFullPathName();
    // Exit code 2 is expected for bad arguments (no --screenshot, no path, a non-numeric or zero
    // height, an unknown flag) and 1 for a file that cannot be written.
    const Case cases[] = {
        { { "editor" }, 2 },
        { { "editor", "--screenshot" }, 2 },
        { { "editor", "--screenshot", "x.png", "--height", "abc" }, 2 },
        { { "editor", "--screenshot", "x.png", "--height", "0" }, 2 },
        { { "editor", "--screenshot", "x.png", "--bogus" }, 2 },
        { { "editor", "--screenshot", missingFolder }, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (runHost (c.args).exitCode, c.exitCode) << c.args.joinIntoString (" ");
}
#endif
