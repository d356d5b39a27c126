#pragma once
// Grab passes: a pass that copies the current render target into a temporary render texture
// and publishes it as a shader property ("_GrabTexture" unless the pass names another). The
// default-named texture is grabbed again at every grab pass; a named one once per camera, the
// first pass that asks for it. Applied directly (ApplyGrabNow) or through a render loop's map of
// records (GrabTexturesForLoop before the loop draws, ApplyGrabFromLoop at each grab pass). The
// textures come from the temporary pool and go back at the end of the camera's loop
// (ReleaseGrabTextures), or are dropped without release when the graphics state is reset
// (ForgetGrabTextures).
//
// The rectangle grabbed: the whole active render texture (half its width when the camera
// renders both eyes in one pass), else the camera's pixel rectangle; without a camera being
// rendered, the whole current target (the active render texture, else the back buffer), so
// that grab passes work for drawing outside a camera too. What a grab knows of the camera it
// reads from the RenderingCameraRecord the camera layer keeps filled.
//
// Threads: main thread; the grab textures are process-wide. No temporary pool, no device or a
// texture the device cannot make: logged, and the pass publishes nothing.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class RenderTexture;
class ShaderPassState;
class ShaderPropertySheet;
struct RenderSurfaceBase;

// A render loop's grab of one name: a sheet holding the texture as a texture property, the
// texture's colour surface, the rectangle (x, y, width, height) and flags.
struct GrabTextureRecord
{
    enum Flags : uint8_t
    {
        kDefaultName = 1 << 0,
        kGrabbed = 1 << 1,
    };
    ShaderPropertySheet* properties; // one reference
    RenderSurfaceBase* colorSurface;
    int32_t rect[4];
    uint8_t flags;
};

// A render loop's records by property name id; the records' sheets are made under the map's label
// and released with the map.
class GrabTextureRecordMap
{
public:
    explicit GrabTextureRecordMap(MemoryLabel label);
    ~GrabTextureRecordMap();
    GrabTextureRecordMap(const GrabTextureRecordMap&) = delete;
    GrabTextureRecordMap& operator=(const GrabTextureRecordMap&) = delete;

    MemoryLabel GetMemoryLabel() const { return m_Label; }
    GrabTextureRecord* Find(int32_t name);
    // The new record for the name (which must not have one), its sheet empty.
    GrabTextureRecord& Add(int32_t name);
    int GetCount() const { return static_cast<int>(m_Entries.size()); }

private:
    struct Entry
    {
        int32_t name;
        GrabTextureRecord record;
    };
    MemoryLabel m_Label;
    dynamic_array<Entry> m_Entries;
};

// The property name id of "_GrabTexture" (registered at start-up), which name -1 stands for.
int32_t GetGrabTextureNameID();
void InitializeGrabTextures();
void CleanupGrabTextures();

// The grab texture for the name: the default one acquired anew (the previous one goes back to
// the pool), a named one reused when the camera being rendered already has it (reused set), else
// acquired and kept. A new texture is created, and filled from the current target when grab is
// set. Null, logged, when no texture can be had.
RenderTexture* GetGrabTexture(int32_t name, bool isDefault, bool grab, bool& reused);
// Grabs for the name (-1: "_GrabTexture") and sets the texture into the pass state's sheet.
void ApplyGrabNow(int32_t name, ShaderPassState& state);
// Prepares the loop's record for the grab name (-1: "_GrabTexture") without grabbing and
// publishes its texture in the global pass state; true when there is a record for it.
bool GrabTexturesForLoop(GrabTextureRecordMap& map, int32_t name);
// Grabs into the loop's record for the name unless it is a named one grabbed already, then sets
// its texture into the pass state's sheet. Nothing without a record.
void ApplyGrabFromLoop(int32_t name, ShaderPassState& state, GrabTextureRecordMap& map);
// The grab textures go back to the temporary pool.
void ReleaseGrabTextures();
// The grab textures are dropped without going back.
void ForgetGrabTextures();
