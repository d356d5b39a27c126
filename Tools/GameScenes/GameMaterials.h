#pragma once
// The game's look in one table: the shaders the game draws with, by the names the data builder
// writes them under (Tools/DataBuilder/GameShaders.h), and every material of the game scene
// with its shader and the property values it sets over that shader's defaults. The scene
// routine gives its materials these values, and the draw tests draw with the same ones, so the
// two cannot drift apart.
//
// The table is plain constant data (any thread; a name it does not hold finds null);
// SetUpGameMaterial runs where the scene routine runs (BowlingScene.h). The lane mirror's
// texture property, which kLaneMirror samples, is the mirror script's (BallControllerNames.h).

#include "Managed/Game/BallControllerNames.h"

#include <cstddef>

class Material;

namespace Bowling
{
namespace shaders
{
// Lit: one directional light, ambient and fog; textured and tinted, with a highlight.
inline constexpr const char kStandard[] = "Standard";
inline constexpr const char kUnlit[] = "Unlit/Texture";
// The lane's polished surface: lit like kStandard, with the planar reflection mixed in.
inline constexpr const char kLaneMirror[] = "Lane/Mirror";
inline constexpr const char kSkybox[] = "Skybox/Gradient";
inline constexpr const char kSpriteDefault[] = "Sprites/Default";
inline constexpr const char kUIDefault[] = "UI/Default";
// kUIDefault for textures whose alpha is a second texture (_AlphaTex).
inline constexpr const char kUIDefaultETC1[] = "UI/DefaultETC1";
inline constexpr const char kText[] = "Text/Default";
inline constexpr const char kStencilWrite[] = "Hidden/Internal-StencilWrite";
} // namespace shaders

// The renderers' materials of the game scene (the display-ball and skin materials keep the
// names of BallSelectionStage.h).
inline constexpr const char kLaneRenderMaterial[] = "Lane";
inline constexpr const char kGutterRenderMaterial[] = "Gutter";
inline constexpr const char kPinRenderMaterial[] = "Pin";
// The lane's surroundings: the side boards and kickbacks, the pit with its back wall, and the
// masking over the deck.
inline constexpr const char kSideBoardRenderMaterial[] = "SideBoard";
inline constexpr const char kPitRenderMaterial[] = "Pit";
inline constexpr const char kMaskingRenderMaterial[] = "Masking";

enum class MaterialValueKind
{
    kColor,
    kFloat,
    kVector,
};

// One property value: a colour or vector uses all four components, a float the first.
struct MaterialValue
{
    const char* property;
    MaterialValueKind kind;
    float value[4];
};

struct GameMaterial
{
    const char* name;
    const char* shader;
    const MaterialValue* values;
    size_t valueCount;
};

// Every material of the game scene, in the order the scene routine makes them.
const GameMaterial* GetGameMaterials(size_t& count);
// The material of the name, or null.
const GameMaterial* FindGameMaterial(const char* name);

class SceneMaker;
// Gives the material of a name the table holds its saved values (and a main texture the game's
// code may set) and its shader, which the maker finds. False, logged, for a name the table
// does not hold; a shader the maker does not find leaves the material on the error shader.
bool SetUpGameMaterial(SceneMaker& maker, ::Material& material);
} // namespace Bowling
