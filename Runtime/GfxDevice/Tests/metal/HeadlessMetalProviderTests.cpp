// The headless provider's shell services that are not the device's frames.
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/FileBackupExclusion.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/xattr.h>

namespace
{
// True only when the attribute holds exactly one byte of value 1. getxattr returns the length it
// read and -1 when the attribute or the file is missing, so both of those count as unmarked.
bool HasAttribute(const std::string& path)
{
    char value = 0;
    return getxattr(path.c_str(), kFileBackupAttribute, &value, 1) == 1 && value == 1;
}

TEST(HeadlessMetalProvider, ExcludeFromBackupSetsAndRemovesTheAttribute)
{
    ScopedTempDirectory directory;
    ASSERT_TRUE(directory.Create("metal-backup"));
    const std::string path = directory.Path() + "/save.dat";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    std::fclose(file);
    // The probe writes an unrelated attribute straight through setxattr, so a file system without
    // user attributes skips the test instead of failing it. Another errno does not skip.
    const char probe = 0;
    if (setxattr(path.c_str(), "user.virel.probe", &probe, 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the temporary folder's file system has no user attributes";

    HeadlessMetalProvider provider(4, 4);
    provider.Install();
    EXPECT_TRUE(ExcludeFromBackup(path.c_str(), 1));
    EXPECT_TRUE(HasAttribute(path));
    EXPECT_TRUE(ExcludeFromBackup(path.c_str(), 0));
    EXPECT_FALSE(HasAttribute(path));
    EXPECT_TRUE(ExcludeFromBackup(path.c_str(), 0)) << "removing what is not there succeeds";

    // Created after the calls that succeed, and read before Uninstall, so the 2 comes from the
    // missing file and the empty path.
    ErrorLogCounter errors;
    EXPECT_FALSE(ExcludeFromBackup((directory.Path() + "/missing").c_str(), 1));
    EXPECT_FALSE(ExcludeFromBackup("", 1));
    EXPECT_EQ(2, errors.Count());
    provider.Uninstall();
    EXPECT_FALSE(ExcludeFromBackup(path.c_str(), 1)) << "without a shell nothing is marked";
    // The attribute was already removed above, so this shows that the refused call did not set it
    // again.
    EXPECT_FALSE(HasAttribute(path));
}
} // namespace
