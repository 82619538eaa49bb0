#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lyrelle
{

// The companion of every parameter knob: it notes whether the knob is being
// dragged, and if the knob goes away in the middle of a drag (the editor closes
// under the mouse) it ends the change gesture the drag opened, so a host never
// sees a gesture that begins and does not end.
//
// Attach it after the knob's parameter attachment and destroy it before both:
// the slider calls the attachment's listener (which opens and closes the
// gesture) before its drag hooks, so `dragging` is true exactly while a
// gesture is open.
struct DragGuard
{
    DragGuard() = default;
    ~DragGuard();

    void attach (juce::Slider& sliderToGuard, juce::RangedAudioParameter* parameterToEnd);

    juce::Slider* slider = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (DragGuard)
};

} // namespace lyrelle
