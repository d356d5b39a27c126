#pragma once
// Test support: a fixture with the application controller on a headless back end of a phone
// held upright (375 x 667 points, at the scale given), and the shell's window, views and root view controller as
// launching builds them. StartShell starts the back end, the shell's flags, the screen
// manager and the shell's slots; BuildShellWindow makes the window for the engine's
// orientation request (1..4, or 5 for auto rotation); StopShell undoes StartShell. Main thread.

#include "Classes/ShellPlatform.h"
#include "Classes/VirelAppController.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

class ShellWindowTest : public testing::Test
{
protected:
    explicit ShellWindowTest(double scale = 1.0)
        : m_Backend(375.0, 667.0, scale), m_Controller("", nullptr), m_Application(m_Controller, m_Backend)
    {
    }

    void StartShell()
    {
        core::string failure;
        m_Backend.Start(failure);
        InitShellPlatformFlags();
        UIDevice::ResetOrientation();
        CreateScreenManager();
        InstallShellSlotsOfController();
    }

    void BuildShellWindow(int requestedOrientation)
    {
        GetScreenManager()->RequestOrientation(requestedOrientation);
        m_Controller.CreateWindowAndViews();
        m_Controller.CreateUI();
        m_Controller.CheckOrientationRequest();
        m_Controller.GetWindow()->AddSubview(m_Controller.GetRootView());
        m_Controller.GetWindow()->SetRootViewController(m_Controller.GetRootViewController());
    }

    void StopShell()
    {
        InstallShellSlots(nullptr);
        DestroyScreenManager();
        UIDevice::ResetOrientation();
    }

    HeadlessBackend m_Backend;
    VirelAppController m_Controller;
    UIApplication m_Application;
};
