/*
 * Tests for the filmstrip knob, horizontal slider and toggle: their constructor defaults, which
 * frame of a strip each paints for a given value, and how right presses are routed. The strips are
 * built with stripImage from a first frame index, a count and a frame size. paintedFrame paints a
 * control into a cleared image and reads the frame back with frameOfColour, so each test compares
 * a frame index instead of pixels. quarterStrip spreads 128 frames over four part images, so frame
 * lookups cross part boundaries; twoFrameStrip is the smallest strip with a switch point. The
 * mouse tests call mouseDown directly with events made by pressAt.
 */
#include <gtest/gtest.h>

#include "FilmstripTestFrames.h"
#include "processor/Parameters.h"
#include "skin/FilmstripControls.h"

#include <juce_audio_processors/juce_audio_processors.h>

using corv::skin::Filmstrip;
using corv::skin::FilmstripHSlider;
using corv::skin::FilmstripKnob;
using corv::skin::FilmstripToggle;

namespace
{
using corv::test::frameOfColour;
using corv::test::stripImage;

// Four part images of 32 frames each, 2x2 pixels; part q starts at frame q*32, so frame 64 is the
// first frame of the third part.
Filmstrip quarterStrip()
{
    Filmstrip strip;
    strip.numParts = 4;
    strip.numFrames = 128;
    strip.framesPerPart = 32;
    strip.frameWidth = 2;
    strip.frameHeight = 2;
    for (int q = 0; q < 4; ++q)
        strip.parts[(size_t) q] = stripImage (q * 32, 32, 2, 2);
    return strip;
}

// One 3x3 part holding frames 0 and 1, used where the frame must flip at exactly half travel.
Filmstrip twoFrameStrip()
{
    Filmstrip strip;
    strip.numParts = 1;
    strip.numFrames = 2;
    strip.framesPerPart = 2;
    strip.frameWidth = 3;
    strip.frameHeight = 3;
    strip.parts[0] = stripImage (0, 2, 3, 3);
    return strip;
}

/** Paints a component's own picture into a cleared image; -1 when nothing (or a mix) was drawn. */
template <typename PaintFn>
int paintedFrame (juce::Component& c, PaintFn&& paint)
{
    juce::Image canvas (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        juce::Graphics g (canvas);
        // Low resampling scales the tiny frame up without smoothing its colours into the interior,
        // so the sampled pixels still match that frame's colour.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        paint (g);
    }
    // The centre pixel gives the answer. The two near-corner samples must agree with it or -2 is
    // returned, so a frame that covers only part of the control is not taken for a whole one.
    const int centre = frameOfColour (canvas.getPixelAt (c.getWidth() / 2, c.getHeight() / 2));
    // The frame covers the control from corner to corner (the outermost pixel row may be
    // edge-blended by the scaling, so look one pixel in).
    for (auto [x, y] : { std::pair { 1, 1 }, { c.getWidth() - 2, c.getHeight() - 2 } })
        if (frameOfColour (canvas.getPixelAt (x, y)) != centre)
            return -2;
    return centre;
}

// Calls the slider's own paint, so only the control's picture reaches the canvas.
int knobFrame (juce::Slider& s) { return paintedFrame (s, [&] (juce::Graphics& g) { s.paint (g); }); }

// Builds a single-click press at pos, with c as both event and originator and the same time for
// the event and the press, for feeding to mouseDown directly.
juce::MouseEvent pressAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, pos, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, 1, false);
}

const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
} // namespace

//==============================================================================
TEST (FilmstripControls, ConstructorSettings)
{
    FilmstripKnob knob;
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE (knob.getVelocityBasedMode());
    const auto rotary = knob.getRotaryParameters();
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 0.0f);
    // Two pi, a full turn; stopAtEnd keeps a drag from wrapping past either end.
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 6.2831855f);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (knob.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE (knob.paramID.isEmpty());
    EXPECT_FALSE (knob.onRightClick);

    FilmstripHSlider slider;
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    FilmstripToggle toggle;
    EXPECT_TRUE (toggle.getClickingTogglesState());
    EXPECT_TRUE (toggle.getName().isEmpty());
    EXPECT_EQ (toggle.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST (FilmstripControls, KnobFrameFollowsTheNormalisedPosition)
{
    const auto strip = quarterStrip();
    FilmstripKnob knob;
    knob.setBounds (0, 0, 10, 8);
    knob.setRange (0.0, 100.0, 0.0);
    knob.setFilmstrip (&strip);

    // Expected frames follow round(proportion * 127): 0.5 * 127 = 63.5 becomes 64, 0.25 * 127 =
    // 31.75 becomes 32, and 0.2 * 127 = 25.4 becomes 25.
    const std::pair<double, int> cases[] = {
        { 0.0, 0 },     // minimum
        { 100.0, 127 }, // maximum
        { 50.0, 64 },   // 63.5 rounds away from zero
        { 25.0, 32 },   // 31.75
        { 20.0, 25 },   // 25.4
    };
    for (auto [value, expected] : cases)
    {
        knob.setValue (value, juce::dontSendNotification);
        EXPECT_EQ (knobFrame (knob), expected) << "value " << value;
    }
}

TEST (FilmstripControls, SkewedParameterShowsTheMiddleFrameAtItsSkewCentre)
{
    // The knob takes its range from the parameter through an attachment, as in the editor.
    const auto strip = quarterStrip();
    // The skewed range runs from 20 to 1200 in steps of 1 with its centre at 120, so 120 sits at
    // half travel and should show frame 64.
    juce::AudioParameterFloat focus (juce::ParameterID { "focus", 1 }, "Focus",
                                     makeSkewedRange (20.0f, 1200.0f, 1.0f, 120.0f), 100.0f);
    FilmstripKnob knob;
    knob.setBounds (0, 0, 10, 8);
    knob.setFilmstrip (&strip);
    juce::SliderParameterAttachment attachment (focus, knob);

    // The attachment has already given the knob the parameter's range and skew, so each frame
    // follows the skewed proportion, not the linear one.
    knob.setValue (120.0);
    EXPECT_EQ (knobFrame (knob), 64);
    knob.setValue (610.0); // the linear midpoint lies far up the travel
    EXPECT_GT (knobFrame (knob), 100);
    knob.setValue (20.0);
    EXPECT_EQ (knobFrame (knob), 0);
    knob.setValue (1200.0);
    EXPECT_EQ (knobFrame (knob), 127);
}

TEST (FilmstripControls, SliderUsesTheSameFrameRule)
{
    const auto strip = quarterStrip();
    FilmstripHSlider slider;
    slider.setBounds (0, 0, 30, 6);
    // The same rounding as the knob: 2.0 of 10 is 0.2 of travel, and 0.2 * 127 = 25.4 gives frame
    // 25.
    slider.setRange (0.0, 10.0, 0.01);
    slider.setFilmstrip (&strip);

    for (auto [value, expected] : { std::pair { 0.0, 0 }, { 10.0, 127 }, { 5.0, 64 }, { 2.0, 25 } })
    {
        slider.setValue (value, juce::dontSendNotification);
        EXPECT_EQ (knobFrame (slider), expected) << "value " << value;
    }
}

TEST (FilmstripControls, TwoFrameStripSwitchesAtHalfTravel)
{
    const auto strip = twoFrameStrip();
    FilmstripKnob knob;
    knob.setBounds (0, 0, 6, 6);
    knob.setRange (0.0, 1.0, 0.0);
    knob.setFilmstrip (&strip);

    // With two frames the index is round(p * 1): 0.49 stays at 0, and 0.5 rounds away from zero to
    // 1.
    for (auto [value, expected] : { std::pair { 0.0, 0 }, { 0.49, 0 }, { 0.5, 1 }, { 1.0, 1 } })
    {
        knob.setValue (value, juce::dontSendNotification);
        EXPECT_EQ (knobFrame (knob), expected) << "value " << value;
    }
}

TEST (FilmstripControls, WithoutAPictureNothingIsDrawn)
{
    Filmstrip missingFirstFile = quarterStrip();
    // Only the first part is emptied. A value of 0.9 gives frame round(114.3) = 114, which lies in
    // the fourth part and is still present. So -1 shows that a missing first part stops all
    // drawing, not just the frames in that part.
    missingFirstFile.parts[0] = {};

    for (const Filmstrip* strip : std::initializer_list<const Filmstrip*> { nullptr, &missingFirstFile })
    {
        FilmstripKnob knob;
        knob.setBounds (0, 0, 10, 8);
        knob.setRange (0.0, 1.0, 0.0);
        knob.setValue (0.9); // a frame in the second half, whose files exist
        knob.setFilmstrip (strip);
        EXPECT_EQ (knobFrame (knob), -1);

        FilmstripToggle toggle;
        toggle.setBounds (0, 0, 6, 6);
        toggle.setToggleState (true, juce::dontSendNotification);
        toggle.setFilmstrip (strip);
        // The toggle is painted through paintButton, neither highlighted nor down, for the same
        // nothing-drawn check as the knob.
        EXPECT_EQ (paintedFrame (toggle, [&] (juce::Graphics& g) { toggle.paintButton (g, false, false); }), -1);
    }
}

TEST (FilmstripControls, ToggleShowsTheRightHalfWhenOn)
{
    const auto strip = twoFrameStrip();
    FilmstripToggle toggle;
    toggle.setBounds (0, 0, 9, 9);
    toggle.setFilmstrip (&strip);

    for (bool on : { false, true })
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        // None of the three highlight and down combinations may change the picture; only the
        // toggle state picks frame 0 (off) or frame 1 (on).
        for (auto [highlighted, down] : { std::pair { false, false }, { true, false }, { true, true } })
            EXPECT_EQ (paintedFrame (toggle, [&, h = highlighted, d = down] (juce::Graphics& g) { toggle.paintButton (g, h, d); }),
                       on ? 1 : 0)
                << "on " << on << " highlighted " << highlighted << " down " << down;
    }
}

//==============================================================================
TEST (FilmstripControls, RightPressCallsBackWithoutChangingTheValue)
{
    FilmstripKnob knob;
    knob.setBounds (0, 0, 60, 50);
    knob.setRange (-60.0, 0.0, 0.1);
    knob.setValue (-24.0);
    knob.paramID = "threshold";
    juce::StringArray calls;
    knob.onRightClick = [&] (const juce::String& id) { calls.add (id); };

    // With a callback set, a right press reports the knob's paramID and leaves the value at -24
    // wherever it lands.
    knob.mouseDown (pressAt (knob, { 50.0f, 5.0f }, rightButton));
    EXPECT_EQ (calls, juce::StringArray ("threshold"));
    EXPECT_DOUBLE_EQ (knob.getValue(), -24.0);

    // A linear slider jumps to a left press; a right press must not move it.
    FilmstripHSlider slider;
    slider.setBounds (0, 0, 100, 20);
    slider.setRange (0.0, 10.0, 0.01);
    slider.setValue (2.0);
    slider.paramID = "lookahead";
    slider.onRightClick = [&] (const juce::String& id) { calls.add (id); };
    slider.mouseDown (pressAt (slider, { 95.0f, 10.0f }, rightButton));
    EXPECT_EQ (calls, juce::StringArray ("threshold", "lookahead"));
    EXPECT_DOUBLE_EQ (slider.getValue(), 2.0);

    // A left press at 95 of 100 pixels jumps the value above 8 of 10. The call list stays at two
    // entries because only right presses are reported.
    slider.mouseDown (pressAt (slider, { 95.0f, 10.0f }, leftButton));
    EXPECT_GT (slider.getValue(), 8.0);
    EXPECT_EQ (calls.size(), 2);

    FilmstripToggle toggle;
    toggle.setBounds (0, 0, 20, 20);
    toggle.paramID = "listen";
    toggle.onRightClick = [&] (const juce::String& id) { calls.add (id); };
    // The toggle's right press reports its ID, yet its state stays off and it is not left in the
    // down state.
    toggle.mouseDown (pressAt (toggle, { 10.0f, 10.0f }, rightButton));
    EXPECT_EQ (calls, juce::StringArray ("threshold", "lookahead", "listen"));
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (toggle.getState(), juce::Button::buttonNormal);
}

TEST (FilmstripControls, RightPressWithoutCallbackIsAnOrdinaryPress)
{
    FilmstripHSlider slider;
    slider.setBounds (0, 0, 100, 20);
    slider.setRange (0.0, 10.0, 0.01);
    slider.setValue (2.0);
    // No onRightClick is set, so the right press is handled like any other press and the slider
    // jumps towards x = 95.
    slider.mouseDown (pressAt (slider, { 95.0f, 10.0f }, rightButton));
    EXPECT_GT (slider.getValue(), 8.0);
}
