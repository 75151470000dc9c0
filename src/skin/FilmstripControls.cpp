#include "skin/FilmstripControls.h"

#include <cmath>

namespace corv::skin
{
namespace
{
bool canDraw (const Filmstrip* strip)
{
    return strip != nullptr && strip->parts[0].isValid();
}

void paintSliderFrame (juce::Slider& slider, const Filmstrip* strip, juce::Graphics& g)
{
    if (! canDraw (strip))
        return;

    const int n = strip->numFrames;
    const double p = slider.valueToProportionOfLength (slider.getValue());
    auto frame = (int) std::lround (p * (double) (n - 1));
    frame = juce::jlimit (0, juce::jmax (0, n - 1), frame);

    strip->drawFrame (g, { 0, 0, slider.getWidth(), slider.getHeight() }, frame);
}
}

//==============================================================================
FilmstripKnob::FilmstripKnob()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setVelocityBasedMode (false);
    setRotaryParameters (0.0f, juce::MathConstants<float>::twoPi, true);
}

FilmstripKnob::~FilmstripKnob() = default;

void FilmstripKnob::setFilmstrip (const Filmstrip* strip)
{
    filmstrip = strip;
    repaint();
}

void FilmstripKnob::mouseDown (const juce::MouseEvent& e)
{
    // A right press belongs to the MIDI-learn menu and must not move the value.
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick (paramID);
        return;
    }
    juce::Slider::mouseDown (e);
}

void FilmstripKnob::paint (juce::Graphics& g)
{
    paintSliderFrame (*this, filmstrip, g);
}

//==============================================================================
FilmstripHSlider::FilmstripHSlider()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setSliderStyle (juce::Slider::LinearHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

FilmstripHSlider::~FilmstripHSlider() = default;

void FilmstripHSlider::setFilmstrip (const Filmstrip* strip)
{
    filmstrip = strip;
    repaint();
}

void FilmstripHSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick (paramID);
        return;
    }
    juce::Slider::mouseDown (e);
}

void FilmstripHSlider::paint (juce::Graphics& g)
{
    paintSliderFrame (*this, filmstrip, g);
}

//==============================================================================
FilmstripToggle::FilmstripToggle() : juce::Button (juce::String())
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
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
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick (paramID);
        return;
    }
    juce::Button::mouseDown (e);
}

void FilmstripToggle::paintButton (juce::Graphics& g, bool, bool)
{
    if (! canDraw (filmstrip))
        return;

    filmstrip->drawFrame (g, getLocalBounds(), getToggleState() ? 1 : 0);
}
}
