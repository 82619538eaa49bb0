#include "editor/DragGuard.h"

namespace lyrelle
{

void DragGuard::attach (juce::Slider& sliderToGuard, juce::RangedAudioParameter* parameterToEnd)
{
    slider = &sliderToGuard;
    parameter = parameterToEnd;
    slider->onDragStart = [this] { dragging = true; };
    slider->onDragEnd = [this] { dragging = false; };
}

DragGuard::~DragGuard()
{
    // The slider may live on: it must never call into a destroyed guard.
    if (slider != nullptr)
    {
        slider->onDragEnd = nullptr;
        slider->onDragStart = nullptr;
    }

    if (dragging && parameter != nullptr)
        parameter->endChangeGesture();
}

} // namespace lyrelle
