#pragma once
// What the deferred shading path reads from the data: the graphics settings' deferred shading
// shader, the stencil-write shader of its light volumes' marking, both written with the global
// managers' assets, and the built-in volume meshes "icosahedron.fbx", "icosphere.fbx",
// "pyramid.fbx" and "Cube.fbx" (Runtime/Lighting/DeferredVolumeMeshes.h) in the built-in
// resources at the ids the player's table gives them.
//
// "Hidden/Internal-DeferredShading": pass 0 adds one light from the G-buffer, blended by the
// loop's "_SrcBlend" and "_DstBlend", with a variant for each of "DIRECTIONAL", "POINT" and
// "SPOT", one for a spot light shadowed by its map ("SHADOWS_DEPTH"), and each again for a
// camera of high dynamic range ("VIREL_HDR_ON"), whose light is added as it is; pass 1 resolves
// the lighting target into the camera's non-background pixels (stencil reference
// "_StencilNonBackground" under read mask 128). The G-buffer it reads is the one its
// surfaces write: albedo in target 0, the view depth over 32 as two bytes in the blue and alpha
// of target 1, the normal in target 2, and in low dynamic range the lighting as exp2(-light) in
// target 3, which each light multiplies and the resolve takes the logarithm of again.
// "Hidden/Internal-StencilWrite": one pass that only rasterises.
// "Hidden/Internal-PrePassLighting", the light pre-pass's lighting shader: pass 0 multiplies one
// light as exp2(-light) into the light buffer (low dynamic range), pass 1 adds it (high), each
// with the three light variants. The normals target it reads holds the normal folded onto an
// octahedron in red and green and the view depth over 32 as two bytes in blue and alpha.
// "Hidden/Internal-DeferredReflections" (the graphics settings' deferred reflections): pass 0
// draws a reflection cube into the reflections texture, fading out over the probe's blend
// distance, pass 1 adds that texture by the surface's reflectivity (the red of target 1) into
// the lighting target in the same exp2(-light) form, or as it is with "VIREL_HDR_ON".
// "Hidden/Internal-CombineDepthNormals" (found by its name): the camera's depth-normals texture
// from the G-buffer, the view normal encoded in red and green and the packed depth in blue and
// alpha.
// "Hidden/Internal-MotionVectors", the motion-vector loop's shader: pass 0 (light mode
// MotionVectors) an object's motion from its previous world matrix, passes 1 and 2 the camera's
// motion of each pixel of the camera depth texture.
// Main thread, the classes registered; failures are logged and answered false or null.

#include "Runtime/Lighting/DeferredLights.h"
#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <cstdint>

class DataFileBuilder;

inline constexpr int64_t kDeferredShadingShaderLocalId = 1210;
inline constexpr int64_t kStencilWriteShaderLocalId = 1211;
inline constexpr int64_t kPrePassLightingShaderLocalId = 1220;
inline constexpr int64_t kDeferredReflectionsShaderLocalId = 1212;
inline constexpr int64_t kCombineDepthNormalsShaderLocalId = 1213;
inline constexpr int64_t kMotionVectorsShaderLocalId = 1230;
// The built-in resources' ids of the volume meshes, in the order of DeferredVolumeMesh.
inline constexpr int64_t kDeferredVolumeMeshLocalIds[kDeferredMeshCount] = {10212, 10211, 10213, 10202};

ShaderDescription MakeDeferredShadingShaderDescription();
ShaderDescription MakeStencilWriteShaderDescription();
ShaderDescription MakePrePassLightingShaderDescription();
ShaderDescription MakeDeferredReflectionsShaderDescription();
ShaderDescription MakeCombineDepthNormalsShaderDescription();
ShaderDescription MakeMotionVectorsShaderDescription();

// The four meshes into the built-in resources' file.
bool AddDeferredVolumeMeshes(DataFileBuilder& file);
