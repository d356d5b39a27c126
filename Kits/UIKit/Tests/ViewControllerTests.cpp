/*
 * Tests the links between a presenting view controller and the one it shows. Both directions of
 * the link are checked as controllers are presented, replaced, dismissed and destroyed, together
 * with the calls that tell a controller it appeared or disappeared.
 */
#include "Kits/UIKit/UIViewController.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class CountingController : public UIViewController
{
public:
    int appeared = 0;
    int disappeared = 0;

protected:
    void ViewDidAppear(bool) override { ++appeared; }
    void ViewDidDisappear(bool) override { ++disappeared; }
};

TEST(ViewControllerTest, PresentingReplacesWhatIsShownAndDismissingEndsTheChain)
{
    UIViewController root;
    CountingController first;
    CountingController second;
    root.PresentViewController(&first, true);
    EXPECT_EQ(root.GetPresentedViewController(), &first);
    EXPECT_EQ(first.GetPresentingViewController(), &root);
    EXPECT_EQ(first.appeared, 1);

    // Root can show one controller at a time, so first is taken down and loses its link to root
    // before second becomes the topmost.
    root.PresentViewController(&second, true);
    EXPECT_EQ(first.disappeared, 1);
    EXPECT_EQ(first.GetPresentingViewController(), nullptr);
    EXPECT_EQ(root.GetTopmostViewController(), &second);

    // A presented controller dismisses itself through its presenter.
    second.DismissViewController(true);
    EXPECT_EQ(second.disappeared, 1);
    EXPECT_EQ(root.GetPresentedViewController(), nullptr);
    EXPECT_EQ(root.GetTopmostViewController(), &root);
    // None of these three may change anything: there is nothing to dismiss, no controller to
    // present, and a controller cannot present itself.
    root.DismissViewController(true);
    root.PresentViewController(nullptr, true);
    root.PresentViewController(&root, true);
    EXPECT_EQ(root.GetPresentedViewController(), nullptr);
}

TEST(ViewControllerTest, AControllerFreedWhileShownLeavesTheChain)
{
    UIViewController root;
    auto shown = std::make_unique<UIViewController>();
    root.PresentViewController(shown.get(), false);
    // Destroying the shown controller must clear root's pointer to it, which would otherwise
    // dangle. The second half checks the opposite direction.
    shown.reset();
    EXPECT_EQ(root.GetPresentedViewController(), nullptr);

    auto presenter = std::make_unique<UIViewController>();
    UIViewController over;
    presenter->PresentViewController(&over, false);
    presenter.reset();
    EXPECT_EQ(over.GetPresentingViewController(), nullptr);
}
} // namespace
