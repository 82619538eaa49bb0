#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace lyrelle::gui
{

// A share of the editor's four embedded Inter faces. The faces are made from
// the embedded bytes when the first handle is built and freed with the last
// one; while any handle lives, every handle shares the same four typefaces.
// The editor keeps one handle for its whole life, so painting never reloads them.
class Typefaces
{
public:
    Typefaces();
    ~Typefaces();

    Typefaces (const Typefaces&) = default;
    Typefaces& operator= (const Typefaces&) = default;

    // weight 0 Light, 1 Regular, 2 SemiBold, 3 Bold.
    juce::Typeface::Ptr face (int weight) const noexcept;

private:
    struct Faces;
    std::shared_ptr<const Faces> faces;
};

// The editor's font of a weight (0 Light, 1 Regular, 2 SemiBold, 3 Bold) and a
// height in JUCE's font-height units. The font holds its own reference to its
// typeface, so it stays valid after the faces were released.
juce::Font font (int weight, float height);

} // namespace lyrelle::gui
