/*
 * Checks how interface orientations, numbered 1 to 4, are turned by rotation transforms, and how
 * the application controller moves its window, root view controller and engine screen size along
 * with them. The first tests call the pure helpers directly. The later ones launch a window
 * through the fixture and then drive it from three sides: an engine request followed by
 * CheckOrientationRequest, an orientation enabled or disabled in the screen manager, or a
 * simulated device turn. Results are read back from both the controller and the screen manager,
 * which must agree. Those tests share process-wide device, screen and listener state, so setup and
 * teardown reset it around each one.
 */
#include "Classes/ShellPlatform.h"
#include "Classes/Tests/ShellWindowTest.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/VirelViewControllerBase.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/QuartzCore/CATransaction.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// The rotation function takes radians. The result holds the cosine in a and the sine in b, so 90
// degrees gives b = 1 and an a that is merely close to 0; code reading the angle back has to
// tolerate that rounding.
CGAffineTransform RotationDegrees(double degrees)
{
    return CGAffineTransformMakeRotation(degrees * M_PI / 180.0);
}

TEST(OrientationSupport, RotationsTurnOrientationsByTheirTables)
{
    // A +90 turn walks the cycle 1, 3, 2, 4 and back to 1, and -90 walks it backwards. A half turn
    // swaps 1 with 2 and 3 with 4. Both 180 and -180 are listed because the same half turn can be
    // read back with either sign.
    const struct
    {
        double degrees;
        int from[4];
        int to[4];
    } cases[] = {
        {90.0, {1, 2, 3, 4}, {3, 4, 2, 1}},  {180.0, {1, 2, 3, 4}, {2, 1, 4, 3}}, {-180.0, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {-90.0, {1, 2, 3, 4}, {4, 3, 1, 2}}, {0.0, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(OrientationAfterTransform(c.from[i], RotationDegrees(c.degrees)), c.to[i])
                << c.degrees << " from " << c.from[i];
    // The identity and an all-zero transform (no coordinator) keep the orientation.
    EXPECT_EQ(OrientationAfterTransform(3, kCGAffineTransformIdentity), 3);
    EXPECT_EQ(OrientationAfterTransform(4, CGAffineTransform{0, 0, 0, 0, 0, 0}), 4);
}

TEST(OrientationSupport, TheTransformBetweenTwoOrientationsLeadsFromOneToTheOther)
{
    // The pairs include from equal to to, where the transform must leave the orientation alone.
    // For 3 to 1 it has to act as the -90 row of the table above.
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to)
            EXPECT_EQ(OrientationAfterTransform(from, TransformBetweenOrientations(from, to)), to)
                << from << "->" << to;
    // The kit's device rotations are the same turns.
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to)
            EXPECT_EQ(OrientationAfterTransform(from, RotationBetweenInterfaceOrientations(from, to)), to)
                << from << "->" << to;
}

TEST(OrientationSupport, AnOrientationOutsideTheFourIsPrintedAndKept)
{
    testing::internal::CaptureStdout();
    // 0 and 7 lie outside 1 to 4, so they come back unchanged whatever the angle. Each call prints
    // one line with the angle in whole degrees, and the capture has to start before the first call
    // to see both.
    EXPECT_EQ(OrientationAfterTransform(0, RotationDegrees(90.0)), 0);
    EXPECT_EQ(OrientationAfterTransform(7, RotationDegrees(-90.0)), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rotation unhandled: 90\nrotation unhandled: -90\n");
}

TEST(OrientationSupportDeathTest, AnAngleThatIsNoQuarterTurnIsAProgrammingError)
{
    // The statement runs in a child process, so the abort does not end the test run. The expected
    // text is a regular expression, hence the escaped bars, which would otherwise mean
    // alternatives.
    EXPECT_DEATH(OrientationAfterTransform(1, RotationDegrees(45.0)),
                 "rotDeg == 0 \\|\\| rotDeg == 90 \\|\\| rotDeg == -90 \\|\\| rotDeg == 180 \\|\\| rotDeg == -180");
}

TEST(OrientationSupport, SmallRules)
{
    EXPECT_EQ(ClampOrientation(4), 4);
    EXPECT_EQ(ClampOrientation(0), 0);
    // A value above 4 falls back to 1, not to the nearest bound 4, while 0 passes through
    // untouched.
    EXPECT_EQ(ClampOrientation(5), 1);
    UIViewController controller;
    controller.SetInterfaceOrientation(6);
    EXPECT_EQ(ControllerInterfaceOrientation(controller), 1);
    controller.SetInterfaceOrientation(3);
    EXPECT_EQ(ControllerInterfaceOrientation(controller), 3);

    // Turning a view from the controller's portrait to landscape swaps its bounds.
    controller.SetInterfaceOrientation(1);
    UIView view(CGRect{{0.0, 0.0}, {100.0, 50.0}});
    RotateViewForOrientation(controller, &view, 3);
    EXPECT_NEAR(view.GetBounds().size.width, 50.0, 1e-9);
    EXPECT_NEAR(view.GetBounds().size.height, 100.0, 1e-9);
    // b is the sine of the turn, so 1 means +90 degrees, the same direction as 1 to 3 in the
    // rotation table. A turn the wrong way would swap the bounds just as well but give -1.
    EXPECT_NEAR(view.GetTransform().b, 1.0, 1e-9);
    // A null view is accepted; the check is that the call returns.
    RotateViewForOrientation(controller, nullptr, 3);
}

TEST(OrientationSupport, TheStatusBarIsHiddenWhenTheInfoFileSaysNothing)
{
    VirelViewControllerBase::ForgetInfoAnswers();
    VirelPortraitOnlyViewController controller;
    EXPECT_TRUE(controller.PrefersStatusBarHidden());
    EXPECT_EQ(controller.PreferredStatusBarStyle(), 0);
    // The mask has one bit per orientation, 1 shifted left by its number: 2 is orientation 1, and
    // 16 is orientation 4.
    EXPECT_EQ(controller.SupportedInterfaceOrientations(), 2u);
    EXPECT_EQ(VirelLandscapeLeftOnlyViewController().SupportedInterfaceOrientations(), 16u);
}

// Global because the listener table holds plain function pointers. It outlives a single test, so
// it is cleared before notices are counted on.
std::vector<std::string> s_Notices;

void NoteWillAppear(void*)
{
    s_Notices.push_back("willAppear");
}

void NoteDidDisappear(void*)
{
    s_Notices.push_back("didDisappear");
}

// Filled by position: the fourth slot is the disappear notice, the fifth the appear notice. Both
// functions have the same signature, so reordering the struct's members would still compile and
// record the wrong names.
const ViewControllerListener kListener = {nullptr,         nullptr, nullptr, &NoteDidDisappear,
                                          &NoteWillAppear, nullptr, nullptr, nullptr};

// The application controller with its window and views on a headless 375 x 667 point screen
// at scale 2, the engine's screen manager answering the orientation wishes.
class OrientationFixture : public ShellWindowTest
{
protected:
    OrientationFixture() : ShellWindowTest(2.0) {}
    void SetUp() override
    {
        core::string failure;
        m_Backend.Start(failure);
        // The system version flags: the rotation path of system 8 and later.
        InitShellPlatformFlags();
        // Device and screen state are global, so what an earlier test left is dropped before the
        // screen manager is created.
        UIDevice::ResetOrientation();
        ResetIOSScreenState();
        CreateScreenManager();
        InstallShellSlotsOfController();
        // The engine's bits are 1 shifted by the orientation less one, so 4 stands for orientation
        // 3 and 8 for orientation 4. This is one place lower than the view controllers' masks; the
        // two must not be mixed.
        for (uint32_t bit : {1u, 2u, 4u, 8u})
            GetScreenManager()->SetIsOrientationEnabled(bit, true);
        s_Notices.clear();
        AddViewControllerListener(&kListener, this);
    }
    void TearDown() override
    {
        // Taken down in the reverse of setup: the listener is removed by the key it was added
        // with, and the shell slots are emptied before the screen manager goes.
        RemoveViewControllerListener(this);
        InstallShellSlots(nullptr);
        DestroyScreenManager();
        ResetIOSScreenState();
        UIDevice::ResetOrientation();
    }
    // Launching's part and the game interface's: the root controller for the wishes, shown.
    void Launch(int requestedOrientation) { BuildShellWindow(requestedOrientation); }
    // This records the wish; the controllers change when CheckOrientationRequest runs.
    void Request(int orientation) { GetScreenManager()->RequestOrientation(orientation); }
};

TEST_F(OrientationFixture, AFixedOrientationMakesItsControllerRootInOneTransaction)
{
    // 5 asks for autorotation. The controller serving it is kept under index 0, not 5.
    Launch(5);
    ASSERT_NE(m_Controller.GetViewControllerForOrientation(0), nullptr);
    EXPECT_EQ(m_Controller.GetRootViewController(), m_Controller.GetViewControllerForOrientation(0));
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 1);
    // The baseline is taken after launching, so transactions committed while the window was built
    // do not count.
    const int commits = CATransaction::GetCommitCount();

    Request(4);
    // Cleared after the request, so the notices found below come from the check itself.
    s_Notices.clear();
    m_Controller.CheckOrientationRequest();
    UIViewController* fixed = m_Controller.GetViewControllerForOrientation(4);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(m_Controller.GetRootViewController(), fixed);
    EXPECT_EQ(m_Controller.GetWindow()->GetRootViewController(), fixed);
    EXPECT_EQ(fixed->SupportedInterfaceOrientations(), 16u);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 4);
    EXPECT_EQ(m_Application.GetStatusBarOrientation(), 4);
    // One more commit with the depth back at 0 shows that the whole switch happened in a single,
    // balanced transaction.
    EXPECT_EQ(CATransaction::GetCommitCount(), commits + 1);
    EXPECT_EQ(CATransaction::GetDepth(), 0);
    EXPECT_FALSE(IsIOSOrientationRequested());
    // The view turned with the interface, and the window with the screen.
    EXPECT_EQ(m_Controller.GetVirelView()->GetContentOrientation(), 4);
    EXPECT_EQ(m_Controller.GetWindow()->GetBounds().size, (CGSize{667.0, 375.0}));
    EXPECT_EQ(m_Controller.GetVirelView()->GetBounds().size, (CGSize{667.0, 375.0}));
    // The engine counts pixels, the window points: 667 x 375 at scale 2 is 1334 x 750.
    EXPECT_EQ(GetScreenManager()->GetWidth(), 1334);
    EXPECT_EQ(GetScreenManager()->GetHeight(), 750);
    EXPECT_EQ(GetScreenManager()->GetScreenOrientation(), 4);
    // The old root disappeared and the new one appeared, told to listeners.
    EXPECT_NE(std::find(s_Notices.begin(), s_Notices.end(), "didDisappear"), s_Notices.end());
    EXPECT_NE(std::find(s_Notices.begin(), s_Notices.end(), "willAppear"), s_Notices.end());

    // The same request again changes nothing.
    Request(4);
    m_Controller.CheckOrientationRequest();
    EXPECT_EQ(m_Controller.GetRootViewController(), fixed);
    EXPECT_EQ(CATransaction::GetCommitCount(), commits + 1);
    EXPECT_FALSE(IsIOSOrientationRequested());

    // Back to portrait: the portrait controller, the tall screen again.
    Request(1);
    m_Controller.CheckOrientationRequest();
    // Orientation 1 was also shown after launch, but by the autorotating controller at index 0; a
    // fixed request uses the controller at index 1.
    EXPECT_EQ(m_Controller.GetRootViewController(), m_Controller.GetViewControllerForOrientation(1));
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 1);
    EXPECT_EQ(GetScreenManager()->GetWidth(), 750);
}

TEST_F(OrientationFixture, DisablingTheCurrentOrientationWhileAutorotatingSwapsInAFreshController)
{
    Launch(5);
    UIViewController* first = m_Controller.GetRootViewController();
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 1);
    // Portrait goes: the screen manager tells the shell at once.
    GetScreenManager()->SetIsOrientationEnabled(1, false);
    UIViewController* fresh = m_Controller.GetViewControllerForOrientation(0);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(m_Controller.GetRootViewController(), fresh);
    EXPECT_TRUE(m_Controller.IsCurrentInterfaceOrientationEnabled());
    // Orientation 2 is still enabled here, yet the interface goes to 3, and below to 4 once 3 is
    // gone.
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
    EXPECT_EQ(m_Controller.GetVirelView()->GetContentOrientation(), 3);
    EXPECT_EQ(GetScreenManager()->GetWidth(), 1334);

    // The two autorotating controllers alternate: 3 goes too, and the interface turns to 4.
    GetScreenManager()->SetIsOrientationEnabled(4, false);
    // The controller replaced in the first swap returns as root and takes index 0 again, so a
    // pointer held across two swaps can be current once more.
    EXPECT_EQ(m_Controller.GetRootViewController(), first);
    EXPECT_EQ(m_Controller.GetViewControllerForOrientation(0), first);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 4);
    // Enabling one more while the current one stays enabled swaps nothing.
    GetScreenManager()->SetIsOrientationEnabled(4, true);
    EXPECT_EQ(m_Controller.GetRootViewController(), first);
}

TEST_F(OrientationFixture, TheAutorotatingControllerFollowsTheDevice)
{
    Launch(5);
    UIDevice::SimulateRotation(2);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 2);
    EXPECT_EQ(m_Controller.GetVirelView()->GetContentOrientation(), 2);
    EXPECT_EQ(m_Controller.GetWindow()->GetBounds().size, (CGSize{375.0, 667.0}));
    UIDevice::SimulateRotation(3);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
    EXPECT_EQ(m_Controller.GetVirelView()->GetContentOrientation(), 3);
    EXPECT_EQ(GetScreenManager()->GetWidth(), 1334);
    EXPECT_EQ(GetScreenManager()->GetHeight(), 750);
    // An orientation the engine does not enable is not followed.
    GetScreenManager()->SetIsOrientationEnabled(8, false);
    // Bit 8 was orientation 4. The interface stays at 3, which is still enabled.
    UIDevice::SimulateRotation(4);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
}

TEST_F(OrientationFixture, ATransitionToAnUnsupportedOrientationOnlyRunsTheSuperclass)
{
    Launch(3);
    UIViewController* fixed = m_Controller.GetRootViewController();
    ASSERT_EQ(fixed, m_Controller.GetViewControllerForOrientation(3));
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
    // From 3, a -90 turn leads to 1, which the fixed controller for 3 does not support. The
    // orientation is checked both after the call and after the completions, since either step
    // could have changed it.
    UIViewControllerTransitionCoordinator coordinator(RotationDegrees(-90.0));
    fixed->ViewWillTransitionToSize(CGSize{375.0, 667.0}, &coordinator);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
    coordinator.RunCompletions();
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
    // The device turning does not move a fixed controller either.
    UIDevice::SimulateRotation(1);
    EXPECT_EQ(m_Controller.GetRootViewController(), fixed);
    EXPECT_EQ(m_Controller.GetInterfaceOrientation(), 3);
}

TEST_F(OrientationFixture, TheTopmostControllerFollowsWhatIsPresented)
{
    Launch(1);
    UIViewController modal;
    EXPECT_EQ(m_Controller.TopMostController(), m_Controller.GetRootViewController());
    m_Controller.GetRootViewController()->PresentViewController(&modal, false);
    EXPECT_EQ(m_Controller.TopMostController(), &modal);
    // The modal controller is a local, so it is dismissed before the test goes on and before it
    // leaves scope.
    modal.DismissViewController(false);
    m_Controller.SetSnapshotViewForResign(m_Controller.CreateSnapshotView());
    ASSERT_NE(m_Controller.GetSnapshotView(), nullptr);
    EXPECT_EQ(m_Controller.GetSnapshotView()->GetSuperview(), m_Controller.GetRootView());
}

TEST_F(OrientationFixture, TheDefaultControllerIsOnlyForAutorotation)
{
    Launch(1);
    VirelDefaultViewController controller;
    // Launched with fixed orientation 1, so asking the autorotation controller for its mask is an
    // assertion failure.
    EXPECT_DEATH(controller.SupportedInterfaceOrientations(), "should be used only if virel is set to autorotate");
    // 5 is a valid launch request and 0 a valid index, but neither is an interface orientation a
    // controller can be created for. The two messages differ in the case of their first letter,
    // and the match is case-sensitive.
    EXPECT_DEATH(m_Controller.CreateVirelViewControllerForOrientation(5), "bad UIInterfaceOrientation provided");
    EXPECT_DEATH(m_Controller.CreateRootViewControllerForOrientation(0), "Bad UIInterfaceOrientation provided");
}
} // namespace
