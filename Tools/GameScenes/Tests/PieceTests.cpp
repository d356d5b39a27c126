// The game's pieces around the play: the frame-rate label, the background music player and the
// rate-the-game popup with its link download (served on 127.0.0.1), released once read.

#include "Kits/Foundation/Testing/LocalHttpServer.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/FrameRateCounter.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/WebRequest.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/iOS/OpenURL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

class PieceTest : public bowlingtest::SessionTest
{
};

TEST_F(PieceTest, TheFrameRateLabelShowsTheMeanRateEveryHalfSecondAndSkipsPausedFrames)
{
    GameObject& object = *m_Session->Scene().frameRate;
    auto* label = reinterpret_cast<VirelEngineUI::Text*>(bowlingtest::ScriptOf(object, VirelEngineUI::Text::s_Class));
    ASSERT_NE(nullptr, label);
    // The session ran its first frame; the label changes first after half a second.
    std::vector<double> changes;
    std::string shown = VirelEngine::ScriptText::Utf8(label->m_Text);
    const double start = m_Session->Time();
    while (m_Session->Time() - start < 1.55)
    {
        m_Session->Frame();
        const std::string now = VirelEngine::ScriptText::Utf8(label->m_Text);
        if (now != shown || (label->m_Text != nullptr && changes.empty() && !now.empty()))
        {
            changes.push_back(m_Session->Time() - start);
            shown = now;
        }
    }
    EXPECT_EQ(std::string(Bowling::kFrameRateText) + "60.0", shown);
    ASSERT_FALSE(changes.empty());
    EXPECT_NEAR(0.5, changes.front(), 0.05);
    // Paused, the frames take no game time and are skipped: no division by zero.
    m_Controller->paused = true;
    BowlingSession::AsScript([] { VirelEngine::Time::SetTimeScale(0.0f); });
    m_Session->Run(1.0f);
    BowlingSession::AsScript([] { VirelEngine::Time::SetTimeScale(1.0f); });
    m_Session->Run(0.6f);
    EXPECT_EQ(std::string(Bowling::kFrameRateText) + "60.0", VirelEngine::ScriptText::Utf8(label->m_Text));
}

// A try sets the track's clip (none here: the session has no resources) and plays it, so a clip
// left on the source shows that the player did not try.
TEST_F(PieceTest, TheMusicPlayerStartsATrackOnlyWithVolumeAndItsSwitch)
{
    ::AudioSource* source = m_Session->Scene().music->QueryComponent<::AudioSource>();
    ASSERT_NE(nullptr, source);
    ::AudioClip* placed = Object::Produce<::AudioClip>();
    Bowling::BallControllerShared* shared = BallController::Shared();
    Bowling::MusicPlayerShared* music = Bowling::MusicPlayer::Shared();
    struct Case
    {
        float volume;
        bool enabled;
        bool tries;
    };
    const Case cases[] = {{0.0f, true, false}, {0.55f, false, false}, {0.55f, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << (c.enabled ? ", enabled" : ", disabled"));
        shared->musicVolume = c.volume;
        music->musicEnabled = c.enabled;
        source->SetClip(placed);
        m_Session->Frames(3);
        EXPECT_EQ(c.tries ? nullptr : placed, source->GetClip());
    }
    Object::Delete(placed);
}

class RatePopupTest : public PieceTest
{
protected:
    void SetUp() override
    {
        PieceTest::SetUp();
        m_Popup = reinterpret_cast<Bowling::RatePopup*>(
            bowlingtest::ScriptOf(*m_Session->Scene().ratePopup, Bowling::RatePopup::s_Class));
        ASSERT_NE(nullptr, m_Popup);
        SetURLOpener(&RecordURL, this);
        // The scene's own download ends first: a test's second start would otherwise leave it
        // to a routine that stops with the popup, and nothing would release it.
        for (int i = 0; i < 3000 && m_Popup->linkRequest != nullptr; ++i)
        {
            m_Session->Frame();
            if (m_Popup->linkRequest != nullptr && !Finished())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(nullptr, m_Popup->linkRequest) << "the scene's link download, refused on 127.0.0.1, never ended";
    }
    void TearDown() override
    {
        SetURLOpener(nullptr, nullptr);
        PieceTest::TearDown();
    }
    static bool RecordURL(const char* url, void* context)
    {
        static_cast<RatePopupTest*>(context)->m_Opened.push_back(url);
        return true;
    }
    OzmirtObject* Managed() { return reinterpret_cast<OzmirtObject*>(m_Popup); }
    bool Shown() { return VirelEngine::GameObject::GetActiveSelf(m_Popup->popupRoot); }
    // The link download again, from the address given (the popup's start runs it once); the
    // download it made.
    VirelEngine::WWW* Download(const std::string& url)
    {
        OzmirtString*& source = BallController::Shared()->storeLinks[4];
        OzmirtString* saved = source;
        source = VirelEngine::ScriptText::New(url);
        BowlingSession::Call(Managed(), "Start");
        auto* download = reinterpret_cast<VirelEngine::WWW*>(m_Popup->linkRequest);
        for (int i = 0; i < 600 && m_Popup->linkRequest != nullptr && !Finished(); ++i)
            m_Session->Frame();
        m_Session->Frames(2);
        source = saved;
        return download;
    }
    bool Finished()
    {
        bool done = false;
        BowlingSession::AsScript(
            [&]
            { done = !VirelEngine::WWW::GetKeepWaiting(reinterpret_cast<VirelEngine::WWW*>(m_Popup->linkRequest)); });
        return done;
    }

    Bowling::RatePopup* m_Popup = nullptr;
    std::vector<std::string> m_Opened;
};

TEST_F(RatePopupTest, ItIsOfferedFromTheThirdLaunchOnceARunAndNeverAfterRating)
{
    Bowling::BallControllerShared* shared = BallController::Shared();
    EXPECT_FALSE(Shown()) << "hidden at the start";
    for (int32_t launches : {1, 2})
    {
        shared->launchCount = launches;
        BowlingSession::Call(Managed(), "ShowIfDue");
        EXPECT_FALSE(Shown()) << launches;
    }
    shared->launchCount = 3;
    BowlingSession::Call(reinterpret_cast<OzmirtObject*>(m_Controller), "QuitToMenu");
    ASSERT_TRUE(Shown()) << "leaving a game offers it";
    Transform& text = *m_Session->Scene().ratePopup->QueryComponent<Transform>()->GetChild(0)->GetChild(0)->GetChild(0);
    auto* label = reinterpret_cast<VirelEngineUI::Text*>(
        bowlingtest::ScriptOf(text.GetGameObject(), VirelEngineUI::Text::s_Class));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("Enjoying " + VirelEngine::ScriptText::Utf8(shared->gameTitle) + "? Please rate it!",
              VirelEngine::ScriptText::Utf8(label->m_Text));
    m_Session->Run(1.0f);
    EXPECT_NEAR(1.0f, m_Popup->current, 0.01f);
    // Hiding while it grows turns it round smoothly; it goes once below 0.05 on the way down.
    BowlingSession::Call(Managed(), "HideNow");
    EXPECT_FALSE(Shown());
    BowlingSession::Call(Managed(), "Show");
    m_Session->Frames(3);
    const float grown = m_Popup->current;
    EXPECT_GT(grown, 0.05f);
    BowlingSession::Call(Managed(), "Hide");
    m_Session->Frame();
    EXPECT_TRUE(Shown());
    EXPECT_GT(m_Popup->current, grown - 0.05f) << "no jump";
    for (int i = 0; i < 120 && Shown(); ++i)
    {
        EXPECT_TRUE(m_Popup->velocity >= 0.0f || m_Popup->current >= 0.05f);
        m_Session->Frame();
    }
    EXPECT_FALSE(Shown());
    EXPECT_LT(m_Popup->current, 0.05f);
    // Once a run: no second offer.
    BowlingSession::Call(Managed(), "ShowIfDue");
    EXPECT_FALSE(Shown());
    // Rating stores the key and opens the store; a later run never offers it again.
    BowlingSession::Call(Managed(), "RateNow");
    ASSERT_EQ(1u, m_Opened.size());
    EXPECT_EQ(VirelEngine::ScriptText::Utf8(m_Popup->storeLink), m_Opened[0]);
    m_Popup->shownThisRun = false;
    BowlingSession::Call(Managed(), "ShowIfDue");
    EXPECT_FALSE(Shown()) << "rated";
}

TEST_F(RatePopupTest, ADownloadedLinkReplacesTheBuiltInOneOnlyWhenItHasText)
{
    const std::string builtIn = VirelEngine::ScriptText::Utf8(BallController::Shared()->storeLinks[1]);
    std::string body;
    int status = 200;
    LocalHttpServer server(
        [&](const LocalHttpRequest&, LocalHttpExchange& exchange) {
            exchange.Respond(status, status == 200 ? "OK" : "Not Found", {{"Content-Type", "text/plain"}}, body);
        });
    ASSERT_TRUE(server.IsRunning());
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        bool replaces;
    };
    const Case cases[] = {{"a failed download", 404, "https://store.example/other", false},
                          {"an empty body", 200, "", false},
                          {"white space only", 200, " \n\t ", false},
                          {"a link with white space around it", 200, "  https://store.example/new \n", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        status = c.status;
        body = c.body;
        VirelEngine::WWW* download = Download(server.GetBaseUrl() + "/link");
        EXPECT_EQ(c.replaces ? c.body : builtIn, VirelEngine::ScriptText::Utf8(m_Popup->storeLink));
        // Read, the download releases its request without waiting for the collector.
        ASSERT_NE(nullptr, download);
        EXPECT_EQ(nullptr, m_Popup->linkRequest);
        EXPECT_EQ(nullptr, download->m_Request->m_Ptr);
    }
    // Nothing listening: the built-in link stays.
    VirelEngine::WWW* download =
        Download("http://127.0.0.1:" + std::to_string(LocalHttpServer::FindClosedPort()) + "/link");
    EXPECT_EQ(builtIn, VirelEngine::ScriptText::Utf8(m_Popup->storeLink));
    ASSERT_NE(nullptr, download);
    EXPECT_EQ(nullptr, download->m_Request->m_Ptr);
}

TEST_F(RatePopupTest, DestroyedWhileItsDownloadRunsItReleasesTheRequest)
{
    // The routine that would release the download stops with the popup: its destruction does.
    LocalHttpServer silent([](const LocalHttpRequest&, LocalHttpExchange& exchange) { exchange.Sleep(10000); });
    ASSERT_TRUE(silent.IsRunning());
    OzmirtString*& source = BallController::Shared()->storeLinks[4];
    OzmirtString* saved = source;
    source = VirelEngine::ScriptText::New(silent.GetBaseUrl() + "/link");
    BowlingSession::Call(Managed(), "Start");
    source = saved;
    auto* download = reinterpret_cast<VirelEngine::WWW*>(m_Popup->linkRequest);
    ASSERT_NE(nullptr, download);
    m_Session->Frames(2);
    ASSERT_FALSE(Finished());
    DestroyObjectImmediate(m_Session->Scene().ratePopup);
    EXPECT_EQ(nullptr, download->m_Request->m_Ptr);
}
} // namespace
