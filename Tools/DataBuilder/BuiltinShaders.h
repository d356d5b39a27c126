#pragma once
// The shaders of the built-in resources, described for the shader writer (ShaderAssetWriter.h).
// "Internal-ErrorShader.shader" draws what it covers in one colour nobody can miss, magenta,
// with the object-to-clip transform the device supplies (virel_MatrixVP after
// virel_ObjectToWorld); it has a variant for OpenGL ES 3 and one for OpenGL ES 2.
// "Internal-Clear.shader" draws the clear quad in its vertex colour through the same transform:
// eight passes, pass n clearing what the clear flags n say (bit 0 colour, bit 1 depth, bit 2
// stencil, which is set to 0) and keeping the rest, each passing every depth and stencil test and
// culling nothing; the same two variants.
// The blit shaders draw the blit quad (position and first texture coordinates through
// virel_MatrixVP after virel_ObjectToWorld) with "_MainTex" under its "_MainTex_ST", every test
// passing and nothing culled or written to depth unless said: "Hidden/BlitCopy" copies the
// colour, "Hidden/BlitCopyDepth" writes the sampled red as depth, "Hidden/VR/BlitTexArraySlice"
// copies the slice "_ArraySliceIndex" of a texture array, "Hidden/ConvertTexture" copies for a
// format conversion and "Hidden/BlitCopyWithDepth" copies the colour and writes "_DepthTex" as
// depth; OpenGL ES 2, which lacks depth writes and arrays, copies colours in each.
// The skybox shaders draw a sky round the camera (Runtime/Camera/Skybox.h), each sub-shader tagged
// for the background queue, every pass without depth writes or culling: "Skybox/6 Sided" has six
// passes, pass f sampling its face's texture ("_FrontTex" +Z, "_BackTex" -Z, "_LeftTex" +X,
// "_RightTex" -X, "_UpTex" +Y, "_DownTex" -Y) at the cube's texture coordinates;
// "Skybox/Cubemap" samples the cube map "_Tex" in the sphere's direction turned by "_Rotation"
// degrees about the vertical; "Skybox/Procedural" shades the sphere's direction: the sky
// "_SkyTint" hazed towards the horizon by "_AtmosphereThickness", the ground "_GroundColor"
// below it, and the sun of the built-in main light (_WorldSpaceLightPos0, _LightColor0) as a disc
// of angular radius "_SunSize" with a glow. Each tints by "_Tint" (not the procedural sky) and
// scales by "_Exposure"; OpenGL ES 3 and OpenGL ES 2 variants.
// "Internal-ScreenSpaceShadows.shader" ("Hidden/Internal-ScreenSpaceShadows", the graphics
// settings' screen-space shadow shader) collects a directional light's cascaded shadows into the
// screen-space mask from the camera depth texture: four sub-shaders by their "ShadowmapFilter"
// tag (none: hard, "PCF_SOFT", "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS",
// "HardShadow_FORCE_INV_PROJECTION_IN_PS"), each with a variant for "SHADOWS_SPLIT_SPHERES".
// MakeShadowCasterPass is the "SHADOWCASTER" pass (light mode "ShadowCaster") the lit shaders
// share: the object from the light's view (virel_MatrixVP after virel_ObjectToWorld), pushed
// back by "virel_LightShadowBias" (x: depth, z: along the normal by the light's angle, y: depth
// kept in front of the near plane) and written to depth only; its "SHADOWS_CUBE" variant writes
// the distance to the light over its range ("_LightPositionRange") into the colour for point
// lights' cube maps.
// Plain descriptions: any thread may make them.

#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <cstddef>
#include <cstdint>

constexpr const char* kErrorShaderResourceName = "Internal-ErrorShader.shader";
// Its local id in the built-in resources file.
constexpr int64_t kErrorShaderLocalId = 17;

ShaderDescription MakeErrorShaderDescription();

constexpr const char* kClearShaderResourceName = "Internal-Clear.shader";
constexpr int64_t kClearShaderLocalId = 68;
constexpr int kClearShaderPassCount = 8;

ShaderDescription MakeClearShaderDescription();

constexpr const char* kScreenSpaceShadowsShaderResourceName = "Internal-ScreenSpaceShadows.shader";
constexpr int64_t kScreenSpaceShadowsShaderLocalId = 10775;

ShaderDescription MakeScreenSpaceShadowsShaderDescription();

ShaderPassDescription MakeShadowCasterPass();

// "Hidden/Internal-DepthNormalsTexture": the shader the graphics settings name for the cameras'
// depth-normals texture. One sub-shader of "RenderType" "Opaque" (the camera's replacement pass
// draws the objects whose shaders carry that tag) writes the view-space normal, stereographically
// encoded, in red and green and the depth along the view over the far distance in blue and alpha
// as two bytes, depth-tested and culling back faces; the same two variants. Written with the
// global managers' assets, which the graphics settings reference.
constexpr const char* kDepthNormalsShaderName = "Hidden/Internal-DepthNormalsTexture";
constexpr int64_t kDepthNormalsShaderLocalId = 1020;

ShaderDescription MakeDepthNormalsShaderDescription();

// A shader of the built-in resources, by resource name and local id.
struct BuiltinResourceShader
{
    const char* resourceName;
    int64_t localId;
    ShaderDescription (*describe)();
};
const BuiltinResourceShader* GetBuiltinBlitShaders(size_t& count);
// The GUI textures' shaders (Runtime/Camera/GUITexture.h), each one pass drawing the GUI vertices
// (position in screen pixels through virel_MatrixVP after virel_ObjectToWorld, colour, first
// texture coordinates) with "_MainTex" under its "_MainTex_ST" times the vertex colour, mixed
// over what is drawn by its alpha, without depth test or write and culling nothing:
// "Hidden/Internal-GUITexture" as it is, "Hidden/Internal-GUIRoundedRect" keeping only what lies
// inside "_Rect" (x, y, width, height in the vertices' pixels) with corners rounded by
// "_CornerRadius" and, when "_BorderWidths" (left, top, right, bottom) leave an inside, only the
// border around it; OpenGL ES 3 and OpenGL ES 2 variants.
const BuiltinResourceShader* GetBuiltinGUIShaders(size_t& count);

// The skybox shaders, by shader name and their local id in the file they are written into.
struct BuiltinSkyboxShader
{
    const char* name;
    int64_t localId;
    ShaderDescription (*describe)();
};
const BuiltinSkyboxShader* GetBuiltinSkyboxShaders(size_t& count);

// "Hidden/Internal-Halo" and "Hidden/Internal-Flare": the shaders the graphics settings name for
// light halos and lens flares (Runtime/Camera/HaloManager.h, FlareManager.h), one pass each,
// drawing view-space vertices in their vertex colour added over the image, both faces, without
// depth writes. The halo glows brightest at the centre of its disc (texture coordinate 0.5, 0.5)
// and fades to nothing at its rim, depth tested against the scene; a flare element shows its
// cell of "_FlareTexture" in its colour over everything. The same two variants.
constexpr const char* kHaloShaderName = "Hidden/Internal-Halo";
constexpr int64_t kHaloShaderLocalId = 10780;
constexpr const char* kLensFlareShaderName = "Hidden/Internal-Flare";
constexpr int64_t kLensFlareShaderLocalId = 10781;

ShaderDescription MakeHaloShaderDescription();
ShaderDescription MakeLensFlareShaderDescription();
