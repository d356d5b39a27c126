// Ball skins and the ball-selection stage on the bowling scene: the sixteen skins loaded from the
// resources onto the display balls, the skin of each roll by the random and page rules, the
// carousel stepped by swipes, the page choice, the confirmation that stores the choice, and the
// requests that open the selection (refused during the computer's turn).
//
// The stage, the ball model's renderer and their materials come with the scene; the skin
// textures in the resources are made here (SkinStage), as the data builder makes them for a run.

#include "Managed/Game/BallController.h"
#include "Tools/GameScenes/BallSelectionStage.h"
#include "Managed/Game/PreferenceWrites.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;
namespace names = Bowling::names;
namespace screens = Bowling::screens;

// Materials look their textures up by the number of a property name, so the name is turned into
// that number here for both reading and setting.
int32_t MainTextureName()
{
    return FastPropertyName::FromName(kMainTextureProperty);
}

// The skin textures in the resources, made before a session starts, so that its controller
// loads them; they outlive sessions until Destroy. Like the data builder's, each has mips and is
// not readable, and is uploaded to the stage's device (a null device: ids and uploads, no GPU).
// The stage and its materials are the current session's scene's (the game scene routine makes
// them).
class SkinStage
{
public:
    void Build()
    {
        // The device comes first, because the textures made below are uploaded to it as they are
        // created.
        m_Device = CreateNullGfxDevice(kGfxRendererNull);
        SetRealGfxDevice(m_Device);
        SetGfxDevice(m_Device);
        m_Resources = Object::Produce<ResourceManager>();
        m_Resources->Reset();
        // Loading goes through the manager table, so the resource manager must be entered there
        // before a controller starts and asks for its skins.
        SetManagerInTable(ManagerContext::kResourceManager, m_Resources);
        for (int i = 0; i < Bowling::kSkins; ++i)
        {
            Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
            texture->SetName(("Ball" + std::to_string(i)).c_str());
            EXPECT_TRUE(texture->InitTexture(8, 8, kTexFormatARGB32, Texture2D::kMipmapMask, 1));
            // This comes before the upload, which then drops the pixels on the CPU side. The
            // device texture test checks that none are left.
            texture->SetIsReadable(false);
            texture->ApplyRebuildingMips();
            // Ids are kept in place of pointers, so that Destroy can tell a texture that is
            // already gone. The position in the list is the number of the skin.
            m_Skins.push_back(texture->GetInstanceID());
            // The key in the container is the lower-case path, for example ballskins/ball3, while
            // the texture itself is named Ball3.
            const std::string path = "ballskins/ball" + std::to_string(i);
            m_Resources->m_Container.insert(std::make_pair(core::string(path.c_str()), PPtr<Object>(texture)));
        }
    }

    // The scene of the session that now runs.
    void Attach(const bowlingtest::BowlingScene& scene) { m_Scene = &scene; }

    // Takes the stage down in the reverse order of Build: the textures while their device still
    // exists, then the resource manager, then the device. The manager leaves the table and the
    // device its two settings before each is deleted, so that neither place is left with a
    // dangling pointer.
    void Destroy()
    {
        // An id that no longer leads to an object is skipped, so a texture is not deleted twice.
        for (int32_t id : m_Skins)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        m_Skins.clear();
        SetManagerInTable(ManagerContext::kResourceManager, nullptr);
        Object::Delete(m_Resources);
        m_Resources = nullptr;
        m_Scene = nullptr;
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        VIREL_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
    }

    // The skin (0..15) the material's main texture shows, or -1.
    int SkinOf(const Material* material) const
    {
        // No material and no texture both end up as id 0, which belongs to no skin, so both give
        // -1 without a case of their own.
        const Texture* texture = material != nullptr ? material->GetTexture(MainTextureName()) : nullptr;
        const int32_t id = texture != nullptr ? texture->GetInstanceID() : 0;
        for (size_t i = 0; i < m_Skins.size(); ++i)
            if (m_Skins[i] == id)
                return int(i);
        return -1;
    }
    int BallSkin() const { return SkinOf(m_Scene->stage.skinMaterial); }
    // The texture the ball's material shows, or null.
    Texture2D* BallTexture() const
    {
        return dynamic_cast<Texture2D*>(m_Scene->stage.skinMaterial->GetTexture(MainTextureName()));
    }
    // Sets the skin past the controller, to give the material a known start. A negative number
    // clears the texture; any other must be below the number of skins, as the list is not checked.
    void SetBallSkin(int skin) const
    {
        m_Scene->stage.skinMaterial->SetTexture(MainTextureName(),
                                                PPtr<Texture>(skin < 0 ? 0 : m_Skins[size_t(skin)]).Get());
    }
    int32_t DisplayMaterial() const { return m_Scene->stage.displayMaterial->GetInstanceID(); }
    // Null can mean an empty place on the stage or a ball without a renderer; callers that go on
    // to use it assert first.
    Renderer* DisplayBall(int page, int slot) const
    {
        GameObject* ball = m_Scene->stage.balls[page][slot];
        return ball != nullptr ? ball->QueryComponent<Renderer>() : nullptr;
    }
    // The scene's object of that name, or null.
    GameObject* Find(const char* name) const { return bowlingtest::Named(*m_Scene, name); }

private:
    GfxDevice* m_Device = nullptr;
    ResourceManager* m_Resources = nullptr;
    // Filled by Build in the order of the skins, so that index 11 is skin 11, which SkinOf and
    // SetBallSkin both rely on.
    std::vector<int32_t> m_Skins;
    // Borrowed from the running session. It must be attached again after each new session, and
    // after Destroy it is null, so the stage cannot be asked for balls or materials any more.
    const bowlingtest::BowlingScene* m_Scene = nullptr;
};

// The textures belong to the test and the scene to the session, so a test can end one run and open
// the next on the same skins with Reopen. Building the stage again is not needed for that.
class SkinTest : public bowlingtest::SessionTest
{
protected:
    void SetUp() override { OpenWithStage(bowlingtest::SessionOptions()); }
    void TearDown() override
    {
        m_Stage.Destroy();
        m_Session.reset();
    }

    // A run of the game with the skins in its resources.
    void OpenWithStage(const bowlingtest::SessionOptions& options)
    {
        m_Stage.Build();
        Reopen(options);
    }
    // A new run with the skins kept.
    void Reopen(const bowlingtest::SessionOptions& options)
    {
        Open(options);
        // The scene belongs to the session that Open has just made; the pointer from the run
        // before would lead to a scene that is gone.
        m_Stage.Attach(m_Session->Scene());
    }

    // Runs the choice of skin alone, from whatever the controller's fields hold now, so the tests
    // can set up a turn without rolling a ball.
    void Apply()
    {
        EXPECT_EQ(nullptr, BowlingSession::AsScript([this] { BallController::ApplyBallSkin(m_Controller); }));
    }
    std::string Current() const { return VirelEngine::ScriptText::Utf8(BallController::Shared()->currentScreen); }
    Bowling::Transform* CarouselTransform() { return VirelEngine::GameObject::GetTransform(m_Controller->carousel); }
    // Angles read back from a transform lie within one turn, so a target of -135 reads as 225
    // here.
    float CarouselY()
    {
        float y = 0.0f;
        BowlingSession::AsScript([&] { y = VirelEngine::Transform::GetLocalEulerAngles(CarouselTransform()).y; });
        return y;
    }
    // An object that is missing counts as inactive, so a false result does not show by itself that
    // the name exists in the scene.
    bool Active(const char* name)
    {
        const ::GameObject* go = m_Stage.Find(name);
        return go != nullptr && go->IsActive();
    }
    // A game under way, then the ball-selection screen opened and settled.
    void OpenSelection(int mode = 0, int players = 1)
    {
        StartGame(mode, players);
        ASSERT_TRUE(m_Session->SettleScreens());
        // ChangeBall sets selectingBall in the call itself, while the screen follows over the next
        // frames; hence the second wait before the current screen is checked.
        ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ChangeBall"));
        ASSERT_TRUE(m_Controller->selectingBall);
        ASSERT_TRUE(m_Session->SettleScreens());
        ASSERT_EQ(screens::kBallSelection, Current());
    }
    // A finger down at x, moved by each step (in 320ths of the screen width), then lifted.
    void Drag(const std::vector<float>& steps, float x = 300.0f)
    {
        // Swipe distances are counted in 320ths of the screen width, so a step of 41 is 41 * width
        // / 320 pixels and means the same at any screen size.
        const float unit = float(bowlingtest::kScreenWidth) / 320.0f;
        const float y = 500.0f;
        m_Session->TouchDown(x, y);
        // The touch gets a frame of its own, so that the first move is measured from the point
        // where the finger went down.
        m_Session->Frame();
        // One frame for each step makes the controller see them as separate moves. Two steps
        // within one frame would reach it as a single longer one.
        for (float step : steps)
        {
            x += step * unit;
            m_Session->TouchMove(x, y);
            m_Session->Frame();
        }
        m_Session->TouchUp(x, y);
        m_Session->Frame();
    }

    // Built before the first session and kept through every Reopen, until TearDown.
    SkinStage m_Stage;
};

TEST_F(SkinTest, TheDisplayBallsShowTheirSkinsOnCopiesOfTheirOwnAndTheStageWaits)
{
    for (int r = 0; r < Bowling::kSkinPages; ++r)
        for (int s = 0; s < Bowling::kSkinSlots; ++s)
        {
            SCOPED_TRACE(testing::Message() << "slot " << s << ", page " << r);
            Bowling::GameObject* ball = m_Controller->ballRows[r][s];
            ASSERT_NE(nullptr, ball);
            Renderer* renderer = m_Stage.DisplayBall(r, s);
            ASSERT_NE(nullptr, renderer);
            EXPECT_NE(m_Stage.DisplayMaterial(), renderer->GetMaterialID(0)) << "a copy of its own";
            // The skins are numbered through the pages, eight to a page: slot 3 of page 1 is 3 + 8
            // * 1 = 11.
            EXPECT_EQ(s + 8 * r, m_Stage.SkinOf(renderer->GetMaterial(0)));
            // Both pages have their balls at the same places, so only those of page 0 are switched
            // on at the start.
            EXPECT_EQ(r == 0, VirelEngine::GameObject::GetActiveSelf(ball));
        }
    // The skins went onto the copies. If the shared material had been changed instead, all sixteen
    // balls would show the last skin.
    EXPECT_EQ(-1, m_Stage.SkinOf(PPtr<Material>(m_Stage.DisplayMaterial()).Get())) << "the shared one is untouched";
    for (int i = 0; i < Bowling::kSkins; ++i)
        EXPECT_NE(nullptr, m_Controller->ballTextures[i]) << i;
    // The holders fill the places 0 to 7, one for each slot, and the place after them stays empty.
    EXPECT_NE(nullptr, m_Controller->slotHolders[7]);
    EXPECT_EQ(nullptr, m_Controller->slotHolders[8]);
    EXPECT_NE(nullptr, m_Controller->randomToggle);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectRoot));
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->swipeHint));
    EXPECT_FALSE(m_Controller->selectingBall);
}

// The skin the controller gives the ball is a device texture: uploaded, with an id of its own
// that the texture registry finds it by, and no CPU copy left.
TEST_F(SkinTest, TheSkinTheControllerSetsIsADeviceTexture)
{
    Apply();
    Texture2D* skin = m_Stage.BallTexture();
    ASSERT_NE(nullptr, skin);
    EXPECT_EQ(0, m_Stage.BallSkin()) << "a first game starts with the first skin";
    EXPECT_TRUE(skin->IsUploaded());
    EXPECT_NE(TextureHandle(), skin->GetTextureID());
    // The way back from the id must give this same texture and not just one that has the same
    // size.
    EXPECT_EQ(skin, Texture::FindTextureByID(skin->GetTextureID()));
    EXPECT_EQ(nullptr, skin->GetTexturePixelData());
    EXPECT_TRUE(skin->HasMipMap());
}

TEST_F(SkinTest, TheSkinOfEachRollFollowsTheRandomAndPageRules)
{
    struct Case
    {
        const char* what;
        int32_t random, mode, player, firstRolls, page, slot;
        int expected; // -1: a random slot of the page; -2: the material keeps its skin
    };
    // A chosen skin is slot + 8 * page: slot 3 of page 1 gives 11, slot 6 gives 14. The computer's
    // random ball ignores page 1 and shows slot 6 as skin 6. The first ball of player index 0
    // shows skin 0 although slot 4 is set.
    const Case cases[] = {
        {"chosen skin, page 0", 0, 0, 2, 3, 0, 5, 5},
        {"chosen skin, page 1", 0, 0, 0, 0, 1, 3, 11},
        {"chosen skin of the computer's slot", 0, 1, 1, 4, 1, 6, 14},
        {"the computer's random ball is its slot on page 0", 1, 1, 1, 4, 1, 6, 6},
        {"the first ball of player index 0 on page 0", 1, 0, 0, 0, 0, 4, 0},
        {"the first ball of player index 0 against the computer", 1, 1, 0, 0, 0, 4, 0},
        {"player index 0 on page 1 draws from page 1", 1, 0, 0, 0, 1, 4, -1},
        {"player index 0 after the first roll draws", 1, 0, 0, 1, 0, 4, -1},
        {"another player's first ball draws", 1, 0, 1, 0, 0, 4, -1},
        {"any other value leaves the skin", 2, 0, 0, 0, 0, 4, -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The fields are written straight into the controller with no game under way, since
        // ApplyBallSkin reads nothing but these.
        m_Controller->currentPlayer = c.player;
        m_Controller->gameMode = c.mode;
        // The index stays 0 whichever player is current: the rule for the first ball looks at the
        // rolls of player index 0.
        m_Controller->rollIndex[0] = c.firstRolls;
        m_Controller->randomSkin[c.player] = c.random;
        m_Controller->skinPage[c.player] = c.page;
        m_Controller->skinSlot[c.player] = c.slot;
        std::set<int> seen;
        // Forty rounds make it next to impossible that a real draw from eight slots gives the same
        // one each time.
        for (int roll = 0; roll < 40; ++roll)
        {
            // Nine is the fixed answer of no case, so a call that leaves the material alone shows
            // up as 9. It is set again for each round, so that one round cannot hide behind the
            // last.
            m_Stage.SetBallSkin(9);
            Apply();
            seen.insert(m_Stage.BallSkin());
        }
        if (c.expected == -2)
            EXPECT_EQ(std::set<int>{9}, seen);
        else if (c.expected >= 0)
            EXPECT_EQ(std::set<int>{c.expected}, seen);
        else
        {
            // The set is sorted, so its first and last entries are the lowest and highest skin
            // drawn. For page 1 they must lie within 8 to 15.
            EXPECT_GT(seen.size(), 1u) << "a fresh draw for every roll";
            EXPECT_GE(*seen.begin(), 8 * c.page);
            EXPECT_LE(*seen.rbegin(), 8 * c.page + 7);
        }
    }
}

TEST_F(SkinTest, AGameStartsWithSkinZeroThenDrawsAndTheComputerGetsASlotEachGame)
{
    StartGame(0, 2);
    EXPECT_EQ(0, m_Stage.BallSkin()) << "player index 0's first ball";
    std::set<int> seen;
    // No bound is needed below zero here; what matters is that the skins change from roll to roll
    // and stay on page 0, where the numbers end at 7.
    for (int roll = 0; roll < 12; ++roll)
    {
        RollAndClose(3);
        seen.insert(m_Stage.BallSkin());
    }
    EXPECT_GT(seen.size(), 1u);
    EXPECT_LE(*seen.rbegin(), 7);

    // Player index 1 keeps its stored slot in a game of people, the computer draws every game.
    BowlingSession::AsScript([] { Bowling::StoreInt("ballSlot1", 5); });
    // The new start is what reads the stored slot again; the value written above is not in the
    // controller until then.
    StartGame(0, 2);
    EXPECT_EQ(5, m_Controller->skinSlot[1]);
    std::set<int32_t> slots;
    for (int game = 0; game < 12; ++game)
    {
        // The stored 5 would give one single slot in all twelve games, so more than one value
        // proves that it is not used against the computer.
        StartGame(1, 1);
        slots.insert(m_Controller->skinSlot[1]);
    }
    EXPECT_GT(slots.size(), 1u);
    EXPECT_GE(*slots.begin(), 0);
    EXPECT_LE(*slots.rbegin(), 7);
}

TEST_F(SkinTest, OpeningTheSelectionSwingsTheCarouselAndShowsThePlayersChoice)
{
    m_Controller->skinSlot[0] = 3;
    m_Controller->skinPage[0] = 1;
    m_Controller->randomSkin[0] = 1;
    // Opened directly, without the change of screens that ChangeBall goes through, so the values
    // below can be checked at the very start of the swing.
    EXPECT_EQ(nullptr, BowlingSession::AsScript([this] { BallController::OpenBallSelection(m_Controller); }));
    // The carousel turns back by 45 degrees a slot, so slot 3 lies at -135. The swing starts half
    // a turn away, at -135 + 180 = 45.
    EXPECT_FLOAT_EQ(-135.0f, m_Controller->carouselAngle);
    // Half a turn from the target, whichever whole turns were drawn.
    EXPECT_NEAR(45.0f, CarouselY(), 0.01f);
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectRoot));
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->menuOverlay));
    EXPECT_TRUE(VirelEngineUI::Toggle::GetIsOn(m_Controller->randomToggle));
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->ballRows[1][3]));
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->ballRows[0][3]));
    EXPECT_TRUE(Active(names::kMarkerForPage1));
    EXPECT_FALSE(Active(names::kMarkerForPage0));
    EXPECT_EQ(Bowling::kPageTexts[1],
              VirelEngine::ScriptText::Utf8(VirelEngineUI::Text::GetText(m_Controller->pageLabel)));
    EXPECT_EQ(Bowling::kSelectTitleText,
              VirelEngine::ScriptText::Utf8(VirelEngineUI::Text::GetText(m_Controller->selectTitleLabel)));
    // Switched on by hand, so that only the hiding scheduled by the opening can be what turns it
    // off again.
    VirelEngine::GameObject::SetActive(m_Controller->hud, true);
    m_Session->Run(0.6f);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->hud)) << "hidden half a second later";
}

TEST_F(SkinTest, SwipesStepTheCarouselOneSlotPerFortyUnitsAndWrapBothWays)
{
    struct Case
    {
        const char* what;
        int32_t from;
        std::vector<float> steps;
        int32_t to;
        // Kept apart from the slot numbers because of the wrap: from slot 7 to slot 0 the number
        // falls by seven while the carousel moves on by one.
        int moved; // slots, signed
    };
    // The distance has to pass 40, and 40 itself is not enough. A slow drag of 85 passes it twice
    // and has too little left for a third step. The distance carries its sign: 30, back to 0, then
    // -30 never passes 40, although the finger has travelled 90.
    const Case cases[] = {
        {"39 units move nothing", 2, {39.0f}, 2, 0},
        {"40 units move nothing", 2, {40.0f}, 2, 0},
        {"41 units to the next slot", 2, {41.0f}, 3, 1},
        {"41 units back to the previous slot", 2, {-41.0f}, 1, -1},
        {"a slow drag of 85 units moves two slots", 2, std::vector<float>(85, 1.0f), 4, 2},
        {"a drag back and forth of 30 units each moves nothing", 2, {30.0f, -30.0f, -30.0f}, 2, 0},
        {"from slot 7 onwards to slot 0", 7, {45.0f}, 0, 1},
        {"from slot 0 back to slot 7", 0, {-45.0f}, 7, -1},
    };
    OpenSelection();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The slot is set without turning the carousel, so its angle no longer fits the slot and
        // only the change from the angle noted below can be checked.
        m_Controller->skinSlot[0] = c.from;
        m_Controller->randomSkin[0] = 1;
        // The case before may have ended the random choice, so both the field and the toggle are
        // put back on.
        VirelEngineUI::Toggle::SetIsOn(m_Controller->randomToggle, true);
        const float angle = m_Controller->carouselAngle;
        Drag(c.steps);
        EXPECT_EQ(c.to, m_Controller->skinSlot[0]);
        // The angle keeps running past a full turn: the step from slot 7 to slot 0 is another -45
        // and not a jump back by 315.
        EXPECT_FLOAT_EQ(angle - 45.0f * float(c.moved), m_Controller->carouselAngle);
        // Turning the carousel by hand ends the random choice.
        EXPECT_EQ(c.moved == 0 ? 1 : 0, m_Controller->randomSkin[0]);
        EXPECT_EQ(c.moved == 0, VirelEngineUI::Toggle::GetIsOn(m_Controller->randomToggle));
    }
    EXPECT_EQ(0, m_Controller->skinPage[0]) << "the page stays";
}

TEST_F(SkinTest, TheCarouselDampsToItsSlotWhileTheShownBallSpinsAndTheHintWaitsForRest)
{
    OpenSelection();
    EXPECT_TRUE(Active(names::kSelectHint));
    // The swing of the opening needs time to die down, and the swipe hint shows only when the
    // carousel has come to rest.
    m_Session->Run(3.0f);
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->swipeHint)) << "shown at rest";
    m_Controller->skinSlot[0] = 0;
    // Each move of 50 is beyond the 40 of a step, so the three take the carousel from slot 0 to
    // slot 3.
    Drag({50.0f, 50.0f, 50.0f});
    ASSERT_EQ(3, m_Controller->skinSlot[0]);
    EXPECT_FALSE(Active(names::kSelectHint)) << "the one-time hint goes at the first step";
    EXPECT_FALSE(m_Controller->showHintOnce);
    // A few frames get the carousel going but are far too few for it to arrive, which is when the
    // hint must be hidden.
    m_Session->Frames(3);
    EXPECT_GT(std::fabs(m_Controller->carouselVelocity), 3.1f);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->swipeHint)) << "hidden while the carousel turns";

    // The neighbour in slot 4 serves as the control: it shows that the spin belongs to the shown
    // ball and not to the whole carousel.
    Bowling::Transform* shown = m_Controller->slotHolders[3];
    Bowling::Transform* other = m_Controller->slotHolders[4];
    Bowling::Vector3 shownBefore, otherBefore, shownAfter, otherAfter;
    BowlingSession::AsScript(
        [&]
        {
            shownBefore = VirelEngine::Transform::GetLocalEulerAngles(shown);
            otherBefore = VirelEngine::Transform::GetLocalEulerAngles(other);
        });
    // Long enough for the damped turn to end, so the same stretch covers both the arrival at the
    // slot and the spin of the ball.
    m_Session->Run(3.0f);
    BowlingSession::AsScript(
        [&]
        {
            shownAfter = VirelEngine::Transform::GetLocalEulerAngles(shown);
            otherAfter = VirelEngine::Transform::GetLocalEulerAngles(other);
        });
    // The target -135 is 225 as a local angle; the damp takes the shorter way round.
    EXPECT_NEAR(225.0f, CarouselY(), 1.0f);
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->swipeHint));
    // The angles may have wrapped round a full turn, so the size of the difference says only that
    // the ball has moved, not how far.
    EXPECT_GT(Bowling::Vector3::Magnitude(shownAfter - shownBefore), 1.0f) << "the shown ball spins";
    EXPECT_FLOAT_EQ(0.0f, Bowling::Vector3::Magnitude(otherAfter - otherBefore)) << "the others stay";
}

TEST_F(SkinTest, ThePageButtonsChooseThePage)
{
    OpenSelection();
    // Page 1, back to page 0 and to page 1 again, so that the second and third presses each have
    // to undo what the one before has set.
    for (bool second : {true, false, true})
    {
        SCOPED_TRACE(second ? "page 1" : "page 0");
        // Switched on before every press, as otherwise the check that the press hides it would
        // hold by itself from the second round on.
        VirelEngine::GameObject::SetActive(m_Controller->selectExtra, true);
        ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ChooseBallPageButton", {&second}));
        EXPECT_EQ(second ? 1 : 0, m_Controller->skinPage[0]);
        for (int s = 0; s < Bowling::kSkinSlots; ++s)
        {
            EXPECT_EQ(!second, VirelEngine::GameObject::GetActiveSelf(m_Controller->ballRows[0][s])) << s;
            EXPECT_EQ(second, VirelEngine::GameObject::GetActiveSelf(m_Controller->ballRows[1][s])) << s;
        }
        EXPECT_EQ(Bowling::kPageTexts[second ? 1 : 0],
                  VirelEngine::ScriptText::Utf8(VirelEngineUI::Text::GetText(m_Controller->pageLabel)));
        EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectExtra));
        EXPECT_EQ(second, Active(names::kMarkerForPage1));
        EXPECT_EQ(!second, Active(names::kMarkerForPage0));
    }
}

TEST_F(SkinTest, TheRandomToggleSwitchesTheRandomChoiceOfThePlayerWhoseTurnItIs)
{
    OpenSelection(0, 2);
    struct Case
    {
        int32_t player;
        bool on;
    };
    // Both players go through off and on, and the last case returns to the first player, so a
    // toggle still tied to the player before would be found out.
    const Case cases[] = {{0, false}, {0, true}, {1, false}, {1, true}, {0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "player " << c.player << (c.on ? " on" : " off"));
        m_Controller->currentPlayer = c.player;
        // Noted before the toggle moves, since the other player's value depends on the cases
        // already run.
        const int32_t other = m_Controller->randomSkin[1 - c.player];
        // From the other state, so that the toggle's value changes.
        m_Controller->randomSkin[c.player] = c.on ? 0 : 1;
        VirelEngineUI::Toggle::SetIsOn(m_Controller->randomToggle, !c.on);
        VirelEngineUI::Toggle::SetIsOn(m_Controller->randomToggle, c.on);
        EXPECT_EQ(c.on ? 1 : 0, m_Controller->randomSkin[c.player]);
        EXPECT_EQ(other, m_Controller->randomSkin[1 - c.player]) << "the other player's choice stays";
    }
}

TEST_F(SkinTest, ConfirmingStoresTheChoiceAppliesItAndReturnsToPlay)
{
    OpenSelection(0, 2);
    // Confirmed within half a second of opening: the hiding of the controls is still due.
    ASSERT_EQ(nullptr, BowlingSession::AsScript([this] { BallController::OpenBallSelection(m_Controller); }));
    // With the random choice off and page 1 chosen, the ball must show 6 + 8 = 14.
    m_Controller->skinSlot[0] = 6;
    ASSERT_TRUE(VirelEngineUI::Toggle::GetIsOn(m_Controller->randomToggle)) << "random by default";
    VirelEngineUI::Toggle::SetIsOn(m_Controller->randomToggle, false);
    bool second = true;
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ChooseBallPageButton", {&second}));
    const float angle = m_Controller->carouselAngle;
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ConfirmBall"));
    EXPECT_EQ(14, m_Stage.BallSkin()) << "slot 6 of page 1";
    const float swing = m_Controller->carouselAngle - angle;
    // The carousel swings out by half a turn, and either direction is accepted.
    EXPECT_TRUE(swing == 180.0f || swing == -180.0f) << swing;
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->hud));
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->menuOverlay));
    EXPECT_TRUE(m_Controller->selectingBall) << "until the covered point";
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kInGame, Current());
    EXPECT_FALSE(m_Controller->selectingBall);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectRoot));
    // Longer than the half second of the scheduled hiding, so one that was still waiting would
    // have switched the controls off by now.
    m_Session->Run(1.0f);
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->hud)) << "the scheduled hiding was cancelled";

    // The choice is stored and read back by the next run.
    const std::string stored = m_Session->StoredPreferences();
    // The preferences were copied out first, because the session that holds them ends here. The
    // skins stay, as they belong to the stage.
    m_Session.reset();
    bowlingtest::SessionOptions options;
    options.storedPreferences = stored;
    Reopen(options);
    EXPECT_EQ(6, m_Controller->skinSlot[0]);
    EXPECT_EQ(1, m_Controller->skinPage[0]);
    EXPECT_EQ(0, m_Controller->randomSkin[0]);
}

TEST_F(SkinTest, ChangingTheBallResumesTheGameOrIsRefusedDuringTheComputersTurn)
{
    StartGame(0, 1);
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "Pause"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_TRUE(m_Controller->paused);
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ChangeBall"));
    // The change of the ball ends the pause by itself, without a call to resume.
    EXPECT_FALSE(m_Controller->paused);
    EXPECT_TRUE(m_Controller->selectingBall);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kBallSelection, Current());
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectRoot));
    // The selection is closed again before the second part, so that the checks there cannot pass
    // or fail on what the first opening has left.
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ConfirmBall"));
    ASSERT_TRUE(m_Session->SettleScreens());

    // Set by hand in place of a real turn of the computer. The refusal is not a failed call: it
    // comes back as a message on a screen, and the selection stays shut.
    m_Controller->computerPlaying = true;
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "ChangeBall"));
    EXPECT_FALSE(m_Controller->selectingBall);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kMessage, Current());
    EXPECT_EQ(Bowling::kChangeBallRefused, VirelEngine::ScriptText::Utf8(Bowling::TurnScreen::Shared()->message));
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectRoot));
}

TEST_F(SkinTest, ADoubleTapOnTheBallAsksForTheSelection)
{
    StartGame(0, 1);
    ASSERT_TRUE(m_Session->SettleScreens());
    // The camera looks level, so that the ball shows low on the screen, inside the swipe zone.
    m_Session->Scene().camera->QueryComponent<Transform>()->SetRotation(Quaternionf::identity);
    // The lowest point of the swipe zone's middle column whose ray meets the ball.
    const float x = float(bowlingtest::kScreenWidth) / 2.0f;
    // Below zero means not found yet. The first hit sets it, which also ends the search, so the
    // lowest fitting point is the one used.
    float y = -1.0f;
    BowlingSession::AsScript(
        [&]
        {
            VirelEngine::RaycastHit hit{};
            // Goes up from near the bottom in steps of two pixels and stops at the top of the
            // swipe zone, since a tap above it would not count.
            for (float probe = 10.0f; probe < m_Controller->swipeZoneHeight && y < 0.0f; probe += 2.0f)
            {
                const VirelEngine::Ray ray =
                    VirelEngine::Camera::ScreenPointToRay(m_Controller->gameCamera, Bowling::Vector3(x, probe, 0.0f));
                // The name is read only after the ray has hit something, because without a hit
                // there is no collider to ask. Whatever the ray meets first must be the ball, so a
                // point where something covers it is passed over.
                if (VirelEngine::Physics::Raycast(ray.m_Origin, ray.m_Direction, &hit, 100.0f,
                                                  VirelEngine::Physics::kDefaultRaycastLayers) &&
                    VirelEngine::ScriptText::Utf8(VirelEngine::Object::GetName(
                        VirelEngine::Component::GetGameObject(hit.m_Collider))) == names::kBall)
                    y = probe;
            }
        });
    ASSERT_GT(y, 0.0f) << "the ball is under the swipe zone";
    for (int tap = 0; tap < 2; ++tap)
    {
        // Checked ahead of both taps: the second time round it shows that a single tap does not
        // open the selection.
        EXPECT_FALSE(m_Controller->selectingBall) << "not before the second tap";
        m_Session->TouchDown(x, y);
        m_Session->Frame();
        m_Session->TouchUp(x, y);
        m_Session->Frame();
    }
    EXPECT_TRUE(m_Controller->selectingBall);
    // The second tap is used up by the request, so it must leave neither a touch in progress nor a
    // thrown ball behind.
    EXPECT_FALSE(m_Controller->touching);
    EXPECT_FALSE(m_Controller->ballThrown);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(screens::kBallSelection, Current());
    EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->selectRoot)) << "opened at the covered point";
}

TEST_F(SkinTest, StoredChoicesOutOfRangeReadAsTheirDefaults)
{
    bowlingtest::SessionOptions options;
    // Written as the game's own store would hold a damaged file's values.
    BowlingSession::AsScript(
        []
        {
            // Slots run from 0 to 7, so 12 is out of range, and so is a page of -3. The 4 of
            // another player is valid and must come through, which shows that each value is judged
            // by itself.
            Bowling::StoreInt("ballSlot0", 12);
            Bowling::StoreInt("ballPage0", -3);
            Bowling::StoreInt("ballSlot2", 4);
        });
    options.storedPreferences = m_Session->StoredPreferences();
    // The old run ends only after its preferences have been copied, and before the new one opens
    // on them.
    m_Session.reset();
    Reopen(options);
    EXPECT_EQ(0, m_Controller->skinSlot[0]);
    EXPECT_EQ(0, m_Controller->skinPage[0]);
    EXPECT_EQ(4, m_Controller->skinSlot[2]);
    // With the random choice off, the ball shows slot + 8 * page, here 0 + 8 * 0. The raw values
    // would have given 12 - 24 = -12, a skin that does not exist.
    m_Controller->randomSkin[0] = 0;
    Apply();
    EXPECT_EQ(0, m_Stage.BallSkin());
}
} // namespace
