#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lyrelle
{

// A combo box that says when its menu has closed, however it closed: a pick, a
// click elsewhere, Escape or Return. On X11 a click into the menu gives the
// menu's own window the keyboard focus, and when that window goes the focus
// falls to the root window, not back to the editor's: whoever keeps the
// keyboard focus needs to hear of it.
class SelectorBox : public juce::ComboBox
{
public:
    void showPopup() override;

    // Called on the message thread after the menu has closed (not from within
    // the menu's own closing).
    std::function<void()> onMenuClosed;
};

} // namespace lyrelle
