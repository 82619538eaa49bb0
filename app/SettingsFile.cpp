#include "app/SettingsFile.h"

#include "app/XmlGuard.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrelle
{

namespace
{

juce::String withHomeAsTilde (const juce::File& file)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return file.isAChildOf (home) ? "~/" + file.getRelativePathFrom (home) : file.getFullPathName();
}

const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";
const char* const stateKey = "filterState";

// A value JUCE reads as XML (its reader skips leading whitespace and takes
// nothing that does not then start with '<'); an element under VALUE sits two
// levels down in the file.
bool looksLikeXml (const juce::String& value) { return value.trimStart().startsWithChar ('<'); }
bool isTrustedXmlValue (const juce::String& value) { return XmlGuard::admits (value.toStdString(), SettingsFile::maxDepth - 2); }

bool isTrustedValue (const juce::String& key, const juce::String& value)
{
    if (key == stateKey)
        return SettingsFile::isWellFormedStateText (value);

    return ! looksLikeXml (value) || isTrustedXmlValue (value);
}

enum class Found
{
    nothing,
    bytes,
    unreadable
};

// Only a regular file is read: a named pipe would block the start, a device
// could be endless. Opened without blocking, then looked at.
Found readSettingsBytes (const juce::File& file, std::string& bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Found::nothing : Found::unreadable;

    struct stat info
    {
    };
    auto found = Found::unreadable;

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= SettingsFile::maxFileBytes)
    {
        // Read to the limit and one byte more: a file that grows meanwhile is no exception.
        bytes.resize (SettingsFile::maxFileBytes + 1);
        size_t total = 0;
        ssize_t count = 0;

        while (total < bytes.size() && (count = ::read (fd, bytes.data() + total, bytes.size() - total)) != 0)
        {
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                break;
            total += (size_t) count;
        }

        bytes.resize (total);

        if (count >= 0 && total <= SettingsFile::maxFileBytes)
            found = Found::bytes;
    }

    ::close (fd);
    return found;
}

// The file a chain of symbolic links at this path ends in (the path itself when
// it is no link), whether that file exists or not.
juce::File linkTarget (juce::File file)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        char target[PATH_MAX];
        const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target));

        if (length <= 0 || (size_t) length >= sizeof (target))
            break;

        const auto text = juce::String::fromUTF8 (target, (int) length);
        file = text.startsWithChar ('/') ? juce::File (text) : file.getParentDirectory().getChildFile (text);
    }

    return file;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto count = ::write (fd, data, size);

        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;

        data += count;
        size -= (size_t) count;
    }

    return true;
}

// Written whole beside the target and renamed over it, so that a crash or a full
// disk never leaves half a file; the new file takes the old one's mode. A file
// that may not be written (no write permission, or none for anybody, which
// the superuser would otherwise ignore) is left as it is.
bool replaceFileContent (const juce::File& target, const juce::String& text)
{
    const auto path = target.getFullPathName();
    struct stat info
    {
    };
    const bool exists = ::stat (path.toRawUTF8(), &info) == 0;

    if (exists && (! S_ISREG (info.st_mode) || (info.st_mode & 0222) == 0 || ::access (path.toRawUTF8(), W_OK) != 0))
        return false;

    if (! target.getParentDirectory().createDirectory())
        return false;

    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".saving-"
                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

    if (fd < 0)
        return false;

    const auto* utf8 = text.toRawUTF8();
    bool written = writeAll (fd, utf8, std::strlen (utf8)) && (! exists || ::fchmod (fd, info.st_mode & 07777) == 0)
                   && ::fsync (fd) == 0;
    written = (::close (fd) == 0) && written;

    if (written && ::rename (temporary.getFullPathName().toRawUTF8(), path.toRawUTF8()) == 0)
        return true;

    ::unlink (temporary.getFullPathName().toRawUTF8());
    return false;
}

// Renames without ever replacing what is there already.
bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* destination = to.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
        return true;

    // A file system without the flag: the same, not atomic.
    return errno == EINVAL && ! to.existsAsFile() && ! to.isSymbolicLink() && ::rename (source, destination) == 0;
}

} // namespace

SettingsFile::SettingsFile (const juce::PropertiesFile::Options& options)
    : juce::PropertySet (options.ignoreCaseOfKeyNames),
      file (options.getDefaultFile()),
      millisecondsBeforeSaving (options.millisecondsBeforeSaving),
      mayWrite (! options.doNotSave)
{
    load();
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

void SettingsFile::load()
{
    std::string bytes;
    const auto found = readSettingsBytes (file, bytes);

    if (found == Found::nothing || (found == Found::bytes && bytes.empty()))
        return;

    if (found == Found::bytes)
    {
        if (const auto values = parse (bytes))
        {
            getAllProperties().addArray (*values);
            return;
        }
    }

    const auto appName = file.getFileNameWithoutExtension();

    if (moveAside())
    {
        // Short enough for one line of the window's notice bar, path and all.
        notice = "The settings could not be read, so they were moved to " + withHomeAsTilde (movedAside)
                 + " and the defaults apply";
    }
    else
    {
        // Never overwritten: the user may still mend it, or another program own it.
        mayWrite = false;
        notice = "The settings file " + file.getFullPathName() + " could not be read nor moved aside, so " + appName
                 + " started with default settings and will not save them";
    }
}

bool SettingsFile::moveAside()
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d-%H%M%S");

    for (int attempt = 1; attempt < 100; ++attempt)
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable-" + stamp
                                                + (attempt > 1 ? "-" + juce::String (attempt) : juce::String()));

        if (renameWithoutReplacing (file, aside))
        {
            movedAside = aside;
            return true;
        }

        if (errno != EEXIST)
            return false;
    }

    return false;
}

std::optional<juce::StringPairArray> SettingsFile::parse (std::string_view bytes)
{
    if (bytes.size() > maxFileBytes || ! XmlGuard::admits (bytes, maxDepth))
        return std::nullopt;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));

    if (xml == nullptr || ! xml->hasTagName (fileTag))
        return std::nullopt;

    // As JUCE's reader: every VALUE with a name, the last of equal names winning;
    // a child element is the value as one line of XML.
    std::map<juce::String, juce::String> values;

    for (auto* element : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = element->getStringAttribute (nameAttribute);

        if (name.isNotEmpty())
            values[name] = element->getFirstChildElement() != nullptr
                               ? element->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : element->getStringAttribute (valueAttribute);
    }

    // A value the wrapper's readers cannot be trusted with is left out, the others stay.
    for (auto it = values.begin(); it != values.end();)
        it = isTrustedValue (it->first, it->second) ? std::next (it) : values.erase (it);

    juce::StringPairArray result (false);
    result.addMap (values);
    return result;
}

juce::String SettingsFile::format (const juce::StringPairArray& values)
{
    juce::XmlElement document (fileTag);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement (valueTag);
        const auto& value = values.getAllValues()[i];
        element->setAttribute (nameAttribute, values.getAllKeys()[i]);

        // JUCE stores a value that is XML as such; only XML its reader can be
        // trusted with is read here.
        if (looksLikeXml (value) && isTrustedXmlValue (value))
        {
            if (auto child = juce::parseXML (value))
            {
                element->addChildElement (child.release());
                continue;
            }
        }

        element->setAttribute (valueAttribute, value);
    }

    return document.toString();
}

bool SettingsFile::isWellFormedStateText (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 1 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const auto size = (juce::uint64) text.substring (0, dot).getLargeIntValue();
    const auto characters = text.substring (dot + 1);

    return size <= (juce::uint64) INT_MAX && (juce::uint64) characters.length() == (size * 8 + 5) / 6
           && characters.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock held (getLock());
    return needsWriting;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock held (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::save()
{
    const juce::ScopedLock held (getLock());
    stopTimer();

    if (! mayWrite)
        return false;

    // What would not be read back is not written.
    const auto text = format (getAllProperties());

    if (text.getNumBytesAsUTF8() > maxFileBytes || ! replaceFileContent (linkTarget (file), text))
        return false;

    needsWriting = false;
    return true;
}

void SettingsFile::propertyChanged()
{
    const juce::ScopedLock held (getLock());
    needsWriting = true;

    if (millisecondsBeforeSaving > 0)
        startTimer (millisecondsBeforeSaving);
    else if (millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

} // namespace lyrelle
