#include "Tools/GameScenes/GameMaterials.h"

#include "Tools/GameScenes/BallSelectionStage.h"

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
} // namespace Bowling
