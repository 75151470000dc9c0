/*
 * Sliders, knobs and an on/off switch that paint one frame of a filmstrip instead of using the
 * look-and-feel, and hand a right press to onRightClick with the control's paramID. setFilmstrip
 * stores a borrowed pointer and repaints, and until it holds a strip whose first image loaded,
 * painting draws nothing. The sliders pick a frame from their normalised position; the toggle
 * picks frame 0 or 1 from its toggle state.
 */
#include "skin/FilmstripControls.h"

#include <cmath>

namespace corv::skin
{
namespace
{
// Only the first part is checked, since Filmstrip takes its frame size from that image alone.
bool canDraw (const Filmstrip* strip)
{
    return strip != nullptr && strip->parts[0].isValid();
}

// A right press belongs to the MIDI-learn menu and must not move the value: true when it
// went there.
bool sentToLearnMenu (const juce::MouseEvent& e, const std::function<void (const juce::String&)>& onRightClick,
                      const juce::String& paramID)
{
    // With no handler set, a right press returns false and goes to the base class like any other
    // press.
    if (! (e.mods.isRightButtonDown() && onRightClick))
        return false;
    onRightClick (paramID);
    return true;
}
}

//==============================================================================
FilmstripSlider::FilmstripSlider()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

FilmstripSlider::~FilmstripSlider() = default;

void FilmstripSlider::setFilmstrip (const Filmstrip* strip)
{
    filmstrip = strip;
    repaint();
}

void FilmstripSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! sentToLearnMenu (e, onRightClick, paramID))
        juce::Slider::mouseDown (e);
}

void FilmstripSlider::paint (juce::Graphics& g)
{
    if (! canDraw (filmstrip))
        return;

    const int n = filmstrip->numFrames;
    // Example: 128 frames at proportion 0.5 gives 63.5, which lround rounds away from zero to 64.
    // The jmax keeps the limit range valid when the strip has no frames, so the frame falls back
    // to 0.
    const double p = valueToProportionOfLength (getValue());
    auto frame = (int) std::lround (p * (double) (n - 1));
    frame = juce::jlimit (0, juce::jmax (0, n - 1), frame);

    filmstrip->drawFrame (g, { 0, 0, getWidth(), getHeight() }, frame);
}

//==============================================================================
FilmstripKnob::FilmstripKnob()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // Off, so a drag of a given distance always moves the value by the same amount, whatever its
    // speed.
    setVelocityBasedMode (false);
    setRotaryParameters (0.0f, juce::MathConstants<float>::twoPi, true);
}

FilmstripKnob::~FilmstripKnob() = default;

//==============================================================================
FilmstripHSlider::FilmstripHSlider()
{
    setSliderStyle (juce::Slider::LinearHorizontal);
}

FilmstripHSlider::~FilmstripHSlider() = default;

//==============================================================================
FilmstripToggle::FilmstripToggle() : juce::Button (juce::String())
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Each click flips the toggle state that paintButton reads to choose its frame.
    setClickingTogglesState (true);
}

FilmstripToggle::~FilmstripToggle() = default;

void FilmstripToggle::setFilmstrip (const Filmstrip* strip)
{
    filmstrip = strip;
    repaint();
}

void FilmstripToggle::mouseDown (const juce::MouseEvent& e)
{
    if (! sentToLearnMenu (e, onRightClick, paramID))
        juce::Button::mouseDown (e);
}

void FilmstripToggle::paintButton (juce::Graphics& g, bool, bool)
{
    if (! canDraw (filmstrip))
        return;

    filmstrip->drawFrame (g, getLocalBounds(), getToggleState() ? 1 : 0);
}
}
