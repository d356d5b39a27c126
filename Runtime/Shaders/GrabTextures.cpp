/*
 * Supplies grab passes with temporary render textures and publishes them as shader properties.
 * Direct grabs acquire, fill and bind in one call, while a render loop first reserves a texture
 * and a record, and the copy waits until the loop reaches the grab pass. Both routes go through
 * GetGrabTexture and share the process-wide default id and named list, which must be released or
 * forgotten before the next camera, or its named grabs would reuse the old textures. Record maps
 * belong to their loops and hold only property sheets and surface pointers, not the textures
 * themselves.
 */
#include "Runtime/Shaders/GrabTextures.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderPropertySheetTextures.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>

namespace
{
// An index of -1 means not registered yet; GetGrabTextureNameID then registers the name on demand,
// so calls before start-up or after cleanup still work.
FastPropertyName s_GrabTextureName;

// The grab textures of the camera being rendered, by instance id, so that a texture destroyed
// elsewhere reads as none rather than as a dangling pointer.
struct NamedGrabTexture
{
    int32_t name;
    int32_t texture;
};
int32_t s_DefaultGrabTexture = 0;
dynamic_array<NamedGrabTexture>* s_NamedGrabTextures = nullptr;

// Made on first use and kept across cameras; ReleaseGrabTextures and ForgetGrabTextures only empty
// it, and CleanupGrabTextures deletes it.
dynamic_array<NamedGrabTexture>& NamedGrabTextures()
{
    if (s_NamedGrabTextures == nullptr)
        s_NamedGrabTextures = VIREL_NEW(dynamic_array<NamedGrabTexture>, kMemDynamicArray)(kMemDynamicArray);
    return *s_NamedGrabTextures;
}

// Gives null for 0, for an id whose object is gone and for an object of another class, so callers
// need just the one null check.
RenderTexture* ResolveGrabTexture(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    return object != nullptr && object->Is<RenderTexture>() ? static_cast<RenderTexture*>(object) : nullptr;
}

int32_t ResolveGrabName(int32_t name)
{
    return name == -1 ? GetGrabTextureNameID() : name;
}

// The whole current target: the active render texture, else the back buffer.
RectInt WholeCurrentTarget()
{
    if (const RenderTexture* active = RenderTexture::GetActive())
        return RectInt{0, 0, active->GetDataWidth(), active->GetDataHeight()};
    const RenderSurfaceBase* back = IsGfxDevicePresent() ? GetGfxDevice().GetBackBufferColorSurface() : nullptr;
    // Without a device or a back buffer surface the rectangle is empty rather than an error.
    return back != nullptr ? RectInt{0, 0, back->width, back->height} : RectInt{0, 0, 0, 0};
}

// The camera's pixel rectangle on whole pixels, its edges rounded, as the camera rounds it.
RectInt CameraPixels(const RenderingCameraRecord& camera)
{
    // The right and bottom edges are rounded, not the size, so adjoining cameras share an edge
    // without a gap or overlap. With x 10.4 and width 20.3 the edges are 10 and 31, giving width
    // 21, where rounding the width alone would give 20.
    const Rectf& rect = camera.pixelRect;
    const int x = RoundfToInt(rect.x);
    const int y = RoundfToInt(rect.y);
    return RectInt{x, y, RoundfToInt(rect.x + rect.width) - x, RoundfToInt(rect.y + rect.height) - y};
}

RectInt GrabRectangle(const RenderingCameraRecord* camera)
{
    if (const RenderTexture* active = RenderTexture::GetActive())
    {
        int width = active->GetDataWidth();
        // One eye's half of the double-wide target; lround takes halves upwards here, so an odd
        // width of 1281 gives 641.
        if (camera != nullptr && camera->stereoMode == 1)
            width = static_cast<int>(std::lround(width * 0.5));
        return RectInt{0, 0, width, active->GetDataHeight()};
    }
    return camera != nullptr ? CameraPixels(*camera) : WholeCurrentTarget();
}

// Does nothing for an id of 0 or a texture already destroyed. The caller must clear its stored id
// afterwards, or the same texture would be released twice.
void ReleaseToPool(int32_t instanceID)
{
    RenderTexture* texture = ResolveGrabTexture(instanceID);
    if (texture == nullptr)
        return;
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->Release(texture);
}

// The caller stores the instance id of the texture returned, which is how it later finds its way
// back to the pool. With grab false the contents are undefined until something copies into it.
RenderTexture* AcquireGrabTexture(const RectInt& rect, int colorFormat, bool grab)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr)
    {
        ErrorString("A grab pass needs the pool of temporary render textures, which does not exist");
        return nullptr;
    }
    RenderTexture* texture = pool->AcquireSimple(rect.width, rect.height, 0, colorFormat);
    if (texture == nullptr)
        return nullptr;
    texture->SetName("GrabPass Temp");
    // The surfaces must exist before the copy below and before a loop reads the colour surface.
    // When they cannot be made, the texture goes straight back so that the pool does not lose it.
    if (!texture->Create())
    {
        pool->Release(texture);
        return nullptr;
    }
    texture->SetTexelSizeYSign(false);
    if (grab)
        RenderTexture::CopyFromCurrentTarget(*texture, rect.x, rect.y, rect.width, rect.height);
    texture->SetFilterMode(1);
    return texture;
}

// The scale of 1 and offset of 0 leave texture coordinates unchanged.
void SetRecordTexture(ShaderPropertySheet& sheet, int32_t name, const RenderTexture& texture)
{
    static const float kScale[2] = {1.0f, 1.0f};
    static const float kOffset[2] = {0.0f, 0.0f};
    SetSheetTextureWithScaleOffsetFromDevice(sheet, TexturePropertyNames(name), &texture, kScale, kOffset);
}

// A negative corner moves into the size; the size is at most the texture's, and never below 0.
void ClipToTexture(int32_t rect[4], const RenderTexture& texture)
{
    const int32_t limits[2] = {texture.GetDataWidth(), texture.GetDataHeight()};
    for (int axis = 0; axis < 2; ++axis)
    {
        if (rect[axis] < 0)
        {
            rect[axis + 2] += rect[axis];
            rect[axis] = 0;
        }
        rect[axis + 2] = std::max(0, std::min(rect[axis + 2], limits[axis]));
    }
}
} // namespace

GrabTextureRecordMap::GrabTextureRecordMap(MemoryLabel label) : m_Label(label), m_Entries(label) {}

// Entries are plain records that copy without counting references, so the map alone gives up the
// single reference each sheet holds.
GrabTextureRecordMap::~GrabTextureRecordMap()
{
    for (Entry& entry : m_Entries)
        entry.record.properties->Release();
}

GrabTextureRecord* GrabTextureRecordMap::Find(int32_t name)
{
    for (Entry& entry : m_Entries)
        if (entry.name == name)
            return &entry.record;
    return nullptr;
}

// The reference points into the array and lasts only until the next Add, which may move the
// entries.
GrabTextureRecord& GrabTextureRecordMap::Add(int32_t name)
{
    Entry entry;
    entry.name = name;
    entry.record.properties = VIREL_NEW(ShaderPropertySheet, m_Label)(m_Label);
    entry.record.colorSurface = nullptr;
    entry.record.rect[0] = entry.record.rect[1] = entry.record.rect[2] = entry.record.rect[3] = 0;
    entry.record.flags = 0;
    m_Entries.push_back(entry);
    return m_Entries.back().record;
}

int32_t GetGrabTextureNameID()
{
    if (s_GrabTextureName.index == -1)
        s_GrabTextureName.SetFromName("_GrabTexture");
    return s_GrabTextureName.index;
}

void InitializeGrabTextures()
{
    s_GrabTextureName.SetFromName("_GrabTexture");
}

// Textures are forgotten, not returned to the pool, so call ReleaseGrabTextures first if they
// should go back.
void CleanupGrabTextures()
{
    ForgetGrabTextures();
    if (s_NamedGrabTextures != nullptr)
        VIREL_DELETE(s_NamedGrabTextures, kMemDynamicArray);
    s_NamedGrabTextures = nullptr;
    s_GrabTextureName.index = -1;
}

RenderTexture* GetGrabTexture(int32_t name, bool isDefault, bool grab, bool& reused)
{
    reused = false;
    const RenderingCameraRecord* camera = GetRenderingCameraRecord();
    const RectInt rect = GrabRectangle(camera);
    const int colorFormat = camera != nullptr ? camera->colorFormat : kRTFormatDefault;

    if (isDefault)
    {
        // The old texture goes back before the new one is asked for, which lets the pool hand out
        // the same one again instead of holding two.
        ReleaseToPool(s_DefaultGrabTexture);
        s_DefaultGrabTexture = 0;
        RenderTexture* texture = AcquireGrabTexture(rect, colorFormat, grab);
        s_DefaultGrabTexture = texture != nullptr ? texture->GetInstanceID() : 0;
        return texture;
    }

    dynamic_array<NamedGrabTexture>& named = NamedGrabTextures();
    for (const NamedGrabTexture& entry : named)
    {
        if (entry.name != name)
            continue;
        // An entry whose texture was destroyed elsewhere is passed over. A fresh entry is then
        // appended, and the dead one stays harmlessly in the list until it is cleared.
        if (RenderTexture* texture = ResolveGrabTexture(entry.texture))
        {
            reused = true;
            return texture;
        }
    }
    RenderTexture* texture = AcquireGrabTexture(rect, colorFormat, grab);
    if (texture != nullptr)
        named.push_back(NamedGrabTexture{name, texture->GetInstanceID()});
    return texture;
}

// The pass state is left untouched when no texture can be had. A named texture that is reused
// keeps its earlier contents, as GetGrabTexture copies only into new ones.
void ApplyGrabNow(int32_t name, ShaderPassState& state)
{
    const int32_t grabName = ResolveGrabName(name);
    bool reused = false;
    RenderTexture* texture = GetGrabTexture(grabName, grabName == GetGrabTextureNameID(), true, reused);
    if (texture != nullptr)
        SetPassStateTexture(texture, grabName, state);
}

bool GrabTexturesForLoop(GrabTextureRecordMap& map, int32_t name)
{
    const int32_t grabName = ResolveGrabName(name);
    // Several passes of a loop may grab the same name; they share the first one's record and
    // texture.
    if (map.Find(grabName) != nullptr)
        return true;
    const bool isDefault = grabName == GetGrabTextureNameID();
    bool reused = false;
    RenderTexture* texture = GetGrabTexture(grabName, isDefault, false, reused);
    // Checked before the record is added, so a record in the map has a colour surface and
    // ApplyGrabFromLoop need not test for one.
    if (texture == nullptr || texture->GetColorSurface() == nullptr)
        return false;

    GrabTextureRecord& record = map.Add(grabName);
    SetRecordTexture(*record.properties, grabName, *texture);
    record.colorSurface = texture->GetColorSurface();
    RectInt rect;
    // The rectangle is fixed here, while the camera is known, because the copy itself happens
    // later in ApplyGrabFromLoop.
    if (const RenderingCameraRecord* camera = GetRenderingCameraRecord())
        rect = camera->hasTargetTexture ? RectInt{0, 0, camera->targetTextureWidth, camera->targetTextureHeight}
                                        : CameraPixels(*camera);
    else
        rect = WholeCurrentTarget();
    record.rect[0] = rect.x;
    record.rect[1] = rect.y;
    record.rect[2] = rect.width;
    record.rect[3] = rect.height;
    ClipToTexture(record.rect, *texture);
    // A reused named texture starts out marked as grabbed, so this loop binds it without copying
    // again.
    record.flags = static_cast<uint8_t>((isDefault ? GrabTextureRecord::kDefaultName : 0) |
                                        (reused ? GrabTextureRecord::kGrabbed : 0));
    if (ShaderPassState* global = GetGlobalShaderPassState())
        global->GetProperties().CopyTextureFrom(TexturePropertyNames(grabName), *record.properties);
    return true;
}

void ApplyGrabFromLoop(int32_t name, ShaderPassState& state, GrabTextureRecordMap& map)
{
    const int32_t grabName = ResolveGrabName(name);
    GrabTextureRecord* record = map.Find(grabName);
    if (record == nullptr)
        return;
    // This compares the whole flags byte on purpose. A named record equals kGrabbed after its
    // first copy and is skipped from then on, while a default one holds 1, then 3 after a copy,
    // never 2, and so is grabbed again at each pass. Testing only the bit would freeze the default
    // texture at its first grab.
    if (record->flags != GrabTextureRecord::kGrabbed && IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        device.GrabIntoRenderTexture(record->colorSurface, nullptr, record->rect[0], record->rect[1], record->rect[2],
                                     record->rect[3]);
        // The grab is counted as a target switch in the frame statistics.
        ++device.GetFrameStats().m_Draw.renderTargetSwitches;
        record->flags |= GrabTextureRecord::kGrabbed;
    }
    state.GetProperties().CopyTextureFrom(TexturePropertyNames(grabName), *record->properties);
}

// Safe to call repeatedly: the ids are dropped after release, so a second call finds nothing to
// return. The list keeps its allocation for the next camera.
void ReleaseGrabTextures()
{
    ReleaseToPool(s_DefaultGrabTexture);
    s_DefaultGrabTexture = 0;
    if (s_NamedGrabTextures == nullptr)
        return;
    for (const NamedGrabTexture& entry : *s_NamedGrabTextures)
        ReleaseToPool(entry.texture);
    s_NamedGrabTextures->clear();
}

// For when the pool's textures are no longer to be touched; nothing is resolved or released, only
// the ids are dropped.
void ForgetGrabTextures()
{
    s_DefaultGrabTexture = 0;
    if (s_NamedGrabTextures != nullptr)
        s_NamedGrabTextures->clear();
}
