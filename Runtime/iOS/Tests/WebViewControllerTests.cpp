#include "Runtime/iOS/WebViewController.h"

#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIButton.h"
#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<int> s_PauseNotifications;

class WebViewControllerTest : public ::testing::Test
{
protected:
    WebViewControllerTest()
        : m_Backend(375.0, 667.0, 2.0), m_Application(m_Delegate, m_Backend), m_Window(CGRect{{0, 0}, {375, 667}})
    {
    }

    void SetUp() override
    {
        // The pause state only changes once the engine has its build settings.
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(
                      [](TypeRegistry& registry)
                      {
                          if (registry.FindByPersistentId(BuildSettings::kPersistentTypeID) == nullptr)
                              RegisterBuildSettingsClasses(registry);
                      }),
                  nullptr);
        m_Settings = Object::Produce<BuildSettings>();
        ASSERT_NE(m_Settings, nullptr);
        m_Previous = GetManagerFromTable(ManagerContext::kBuildSettings);
        SetManagerInTable(ManagerContext::kBuildSettings, m_Settings);
        s_PauseNotifications.clear();
        GetGlobalCallbackTable().playerPauseStateChanged.Register(&NotePause);
        m_Window.MakeKeyAndVisible();
        m_Application.SetStatusBarHidden(true);
    }
    void TearDown() override
    {
        SetPlayerPauseState(0, false);
        GetGlobalCallbackTable().playerPauseStateChanged.Unregister(&NotePause);
        SetManagerInTable(ManagerContext::kBuildSettings, m_Previous);
        Object::Delete(m_Settings);
    }
    static void NotePause(int inactive) { s_PauseNotifications.push_back(inactive); }

    bool InWindow(const UIView* view) const { return view->GetSuperview() == &m_Window; }

    // A touch that ends at a point of the window, delivered to the view under it.
    void TapAt(double x, double y)
    {
        UIView* hit = m_Window.HitTest(CGPoint{x, y});
        ASSERT_NE(hit, nullptr);
        UITouch touch;
        touch.phase = kUITouchPhaseEnded;
        touch.location = CGPoint{x, y};
        touch.view = hit;
        UITouchSet touches;
        touches.Add(&touch);
        UIEvent event;
        event.allTouches.Add(&touch);
        hit->TouchesEnded(touches, event);
    }

    HeadlessBackend m_Backend;
    UIApplicationDelegate m_Delegate;
    UIApplication m_Application;
    UIWindow m_Window;
    BuildSettings* m_Settings = nullptr;
    GameManager* m_Previous = nullptr;
};

TEST_F(WebViewControllerTest, TheViewsAreMadeAsTheControllerNeedsThem)
{
    WebViewController controller;
    const UIWebView* web = controller.GetWebView();
    EXPECT_EQ(web->GetFrame().origin.y, 16.0);
    EXPECT_EQ(web->GetFrame().size, (CGSize{320.0, 432.0}));
    EXPECT_EQ(web->GetBackgroundColor(), kUIColorWhite);
    EXPECT_TRUE(web->GetScalesPageToFit());
    EXPECT_EQ(web->GetDelegate(), &controller);
    const UIButton* close = controller.GetCloseButton();
    EXPECT_EQ(close->GetFrame().origin.y, 448.0);
    EXPECT_EQ(close->GetFrame().size, (CGSize{320.0, 32.0}));
    EXPECT_EQ(close->GetButtonType(), kUIButtonTypeRoundedRect);
    EXPECT_STREQ(close->GetTitle(), "Close");
    EXPECT_EQ(close->GetBackgroundColor(), kUIColorClear);
    EXPECT_FALSE(InWindow(web));
}

TEST_F(WebViewControllerTest, ALoadShowsTheViewsAndTheStatusBarAndEndsOnTheErrorPageWithoutLoggingCredentials)
{
    WebViewController controller;
    testing::internal::CaptureStderr();
    controller.Load("https://bowler:s3cret@scores.example.org/lanes?id=4");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(InWindow(controller.GetWebView()));
    EXPECT_TRUE(InWindow(controller.GetCloseButton()));
    EXPECT_EQ(m_Window.GetSubview(m_Window.GetSubviewCount() - 1), controller.GetCloseButton())
        << "the button goes in front";
    EXPECT_FALSE(m_Application.IsStatusBarHidden());
    EXPECT_NE(log.find("not loading https://scores.example.org/lanes?id=4"), std::string::npos) << log;
    EXPECT_EQ(log.find("bowler"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_STREQ(controller.GetWebView()->GetRequestedURL(), "https://scores.example.org/lanes?id=4");
    // No web engine: the load fails and the error page shows its description.
    EXPECT_EQ(std::string(controller.GetWebView()->GetHTMLContent()),
              std::string(MakeWebViewErrorPage(kUIWebViewNoEngineDescription).c_str()));
    EXPECT_STREQ(controller.GetWebView()->GetBaseURL(), "");
}

TEST_F(WebViewControllerTest, TheErrorPageEscapesTheDescription)
{
    struct Case
    {
        const char* description;
        const char* page;
    };
    const Case cases[] = {
        {"The Internet connection appears to be offline.",
         "<html><center><font size=+5 color='red'>An error occurred:<br>The Internet connection appears to be "
         "offline.</font></center></html>"},
        {"<script>alert('x')</script> & \"more\"",
         "<html><center><font size=+5 color='red'>An error occurred:<br>&lt;script&gt;alert(&#39;x&#39;)&lt;/"
         "script&gt; &amp; &quot;more&quot;</font></center></html>"},
        {"", "<html><center><font size=+5 color='red'>An error occurred:<br></font></center></html>"},
        {nullptr, "<html><center><font size=+5 color='red'>An error occurred:<br></font></center></html>"},
    };
    WebViewController controller;
    for (const Case& row : cases)
    {
        EXPECT_STREQ(MakeWebViewErrorPage(row.description).c_str(), row.page);
        NSError error;
        error.localizedDescription = row.description != nullptr ? row.description : "";
        controller.WebViewDidFailLoadWithError(*controller.GetWebView(), error);
        EXPECT_STREQ(controller.GetWebView()->GetHTMLContent(), row.page);
    }
}

TEST_F(WebViewControllerTest, AStringThatIsNoURLLoadsNothingAndCloseStillWorks)
{
    const char* const texts[] = {"not a url", "", nullptr, "http://lanes.example.org/<4>"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text != nullptr ? text : "null");
        WebViewController controller;
        testing::internal::CaptureStderr();
        controller.Load(text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(InWindow(controller.GetWebView()));
        EXPECT_STREQ(controller.GetWebView()->GetHTMLContent(), "");
        EXPECT_STREQ(controller.GetWebView()->GetRequestedURL(), "");
        controller.Close();
        EXPECT_FALSE(InWindow(controller.GetWebView()));
        EXPECT_FALSE(InWindow(controller.GetCloseButton()));
    }
}

TEST_F(WebViewControllerTest, TheCloseButtonRemovesTheViewsHidesTheStatusBarAndResumesThePlayer)
{
    struct Case
    {
        const char* name;
        int pauseBefore;
    };
    // Resuming from a pause is told to the pause listeners (0); a player that ran already stays
    // running.
    const Case cases[] = {{"paused", 1}, {"inactive", 2}, {"running", 0}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        SetPlayerPauseState(row.pauseBefore, true);
        s_PauseNotifications.clear();
        WebViewController controller;
        testing::internal::CaptureStderr();
        controller.Load("https://example.org/");
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(m_Application.IsStatusBarHidden());
        // The button's middle, in the window.
        TapAt(160.0, 464.0);
        EXPECT_FALSE(InWindow(controller.GetWebView()));
        EXPECT_FALSE(InWindow(controller.GetCloseButton()));
        EXPECT_TRUE(m_Application.IsStatusBarHidden());
        EXPECT_EQ(GetPlayerPauseState(), 0);
        EXPECT_EQ(s_PauseNotifications, row.pauseBefore == 0 ? std::vector<int>{} : std::vector<int>{0});
    }
}

TEST_F(WebViewControllerTest, FreeingTheControllerTakesItsViewsOutOfTheWindow)
{
    const size_t before = m_Window.GetSubviewCount();
    {
        WebViewController controller;
        testing::internal::CaptureStderr();
        controller.Load("https://example.org/");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(m_Window.GetSubviewCount(), before + 2);
    }
    EXPECT_EQ(m_Window.GetSubviewCount(), before);
}
} // namespace
