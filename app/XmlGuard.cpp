/*
 * Decides whether a text is one well-formed XML element by walking it once with a Scanner, without
 * building any tree. admits rejects zero bytes and invalid UTF-8 first, steps over an optional
 * declaration, then requires a root start tag. content then consumes text, references, comments,
 * CDATA sections and nested tags until the stack of open element names empties. The stack holds
 * views into the caller's text, and its size is the nesting depth checked against maxDepth.
 */
#include "app/XmlGuard.h"

#include "presets/StrictUtf8.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lyrelle
{

namespace
{

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
// Names are ASCII only: a UTF-8 lead byte neither starts nor continues one, so an element such as
// "<é>" is rejected.
bool startsName (char c) noexcept { return isLetter (c) || c == '_' || c == ':'; }
bool continuesName (char c) noexcept { return startsName (c) || isDigit (c) || c == '-' || c == '.'; }

int hexValue (char c) noexcept
{
    if (isDigit (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUnicodeCharacter (std::uint32_t c) noexcept
{
    return c != 0 && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

// A cursor over the text; every read past the end sees a zero byte, which no
// admitted text holds.
struct Scanner
{
    std::string_view text;
    size_t pos = 0;

    bool atEnd() const noexcept { return pos >= text.size(); }
    char peek (size_t ahead = 0) const noexcept { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
    // std::min keeps substr from throwing when pos has moved beyond the text; past the end the
    // comparison fails for any nonempty s.
    bool startsWith (std::string_view s) const noexcept { return text.substr (std::min (pos, text.size()), s.size()) == s; }

    bool skipPast (std::string_view end) noexcept
    {
        const auto found = text.find (end, pos);

        if (found == std::string_view::npos)
            return false;

        pos = found + end.size();
        return true;
    }

    bool skipSpace() noexcept
    {
        const auto start = pos;
        while (isSpace (peek()))
            ++pos;
        return pos > start;
    }

    // Whitespace and comments, before and after the element.
    bool skipMisc() noexcept
    {
        for (skipSpace(); startsWith ("<!--"); skipSpace())
        {
            pos += 4;
            if (! skipPast ("-->"))
                return false;
        }

        return true;
    }

    bool name (std::string_view& result) noexcept
    {
        const auto start = pos;

        if (! startsName (peek()))
            return false;

        while (continuesName (peek()))
            ++pos;

        result = text.substr (start, pos - start);
        return true;
    }

    // At '&'. JUCE's own reader steps over a reference cut off by the end of
    // the text, and turns any numeric one into a character, zero and
    // surrogates included.
    bool reference() noexcept
    {
        // The ';' must lie within the 12 bytes starting at '&'. The longest accepted form,
        // "&#1114111;", puts it at offset 9, and a reference cut off by the end of the text is
        // rejected here.
        const auto end = text.substr (pos, 12).find (';');

        if (end == std::string_view::npos)
            return false;

        const auto body = text.substr (pos + 1, end - 1);
        pos += end + 1;

        if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos")
            return true;

        if (body.size() < 2 || body[0] != '#')
            return false;

        // Only a lowercase 'x' selects hex; in "&#X41;" the 'X' then fails as a decimal digit.
        const bool hex = body[1] == 'x';
        const auto digits = body.substr (hex ? 2 : 1);

        // Capping at seven decimal or six hex digits bounds the value by 9,999,999 or 0xFFFFFF, so
        // the accumulation below cannot overflow 32 bits.
        if (digits.empty() || digits.size() > (hex ? 6u : 7u))
            return false;

        std::uint32_t value = 0;

        for (const auto c : digits)
        {
            const int digit = hex ? hexValue (c) : (isDigit (c) ? c - '0' : -1);

            if (digit < 0)
                return false;

            value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
        }

        // "&#x41;" gives 4*16+1 = 65 and passes; "&#0;" and "&#xD800;" fail here.
        return isUnicodeCharacter (value);
    }

    bool attributeValue() noexcept
    {
        const char quote = peek();

        if (quote != '"' && quote != '\'')
            return false;

        for (++pos;;)
        {
            const char c = peek();

            if (c == quote)
            {
                ++pos;
                return true;
            }

            if (c == '\0' || c == '<')
                return false;

            if (c == '&')
            {
                if (! reference())
                    return false;
            }
            else
            {
                ++pos;
            }
        }
    }

    // At '<' of a start tag: the tag with its attributes. An element that is
    // not empty is pushed onto the open ones.
    bool startTag (std::vector<std::string_view>& open, int maxDepth)
    {
        std::string_view tag;

        // Depth is checked before the tag is read, so even an empty element counts as a level.
        // With maxDepth 2, "<a><b/></a>" passes but "<a><b><c/></b></a>" fails at c, and maxDepth
        // 0 or less rejects every text.
        if ((int) open.size() >= maxDepth)
            return false;

        ++pos;

        if (! name (tag))
            return false;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                return true;
            }

            if (peek() == '>')
            {
                ++pos;
                open.push_back (tag);
                return true;
            }

            std::string_view attribute;

            // Whitespace must separate each attribute from what precedes it, so "<a b='1'c='2'>"
            // fails at c.
            if (! spaced || ! name (attribute))
                return false;

            skipSpace();

            if (peek() != '=')
                return false;

            ++pos;
            skipSpace();

            if (! attributeValue())
                return false;
        }
    }

    bool endTag (std::vector<std::string_view>& open) noexcept
    {
        std::string_view tag;
        pos += 2;

        // content calls this only while open is nonempty, so back() exists; the closing name must
        // match the innermost open name exactly.
        if (! name (tag) || tag != open.back())
            return false;

        skipSpace();

        if (peek() != '>')
            return false;

        ++pos;
        open.pop_back();
        return true;
    }

    // The content of the open elements, up to the end of the outermost one.
    bool content (std::vector<std::string_view>& open, int maxDepth)
    {
        while (! open.empty())
        {
            const char c = peek();

            if (c == '\0')
                return false;

            if (c == '&')
            {
                if (! reference())
                    return false;
            }
            else if (c != '<')
            {
                ++pos;
            }
            else if (startsWith ("</"))
            {
                if (! endTag (open))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                pos += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                pos += 9;
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (! startTag (open, maxDepth)) // a processing instruction or a "<!" fails here
            {
                return false;
            }
        }

        return true;
    }
};

} // namespace

bool XmlGuard::admits (std::string_view text, int maxDepth)
{
    if (text.find ('\0') != std::string_view::npos || ! StrictUtf8::isValid (text))
        return false;

    Scanner scanner { text };

    // A declaration is recognised only at the very first byte and only when whitespace follows
    // "<?xml"; beyond finding "?>", its contents are not examined. Any other "<?" fails later in
    // startTag, because '?' cannot start a name.
    if (scanner.startsWith ("<?xml") && isSpace (scanner.peek (5)) && ! scanner.skipPast ("?>"))
        return false;

    if (! scanner.skipMisc() || scanner.peek() != '<')
        return false;

    std::vector<std::string_view> open;

    // An empty root such as "<a/>" pushes nothing, so content returns at once.
    if (! scanner.startTag (open, maxDepth) || ! scanner.content (open, maxDepth))
        return false;

    // After the root closes, only whitespace and comments may remain; a second element or trailing
    // text fails atEnd.
    return scanner.skipMisc() && scanner.atEnd();
}

} // namespace lyrelle
