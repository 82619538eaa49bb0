#include "editor/Typefaces.h"

#include <LyrelleData.h>

namespace lyrelle::gui
{

// Released in reverse order: bold, semiBold, regular, light.
struct Typefaces::Faces
{
    juce::Typeface::Ptr light, regular, semiBold, bold;
};

namespace
{

juce::Typeface::Ptr makeFace (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

} // namespace

Typefaces::Typefaces()
{
    // Editors could in principle be built on several threads at once: the test,
    // the creation and the cache update happen under one lock, so two
    // constructions never make two sets of faces. The cache holds no share of
    // its own; the faces live exactly as long as some handle does.
    static juce::SpinLock cacheLock;
    static std::weak_ptr<const Faces> cache;

    const juce::SpinLock::ScopedLockType lock (cacheLock);

    if (auto cached = cache.lock())
    {
        faces = std::move (cached);
        return;
    }

    // If a face throws, those made so far go with the record and the lock
    // with the scope; the cache keeps its previous state.
    auto made = std::make_unique<Faces>();
    made->light = makeFace (LyrelleData::InterLight_ttf, LyrelleData::InterLight_ttfSize);
    made->regular = makeFace (LyrelleData::InterRegular_ttf, LyrelleData::InterRegular_ttfSize);
    made->semiBold = makeFace (LyrelleData::InterSemiBold_ttf, LyrelleData::InterSemiBold_ttfSize);
    made->bold = makeFace (LyrelleData::InterBold_ttf, LyrelleData::InterBold_ttfSize);

    faces = std::move (made);
    cache = faces;
}

Typefaces::~Typefaces() = default;

juce::Typeface::Ptr Typefaces::face (int weight) const noexcept
{
    jassert (weight >= 0 && weight <= 3);

    switch (weight)
    {
        case 0: return faces->light;
        case 2: return faces->semiBold;
        case 3: return faces->bold;
        default: return faces->regular;
    }
}

juce::Font font (int weight, float height)
{
    // setBold or withStyle would drop the embedded typeface for a system one:
    // the weight is chosen by face, never by style.
    const Typefaces typefaces;
    return juce::Font (typefaces.face (weight)).withHeight (height);
}

} // namespace lyrelle::gui
