#include "Tools/GameScenes/GameMaterials.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Tools/GameScenes/BallSelectionStage.h"
#include "Tools/GameScenes/BowlingScene.h"

#include <cstring>
#include <iterator>

namespace Bowling
{
namespace
{
using Kind = MaterialValueKind;

// Light maple under a thin polish: the reflection shows without drowning the wood.
const MaterialValue kLaneValues[] = {
    {"_Color", Kind::kColor, {0.86f, 0.70f, 0.48f, 1.0f}},
    {"_Reflectivity", Kind::kFloat, {0.3f}},
};
// Dark, dull channels either side of the lane.
const MaterialValue kGutterValues[] = {
    {"_Color", Kind::kColor, {0.30f, 0.30f, 0.33f, 1.0f}},
    {"_Glossiness", Kind::kFloat, {0.2f}},
};
// Dark stained wood for the side boards and the kickbacks that close the lane in.
const MaterialValue kSideBoardValues[] = {
    {"_Color", Kind::kColor, {0.36f, 0.22f, 0.13f, 1.0f}},
    {"_Glossiness", Kind::kFloat, {0.4f}},
};
// Charcoal rubber and curtain: the pit's floor and its back wall, dull so that the falling pins
// stand out against them, and lighter than the hall's dark blue so that the pit reads as a place.
const MaterialValue kPitValues[] = {
    {"_Color", Kind::kColor, {0.20f, 0.19f, 0.19f, 1.0f}},
    {"_Glossiness", Kind::kFloat, {0.05f}},
};
// The painted panel hanging over the deck's far end.
const MaterialValue kMaskingValues[] = {
    {"_Color", Kind::kColor, {0.52f, 0.12f, 0.14f, 1.0f}},
    {"_Glossiness", Kind::kFloat, {0.3f}},
};
// Glossy white plastic.
const MaterialValue kPinValues[] = {
    {"_Color", Kind::kColor, {0.96f, 0.96f, 0.94f, 1.0f}},
    {"_Glossiness", Kind::kFloat, {0.8f}},
};
// The balls take their colours from the skin textures the controller puts on them; the
// material only makes them shine.
const MaterialValue kBallValues[] = {
    {"_Color", Kind::kColor, {1.0f, 1.0f, 1.0f, 1.0f}},
    {"_Glossiness", Kind::kFloat, {0.9f}},
};

template <size_t N> constexpr GameMaterial Make(const char* name, const char* shader, const MaterialValue (&values)[N])
{
    return GameMaterial{name, shader, values, N};
}

const GameMaterial kMaterials[] = {
    Make(kLaneRenderMaterial, shaders::kLaneMirror, kLaneValues),
    Make(kGutterRenderMaterial, shaders::kStandard, kGutterValues),
    Make(kPinRenderMaterial, shaders::kStandard, kPinValues),
    Make(kSideBoardRenderMaterial, shaders::kStandard, kSideBoardValues),
    Make(kPitRenderMaterial, shaders::kStandard, kPitValues),
    Make(kMaskingRenderMaterial, shaders::kStandard, kMaskingValues),
    Make(kDisplayBallMaterial, shaders::kStandard, kBallValues),
    Make(kBallSkinMaterial, shaders::kStandard, kBallValues),
};
} // namespace

const GameMaterial* GetGameMaterials(size_t& count)
{
    count = std::size(kMaterials);
    return kMaterials;
}

const GameMaterial* FindGameMaterial(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const GameMaterial& material : kMaterials)
        if (std::strcmp(material.name, name) == 0)
            return &material;
    return nullptr;
}

bool SetUpGameMaterial(SceneMaker& maker, ::Material& material)
{
    const GameMaterial* look = FindGameMaterial(material.GetName());
    if (look == nullptr)
    {
        ErrorStringMsg("The game has no material named %s.", material.GetName());
        return false;
    }
    // Saved first: a shader the data builder writes has no properties yet for the material to
    // take from, and the saved values are what the scene stores.
    VirelPropertySheet& saved = material.m_SavedProperties;
    for (size_t i = 0; i < look->valueCount; ++i)
    {
        const MaterialValue& value = look->values[i];
        const int32_t name = FastPropertyName::FromName(value.property);
        if (value.kind == MaterialValueKind::kFloat)
            saved.GetOrAddFloat(name) = value.value[0];
        else
            saved.GetOrAddColor(name) = ColorRGBA(value.value[0], value.value[1], value.value[2], value.value[3]);
    }
    // Every game shader has one; the ball controller shows the skins through it.
    saved.GetOrAddTexEnv(FastPropertyName::FromName(kMainTextureProperty));
    if (::Shader* shader = maker.FindShader(look->shader))
        material.SetShader(shader);
    return true;
}
} // namespace Bowling
