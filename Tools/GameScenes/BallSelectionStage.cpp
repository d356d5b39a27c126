/*
 * Builds the objects from which a player picks a ball skin, and gives the rolling ball's model a
 * skin material of its own. The helpers make objects, materials and scripts and share a failed
 * flag that they set but do not clear, so building goes on past a failure and the public routine
 * reports it at the end. Both public routines read stage.ballMesh, so the caller must fill it in
 * first, and both store what they make for later use in that same record.
 */
#include "Tools/GameScenes/BallSelectionStage.h"

#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>
#include <string>

namespace Bowling
{
namespace
{
// Out of the lane's sight.
const float kStagePosition[3] = {0, -30, 0};
constexpr float kCarouselRadius = 3.0f;

::GameObject* Make(SceneMaker& maker, const std::string& name, std::initializer_list<const char*> components,
                   ::GameObject* father, const float position[3], bool& failed, bool rect = false)
{
    ::GameObject* go = maker.MakeObject(name.c_str(), rect, components, father);
    if (go == nullptr)
    {
        failed = true;
        return nullptr;
    }
    go->QueryComponent<::Transform>()->SetLocalPosition(Vector3f(position[0], position[1], position[2]));
    return go;
}

::GameObject* MakeAt(SceneMaker& maker, const std::string& name, ::GameObject* father, bool& failed,
                     std::initializer_list<const char*> components = {})
{
    const float origin[3] = {0, 0, 0};
    // Without a father the object goes to the stage's place, y = -30; with one it sits at the
    // father's origin and so moves with it.
    return Make(maker, name, components, father, father != nullptr ? origin : kStagePosition, failed);
}

::Material* NewMaterial(SceneMaker& maker, const char* name, bool& failed)
{
    ::Material* material = dynamic_cast<::Material*>(maker.AddAsset(::Material::kPersistentTypeID, name));
    if (material == nullptr)
    {
        failed = true;
        return nullptr;
    }
    // Its saved values (the main texture, through which the ball controller shows a skin,
    // among them) and its shader.
    if (!SetUpGameMaterial(maker, *material))
        failed = true;
    return material;
}

// One slot holding the material, as a freshly added renderer has one.
bool ShowMaterial(::GameObject* go, ::Material* material)
{
    ::Renderer* renderer = go != nullptr ? go->QueryComponent<::Renderer>() : nullptr;
    if (renderer == nullptr || material == nullptr)
        return false;
    // The slot count comes first, so that index 0 exists when the material is put there.
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(material->GetInstanceID(), 0);
    return true;
}

// A part of the selection screen's interface, at its place and on its layer.
::GameObject* MakeInterfacePart(SceneMaker& maker, const char* name, ::GameObject* screen, bool& failed)
{
    const float origin[3] = {0, 0, 0};
    ::GameObject* go = Make(maker, name, {}, screen, origin, failed, true);
    // Without a screen the part is still asked for, with a null father, and keeps the layer it was
    // made with.
    if (go != nullptr && screen != nullptr)
        go->SetLayer(screen->GetLayer());
    return go;
}

void Script(SceneMaker& maker, ::GameObject* go, OzmirtClass* klass, bool& failed)
{
    // AddSceneScript also gives drawing classes such as Toggle and Text their CanvasRenderer, and
    // a Text its built-in font.
    if (go == nullptr || klass == nullptr || AddSceneScript(maker, *go, klass) == nullptr)
        failed = true;
}
} // namespace

bool BuildBallSelectionStage(SceneMaker& maker, ::GameObject* selectionScreen, BallSelectionStageObjects& stage)
{
    bool failed = false;
    stage.displayMaterial = NewMaterial(maker, kDisplayBallMaterial, failed);
    stage.root = MakeAt(maker, names::kSelectRoot, nullptr, failed);
    stage.carousel = MakeAt(maker, names::kCarousel, stage.root, failed);
    MakeAt(maker, names::kSwipeHint, stage.root, failed);
    for (int s = 0; s < kSkinSlots; ++s)
    {
        // Slot s faces the front when the carousel stands at -45 * s degrees.
        const float angle = float(s) * 45.0f * 3.14159265f / 180.0f;
        // Slot 0 lands at (0, 0, -3), slot 1 near (2.12, 0, -2.12) and slot 2 at (3, 0, 0).
        const float position[3] = {kCarouselRadius * std::sin(angle), 0.0f, -kCarouselRadius * std::cos(angle)};
        const std::string holder = names::kSlotPrefix + std::to_string(s);
        stage.holders[s] = Make(maker, holder, {}, stage.carousel, position, failed);
        for (int r = 0; r < kSkinPages; ++r)
        {
            const std::string name = holder + names::kPageInfix + std::to_string(r);
            // The array is indexed page first, while the name puts the slot first: balls[1][3] is
            // slot 3 on page 1, which shows skin 3 + 8 = 11.
            stage.balls[r][s] = MakeAt(maker, name, stage.holders[s], failed, {"MeshFilter", "MeshRenderer"});
            // A ball that was not made has already set the flag; a null ball mesh fails here for
            // each ball.
            if (stage.balls[r][s] != nullptr && (!ShowMaterial(stage.balls[r][s], stage.displayMaterial) ||
                                                 !ShowMesh(*stage.balls[r][s], stage.ballMesh)))
                failed = true;
        }
    }
    for (const char* name : {names::kMarkerForPage0, names::kMarkerForPage1, names::kSelectExtra, names::kSelectHint})
        MakeInterfacePart(maker, name, selectionScreen, failed);
    // Kept in the record because the scene later wires this toggle's change event to the
    // controller.
    stage.randomToggle = MakeInterfacePart(maker, names::kRandomToggle, selectionScreen, failed);
    Script(maker, stage.randomToggle, VirelEngineUI::Toggle::s_Class, failed);
    for (const char* name : {names::kSelectTitle, names::kPageLabel})
        Script(maker, MakeInterfacePart(maker, name, selectionScreen, failed), VirelEngineUI::Text::s_Class, failed);
    return !failed;
}

bool FitBallModel(SceneMaker& maker, ::GameObject& ballModel, BallSelectionStageObjects& stage)
{
    bool failed = false;
    // Made on the first call only; later calls reuse the material held in the record.
    if (stage.skinMaterial == nullptr)
        stage.skinMaterial = NewMaterial(maker, kBallSkinMaterial, failed);
    // The result is not looked at here: if the components are still absent, the calls below answer
    // false.
    if (ballModel.QueryComponent<::Renderer>() == nullptr)
        AddComponentsByName(ballModel, {"MeshFilter", "MeshRenderer"});
    return ShowMaterial(&ballModel, stage.skinMaterial) && ShowMesh(ballModel, stage.ballMesh) && !failed;
}
} // namespace Bowling
