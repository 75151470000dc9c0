#pragma once

#include "skin/SkinImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corv::skin
{
/** Slider drawn as one frame of a filmstrip chosen from its normalised position; a right
    press goes to onRightClick instead of moving the value. The knob and the horizontal
    slider below differ only in style. */
class FilmstripSlider : public juce::Slider
{
public:
    ~FilmstripSlider() override;

    /** The strip belongs to the processor's skin and outlives the control; null draws nothing. */
    void setFilmstrip (const Filmstrip* strip);

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    juce::String paramID;
    std::function<void (const juce::String&)> onRightClick;

protected:
    FilmstripSlider();

private:
    const Filmstrip* filmstrip = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FilmstripSlider)
};

/** Rotary knob drawn from a filmstrip. */
class FilmstripKnob : public FilmstripSlider
{
public:
    FilmstripKnob();
    ~FilmstripKnob() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripKnob)
};

/** Horizontal slider drawn from a filmstrip. */
class FilmstripHSlider : public FilmstripSlider
{
public:
    FilmstripHSlider();
    ~FilmstripHSlider() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripHSlider)
};

/** On/off switch drawn from a two-frame strip: frame 0 off, frame 1 on. */
class FilmstripToggle : public juce::Button
{
public:
    FilmstripToggle();
    ~FilmstripToggle() override;

    void setFilmstrip (const Filmstrip* strip);

    void mouseDown (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::String paramID;
    std::function<void (const juce::String&)> onRightClick;

private:
    const Filmstrip* filmstrip = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripToggle)
};
}
