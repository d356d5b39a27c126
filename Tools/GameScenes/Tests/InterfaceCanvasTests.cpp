// The game scene's interface under its one overlay canvas: its parts rect-transform children on
// the interface layer, a canvas renderer wherever a text, an image or a control draws, the world's
// objects left out of it, and the sprites the builder made for the interface's images.

#include "Managed/Game/BallControllerNames.h"
#include "Managed/Game/SceneLoader.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/GameScenes/BallSelectionStage.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
// The layer expected of the canvas root and of each interface part named in the first test.
constexpr uint32_t kInterfaceLayer = 5;

// Climbs the parent chain from the object's parent, so an object does not count as under itself:
// for the canvas root against itself the answer is false. The object must have a transform, since
// it is used unchecked.
bool IsUnder(const GameObject& go, const GameObject& root)
{
    const Transform* rootTransform = root.QueryComponent<Transform>();
    for (const Transform* t = go.QueryComponent<Transform>()->GetParent(); t != nullptr; t = t->GetParent())
        if (t == rootTransform)
            return true;
    return false;
}

class InterfaceCanvasTest : public bowlingtest::SessionTest
{
};

// Checks the canvas itself, then a sample of named parts that must be inside it and world objects
// that must be outside, and last walks all the scene's objects to match canvas renderers against
// scripts that draw.
TEST_F(InterfaceCanvasTest, TheInterfaceLiesUnderOneOverlayCanvasWithRenderersWhereItDraws)
{
    using namespace Bowling::names;
    GameObject* root = bowlingtest::Named("Canvas");
    ASSERT_NE(nullptr, root);
    const UI::Canvas* canvas = root->QueryComponent<UI::Canvas>();
    ASSERT_NE(nullptr, canvas);
    EXPECT_EQ(UI::kCanvasOverlay, canvas->GetRenderMode());
    // No canvas above it and, below, no parent transform: the canvas is the root of its own
    // hierarchy.
    EXPECT_EQ(nullptr, canvas->GetParentCanvas());
    EXPECT_EQ(kInterfaceLayer, root->GetLayer());
    EXPECT_EQ(nullptr, root->QueryComponent<Transform>()->GetParent());

    const std::string mainScreen = std::string(Bowling::screens::kPrefix) + Bowling::screens::kKeys[0];
    for (const std::string& name :
         {std::string(kBoard), std::string(kBoardPanel), std::string(kHud), std::string(kNotice),
          std::string(kResultBanner), std::string(kRatePopup), std::string(kMessageText), std::string(kSelectTitle),
          std::string(kRandomToggle), std::string("FrameRate"), mainScreen, std::string(kLinksPromoImage)})
    {
        SCOPED_TRACE(name);
        GameObject* part = bowlingtest::Named(m_Session->Scene(), name);
        ASSERT_NE(nullptr, part);
        EXPECT_TRUE(IsUnder(*part, *root));
        EXPECT_NE(nullptr, part->QueryComponent<UI::RectTransform>());
        EXPECT_EQ(kInterfaceLayer, part->GetLayer());
    }
    // The world's objects, and the ones scripts place in it, stay out.
    for (const char* name : {kBall, kCamera, kShadow, kAimMarker, kMusic, kSelectRoot})
    {
        SCOPED_TRACE(name);
        GameObject* outside = bowlingtest::Named(m_Session->Scene(), name);
        ASSERT_NE(nullptr, outside);
        EXPECT_FALSE(IsUnder(*outside, *root));
    }

    // Every object with a script that draws on the canvas has a canvas renderer; no other object
    // has one. The enabled images and texts on active objects have filled theirs at the frames the
    // session ran; the other controls' stay empty until they draw.
    int drawing = 0;
    for (int32_t id : m_Session->Scene().objects)
    {
        GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(id));
        // The scene's list holds plain object ids; those that don't resolve to a game object are
        // passed over.
        if (go == nullptr)
            continue;
        // Two separate questions about the object's scripts: whether one is of a class that draws
        // on a canvas, which calls for a canvas renderer, and whether one is an enabled image or
        // text, which should have filled it.
        bool draws = false, drawn = false;
        for (size_t i = 0; i < go->GetComponentCount(); ++i)
            if (const MonoBehaviour* script = dynamic_cast<const MonoBehaviour*>(&go->GetComponentAtIndex(i)))
            {
                // Whether the script is enabled plays no part here: a disabled image still needs
                // its canvas renderer.
                draws = draws || Bowling::DrawsOnCanvas(script->GetManagedClass());
                const OzmirtClass* klass = script->GetManagedClass();
                drawn = drawn || ((klass == VirelEngineUI::Image::s_Class || klass == VirelEngineUI::Text::s_Class) &&
                                  script->GetEnabled());
            }
        const UI::CanvasRenderer* renderer = go->QueryComponent<UI::CanvasRenderer>();
        // Tested as an equality so that it fails both ways, for a drawing script without a
        // renderer and for a renderer that no script uses.
        EXPECT_EQ(draws, renderer != nullptr) << go->GetName();
        if (renderer != nullptr)
        {
            ++drawing;
            // An enabled text on an active object expects 1 material; the same text under an
            // inactive parent, or disabled with no other enabled image or text beside it, expects
            // 0.
            EXPECT_EQ(drawn && go->IsActiveInHierarchy() ? 1 : 0, renderer->GetMaterialCount()) << go->GetName();
            EXPECT_TRUE(IsUnder(*go, *root)) << go->GetName();
        }
    }
    // A floor on the count, so the loop can't pass merely because it met few or no canvas
    // renderers.
    EXPECT_GT(drawing, 40);
}

// Looks up each listed image by its path and checks its draw mode, its sprite's texture and
// border, and, unless a slider sizes it, its size.
TEST_F(InterfaceCanvasTest, TheInterfacesImagesShowSpritesMadeForThemSlicedWhereTheyStretch)
{
    using VirelEngineUI::Image;
    const struct
    {
        const char* path; // under the interface's root
        // The expected mode, which also decides the border rule: sliced needs a border on all four
        // sides, simple needs none.
        int32_t drawMode;
    } images[] = {
        {"ScoreboardPanel", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsSoundPanel", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsControlsPanel", VirelEngineUI::kImageSliced},
        {"Screen_pause/PauseQuitButton", VirelEngineUI::kImageSliced},
        {"Screen_gameover/GameOverQuitButton", VirelEngineUI::kImageSliced},
        {"Screen_message/MessageFirstChoice", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsControlsPanel/SteerModeToggle", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsControlsPanel/SteerModeToggle/Checkmark", VirelEngineUI::kImageSimple},
        {"Screen_settings/SettingsControlsPanel/HookModeToggle/Checkmark", VirelEngineUI::kImageSimple},
        {"Screen_settings/SettingsSoundPanel/SoundEffectsToggle/Checkmark", VirelEngineUI::kImageSimple},
        {"Screen_settings/SettingsSoundPanel/CrowdSoundsToggle/Checkmark", VirelEngineUI::kImageSimple},
        {"Screen_settings/SettingsControlsPanel/ResetStatisticsButton", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsBackButton", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsSoundPanel/MusicSlider/Background", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsSoundPanel/MusicSlider/Fill Area/Fill", VirelEngineUI::kImageSliced},
        {"Screen_settings/SettingsSoundPanel/MusicSlider/Handle Slide Area/Handle", VirelEngineUI::kImageSimple},
        {"ScoreboardPanel/ScoreboardTabs/Tab0", VirelEngineUI::kImageSliced},
        {"NameBanner", VirelEngineUI::kImageSliced},
    };
    GameObject* root = bowlingtest::Named("Canvas");
    ASSERT_NE(nullptr, root);
    for (const auto& entry : images)
    {
        SCOPED_TRACE(entry.path);
        // Looked up by path from the canvas because short names repeat: several toggles have a
        // child called Checkmark.
        Transform* found = root->QueryComponent<Transform>()->Find(entry.path);
        ASSERT_NE(nullptr, found);
        // The cast to Image holds only because the script is asked for by Image's own class.
        auto* image = reinterpret_cast<Image*>(bowlingtest::ScriptOf(found->GetGameObject(), Image::s_Class));
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(entry.drawMode, image->m_DrawMode);
        // Has to pass before the next line, which follows the sprite reference to its native
        // object without a check.
        ASSERT_TRUE(VirelEngine::Object::IsTrue(image->m_Sprite));
        const Sprite* sprite = static_cast<const Sprite*>(static_cast<Object*>(image->m_Sprite->m_NativeObject));
        ASSERT_NE(nullptr, sprite->GetRenderData().GetTexture());
        const Vector4f& border = sprite->GetBorder();
        // The smallest of the four borders, so that one comparison with zero covers every side.
        const float least = std::min(std::min(border.x, border.y), std::min(border.z, border.w));
        // A sliced picture's corners are within its middle, so the middle is what stretches.
        if (entry.drawMode == VirelEngineUI::kImageSliced)
        {
            EXPECT_GT(least, 0.0f);
            // x and z are taken across the width, y and w across the height. Borders of 12 and 12
            // pass in a picture 32 wide, leaving 8 to stretch, but fail in one 24 wide, where
            // nothing is left.
            EXPECT_LT(border.x + border.z, sprite->GetRect().width);
            EXPECT_LT(border.y + border.w, sprite->GetRect().height);
        }
        else
            EXPECT_EQ(0.0f, border.x + border.y + border.z + border.w);
        // A slider's fill and handle (the parts in its areas) are sized by the slider's anchors
        // as it shows its value, not by the builder.
        if (std::string(entry.path).find(" Area/") != std::string::npos)
            continue;
        // Reached by the slider's Background, but not by "Fill Area/Fill" or "Handle Slide
        // Area/Handle", whose paths contain " Area/".
        const Vector2f size = found->GetGameObject().QueryComponent<UI::RectTransform>()->GetSizeDelta();
        EXPECT_GT(size.x, 0.0f);
        EXPECT_GT(size.y, 0.0f);
    }
}

// The interface is laid out on the phone's screen in points and scaled to the screen's pixels.
TEST_F(InterfaceCanvasTest, TheInterfaceCanvasScalesFromThePhonesLayoutToTheScreen)
{
    GameObject* root = bowlingtest::Named("Canvas");
    ASSERT_NE(nullptr, root);
    const MonoBehaviour* adapter = nullptr;
    // Every script component is a MonoBehaviour natively, so the adapter is told apart by its
    // managed class.
    for (size_t i = 0; i < root->GetComponentCount(); ++i)
        if (const MonoBehaviour* script = dynamic_cast<const MonoBehaviour*>(&root->GetComponentAtIndex(i)))
            if (script->GetManagedClass() == VirelEngineUI::CanvasSizeAdapter::s_Class)
                adapter = script;
    ASSERT_NE(nullptr, adapter);
    // Reads the script's fields straight from its managed instance; the class comparison above is
    // what makes this cast valid.
    const auto* fields = reinterpret_cast<const VirelEngineUI::CanvasSizeAdapter*>(adapter->GetInstance());
    EXPECT_EQ(VirelEngineUI::kScaleWithScreenSize, fields->m_ScaleMode);
    EXPECT_EQ(375.0f, fields->m_ReferenceResolution.x);
    EXPECT_EQ(667.0f, fields->m_ReferenceResolution.y);
    // A frame is run before the canvas's scale factor is read, so the adapter has had a chance to
    // apply its settings.
    m_Session->Frame();
    // The scale follows the width alone: a screen 750 pixels wide would give 750 / 375 = 2,
    // whatever its height.
    EXPECT_FLOAT_EQ(float(bowlingtest::kScreenWidth) / 375.0f, root->QueryComponent<UI::Canvas>()->GetScaleFactor());
}
} // namespace
