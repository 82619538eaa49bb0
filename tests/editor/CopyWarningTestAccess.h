#pragma once

#include "editor/CopyWarning.h"

namespace lyrelle
{

// The banner's children, for tests that read what it shows or click its "x".
struct CopyWarningTestAccess
{
    static juce::Label& message (CopyWarning& w) noexcept { return w.message; }
    static juce::HyperlinkButton& link (CopyWarning& w) noexcept { return w.link; }
    static juce::TextButton& dismiss (CopyWarning& w) noexcept { return w.dismiss; }
};

} // namespace lyrelle
