#include <LyrelleData.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{

// The header artwork is compiled in and decodes to the size the editor's
// painting is laid out for.
TEST (ArtworkTest, EmbeddedArtworkDecodesTo1600By800)
{
    const auto image = juce::ImageFileFormat::loadFrom (LyrelleData::artwork_jpg, (size_t) LyrelleData::artwork_jpgSize);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 800);
}

} // namespace
