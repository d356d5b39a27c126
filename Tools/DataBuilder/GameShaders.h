#pragma once
// The bowling game's shaders, described for the shader writer (ShaderAssetWriter.h) in GLSL ES
// 3.00 and written into the game's data folder next to the managers' assets:
//   "Standard"                     lit: the first directional (or point) light of the built-in
//                                  light parameters (_WorldSpaceLightPos0, _LightColor0), the
//                                  ambient (glstate_lightmodel_ambient, twice, as it holds half
//                                  the sky colour), a highlight from _WorldSpaceCameraPos and
//                                  the fog of the built-in fog parameters; the default material's
//                                  shader and the pins', gutters' and balls';
//   "Unlit/Texture"                its texture times its colour;
//   "Lane/Mirror"                  the lane: lit like "Standard", with its reflection texture
//                                  sampled at each fragment's screen position mixed in;
//   "Skybox/Gradient"              the least sky: ground, horizon and sky colours by direction;
//   "Sprites/Default", "UI/Default", "Text/Default"
//                                  vertex colour times tint, alpha blended; the UI's stencil
//                                  state and colour mask come from its properties, its depth
//                                  comparison from the global virel_GUIZTestMode, and its
//                                  variants (VIREL_UI_CLIP_RECT) clip to _ClipRect and discard
//                                  what is transparent; _TextureSampleAdd is added to its texel;
//   "UI/DefaultETC1"               "UI/Default" with the alpha from the red of _AlphaTex;
//   "Hidden/Internal-StencilWrite" writes the stencil value _StencilRef and no colour or depth.
// The lit shaders ("Standard", "Lane/Mirror") draw their main light, ambient and fog in a
// "ForwardBase" pass and add each further pixel light in a "ForwardAdd" pass (blended one to
// one, no ambient, fogged to black); their passes have a variant per fog mode (FOG_LINEAR,
// FOG_EXP, FOG_EXP2; none: no fog). Those and "Unlit/Texture" have each variant again with
// LOD_FADE_CROSSFADE, which keeps the share virel_LODFade.x of an object's pixels by a screen
// dither while it cross-fades between levels of detail.
// "Standard" and "Lane/Mirror" also cast shadows through the shared shadow-caster pass
// (BuiltinShaders.h). The "ForwardBase" pass of "Standard" and the pass of "Unlit/Texture" have
// each variant again with LIGHTMAP_ON, which takes the lightmap (virel_Lightmap at the second
// texture coordinates under virel_LightmapST, twice its value) in place of the ambient, or as
// the unlit texture's light.
// The shader names are those of Tools/GameScenes/GameMaterials.h.
//
// Plain descriptions: any thread may make them; AddGameShaders as DataProject (main thread).

#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <cstddef>
#include <cstdint>

class DataProject;

struct GameShader
{
    const char* name;
    // Its local id in kGameShaderFile, above the managers' script assets.
    int64_t localId;
    ShaderDescription (*describe)();
};

// The file of the data folder the game's shaders are written into.
extern const char* const kGameShaderFile;

// Every game shader, in the order they are written.
const GameShader* GetGameShaders(size_t& count);
// Adds every game shader to the project; false (logged by the project) when one is refused.
bool AddGameShaders(DataProject& project);
