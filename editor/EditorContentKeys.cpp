// The editor content's computer-keyboard play and its keyboard focus.

#include "editor/EditorContent.h"

namespace lyrelle
{

namespace
{

constexpr int lowestOctave = 0;
constexpr int highestOctave = 9;

juce::juce_wchar fold (juce::juce_wchar character) noexcept
{
    const auto c = character & 0xff;
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

template <typename Function>
void forEachSelectorBox (juce::Component& parent, Function&& function)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* box = dynamic_cast<SelectorBox*> (child))
            function (*box);

        forEachSelectorBox (*child, function);
    }
}

} // namespace

int semitoneForKey (juce::juce_wchar character) noexcept
{
    const auto c = fold (character);

    for (int i = 0; i < numNoteKeys; ++i)
        if ((juce::juce_wchar) (unsigned char) noteKeys[i] == c)
            return i;

    return -1;
}

//==============================================================================
bool EditorContent::keyPressed (const juce::KeyPress& key)
{
    if (! isStandalone)
        return false;

    // Menu shortcuts pass on; Shift plays like no Shift.
    if (key.getModifiers().testFlags (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier
                                      | juce::ModifierKeys::commandModifier))
        return false;

    switch (fold (key.getTextCharacter()))
    {
        case 'z':
            releaseComputerKeys();
            octave = juce::jmax (lowestOctave, octave - 1);
            break;
        case 'x':
            releaseComputerKeys();
            octave = juce::jmin (highestOctave, octave + 1);
            break;
        case 'c': velocityLevel = velocityLevel > 0 ? velocityLevel - 1 : 0; break;
        case 'v': velocityLevel = juce::jmin (velocityTable.size() - 1, velocityLevel + 1); break;

        // The note keys sound through keyStateChanged; they are used all the same.
        default: return semitoneForKey (key.getTextCharacter()) >= 0;
    }

    // Used also when the value was already at its limit.
    repaintHintLine();
    return true;
}

bool EditorContent::keyStateChanged (bool)
{
    if (! isStandalone)
        return false;

    const auto modifiers = keyState.currentModifiers();
    const bool shortcutHeld = modifiers.isCtrlDown() || modifiers.isCommandDown();
    bool changed = false;

    for (size_t i = 0; i < (size_t) numNoteKeys; ++i)
    {
        const bool down = keyState.isKeyDown ((int) (unsigned char) noteKeys[i]);

        if (down == keyDown[i])
            continue;

        // A press under Ctrl is a shortcut, not a note: it is seen again at a
        // later call and plays then if the key is still down. Releases always pass.
        if (down && shortcutHeld)
            continue;

        keyDown[i] = down;
        changed = true;

        if (down)
        {
            const int note = (int) i + 12 * octave + 12;

            if (note > 127)
            {
                heldNote[i] = -1;
                continue;
            }

            keyboardState.noteOn (1, note, (float) velocityTable[velocityLevel] / 127.0f);
            heldNote[i] = note;
        }
        else if (heldNote[i] >= 0)
        {
            keyboardState.noteOff (1, heldNote[i], 0.0f);
            heldNote[i] = -1;
        }
    }

    return changed;
}

void EditorContent::releaseComputerKeys()
{
    for (size_t i = 0; i < (size_t) numNoteKeys; ++i)
    {
        if (heldNote[i] >= 0)
            keyboardState.noteOff (1, heldNote[i], 0.0f);

        heldNote[i] = -1;
        keyDown[i] = false;
    }
}

void EditorContent::focusLost (FocusChangeType)
{
    releaseComputerKeys();
}

void EditorContent::repaintHintLine()
{
    const auto band = juce::Rectangle<int> (0, 744, designWidth, 16).getIntersection (getLocalBounds());

    if (! band.isEmpty())
        repaint (band);
}

//==============================================================================
void EditorContent::setUpKeyboardFocus()
{
    setWantsKeyboardFocus (true);
    addMouseListener (&focusOnClick, true);
    juce::Desktop::getInstance().addFocusChangeListener (&focusKeeper);

    forEachSelectorBox (*this, [this] (SelectorBox& box) { box.onMenuClosed = [this] { takeFocusBackAfterMenu(); }; });

    // Once the editor is on screen. When the window's own focus arrives later,
    // a window that does not want the focus hands it to its first focusable
    // component, the content; the focus keeper takes it back from one that does.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<EditorContent> (this)] {
        if (safe != nullptr && safe->isShowing())
            safe->grabKeyboardFocus();
    });
}

void EditorContent::takeFocusBackAfterMenu()
{
    if (! isShowing() || isCurrentlyBlockedByAnotherModalComponent())
        return;

    // The player went to another application while the menu was open: the focus
    // stays there.
    if (! juce::Process::isForegroundProcess())
        return;

    // A click into the menu gave its window the window system's focus, which fell
    // to the root window when the menu closed: the keys reach no window of ours
    // until the window takes it back.
    if (auto* peer = getPeer(); peer != nullptr && ! peer->isFocused())
        peer->grabFocus();

    grabKeyboardFocus();
}

void EditorContent::FocusKeeper::globalFocusChanged (juce::Component* focused)
{
    // A text box, a menu or another window of this application may hold the
    // focus: only nobody, or the window around the content, gives it back.
    if (focused != nullptr && ! focused->isParentOf (&owner))
        return;

    if (! owner.isShowing() || owner.isCurrentlyBlockedByAnotherModalComponent())
        return;

    // Never from another application: only while this window is the active one.
    if (auto* peer = owner.getPeer(); peer != nullptr && peer->isFocused())
        owner.grabKeyboardFocus();
}

void EditorContent::FocusOnClick::mouseDown (const juce::MouseEvent& event)
{
    if (dynamic_cast<juce::TextEditor*> (event.originalComponent) != nullptr)
        return;

    owner.grabKeyboardFocus();
}

} // namespace lyrelle
