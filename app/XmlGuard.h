#pragma once

#include <string_view>

namespace lyrelle
{

// Whether a text may be handed to JUCE's XML reader. That reader recurses once
// per nested element (tens of thousands overflow the stack), expands the
// entities of a document type without a limit, reads past the end of a text
// that stops inside a character reference, and loops for ever on a processing
// instruction followed by text inside an element. A text it may read is one
// well-formed element, nested at most maxDepth deep, in strict UTF-8 without a
// zero byte, with an optional XML declaration at its very start, comments,
// CDATA sections, and only the references JUCE itself writes: &amp; &lt; &gt;
// &quot; &apos; and numeric character references naming a Unicode character.
// No document type, no other processing instruction.
struct XmlGuard
{
    static bool admits (std::string_view text, int maxDepth);
};

} // namespace lyrelle
