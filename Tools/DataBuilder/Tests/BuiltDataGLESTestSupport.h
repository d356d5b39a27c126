#pragma once
// A fixture over an OpenGL ES device test fixture (Base: GfxDeviceGLESModesTest or one derived
// from it) that works on the bowling game's data folder, built once for its suite: each test opens
// the folder (OpenBuiltFolder, before making its device) and closes it again after its device is
// gone (CloseBuiltFolder).
//
// While a test runs the shell's context hooks, which the player's start-up installed, are put
// aside: they would start the device under test on a master context of their own, which the
// threaded client's render thread never gets; the device runs on the fixture's own context.

#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/Tests/BowlingDataFolder.h"

#include <string>

template <typename Base> class BuiltDataGLESTest : public Base
{
protected:
    static void SetUpTestSuite()
    {
        s_Root = new ScopedTempDirectory();
        s_Built = bowlingdata::Build(*s_Root, "gamedata");
    }
    static void TearDownTestSuite()
    {
        delete s_Root;
        s_Root = nullptr;
    }

    void OpenBuiltFolder()
    {
        ASSERT_TRUE(s_Built);
        m_ShellHooks = &GetGfxDeviceGLESHooks();
        SetGfxDeviceGLESHooks(nullptr);
        m_Folder.Open(s_Root->PathOf("Data"));
    }
    void CloseBuiltFolder()
    {
        SetGfxDeviceGLESHooks(m_ShellHooks);
        m_Folder.Close();
    }

    // The interface's images take the engine's white texture when they are enabled; it goes
    // while the device it was uploaded to is still there.
    static void DestroyWhiteTexture()
    {
        if (Texture2D* white = GetBuiltinWhiteTexture())
            DestroyObjectImmediate(white);
    }

    inline static ScopedTempDirectory* s_Root = nullptr;
    inline static bool s_Built = false;
    const GfxDeviceGLESHooks* m_ShellHooks = nullptr;
    bowlingdata::OpenedFolder m_Folder;
};
