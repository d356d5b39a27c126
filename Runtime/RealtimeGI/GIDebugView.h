#pragma once
// The GI debug view: after a camera has rendered, while the world is playing, one renderer's GI
// texture (albedo, emission, irradiance, directionality or the input workspace's lit points)
// drawn in a framed rectangle at the screen's top left, the renderer's lightmap UV layout in
// wireframe over it and its bounds as a wire box in the scene. Nothing in the player selects a
// renderer, so the view draws nothing there; SelectRenderer is for whoever inspects GI.
//
// The three materials come from their shader names on first use ("Hidden/GIDebug/TextureUV",
// "Unlit/Color", "Hidden/GIDebug/UV1sAsPositions"); a missing shader leaves its drawing out.
// Main thread; viewport and matrices are put back after every drawing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class EnlightenRuntimeManager;
class EnlightenSceneMapping;
class Renderer;
class Texture2D;
struct AABB;

// Where a debug texture of width x height goes on a screen at the scale (0 or less: its own
// size): the texture at (5, 5), the frame one texel round it, white at a positive scale and
// orange otherwise.
struct GIDebugLayout
{
    RectInt texture;
    RectInt frame;
    ColorRGBA frameColour;
};
GIDebugLayout ComputeGIDebugLayout(int width, int height, int screenWidth, int screenHeight, float scale);

// The texture view's "_StaticUV1", "_Decode_HDR" and "_ConvertToLinearSpace" for a GI texture
// kind, for a device with or without RGB9e5 textures, in the gamma (0) or linear colour space.
struct GIDebugTextureSettings
{
    float staticUV1;
    Vector4f decodeHDR;
    float convertToLinearSpace;
};
GIDebugTextureSettings GetGIDebugTextureSettings(int kind, bool supportsRGB9e5, int colorSpace);

// Where the UV layout of a renderer is placed in its GI texture: for UV set 0 (baked lightmap
// coordinates) its baked lightmap tiling, or none when it is statically batched; for UV set 1
// (realtime) its scale and offset from the active scene mapping, none when it is not listed.
Vector4f GetGIDebugUVLayoutScaleOffset(const Renderer& renderer, int uvSet);

// Deletes the three materials and lets the next drawing look their shaders up again (for a
// test whose shaders go with it).
void ForgetGIDebugMaterials();

void DrawGIDebugTexture(Texture2D* texture, int uvSet, Renderer* renderer, int kind, float scale);
void DrawGIDebugBounds(const AABB& bounds);

struct GIDebugRendererEntry
{
    int32_t renderer;
    Hash128 systemId;
};
// Every renderer of the mapping with its system's input hash; of a terrain made of chunk
// systems only the first renderer of each chunk system.
void BuildGIDebugRendererList(const EnlightenSceneMapping& mapping, dynamic_array<GIDebugRendererEntry>& list);

// The content hash of a system's debug texture of a kind: the kind seeded by the system id, with
// the albedo version (kinds 1, 2) or the output version (3, 4, 7).
Hash128 GetGIDebugTextureHash(const EnlightenRuntimeManager& manager, const Hash128& systemId, int kind);
// A new texture (the caller owns it) of the system's GI data of a kind; null when there is none.
Texture2D* BuildGIDebugTexture(EnlightenRuntimeManager& manager, const Hash128& systemId, int kind);

class GIDebugView
{
public:
    ~GIDebugView();
    void Draw();
    void Advance(int step);
    void RefreshTexture();
    void SelectRenderer(int32_t rendererInstanceId, const Hash128& systemId, int kind);
    // The runtime whose GI textures the view shows: the engine's unless another is given (a
    // test's runtime of its own; null gives the engine's back).
    void SetManager(EnlightenRuntimeManager* manager) { m_Manager = manager; }
    EnlightenRuntimeManager* GetManager() const;
    // Deletes the debug texture, so that the next drawing builds it again.
    void DropTexture();

    int32_t GetRenderer() const { return m_Renderer; }
    Texture2D* GetDebugTexture() const { return m_DebugTexture; }

    int32_t m_Renderer = 0;
    int32_t m_Kind = 3;
    Hash128 m_SystemId;
    Hash128 m_TextureHash;
    Texture2D* m_DebugTexture = nullptr;
    int32_t m_FilterMode = 0;
    bool m_AutoCycle = false;
    bool m_Hold = false;
    int32_t m_CurrentIndex = 0;
    float m_CycleInterval = 2.0f;
    double m_NextSwitchTime = 0.0;
    EnlightenRuntimeManager* m_Manager = nullptr;
};

bool HasGIDebugView();
GIDebugView* GetGIDebugView();
// The view is made at the runtime's start-up and drawn over every on-screen camera after the
// camera has rendered (the cameras' on-screen overlay) until it is destroyed at cleanup.
void CreateGIDebugView();
void DestroyGIDebugView();
