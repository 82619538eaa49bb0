#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle
{

// Two things about the application's X11 window that JUCE does not do itself.
// Both do nothing without an X display. Message thread.

// Puts a desktop window on top of the windows that cover it. JUCE's toFront asks
// the window manager (_NET_ACTIVE_WINDOW), which does nothing when there is no
// window manager, or one that ignores requests from applications; this restacks
// the window's top-level X window itself.
void raiseWindow (juce::Component& desktopWindow);

// A held key repeats on X11 as pairs of release and press. JUCE drops a release
// whose press is already queued, but when the press arrives a moment later the
// release goes through: a held computer key ends its note and strikes it again.
// Asks the X server to repeat held keys as presses only (XKB's detectable key
// repeat), so a held key stays down until it is let go.
void useDetectableKeyRepeat();

} // namespace lyrelle
