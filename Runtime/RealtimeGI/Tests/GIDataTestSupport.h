#pragma once
// Test support for the GI data tests: a temporary GI data folder, the kit's error reports
// collected, every kit block counted so a test sees what it left allocated.

#include "Kits/Enlighten/GeoCore.h"
#include "Kits/Enlighten/Testing/CountingGeoMemory.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class GIDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Directory.Create("gidata"));
        m_Previous = &Geo::GetMemoryAllocator();
        Geo::SetMemoryAllocator(&m_Memory);
        Geo::SetErrorReport(
            [](int32_t severity, const char* message, void* user) {
                static_cast<GIDataTest*>(user)->m_Reports.push_back({severity, message});
            },
            this);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_Memory.Live(), 0u) << "kit blocks left allocated";
        Geo::SetErrorReport(nullptr, nullptr);
        Geo::SetMemoryAllocator(m_Previous);
    }

    core::string Folder() const { return core::string(m_Directory.Path().c_str()); }
    bool Reported(const std::string& message) const
    {
        for (const auto& report : m_Reports)
            if (report.second == message && report.first == Geo::kGeoErrorSeverityError)
                return true;
        return false;
    }

    ScopedTempDirectory m_Directory;
    CountingGeoMemory m_Memory;
    Geo::IGeoMemory* m_Previous = nullptr;
    std::vector<std::pair<int32_t, std::string>> m_Reports;
};
