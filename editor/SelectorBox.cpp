#include "editor/SelectorBox.h"

namespace lyrelle
{

void SelectorBox::showPopup()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    const int before = modal.getNumModalComponents();

    juce::ComboBox::showPopup();

    // The menu is the newest modal component when it opened (a box without
    // items opens none).
    if (modal.getNumModalComponents() <= before)
        return;

    auto* menu = modal.getModalComponent (0);

    // The menu's own window is still there while the modal state ends: the
    // owner hears of it on a later message, once the window has gone.
    modal.attachCallback (menu, juce::ModalCallbackFunction::create ([safe = SafePointer<SelectorBox> (this)] (int) {
        juce::MessageManager::callAsync ([safe] {
            if (safe != nullptr && safe->onMenuClosed)
                safe->onMenuClosed();
        });
    }));
}

} // namespace lyrelle
