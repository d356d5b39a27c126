#pragma once
// Test support: the shell's displays around a graphics device test. Enter configures the main
// screen (points at scale 1, the screen before it kept), starts a fresh display table, screen
// state and screen manager, registers the lower-resolution blit texture's class and installs
// the shell's slots and the display manager's seams; Leave, once the test has released its
// device, drops the display manager, the device-texture table and the capabilities and gives
// back what Enter changed. Main thread.

#include "Classes/Virel/DisplayManager.h"
#include "Classes/VirelAppController.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

class DisplayShellTestScope
{
public:
    // False when the blit texture's class cannot be registered.
    bool Enter(double widthPoints, double heightPoints)
    {
        if (ObjectTestSupport::PrepareTypeRegistry(LowerResBlitTexture::kPersistentTypeID,
                                                   &RegisterLowerResBlitTextureClass) == nullptr)
            return false;
        m_SavedScreen = UIScreen::Main();
        m_Entered = true;
        UIScreen::Main().Configure(widthPoints, heightPoints, 1.0);
        ResetDisplayTable();
        ResetIOSScreenState();
        CreateScreenManager();
        InstallShellSlotsOfController();
        InstallDisplayManagerSeams();
        return true;
    }
    void Leave()
    {
        DisplayManager::Destroy();
        TextureHandleTable::Destroy();
        GetGraphicsCaps() = GraphicsCaps();
        InstallShellSlots(nullptr);
        ResetDisplayTable();
        ResetIOSScreenState();
        if (m_Entered)
            UIScreen::Main() = m_SavedScreen;
        m_Entered = false;
    }

private:
    UIScreen m_SavedScreen;
    bool m_Entered = false;
};
