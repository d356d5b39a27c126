#pragma once
// Test support: a fresh folder under /tmp for the files a test writes, removed with everything
// in it when the object is destroyed. Create it from the test's thread (a fixture's SetUp, so
// the fixture can ASSERT on the result); the helpers may be called from any thread. It goes
// around the engine's file system on purpose, so it works before and after that is set up.
// Failure is returned: Create gives false, WriteFile an empty path.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class ScopedTempDirectory
{
public:
    ScopedTempDirectory() = default;
    ~ScopedTempDirectory() { Remove(); }
    ScopedTempDirectory(const ScopedTempDirectory&) = delete;
    ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;

    // Makes /tmp/virel-<tag>-XXXXXX; a folder made before is removed first.
    bool Create(const char* tag)
    {
        Remove();
        std::string pattern = std::string("/tmp/virel-") + tag + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            return false;
        m_Path = pattern;
        return true;
    }

    const std::string& Path() const { return m_Path; }
    std::string PathOf(const std::string& name) const { return m_Path + "/" + name; }

    // Writes `size` bytes to the file `name` in the folder and returns its path.
    std::string WriteFile(const std::string& name, const void* data, size_t size) const
    {
        const std::string path = PathOf(name);
        FILE* stream = std::fopen(path.c_str(), "wb");
        if (stream == nullptr)
            return std::string();
        const bool written = size == 0 || std::fwrite(data, 1, size, stream) == size;
        return std::fclose(stream) == 0 && written ? path : std::string();
    }

private:
    void Remove()
    {
        if (m_Path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
        m_Path.clear();
    }

    std::string m_Path;
};
