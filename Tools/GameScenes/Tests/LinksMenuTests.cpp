// The promotion links panel against a server on 127.0.0.1: the list and then the image, a blank
// list, failed and oversized downloads, a promotion that arrives after the main screen was left,
// and the time scale it stops and gives back.

#include "Kits/Foundation/Testing/LocalHttpServer.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/DownloadedTexts.h"
#include "Managed/Game/LinksMenu.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/iOS/OpenURL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Bowling::BallController;
using Bowling::LinksMenu;
using bowlingtest::BowlingSession;

// Drives the links panel inside a bowling session while a local server plays the promotion site,
// and checks what the panel shows, requests, opens and releases. A test sets the answers in
// Replies, which the server's handler reads under the same mutex, then opens the panel and steps
// frames until it settles. Each download seen on the way is recorded with a collector handle, so
// that its request can be checked as released after the panel has dropped it. The list address,
// the open flag and the time scale are shared state, so TearDown resets them after each test.
const unsigned char kPixelPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                   0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47,
                                   0xba, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// What the server answers for the list and for the image.
struct Replies
{
    // Held both by the handler, which answers on the server's side while frames run, and by the
    // tests when they change the answers between two openings.
    std::mutex mutex;
    int listStatus = 200;
    std::string list;
    int imageStatus = 200;
    // Built with an explicit length because the array holds zero bytes, at which a string made
    // from the pointer alone would end.
    std::string image = std::string(reinterpret_cast<const char*>(kPixelPng), sizeof(kPixelPng));
};

class LinksMenuTest : public bowlingtest::SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a session that may not exist.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_Server.IsRunning());
        ASSERT_TRUE(m_Session->SettleScreens());
        m_Menu = reinterpret_cast<LinksMenu*>(bowlingtest::ScriptOf(*m_Session->Scene().linksMenu, LinksMenu::s_Class));
        ASSERT_NE(nullptr, m_Menu);
        ASSERT_NE(nullptr, m_Menu->promoPanel) << "set up at start";
        EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Menu->loadingPanel));
        // The panel appends the app id to this prefix, so the list is asked for as /list?app=
        // followed by the id, on the local server and not the real address.
        LinksMenu::Shared()->listUrlPrefix = VirelEngine::ScriptText::New((m_Server.GetBaseUrl() + "/list?app="));
        // Links are recorded in m_Opened instead of leaving the test. The context is this fixture,
        // so the opener must be taken back before the fixture goes.
        SetURLOpener(&Record, this);
    }
    // Works through the shared state and not through m_Menu, because one test destroys the panel's
    // object. The time scale is set to 1 here too, since a test that stops early at a failed
    // ASSERT may leave it at 0.
    void TearDown() override
    {
        SetURLOpener(nullptr, nullptr);
        LinksMenu::Shared()->listUrlPrefix = nullptr;
        LinksMenu::Shared()->isOpen = false;
        BowlingSession::AsScript([] { VirelEngine::Time::SetTimeScale(1.0f); });
        SessionTest::TearDown();
    }
    static bool Record(const char* url, void* context)
    {
        static_cast<LinksMenuTest*>(context)->m_Opened.push_back(url);
        return true;
    }
    void Reply(const LocalHttpRequest& request, LocalHttpExchange& exchange)
    {
        std::lock_guard<std::mutex> lock(m_Replies.mutex);
        // Searching from position 0 backwards matches only at the start: /list?app=5 is the list,
        // while /promo.png and every other target get the image's answer.
        const bool list = request.target.rfind("/list", 0) == 0;
        const int status = list ? m_Replies.listStatus : m_Replies.imageStatus;
        // The body goes out whatever the status is. A 404 therefore still carries a usable list,
        // and only the status can make the panel refuse it.
        exchange.Respond(status, status == 200 ? "OK" : "Failed", {{"Content-Type", list ? "text/plain" : "image/png"}},
                         list ? m_Replies.list : m_Replies.image);
    }
    // Leaving out the status also clears an earlier failure, as it goes back to 200. The image's
    // answer is not touched.
    void SetList(const std::string& list, int status = 200)
    {
        std::lock_guard<std::mutex> lock(m_Replies.mutex);
        m_Replies.list = list;
        m_Replies.listStatus = status;
    }
    OzmirtObject* Managed() { return reinterpret_cast<OzmirtObject*>(m_Menu); }
    bool Active(Bowling::GameObject* object) { return VirelEngine::GameObject::GetActiveSelf(object); }
    float TimeScale()
    {
        // Starts at a value no test expects, so a script call that never reached the lambda cannot
        // pass for a stopped (0) or running (1) game.
        float scale = -1.0f;
        BowlingSession::AsScript([&] { scale = VirelEngine::Time::GetTimeScale(); });
        return scale;
    }
    // Opens the panel and runs frames (on real time, for the server's threads) until it shows the
    // promotion, shows the error, closes, or its download ended without showing anything.
    // Every download seen is then released: none is left holding its request.
    void OpenAndWait()
    {
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Open"));
        // Tracked before the first frame, while the panel still holds the list request that Open
        // started.
        Track();
        // Bounded so that a stuck download ends in failed checks and not in a hang: 3000 passes
        // with a sleep of at least 1 ms are 3 seconds or more.
        for (int i = 0; i < 3000; ++i)
        {
            m_Session->Frame();
            Track();
            if (Active(m_Menu->promoPanel) || Active(m_Menu->errorPanel) || !Active(m_Menu->loadingPanel) ||
                (m_Menu->listRequest == nullptr && m_Menu->imageRequest == nullptr))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Lets the panel finish its work after the frame that ended the loop, before its requests
        // are expected to be gone.
        m_Session->Frames(2);
        ExpectEveryDownloadReleased();
    }
    // Notes the panel's downloads, held from the collector until they are checked.
    void Track()
    {
        for (OzmirtObject* download : {m_Menu->listRequest, m_Menu->imageRequest})
        {
            // Track runs after each frame, so a list request that lives for 40 frames must still
            // give one entry and one handle. Comparing addresses is enough, because the handle
            // keeps the object alive and its address cannot pass to a later download.
            const auto seen = [download](const std::pair<OzmirtObject*, uint32_t>& s) { return s.first == download; };
            if (download != nullptr && std::none_of(m_Downloads.begin(), m_Downloads.end(), seen))
                m_Downloads.emplace_back(download, ozmirt_gchandle_new(download, 0));
        }
    }
    void ExpectEveryDownloadReleased()
    {
        // Without this, the loop below would pass with nothing to check.
        EXPECT_FALSE(m_Downloads.empty()) << "the panel downloaded something";
        for (const auto& [download, handle] : m_Downloads)
        {
            // The managed object is still readable through its handle; what must be gone is the
            // native request it pointed to.
            EXPECT_EQ(nullptr, reinterpret_cast<VirelEngine::WWW*>(download)->m_Request->m_Ptr)
                << VirelEngine::ScriptText::Utf8(
                       VirelEngine::WWW::GetUrl(reinterpret_cast<VirelEngine::WWW*>(download)));
            // Freed last, once the download is no longer read. The list is then cleared, so no
            // handle is freed twice and the next opening is checked on its own downloads.
            ozmirt_gchandle_free(handle);
        }
        m_Downloads.clear();
        EXPECT_EQ(nullptr, m_Menu->listRequest);
        EXPECT_EQ(nullptr, m_Menu->imageRequest);
    }
    bool Done(OzmirtObject* download)
    {
        bool done = false;
        BowlingSession::AsScript(
            [&] { done = !VirelEngine::WWW::GetKeepWaiting(reinterpret_cast<VirelEngine::WWW*>(download)); });
        return done;
    }
    std::vector<std::string> Targets()
    {
        std::vector<std::string> targets;
        for (const LocalHttpRequest& request : m_Server.GetRequests())
            targets.push_back(request.target);
        return targets;
    }

    Replies m_Replies;
    // Declared after m_Replies, so it is destroyed before the replies and the mutex that its
    // handler uses.
    LocalHttpServer m_Server{[this](const LocalHttpRequest& r, LocalHttpExchange& e) { Reply(r, e); }};
    LinksMenu* m_Menu = nullptr;
    std::vector<std::string> m_Opened;
    std::vector<std::pair<OzmirtObject*, uint32_t>> m_Downloads;
};

TEST_F(LinksMenuTest, TheListThenTheImageShowTheAdvertWithTheGamePausedAndItsLinkOpens)
{
    const std::string image = m_Server.GetBaseUrl() + "/promo.png";
    // An entry is the image's address, a bar, then the link to open.
    SetList(image + "|https://lanegames.example/new-game");
    OpenAndWait();
    const std::vector<std::string> expected = {"/list?app=" + std::to_string(BallController::Shared()->appId),
                                               "/promo.png"};
    // Compares the whole history, so an extra or repeated request fails too. It has to come before
    // the second opening, which adds requests of its own.
    EXPECT_EQ(expected, Targets()) << "the list, then the image it names";
    EXPECT_TRUE(LinksMenu::Shared()->isOpen);
    EXPECT_EQ(0.0f, TimeScale());
    EXPECT_TRUE(Active(m_Menu->promoPanel));
    EXPECT_TRUE(Active(m_Menu->closeButton)) << "opened by the user";
    EXPECT_FALSE(Active(m_Menu->loadingPanel));
    ASSERT_NE(nullptr, m_Menu->promoImage);
    EXPECT_NE(nullptr, m_Menu->promoImage->m_Texture);
    // The back key closes the panel first.
    m_Session->PressKey(27);
    EXPECT_FALSE(LinksMenu::Shared()->isOpen);
    EXPECT_EQ(1.0f, TimeScale());
    EXPECT_EQ(0.0f, m_Controller->transitionTarget) << "and does nothing else";
    // Again, and the promotion's link opens through the checked opener.
    OpenAndWait();
    ASSERT_TRUE(LinksMenu::Shared()->isOpen);
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "OpenPromoLink"));
    // The whole vector is compared: neither showing the advert nor closing it with the back key
    // may have opened a link earlier.
    EXPECT_EQ(std::vector<std::string>{"https://lanegames.example/new-game"}, m_Opened);
    EXPECT_FALSE(LinksMenu::Shared()->isOpen);
    EXPECT_FALSE(Active(m_Menu->promoPanel));
    EXPECT_EQ(1.0f, TimeScale());
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "OpenMoreLink"));
    EXPECT_EQ(Bowling::kMoreGamesUrl, m_Opened.back());
}

TEST_F(LinksMenuTest, ASingleEntryShowsItsImageAndTheAdvertThenOnlyCloses)
{
    // No bar means an image without a link, so OpenPromoLink has nothing to open and just closes
    // the panel.
    SetList(m_Server.GetBaseUrl() + "/only.png");
    OpenAndWait();
    ASSERT_TRUE(LinksMenu::Shared()->isOpen);
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "OpenPromoLink"));
    EXPECT_TRUE(m_Opened.empty());
    EXPECT_FALSE(LinksMenu::Shared()->isOpen);
}

TEST_F(LinksMenuTest, ABlankListClosesThePanelWithoutShowingAnything)
{
    for (const char* list : {"", " \r\n\t "})
    {
        SCOPED_TRACE(testing::Message() << '"' << list << '"');
        SetList(list);
        // The server's count runs on over both passes, so each pass compares with its own start,
        // for example 1 to 2 in the second.
        const size_t before = m_Server.GetRequestCount();
        OpenAndWait();
        EXPECT_EQ(before + 1, m_Server.GetRequestCount()) << "no image requested";
        EXPECT_FALSE(Active(m_Menu->loadingPanel));
        EXPECT_FALSE(Active(m_Menu->errorPanel));
        EXPECT_FALSE(Active(m_Menu->promoPanel));
        EXPECT_FALSE(LinksMenu::Shared()->isOpen);
        EXPECT_EQ(1.0f, TimeScale());
    }
}

TEST_F(LinksMenuTest, FailedOrOversizedDownloadsAndNonWebImagesShowTheErrorPanel)
{
    const std::string image = m_Server.GetBaseUrl() + "/promo.png|https://lanegames.example/x";
    struct Case
    {
        const char* name;
        int listStatus;
        std::string list;
        int imageStatus;
        std::string imageBody;
        // How many requests the case should cause: 1 when the panel stops at the list, 2 when it
        // goes on to fetch the image.
        size_t requests;
    };
    const std::string png(reinterpret_cast<const char*>(kPixelPng), sizeof(kPixelPng));
    // The sizes sit just past the limits. The long list is a valid entry plus as many spaces as
    // the cap allows, so it is over by the entry's length; the long image is over by one byte.
    const Case cases[] = {
        {"the list not found", 404, image, 200, png, 1},
        {"a list over its cap", 200, image + std::string(Bowling::kMaxPromotionListBytes, ' '), 200, png, 1},
        {"a file image", 200, "file:///etc/passwd|https://lanegames.example/x", 200, png, 1},
        {"an image address without a scheme", 200, "lanegames.example/promo.png", 200, png, 1},
        {"the image failing", 200, image, 500, png, 2},
        {"an image over its cap", 200, image, 200, std::string(Bowling::kMaxPromotionImageBytes + 1, 'x'), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // The inner block lets go of the mutex before OpenAndWait. Held any longer, it would
            // block Reply and no answer would come.
            std::lock_guard<std::mutex> lock(m_Replies.mutex);
            m_Replies.listStatus = c.listStatus;
            m_Replies.list = c.list;
            m_Replies.imageStatus = c.imageStatus;
            m_Replies.image = c.imageBody;
        }
        const size_t before = m_Server.GetRequestCount();
        OpenAndWait();
        EXPECT_EQ(before + c.requests, m_Server.GetRequestCount());
        EXPECT_TRUE(Active(m_Menu->errorPanel));
        EXPECT_FALSE(Active(m_Menu->loadingIndicator));
        EXPECT_TRUE(Active(m_Menu->loadingPanel)) << "open until the player closes it";
        EXPECT_FALSE(Active(m_Menu->promoPanel));
        // The flag stands for a promotion on show, not for a visible panel: it stays false while
        // the error is up, and the game is not stopped.
        EXPECT_FALSE(LinksMenu::Shared()->isOpen);
        EXPECT_EQ(1.0f, TimeScale());
        // An error leaves the panel open, so it is closed here for the next case to start from a
        // closed one.
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Close"));
    }
    // Nothing listening at all.
    LinksMenu::Shared()->listUrlPrefix = VirelEngine::ScriptText::New(
        ("http://127.0.0.1:" + std::to_string(LocalHttpServer::FindClosedPort()) + "/list?app=").c_str());
    OpenAndWait();
    EXPECT_TRUE(Active(m_Menu->errorPanel));
    // Opening again hides the error panel before loading.
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Open"));
    // No frame runs after Open, so Open itself must have swapped the error for the indicator.
    EXPECT_FALSE(Active(m_Menu->errorPanel));
    EXPECT_TRUE(Active(m_Menu->loadingIndicator));
}

TEST_F(LinksMenuTest, APromotionArrivingAfterTheMainScreenWasLeftIsNotShown)
{
    SetList(m_Server.GetBaseUrl() + "/promo.png|https://lanegames.example/x");
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Open"));
    Track();
    // The player moved on before the downloads ended.
    BallController::Shared()->currentScreen = VirelEngine::ScriptText::New(Bowling::screens::kPlayerCount);
    // Two requests are expected even now: leaving the main screen does not stop the image
    // download, only the showing of it. The count rises when a request reaches the server, before
    // the panel has read the answer, hence the second wait.
    for (int i = 0; i < 3000 && m_Server.GetRequestCount() < 2; ++i)
    {
        m_Session->Frame();
        Track();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Until the image is read: what the panel does with it is done then.
    for (int i = 0; i < 3000 && (m_Menu->listRequest != nullptr || m_Menu->imageRequest != nullptr); ++i)
    {
        m_Session->Frame();
        Track();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_Session->Frames(2);
    EXPECT_EQ(2u, m_Server.GetRequestCount());
    ExpectEveryDownloadReleased();
    EXPECT_FALSE(LinksMenu::Shared()->isOpen);
    EXPECT_FALSE(Active(m_Menu->promoPanel));
    EXPECT_EQ(1.0f, TimeScale()) << "the game is not paused";
    BallController::Shared()->currentScreen = VirelEngine::ScriptText::New(Bowling::screens::kMain);
}

// The scale of 0 set first is not the panel's, so a Close that simply wrote 1 would wake a paused
// game. After a real opening the scale goes from 1 to 0, the first Close returns it to 1, and a
// second Close changes nothing.
TEST_F(LinksMenuTest, ClosingGivesBackOnlyATimeScaleThePanelStopped)
{
    // A game paused on the pause screen stays paused when the panel closes.
    BowlingSession::AsScript([] { VirelEngine::Time::SetTimeScale(0.0f); });
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Close"));
    EXPECT_EQ(0.0f, TimeScale());
    BowlingSession::AsScript([] { VirelEngine::Time::SetTimeScale(1.0f); });
    // The panel's own pause is given back.
    SetList(m_Server.GetBaseUrl() + "/promo.png");
    OpenAndWait();
    ASSERT_EQ(0.0f, TimeScale());
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Close"));
    EXPECT_EQ(1.0f, TimeScale());
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Close"));
    EXPECT_EQ(1.0f, TimeScale());
}

TEST_F(LinksMenuTest, DestroyedWhileItsListDownloadRunsItReleasesTheRequest)
{
    // The handler sleeps without responding, which keeps the list download unfinished while the
    // panel is destroyed.
    LocalHttpServer silent([](const LocalHttpRequest&, LocalHttpExchange& exchange) { exchange.Sleep(10000); });
    ASSERT_TRUE(silent.IsRunning());
    LinksMenu::Shared()->listUrlPrefix = VirelEngine::ScriptText::New(silent.GetBaseUrl() + "/list?app=");
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "Open"));
    auto* download = reinterpret_cast<VirelEngine::WWW*>(m_Menu->listRequest);
    ASSERT_NE(nullptr, download);
    m_Session->Frames(2);
    // Makes sure the download is still running; a finished one could have been released in the
    // ordinary way, and the last check would then prove nothing about destruction.
    ASSERT_FALSE(Done(m_Menu->listRequest));
    // Destroys within the call and no frame follows, so the release has to come from the
    // destruction itself and not from a later step of the loading.
    DestroyObjectImmediate(m_Session->Scene().linksMenu);
    EXPECT_EQ(nullptr, download->m_Request->m_Ptr);
}
} // namespace
