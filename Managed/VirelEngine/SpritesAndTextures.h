#pragma once
// The script classes over textures, sprites and the small engine objects around them:
// VirelEngine.Material, Texture and Texture2D, Sprite with Sprites.DataUtility (the sprite data the
// user-interface meshes are built from), ImageConversion, Shader property ids, Skybox, sorting
// layer values, the sprite-atlas request hook (U2D.SpriteAtlasManager), TrackedReference, the
// math constants and the attribute classes that only carry script metadata.
//
// Almost every member is an internal call (InternalCall.h) and checks nothing itself; a call
// nothing is registered for raises MissingMethodException. Script logic: the texture size
// setters always raise System.Exception (the size of an existing texture is fixed), Texture2D's
// constructor asks for format 4 with mip maps and sRGB sampling, RequestAtlas hands the
// listeners of atlasRequested a callback that registers the atlas they load, and
// TrackedReference compares by native pointer, a zero pointer being equal to null. Main thread,
// except the attribute constructors, which run wherever the attribute reader runs.

#include "Managed/VirelEngine/Bounds.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Texture;

// Material: a copy made from another; its textures, integers and property test by property id or
// by name, a name becoming its id through Shader.PropertyToID on every call; primaryTexture (also
// mainTexture) is the "_MainTex" property; keywords switched on and off. Integers are stored as
// floats by the native side.
struct Material : Object
{
    static OzmirtClass* s_Class;

    // new Material(source): the new object stands for a copy of the source.
    static void Construct(Material* self, Material* source);
    static Texture* GetTexture(Material* self, OzmirtString* name);
    static Texture* GetTextureByID(Material* self, int32_t id);
    static void SetTexture(Material* self, OzmirtString* name, Texture* texture);
    static void SetTextureByID(Material* self, int32_t id, Texture* texture);
    static Texture* GetMainTexture(Material* self);
    static void SetMainTexture(Material* self, Texture* texture);
    static void SetInt(Material* self, OzmirtString* name, int32_t value);
    static void SetIntByID(Material* self, int32_t id, int32_t value);
    static bool HasProperty(Material* self, OzmirtString* name);
    static bool HasPropertyByID(Material* self, int32_t id);
    static void EnableKeyword(Material* self, OzmirtString* keyword);
    static void DisableKeyword(Material* self, OzmirtString* keyword);
};

struct Texture : Object
{
    static OzmirtClass* s_Class;

    static void Construct(Texture* self);
    static int32_t GetWidth(Texture* self);
    static int32_t GetHeight(Texture* self);
    // Raise System.Exception.
    static void SetWidth(Texture* self, int32_t width);
    static void SetHeight(Texture* self, int32_t height);
    static int32_t GetWrapMode(Texture* self);
    static Vector2 GetTexelSize(Texture* self);
};

struct Texture2D : Texture
{
    static OzmirtClass* s_Class;
    // The creation defaults of Texture2D(width, height).
    static constexpr int32_t kDefaultFormat = 4;

    static void Construct(Texture2D* self, int32_t width, int32_t height);
    static Texture2D* GetWhiteTexture();
    static Color GetPixelBilinear(Texture2D* self, float u, float v);
};

// A camera's own sky: the material it draws instead of the scene's skybox while enabled.
struct Skybox : Behaviour
{
    static OzmirtClass* s_Class;

    static Material* GetMaterial(Skybox* self);
    static void SetMaterial(Skybox* self, Material* material);
};

struct Sprite : Object
{
    static OzmirtClass* s_Class;

    static Bounds GetBounds(Sprite* self);
    static Rect GetRect(Sprite* self);
    static Texture2D* GetTexture(Sprite* self);
    static Texture2D* GetAssociatedAlphaSplitTexture(Sprite* self);
    static Rect GetTextureRect(Sprite* self);
    static bool GetPacked(Sprite* self);
    static Vector4 GetBorder(Sprite* self);
    static float GetPixelsPerUnit(Sprite* self);
};

namespace Sprites
{
struct DataUtility
{
    static OzmirtClass* s_Class;

    static Vector4 GetInnerUV(Sprite* sprite);
    static Vector4 GetOuterUV(Sprite* sprite);
    static Vector4 GetPadding(Sprite* sprite);
    static Vector2 GetMinSize(Sprite* sprite);
};
} // namespace Sprites

// VirelEngine.TrackedReference: an engine object held by its native pointer alone.
struct TrackedReference
{
    OzmirtObject header;
    void* m_Ptr;
    static OzmirtClass* s_Class;

    // Both null; one null and the other's pointer zero; or equal pointers.
    static bool Equal(TrackedReference* x, TrackedReference* y);
};

namespace U2D
{
struct SpriteAtlas : Object
{
    static OzmirtClass* s_Class;
};

struct SpriteAtlasManager
{
    static OzmirtClass* s_Class;
    // AtlasRequestDelegate (tag, callback) and the callback's class (one SpriteAtlas).
    static OzmirtClass* s_AtlasRequestClass;
    static OzmirtClass* s_RegistrationClass;

    static OzmirtObject** AtlasRequestedField();
    // False without listeners (the native caller then logs); otherwise every listener is called
    // with the tag and the registration callback, made on first use, and the answer is true.
    static bool RequestAtlas(OzmirtString* tag);
    static void Register(SpriteAtlas* atlas);
};
} // namespace U2D
} // namespace VirelEngine
