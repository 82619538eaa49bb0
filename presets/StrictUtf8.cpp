/*
 * Checks and repairs UTF-8 one sequence at a time. readSequence decodes a sequence and judges it
 * by its lead byte and the allowed range of each continuation byte. isValid rejects the text at
 * its first bad sequence, and surrogates count as bad there. makeValid copies valid text
 * unchanged. Otherwise it reads the text again with surrogates allowed, joins a high surrogate and
 * the low one right after it into one four-byte character, and writes U+FFFD through append for
 * every other ill-formed part.
 */
#include "presets/StrictUtf8.h"

#include <cstddef>

namespace lyrelle
{

namespace
{
struct Sequence
{
    char32_t codePoint = 0;
    // On failure this counts the lead byte plus the continuations accepted so far, so the caller
    // skips exactly one maximal ill-formed part; a bad lead byte gives the default 1.
    std::size_t length = 1; // the whole sequence, or the ill-formed part to replace
    bool wellFormed = false;
};

constexpr char32_t firstHighSurrogate = 0xd800, firstLowSurrogate = 0xdc00, pastLowSurrogates = 0xe000;

bool isHighSurrogate (char32_t c) noexcept { return c >= firstHighSurrogate && c < firstLowSurrogate; }
bool isLowSurrogate (char32_t c) noexcept { return c >= firstLowSurrogate && c < pastLowSurrogates; }

// The sequence that starts at `at`. The second byte's range is what rules
// out overlong forms, surrogates and code points above U+10FFFF; surrogates
// are let through only when the caller wants to pair them up itself.
Sequence readSequence (std::string_view bytes, std::size_t at, bool allowSurrogates) noexcept
{
    const auto lead = (unsigned char) bytes[at];

    if (lead < 0x80)
        return { lead, 1, true };

    int extra = 0;
    char32_t codePoint = 0;
    // Allowed range for the next continuation byte; only the first one is narrowed, because the
    // loop's increment resets the range to 80..BF.
    unsigned char low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
    {
        extra = 1;
        codePoint = lead & 0x1fu;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        extra = 2;
        codePoint = lead & 0x0fu;

        // E0 needs A0 or more so the code point reaches U+0800; ED capped at 9F stays below the
        // surrogates at D800.
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed && ! allowSurrogates)
            high = 0x9f;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        extra = 3;
        codePoint = lead & 0x07u;

        // F0 needs 90 or more to reach U+10000; F4 capped at 8F keeps the code point at or below
        // U+10FFFF.
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    }
    else
    {
        return {}; // a continuation byte, C0, C1 or F5 to FF
    }

    std::size_t length = 1;

    for (int i = 0; i < extra; ++i, low = 0x80, high = 0xbf)
    {
        if (at + length >= bytes.size())
            return { 0, length, false };

        const auto next = (unsigned char) bytes[at + length];

        // E0 80 80 fails here with length 1, so the E0 becomes one U+FFFD and each 80, read later
        // as a bad lead byte, becomes another: three in all.
        if (next < low || next > high)
            return { 0, length, false };

        codePoint = (codePoint << 6) | (next & 0x3fu);
        ++length;
    }

    return { codePoint, length, true };
}

void append (std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

constexpr char32_t replacementCharacter = 0xfffd;
} // namespace

bool StrictUtf8::isValid (std::string_view bytes) noexcept
{
    for (std::size_t at = 0; at < bytes.size();)
    {
        const auto sequence = readSequence (bytes, at, false);

        if (! sequence.wellFormed)
            return false;

        at += sequence.length;
    }

    return true;
}

std::string StrictUtf8::makeValid (std::string_view bytes)
{
    if (isValid (bytes))
        return std::string (bytes);

    std::string out;
    out.reserve (bytes.size() + 8);

    for (std::size_t at = 0; at < bytes.size();)
    {
        const auto sequence = readSequence (bytes, at, true);

        if (! sequence.wellFormed || isLowSurrogate (sequence.codePoint))
        {
            append (out, replacementCharacter);
            at += sequence.length;
            continue;
        }

        if (isHighSurrogate (sequence.codePoint))
        {
            const auto pairAt = at + sequence.length;
            const auto second = pairAt < bytes.size() ? readSequence (bytes, pairAt, true) : Sequence {};

            if (second.wellFormed && isLowSurrogate (second.codePoint))
            {
                // ED A0 BC (D83C) then ED BE B5 (DFB5): 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5.
                append (out, 0x10000 + ((sequence.codePoint - firstHighSurrogate) << 10) + (second.codePoint - firstLowSurrogate));
                at = pairAt + second.length;
            }
            else
            {
                append (out, replacementCharacter);
                // Only the high surrogate is replaced; whatever follows is read afresh on the next
                // pass.
                at = pairAt;
            }

            continue;
        }

        out.append (bytes.substr (at, sequence.length));
        at += sequence.length;
    }

    return out;
}

} // namespace lyrelle
