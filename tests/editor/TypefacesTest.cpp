#include "editor/Typefaces.h"

#include <LyrelleData.h>

#include <gtest/gtest.h>

namespace lyrelle::gui
{
namespace
{

TEST (TypefacesTest, HandlesShareOneSetOfFacesWhileAnyLives)
{
    Typefaces first;
    const Typefaces second;

    for (int weight = 0; weight < 4; ++weight)
    {
        SCOPED_TRACE (weight);
        ASSERT_NE (first.face (weight), nullptr);
        EXPECT_EQ (first.face (weight), second.face (weight));
        // While a handle lives, every font of a weight is on that same typeface.
        EXPECT_EQ (font (weight, 14.0f).getTypefacePtr(), first.face (weight));
        EXPECT_EQ (font (weight, 9.5f).getTypefacePtr(), first.face (weight));
    }

    EXPECT_NE (first.face (0), first.face (1));
    EXPECT_NE (first.face (2), first.face (3));
}

TEST (TypefacesTest, FacesAreFreedWithTheLastHandleAndMadeAgainAfterwards)
{
    juce::Typeface::Ptr kept;
    {
        const Typefaces only;
        kept = only.face (1);
        // Ours and the record's.
        EXPECT_EQ (kept->getReferenceCount(), 2);
        {
            const Typefaces another;
            EXPECT_EQ (kept->getReferenceCount(), 2);
        }
        EXPECT_EQ (kept->getReferenceCount(), 2);
    }

    // The record went with its last handle; the cache did not keep it alive.
    EXPECT_EQ (kept->getReferenceCount(), 1);

    const Typefaces fresh;
    EXPECT_NE (fresh.face (1), kept);
}

TEST (TypefacesTest, AFontMadeWithoutAHandleLoadsTheFacesForItselfAndStaysUsable)
{
    const auto first = font (1, 14.0f);
    const auto second = font (1, 14.0f);

    // Each call loaded the faces anew and let them go on return: two typefaces.
    ASSERT_NE (first.getTypefacePtr(), nullptr);
    EXPECT_NE (first.getTypefacePtr(), second.getTypefacePtr());

    // Only the font keeps its typeface alive (counted: the font's and ours),
    // and it still measures and draws.
    const auto typeface = first.getTypefacePtr();
    EXPECT_EQ (typeface->getReferenceCount(), 2);
    EXPECT_FLOAT_EQ (first.getHeight(), 14.0f);
    EXPECT_GT (first.getStringWidthFloat ("Bhairavi"), 20.0f);

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (first, "Sa", 0.0f, 20.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    EXPECT_FALSE (outline.getBounds().isEmpty());
}

// The faces come from the bytes compiled into the program, whatever the
// machine has installed: a system Inter (or none) must not change the editor.
TEST (TypefacesTest, FontsAreTheEmbeddedFacesOfEachWeight)
{
    const Typefaces typefaces;

    struct Row
    {
        int weight;
        const char* data;
        int size;
        float height;
    };

    const Row rows[] {
        { 0, LyrelleData::InterLight_ttf, LyrelleData::InterLight_ttfSize, 24.0f },
        { 1, LyrelleData::InterRegular_ttf, LyrelleData::InterRegular_ttfSize, 14.0f },
        { 2, LyrelleData::InterSemiBold_ttf, LyrelleData::InterSemiBold_ttfSize, 11.0f },
        { 3, LyrelleData::InterBold_ttf, LyrelleData::InterBold_ttfSize, 16.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.weight);
        const auto f = font (row.weight, row.height);

        EXPECT_EQ (f.getTypefacePtr(), typefaces.face (row.weight));
        EXPECT_EQ (f.getTypefaceName(), "Inter");
        EXPECT_FLOAT_EQ (f.getHeight(), row.height);

        // Same outlines as a typeface made straight from this weight's bytes,
        // and different ones from the neighbouring weight's.
        const auto reference = juce::Typeface::createSystemTypefaceFor (row.data, (size_t) row.size);
        juce::Path mine, theirs;
        ASSERT_TRUE (f.getTypefacePtr()->getOutlineForGlyph ((int) 'g', mine));
        ASSERT_TRUE (reference->getOutlineForGlyph ((int) 'g', theirs));
        EXPECT_EQ (mine.toString(), theirs.toString());

        juce::Path neighbour;
        typefaces.face ((row.weight + 1) % 4)->getOutlineForGlyph ((int) 'g', neighbour);
        EXPECT_NE (mine.toString(), neighbour.toString());
    }

    // The font's style comes from its face, so a copy that JUCE looks up by
    // name and style still asks for the right weight.
    for (int weight = 0; weight < 4; ++weight)
        EXPECT_EQ (font (weight, 10.0f).getTypefaceStyle(), typefaces.face (weight)->getStyle());
}

} // namespace
} // namespace lyrelle::gui
