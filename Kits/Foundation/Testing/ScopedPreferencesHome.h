#pragma once
// Test support: an empty home folder of its own for the standard user-defaults store, so the
// store starts empty and its file is new. Open sets HOME to a fresh folder, unsets
// XDG_CONFIG_HOME and closes the standard store (unflushed); Close closes it again and puts both
// variables back. Destruction closes too. Use it from the test's thread.

#include "Kits/Foundation/UserDefaults.h"
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <optional>
#include <string>

class ScopedPreferencesHome
{
public:
    ScopedPreferencesHome() = default;
    ~ScopedPreferencesHome() { Close(); }
    ScopedPreferencesHome(const ScopedPreferencesHome&) = delete;
    ScopedPreferencesHome& operator=(const ScopedPreferencesHome&) = delete;

    bool Open(const char* tag)
    {
        Close();
        if (!m_Home.Create(tag))
            return false;
        m_HomeVariable.emplace("HOME", m_Home.Path().c_str());
        m_ConfigVariable.emplace("XDG_CONFIG_HOME", nullptr);
        CloseStandardUserDefaults(false);
        return true;
    }
    void Close()
    {
        if (!m_HomeVariable)
            return;
        CloseStandardUserDefaults(false);
        m_ConfigVariable.reset();
        m_HomeVariable.reset();
    }

    const std::string& Path() const { return m_Home.Path(); }
    std::string PathOf(const std::string& name) const { return m_Home.PathOf(name); }

private:
    ScopedTempDirectory m_Home;
    std::optional<ScopedEnvironment> m_HomeVariable;
    std::optional<ScopedEnvironment> m_ConfigVariable;
};
