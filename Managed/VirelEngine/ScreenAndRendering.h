#pragma once
// The smaller engine classes scripts use around the screen and rendering, and the entry points
// through which the native side drives script methods:
//   Screen: the screen manager's width and height in pixels and its dots per inch, each one
//     internal call.
//   QualitySettings: the pixel light count of the quality level and the project's colour space
//     (0 gamma, 1 linear).
//   Renderer: a component's renderer state (enabled, materials, sorting layer and order).
//   RenderTexture: a texture the device renders into; made with a size and depth it asks for
//     format 7 and sRGB reads and writes exactly when the project's colour space is linear.
//   GL: the device's culling inversion, which a mirrored view turns on while it renders.
//   SetupCoroutine: InvokeMoveNext steps an enumerator for the coroutine scheduler and stores
//     its answer as one byte; InvokeMember calls a behaviour's method by name with one argument
//     or none, looking only in the behaviour's own classes, never in class-library types.
//   The attribute classes the serializer and the scripting layer read (their constructors only
//     store their arguments).
// Main thread; an exception of an invoked method goes back to the native caller.

#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cstdint>

namespace VirelEngine
{
// The renderer component's script side; scripts never make one themselves.
struct Renderer : Component
{
    static OzmirtClass* s_Class;

    static bool GetEnabled(Renderer* self);
    // The renderer's own copy of its first material (made on first use).
    static Material* GetMaterial(Renderer* self);
    // The first material, shared with other renderers; null without material slots.
    static Material* GetSharedMaterial(Renderer* self);
    static OzmirtArray* GetSharedMaterials(Renderer* self);
    static int32_t GetSortingLayerID(Renderer* self);
    static int32_t GetSortingOrder(Renderer* self);
};

struct RenderTexture : Texture
{
    static OzmirtClass* s_Class;
    // The default colour format, which the device resolves.
    static constexpr int32_t kDefaultFormat = 7;

    static void Construct(RenderTexture* self);
    static void Construct(RenderTexture* self, int32_t width, int32_t height, int32_t depth);
    static void SetIsPowerOfTwo(RenderTexture* self, bool value);
};

struct GL
{
    // Front faces become back faces for the culling of what renders next.
    static void SetInvertCulling(bool invert);
};

struct Screen
{
    static int32_t GetWidth();
    static int32_t GetHeight();
    static float GetDpi();
};

struct QualitySettings
{
    static int32_t GetPixelLightCount();
    static void SetPixelLightCount(int32_t count);
    static int32_t GetActiveColorSpace();
};

struct SetupCoroutine
{
    static OzmirtClass* s_Class;

    // resultAddress 0 raises ArgumentException; the enumerator's exception propagates.
    static void InvokeMoveNext(OzmirtObject* enumerator, void* resultAddress);
    // The method's result (boxed for a value); MissingMethodException when the behaviour's classes
    // have no instance method of that name taking the arguments given, ArgumentException for an
    // argument the parameter cannot take.
    static OzmirtObject* InvokeMember(OzmirtObject* behaviour, OzmirtString* name, OzmirtObject* argument);
};
} // namespace VirelEngine
