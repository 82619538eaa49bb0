#include "presets/SafeJson.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrelle
{

namespace
{
// The text is walked as juce's JSON reader walks it: one decoded character at a
// time. Counting bytes instead would miss a digit or a bracket written as an
// over-long UTF-8 sequence, which the reader decodes like the plain one.
using Reader = juce::CharPointer_UTF8;

bool isAsciiDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }
bool isAsciiWhitespace (juce::juce_wchar c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isAcceptableRegularFile (const struct stat& info) noexcept
{
    return S_ISREG (info.st_mode) && info.st_size >= 0 && info.st_size <= SafeJson::maxFileBytes;
}

// Counts a run of digits, not counting leading zeros (they never reach the
// accumulator), and moves past it.
int skipDigits (Reader& p) noexcept
{
    int significant = 0;

    for (; isAsciiDigit (*p); ++p)
        if (significant > 0 || *p != '0')
            ++significant;

    return significant;
}

// Moves past one number token the way juce's JSON reader consumes it and
// tells whether that reader can handle it without integer overflow.
bool skipNumber (Reader& p) noexcept
{
    if (*p == '-')
    {
        // The reader skips white space after a minus and then takes the next
        // character as the first digit, whatever it is.
        ++p;

        while (isAsciiWhitespace (*p))
            ++p;

        if (! isAsciiDigit (*p))
            return false;
    }

    if (skipDigits (p) > SafeJson::maxIntegerDigits)
        return false;

    if (*p == '.')
    {
        ++p;
        skipDigits (p); // digits past double precision are dropped by the reader
    }

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (skipDigits (p) > SafeJson::maxExponentDigits)
            return false;
    }

    return true;
}
} // namespace

juce::String SafeJson::readFile (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return {};

    // Look before opening: opening a FIFO would block, and opening a device can
    // have effects of its own.
    struct stat info
    {
    };

    if (::stat (path.toRawUTF8(), &info) != 0 || ! isAcceptableRegularFile (info))
        return {};

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return {};

    // The path may have been replaced between the two looks; trust only the
    // file that is actually open.
    std::string bytes;
    bool ok = ::fstat (fd, &info) == 0 && isAcceptableRegularFile (info);

    if (ok)
    {
        bytes.reserve ((size_t) info.st_size);
        char chunk[65536];

        for (;;)
        {
            const auto n = ::read (fd, chunk, sizeof (chunk));

            if (n == 0)
                break;

            if (n < 0)
            {
                if (errno == EINTR)
                    continue;

                ok = false;
                break;
            }

            bytes.append (chunk, (size_t) n);

            if ((std::int64_t) bytes.size() > maxFileBytes) // grew while being read
            {
                ok = false;
                break;
            }
        }
    }

    ::close (fd);

    if (! ok)
        return {};

    return decode (bytes);
}

juce::String SafeJson::decode (const std::string& bytes)
{
    // createStringFromData reads one byte past a text that is nothing but a
    // UTF-8 byte-order mark; a std::string always has its terminating zero there.
    return juce::String::createStringFromData (bytes.c_str(), (int) bytes.size());
}

bool SafeJson::isWithinLimits (const juce::String& text)
{
    // Walks the text with the same idea of strings and numbers as juce's JSON
    // reader. Where the two could disagree, the reader has already failed on
    // the text, so the verdict no longer matters.
    auto p = text.getCharPointer();
    int depth = 0;
    int members = 0;

    while (*p != 0)
    {
        const auto c = *p;

        if (c == '"' || c == '\'')
        {
            for (++p; *p != 0 && *p != c; ++p)
                if (*p == '\\' && *(p + 1) != 0)
                    ++p;

            if (*p != 0)
                ++p;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;

            ++p;
        }
        else if (c == ']' || c == '}')
        {
            // The reader stops after the first complete value and ignores the rest.
            if (depth > 0 && --depth == 0)
                return true;

            ++p;
        }
        else if (c == ':')
        {
            if (++members > maxMembers)
                return false;

            ++p;
        }
        else if (c == '-' || isAsciiDigit (c))
        {
            if (! skipNumber (p))
                return false;
        }
        else
        {
            ++p;
        }
    }

    return true;
}

juce::var SafeJson::parse (const juce::String& text)
{
    if (! isWithinLimits (text))
        return {};

    return juce::JSON::parse (text);
}

} // namespace lyrelle
