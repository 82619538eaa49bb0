#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle
{

// Puts a desktop window on top of the windows that cover it. JUCE's toFront asks
// the window manager (_NET_ACTIVE_WINDOW), which does nothing when there is no
// window manager, or one that ignores requests from applications; this restacks
// the window's top-level X window itself. Message thread.
void raiseWindow (juce::Component& desktopWindow);

} // namespace lyrelle
