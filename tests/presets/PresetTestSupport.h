/*
 * Helpers for the preset tests. TempFolder makes a uniquely named scratch folder with mkdtemp and
 * removes it recursively on destruction. Its write, makeFifo, makeLink and makeFolder methods each
 * resolve a relative path under that root, create any missing parent folders and return the full
 * path, so a test can place regular files, pipes, symbolic links and folders. presetJson builds a
 * short preset text from a name and a category.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace lyrelle::testing
{

// A fresh folder under the system's temporary folder, removed with everything
// in it (links are removed, never followed) when the object goes.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp overwrites the six trailing X characters in place, so the pattern has to be a
        // writable buffer ending in exactly those six; the string's data() provides that buffer.
        auto pattern = (std::filesystem::temp_directory_path() / "lyrelle-presets-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary folder");

        // Only the name filled in by mkdtemp is stored, so the destructor removes exactly the
        // folder this object created.
        path = pattern;
    }

    ~TempFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all (path, ignored);
    }

    // Copying is deleted so that two objects can never remove the same folder.
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::filesystem::path& root() const { return path; }
    juce::File file() const { return juce::File (juce::String (path.string())); }

    // Writes the bytes to root/relative, creating folders on the way.
    std::filesystem::path write (const std::filesystem::path& relative, const std::string& bytes) const
    {
        const auto target = path / relative;
        std::filesystem::create_directories (target.parent_path());
        std::ofstream out (target, std::ios::binary);
        out.write (bytes.data(), (std::streamsize) bytes.size());
        return target;
    }

    std::filesystem::path makeFifo (const std::filesystem::path& relative) const
    {
        const auto target = path / relative;
        std::filesystem::create_directories (target.parent_path());
        ::mkfifo (target.c_str(), 0600);
        return target;
    }

    std::filesystem::path makeLink (const std::filesystem::path& relative, const std::filesystem::path& to) const
    {
        const auto target = path / relative;
        std::filesystem::create_directories (target.parent_path());
        std::filesystem::create_symlink (to, target);
        return target;
    }

    std::filesystem::path makeFolder (const std::filesystem::path& relative) const
    {
        const auto target = path / relative;
        std::filesystem::create_directories (target);
        return target;
    }

private:
    std::filesystem::path path;
};

// A minimal valid user preset file.
inline std::string presetJson (const std::string& name, const std::string& category = "Classic")
{
    // Both values are inserted without escaping, so they must not contain quotes or backslashes if
    // the result is to stay valid JSON.
    return "{\"name\": \"" + name + "\", \"category\": \"" + category + "\"}";
}

} // namespace lyrelle::testing
