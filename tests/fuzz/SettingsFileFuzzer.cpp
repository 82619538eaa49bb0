// libFuzzer target: arbitrary bytes as the standalone application's settings
// file. Whatever the file holds, reading it must end, in bounded memory; every
// value it keeps must be safe for the readers JUCE's standalone wrapper puts it
// through (the XML reader for the device set-up, the base-64 reader for the
// state); and what is written from it must read back to the same values and be
// written again to the same bytes, so that no start or quit grows the file.

#include "FuzzCheck.h"

#include "app/SettingsFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using lyrelle::SettingsFile;

    const auto values = SettingsFile::parse ({ reinterpret_cast<const char*> (data), size });

    if (! values)
        return 0;

    for (int i = 0; i < values->size(); ++i)
    {
        const auto& value = values->getAllValues()[i];

        // What the wrapper does with "audioSetup", here with every value.
        juce::parseXML (value);

        if (values->getAllKeys()[i] == "filterState")
        {
            juce::MemoryBlock state;
            check (state.fromBase64Encoding (value));
            check (state.getSize() <= (size_t) value.length());
        }
    }

    const auto written = SettingsFile::format (*values);

    if (written.getNumBytesAsUTF8() > SettingsFile::maxFileBytes)
        return 0;

    const auto readBack = SettingsFile::parse (written.toStdString());
    check (readBack.has_value());
    check (readBack->getAllKeys() == values->getAllKeys());
    check (SettingsFile::format (*readBack) == written);

    return 0;
}
