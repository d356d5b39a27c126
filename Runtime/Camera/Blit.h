#pragma once
// Blits: one full-screen quad drawn with a material from a source texture into a destination
// render texture (null: the back buffer). Camera image effects, the copy of a camera's
// intermediate target into its final target, resolves, texture conversion and the blit command
// of command buffers all draw through here.
//
// The built-in blit materials (one per BlitMaterialKind) are made on first use for their shader,
// found by name, with hide flags 61, and kept for the process; the cleanup record registered by
// the cameras' library only forgets them. A missing shader is logged ("Unable to blit. Shader is
// not yet initialized!") and asked for again next time.
//
// A blit saves and restores what it changes on the device: world, view and projection matrices,
// the wireframe flag, the pass state's keywords and the device's single-pass stereo mode; the
// render target stays the destination when it was set. A pass outside the shader's first
// sub-shader is logged ("Invalid pass number (%d) for Graphics.Blit (Material \"%s\" with %d
// passes)") and nothing is drawn or changed.
//
// Threads: main thread, on the main-thread device (GetGfxDevice); with threaded rendering the
// device calls are recorded for the render thread.

#include "Runtime/Core/Math/Vector2.h"

#include <cstdint>

class Material;
class RenderTexture;
class SharedMaterialData;
class Shader;
class ShaderPassState;
class Texture;

enum BlitMaterialKind : int
{
    kBlitMaterialCopy = 0,           // "Hidden/BlitCopy"
    kBlitMaterialTexArraySlice = 1,  // "Hidden/VR/BlitTexArraySlice"
    kBlitMaterialCopyDepth = 2,      // "Hidden/BlitCopyDepth"
    kBlitMaterialConvertTexture = 3, // "Hidden/ConvertTexture"
    kBlitMaterialKindCount = 4,
};

// The shader of the name, or else the built-in resource of that resource name once the built-in
// resources are ready; null when neither has it.
Shader* FindBuiltinShader(const char* shaderName, const char* resourceName);
// The shader name of a kind; null outside the table.
const char* GetBlitShaderName(int kind);

enum BlitFlags : uint32_t
{
    // The destination becomes the active render target.
    kBlitSetRenderTarget = 1 << 0,
    // The source is bound as "_MainTex" with "_MainTex_ST" (set by BlitMaterial when the material
    // has a "_MainTex" property).
    kBlitSetMainTexture = 1 << 1,
    // Handed to the render-target switch as its keep-viewport flag.
    kBlitKeepViewport = 1 << 2,
};

// The cached material of the kind, made on first use; null (logged) while its shader is missing
// or for a kind outside the table.
Material* GetBlitMaterial(int kind);
// The cleanup record's work: the materials are forgotten, not destroyed.
void ForgetBlitMaterials();

// Copies source into destination with the built-in copy (the depth copy for a depth source),
// every pass. Null source with a destination: the current target's rectangle (the current
// camera's pixel rectangle while one renders, else the destination's size) is copied into the
// destination. Equal source and destination (both null included): nothing. keep: the viewport
// stays as it is.
void Blit(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
          const Vector2f& scale, const Vector2f& offset, bool keep);

// Blits with the material: pass -1 draws every pass of the shader's first sub-shader; cube face
// -1 for none. kBlitSetMainTexture is added when the material has "_MainTex".
void BlitMaterial(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                  Material& material, int pass, uint32_t flags, int cubeFace, const Vector2f& scale,
                  const Vector2f& offset);

// The core, over a material's built data; materialName is for the bad-pass message.
void BlitWithSharedMaterial(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                            const SharedMaterialData& material, const char* materialName, Shader* shader, int pass,
                            uint32_t flags, int cubeFace, const Vector2f& scale, const Vector2f& offset);

// A temporary render texture of the pool like the descriptor's texture but with one sample, no
// depth buffer and the camera's default colour format for the HDR flag, named "ImageEffects
// Temp" and not flipped; null when the pool has none to give.
RenderTexture* AcquireImageEffectsTemp(const RenderTexture& like, bool hdr, bool sRGB);
// The same of the current camera's pixel size (relative to its target).
RenderTexture* AcquireCameraImageEffectsTemp(bool hdr);
// The default colour format of a camera target: the default HDR format (9) or the default (7).
int GetCameraColorFormat(bool hdr);

// Creates the texture's surfaces if needed, then discards its colour contents (not the back
// buffer's, null) and hints the device that its depth need not be resolved. A texture that
// cannot be created is left alone.
void DiscardTargetContents(RenderTexture* texture);
// For a multisampled target (2 or more samples): the device flag word of its colour and depth
// surfaces becomes 4 (resolve) or 0.
void SetResolveFlag(RenderTexture* texture, bool resolve);
