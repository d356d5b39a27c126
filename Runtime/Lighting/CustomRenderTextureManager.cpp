/*
 * Draws textures whose contents come from a material, on request or every frame. Requests only put
 * a texture on work lists; the player loop hook calls Update, and UpdateFrame then refreshes
 * dependencies, runs the per-frame step, initialises and finally updates, in that order. Update
 * zones are flattened into parallel arrays and batches of at most 16, which UpdateIndex replays
 * for each face or slice. Textures that sample one another are linked by sorted sets of instance
 * IDs, from which the drawing order is worked out. One global instance is made and destroyed by
 * the functions at the end.
 */
#include "Runtime/Lighting/CustomRenderTextureManager.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/TextureCopy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Null before creation and after destruction, which is why the two callback functions below check
// it before each use.
CustomRenderTextureManager* s_Manager = nullptr;

constexpr uint32_t kEngineMadeHideFlags = 61;
constexpr int kCubeFaceCount = 6;
// Depth comparison "always": zones draw over whatever the target holds.
constexpr uint8_t kZoneDepthFunction = 8;

struct PropertyNames
{
    int32_t centers = -1;
    int32_t sizesAndRotations = -1;
    int32_t primitiveIDs = -1;
    int32_t parameters = -1;
    int32_t info = -1;
    int32_t self2D = -1;
    int32_t self3D = -1;
    int32_t selfCube = -1;
    int32_t color = -1;
    int32_t mainTex = -1;
};

// Looks the IDs up on the first call and keeps them. The centers field stands for the whole set:
// while it is -1, every name is looked up.
const PropertyNames& Names()
{
    static PropertyNames s_Names;
    if (s_Names.centers == -1)
    {
        s_Names.centers = FastPropertyName::FromName("CustomRenderTextureCenters");
        s_Names.sizesAndRotations = FastPropertyName::FromName("CustomRenderTextureSizesAndRotations");
        s_Names.primitiveIDs = FastPropertyName::FromName("CustomRenderTexturePrimitiveIDs");
        s_Names.parameters = FastPropertyName::FromName("CustomRenderTextureParameters");
        s_Names.info = FastPropertyName::FromName("_CustomRenderTextureInfo");
        s_Names.self2D = FastPropertyName::FromName("_SelfTexture2D");
        s_Names.self3D = FastPropertyName::FromName("_SelfTexture3D");
        s_Names.selfCube = FastPropertyName::FromName("_SelfTextureCube");
        s_Names.color = FastPropertyName::FromName("_Color");
        s_Names.mainTex = FastPropertyName::FromName("_MainTex");
    }
    return s_Names;
}

bool Contains(const dynamic_array<CustomRenderTextureData*>& list, const CustomRenderTextureData* texture)
{
    return std::find(list.begin(), list.end(), texture) != list.end();
}

// Keeps a texture on a list at most once, so several requests in one frame leave one entry. The
// lists hold plain pointers and do not own the data, so Remove has to take a texture off all of
// them.
void AddOnce(dynamic_array<CustomRenderTextureData*>& list, CustomRenderTextureData& texture)
{
    if (!Contains(list, &texture))
        list.push_back(&texture);
}

void RemoveFrom(dynamic_array<CustomRenderTextureData*>& list, const CustomRenderTextureData* texture)
{
    list.erase(std::remove(list.begin(), list.end(), texture), list.end());
}

// Keeps the set ascending and free of duplicates. CollectTransitiveDependencies and
// SortByDependencies search such sets by halving, which gives wrong answers on an unsorted array.
void InsertSorted(dynamic_array<int32_t>& set, int32_t id)
{
    int32_t* at = std::lower_bound(set.begin(), set.end(), id);
    if (at == set.end() || *at != id)
        set.insert(at, id);
}

void EraseSorted(dynamic_array<int32_t>& set, int32_t id)
{
    int32_t* at = std::lower_bound(set.begin(), set.end(), id);
    if (at != set.end() && *at == id)
        set.erase(at);
}

bool IsPixelSpace(const CustomRenderTextureData& texture)
{
    return texture.updateZoneSpace == kCustomRenderTexturePixelSpace;
}

// A missing material hashes to 0, so a material assigned later differs from the stored hash and is
// noticed by PerFrameStep.
uint32_t CurrentHash(Material* material)
{
    return material != nullptr ? material->ComputeContentHash() : 0;
}

// A pass of -1 or equal to the default shader pass draws the default pass.
bool IsDefaultPass(const CustomRenderTextureData& texture, int32_t pass)
{
    return pass == -1 || pass == texture.defaultShaderPass;
}

// Adds one entry to each of the three parallel arrays and then counts it into a batch. The arrays
// must stay equally long and in batch order, because UpdateIndex finds the zones of a batch only
// by adding up the counts before it.
void AppendZone(CustomRenderTextureData& texture, const CustomRenderTextureUpdateZone& zone, float primitiveID,
                const Vector3f& center)
{
    texture.zoneCenters.push_back(Vector4f(center.x, center.y, center.z, 0.0f));
    texture.zoneSizesAndRotations.push_back(Vector4f(zone.size.x, zone.size.y, zone.size.z, zone.rotation));
    texture.zonePrimitiveIDs.push_back(primitiveID);
    if (!texture.zoneBatches.empty())
    {
        CustomRenderTextureDrawBatch& last = texture.zoneBatches.back();
        const bool samePass =
            last.pass == zone.pass || (IsDefaultPass(texture, last.pass) && IsDefaultPass(texture, zone.pass));
        // The zone joins the last batch if there is room, it needs no swap and the pass is the
        // same. With a default pass of 2, zones with passes -1 and 2 share a batch. A zone that
        // needs a swap opens a new one, since the copy between the two textures can only happen
        // between draws.
        if (last.zoneCount < CustomRenderTextureManager::kMaxZonesPerDraw && !zone.needsSwap && samePass)
        {
            ++last.zoneCount;
            return;
        }
    }
    texture.zoneBatches.push_back(CustomRenderTextureDrawBatch{zone.pass, 1, zone.needsSwap});
}

// Copies of a zone that crosses an edge, moved by one texture width or height to the other side.
void AppendWrappedCopies(CustomRenderTextureData& texture, const CustomRenderTextureUpdateZone& zone, float primitiveID)
{
    const bool pixels = IsPixelSpace(texture);
    const float u = pixels ? float(texture.texture->GetWidth()) : 1.0f;
    const float v = pixels ? float(texture.texture->GetHeight()) : 1.0f;
    // The reach is measured in the same normalised units as the centre, so that a zone given in
    // pixels wraps only where it really crosses an edge.
    const float halfWidth = zone.size.x * 0.5f / u;
    const float halfHeight = zone.size.y * 0.5f / v;
    // Half the diagonal is the farthest a corner can be from the centre, so the test needs no
    // rotation angle. It can report a crossing that an unrotated zone does not make: one covering
    // the whole texture has a radius of about 0.707 and gets all eight copies.
    const float radius = std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
    const float x = zone.center.x / u;
    const float y = zone.center.y / v;
    const bool right = x + radius > 1.0f;
    const bool left = x - radius < 0.0f;
    const bool top = y + radius > 1.0f;
    const bool bottom = y - radius < 0.0f;
    // A zone near a corner needs the diagonal copy as well as the two straight ones. In normalised
    // space, a zone centred at 0.95, 0.95 with size 0.2 has a radius of about 0.141 and crosses
    // right and top, so copies go to -0.05, 0.95 and 0.95, -0.05 and -0.05, -0.05.
    const struct
    {
        bool crosses;
        float dx, dy;
    } copies[] = {
        {right, -u, 0.0f},      {left, u, 0.0f},          {top, 0.0f, -v},      {bottom, 0.0f, v},
        {right && top, -u, -v}, {right && bottom, -u, v}, {left && top, u, -v}, {left && bottom, u, v},
    };
    for (const auto& copy : copies)
        if (copy.crosses)
            AppendZone(texture, zone, primitiveID,
                       Vector3f(zone.center.x + copy.dx, zone.center.y + copy.dy, zone.center.z));
}

// The number of faces or slices that initialisation goes through. Updates use CollectUpdateIndices
// instead, which also looks at the face mask and the zones.
int SliceCountOf(const RenderTexture& texture)
{
    switch (texture.GetDimension())
    {
    case kTexDim2D:
        return 1;
    case kTexDimCube:
        return kCubeFaceCount;
    default:
        return texture.GetVolumeDepth();
    }
}

// The second texture while double buffered, else the texture itself.
RenderTexture* DrawTarget(const CustomRenderTextureData& texture)
{
    // The second texture can be null even while double buffering is on, when MakeSecondTexture
    // could not produce one. Drawing then goes to the texture itself.
    return texture.doubleBuffered && texture.secondTexture != nullptr ? texture.secondTexture : texture.texture;
}

// The same index means a face for a cube and a slice for a volume. The argument that does not
// apply gets its neutral value, -1 for the face and 0 for the slice.
void SetTargetActive(RenderTexture* target, int index)
{
    const int dimension = target->GetDimension();
    RenderTexture::SetActive(target, 0, dimension == kTexDimCube ? index : -1, dimension == kTexDim3D ? index : 0);
}

// The first component is 1 for zones in pixels, the second is the slice position and the third is
// 1 for a volume. Slice 3 of 8 gives 0.375; the depth is raised to at least 1 so that the division
// cannot be by zero.
Vector4f Parameters(const CustomRenderTextureData& texture, int index)
{
    const RenderTexture& rt = *texture.texture;
    const float depth = float(std::max(rt.GetVolumeDepth(), 1));
    return Vector4f(IsPixelSpace(texture) ? 1.0f : 0.0f, float(index) / depth,
                    rt.GetDimension() == kTexDim3D ? 1.0f : 0.0f, 0.0f);
}

Vector4f Info(const CustomRenderTextureData& texture, int index)
{
    const RenderTexture& rt = *texture.texture;
    return Vector4f(float(rt.GetWidth()), float(rt.GetHeight()), float(rt.GetVolumeDepth()), float(index));
}

// Compares the properties that MakeSecondTexture copies, apart from the name. A property added to
// one of the two belongs in the other as well, or a change of it would leave an outdated second
// texture in use.
bool SecondTextureMatches(const RenderTexture& texture, const RenderTexture& second)
{
    return second.GetWidth() == texture.GetWidth() && second.GetHeight() == texture.GetHeight() &&
           second.GetVolumeDepth() == texture.GetVolumeDepth() && second.GetColorFormat() == texture.GetColorFormat() &&
           second.GetDimension() == texture.GetDimension() &&
           (second.GetFlags() &
            (RenderTexture::kFlagMipMap | RenderTexture::kFlagGenerateMips | RenderTexture::kFlagSRGB)) ==
               (texture.GetFlags() &
                (RenderTexture::kFlagMipMap | RenderTexture::kFlagGenerateMips | RenderTexture::kFlagSRGB)) &&
           second.GetDepthFormat() == texture.GetDepthFormat();
}

// Passes false, so a second call of the hook within the same frame number does nothing.
void RunManagerUpdate()
{
    if (s_Manager != nullptr)
        s_Manager->Update(false);
}

void OnGraphicsResources()
{
    if (s_Manager != nullptr)
        s_Manager->OnGraphicsResourcesInitialized();
}
} // namespace

// The data owns its second texture. ReleaseSecondTexture sets the pointer to null after deleting,
// so a texture already released there is not deleted twice.
CustomRenderTextureData::~CustomRenderTextureData()
{
    if (secondTexture != nullptr)
        Object::Delete(secondTexture);
}

CustomRenderTextureManager::CustomRenderTextureManager()
    : m_PassState(VIREL_NEW(ShaderPassState, kMemRenderer)(kMemRenderer))
{
    // The callback reaches the manager through the global pointer, which is set only after this
    // constructor returns, so a call before then has no effect.
    GetGlobalCallbackTable().initializedEngineGraphics.Register(&OnGraphicsResources);
}

// The callback goes first, so that it cannot arrive at a half-destroyed manager. The registered
// data objects are not deleted, only the second textures made for them.
CustomRenderTextureManager::~CustomRenderTextureManager()
{
    GetGlobalCallbackTable().initializedEngineGraphics.Unregister(&OnGraphicsResources);
    for (CustomRenderTextureData* texture : m_All)
        ReleaseSecondTexture(*texture);
    // The copy material is kept by instance ID and looked up again here, so one that no longer
    // resolves is simply skipped.
    if (Object* copy = Object::IDToPointer(m_CopyMaterialID))
        Object::Delete(copy);
    VIREL_DELETE(m_PassState, kMemRenderer);
}

// Also queues the texture as changed, so the next UpdateFrame builds its dependencies and stores
// its material hashes before PerFrameStep compares them.
void CustomRenderTextureManager::Add(CustomRenderTextureData& texture)
{
    AddOnce(m_All, texture);
    AddOnce(m_MaterialChanged, texture);
}

// Takes the texture off every list and cuts its links in both directions. It reads the instance ID
// of the render texture, so that texture must still exist when this is called.
void CustomRenderTextureManager::Remove(CustomRenderTextureData& texture)
{
    for (dynamic_array<CustomRenderTextureData*>* list :
         {&m_All, &m_InitializeOnce, &m_InitializeEveryFrame, &m_UpdateEveryFrame, &m_UpdateOnce, &m_MaterialChanged})
        RemoveFrom(*list, &texture);
    const int32_t id = texture.texture->GetInstanceID();
    // The texture itself has already left the list, so this loop only touches the others. Its own
    // two sets are emptied afterwards.
    for (CustomRenderTextureData* other : m_All)
    {
        EraseSorted(other->dependencies, id);
        EraseSorted(other->dependents, id);
    }
    texture.dependencies.clear();
    texture.dependents.clear();
    ReleaseSecondTexture(texture);
}

void CustomRenderTextureManager::RequestInitialize(CustomRenderTextureData& texture)
{
    AddOnce(m_InitializeOnce, texture);
}

void CustomRenderTextureManager::RequestUpdate(CustomRenderTextureData& texture)
{
    AddOnce(m_UpdateOnce, texture);
}

void CustomRenderTextureManager::SetInitializeEveryFrame(CustomRenderTextureData& texture, bool on)
{
    if (on)
        AddOnce(m_InitializeEveryFrame, texture);
    else
        RemoveFrom(m_InitializeEveryFrame, &texture);
}

void CustomRenderTextureManager::SetUpdateEveryFrame(CustomRenderTextureData& texture, bool on)
{
    if (on)
        AddOnce(m_UpdateEveryFrame, texture);
    else
        RemoveFrom(m_UpdateEveryFrame, &texture);
    // The every-frame list is sorted again only when this flag is set, because its members usually
    // stay the same from frame to frame.
    m_SortRealtime = true;
}

// Only queues the texture; the dependencies are rebuilt at the start of the next UpdateFrame that
// does its work, so several changes in one frame cost one rebuild.
void CustomRenderTextureManager::MaterialChanged(CustomRenderTextureData& texture)
{
    AddOnce(m_MaterialChanged, texture);
}

// The lookup by ID gives null once the material is gone, where a stored pointer would dangle.
// InitializeFace then falls back to clearing with the colour.
Material* CustomRenderTextureManager::GetCopyMaterial() const
{
    Object* copy = Object::IDToPointer(m_CopyMaterialID);
    return copy != nullptr && copy->Is<Material>() ? static_cast<Material*>(copy) : nullptr;
}

// A linear search over the registered textures. Null means that the ID belongs to a texture this
// manager does not handle.
CustomRenderTextureData* CustomRenderTextureManager::FindTexture(int32_t textureInstanceId) const
{
    for (CustomRenderTextureData* texture : m_All)
        if (texture->texture->GetInstanceID() == textureInstanceId)
            return texture;
    return nullptr;
}

// Without a time manager the frame number is made up as the last one plus one, so the call always
// counts as a new frame, with no time passed.
void CustomRenderTextureManager::Update(bool force)
{
    const TimeManager* time = GetTimeManager();
    UpdateFrame(time != nullptr ? time->GetFrameCount() : m_LastFrame + 1,
                time != nullptr ? time->GetDeltaTime() : 0.0f, force);
}

// Runs one frame of work. A repeated frame number is skipped unless forced, so the elapsed time is
// not added twice and nothing is drawn twice.
void CustomRenderTextureManager::UpdateFrame(int32_t frame, float deltaTime, bool force)
{
    if (frame == m_LastFrame && !force)
        return;
    m_LastFrame = frame;
    if (!m_CopyMaterialMade)
        MakeCopyMaterialAndDepthState();
    // Runs before the per-frame step and stores the current hashes, so a texture queued here does
    // not also count as changed there in the same frame.
    for (CustomRenderTextureData* texture : m_MaterialChanged)
        RefreshDependencies(*texture);
    m_MaterialChanged.clear();
    // Must come before the lists are drawn: it creates the render textures, rebuilds zones and
    // second textures, and may still add textures to the update list of this frame.
    for (CustomRenderTextureData* texture : m_All)
        PerFrameStep(*texture, deltaTime);
    InitializeList(m_InitializeOnce);
    InitializeList(m_InitializeEveryFrame);
    // The one-time list is filled anew by requests, so it is sorted on each run. The every-frame
    // list is sorted only after its membership has changed.
    UpdateList(m_UpdateOnce, true);
    UpdateList(m_UpdateEveryFrame, m_SortRealtime);
    m_UpdateOnce.clear();
    m_InitializeOnce.clear();
    m_SortRealtime = false;
}

// Brings one texture up to date before drawing: its elapsed time, its device resources, its zone
// arrays, its second texture and its stored material hashes.
void CustomRenderTextureManager::PerFrameStep(CustomRenderTextureData& texture, float deltaTime)
{
    texture.timeSinceLastUpdate += deltaTime;
    RenderTexture::EnsureCreated(texture.texture);
    if (texture.zonesDirty)
        RebuildZones(texture);
    if (texture.doubleBuffered)
    {
        // A second texture that no longer matches is dropped here and made anew just below, in the
        // same frame. If making it fails, the pointer stays null and the next frame tries again.
        if (texture.secondTexture != nullptr && !SecondTextureMatches(*texture.texture, *texture.secondTexture))
            ReleaseSecondTexture(texture);
        if (texture.secondTexture == nullptr)
            MakeSecondTexture(texture);
    }
    else
        ReleaseSecondTexture(texture);

    // A material that does not resolve counts as unchanged.
    Material* material = texture.material;
    bool changed = material != nullptr && CurrentHash(material) != texture.materialHash;
    // The initialisation material counts only while it is the chosen source. Otherwise
    // RefreshDependencies stores 0 for its hash, so switching to that source later shows up as a
    // change, unless the material itself hashes to 0.
    if (texture.initializationSource == kCustomRenderTextureInitializeFromMaterial)
    {
        Material* initialization = texture.initializationMaterial;
        changed =
            changed || (initialization != nullptr && CurrentHash(initialization) != texture.initializationMaterialHash);
    }
    if (!changed)
        return;
    // Stores the new hashes too; without this the same change would be found again in every later
    // frame.
    RefreshDependencies(texture);
    // Realtime textures are left out, because they are redrawn by their own period and not by a
    // change of material.
    if (texture.updateMode != kCustomRenderTextureRealtime)
        AddOnce(m_UpdateOnce, texture);
}

// Releases the device resources before deleting the object and sets the pointer to null, so it can
// be called again without harm, as PerFrameStep does each frame for textures without double
// buffering.
void CustomRenderTextureManager::ReleaseSecondTexture(CustomRenderTextureData& texture)
{
    if (texture.secondTexture == nullptr)
        return;
    if (texture.secondTexture->IsCreated())
        texture.secondTexture->Release();
    Object::Delete(texture.secondTexture);
    texture.secondTexture = nullptr;
}

// Makes an empty twin of the render texture with the same size, formats, dimension and mip
// settings. Contents are not copied here. The properties are set before Create, which allocates
// the resources from them.
void CustomRenderTextureManager::MakeSecondTexture(CustomRenderTextureData& texture)
{
    RenderTexture& source = *texture.texture;
    RenderTexture* second = Object::Produce<RenderTexture>(0, kMemBaseObject);
    if (second == nullptr)
        return;
    second->Reset();
    second->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    second->SetHideFlags(kEngineMadeHideFlags);
    char name[256];
    // A source name too long for the buffer is cut off, and with it the suffix, but the result
    // still ends in a null character.
    std::snprintf(name, sizeof(name), "%s_2", source.GetName());
    second->SetName(name);
    second->SetColorFormat(source.GetColorFormat());
    second->SetWidth(source.GetWidth());
    second->SetHeight(source.GetHeight());
    second->SetVolumeDepth(source.GetVolumeDepth());
    second->SetSRGBReadWrite((source.GetFlags() & RenderTexture::kFlagSRGB) != 0);
    second->SetUseMipMap((source.GetFlags() & RenderTexture::kFlagMipMap) != 0);
    second->SetAutoGenerateMips((source.GetFlags() & RenderTexture::kFlagGenerateMips) != 0);
    second->SetDepthFormat(source.GetDepthFormat());
    second->SetDimension(source.GetDimension());
    second->Create();
    // Assigned last, so no other code here sees a texture that is only partly set up.
    texture.secondTexture = second;
}

void CustomRenderTextureManager::MakeCopyMaterialAndDepthState()
{
    // Set before the shader is looked up, so a missing shader does not repeat the search each
    // frame. OnGraphicsResourcesInitialized calls this function regardless of the flag.
    m_CopyMaterialMade = true;
    if (Object* previous = Object::IDToPointer(m_CopyMaterialID))
        Object::Delete(previous);
    m_CopyMaterialID = 0;
    Shader* shader = FindBuiltinShader(GetBlitShaderName(kBlitMaterialCopy), "Internal-BlitCopy.shader");
    if (shader != nullptr)
        if (Material* copy = Material::NewForShader(shader, kEngineMadeHideFlags))
            m_CopyMaterialID = copy->GetInstanceID();
    // Without a device there is no depth state, and UpdateIndex then leaves the current one in
    // place.
    m_ZoneDepthState = nullptr;
    if (IsGfxDevicePresent())
    {
        DepthStateDesc desc = {};
        desc.depthWrite = 0;
        desc.depthFunc = kZoneDepthFunction;
        m_ZoneDepthState = GetGfxDevice().CreateDepthState(desc);
    }
}

// Runs when the graphics resources have been set up. It remakes the copy material and the depth
// state, sizes the shader arrays and queues textures for drawing again.
void CustomRenderTextureManager::OnGraphicsResourcesInitialized()
{
    MakeCopyMaterialAndDepthState();
    const PropertyNames& names = Names();
    const Vector4f zeroVectors[kMaxZonesPerDraw] = {};
    const float zeroFloats[kMaxZonesPerDraw] = {};
    for (CustomRenderTextureData* texture : m_All)
    {
        if (Material* material = texture->material)
        {
            // The shader arrays keep the size they are first given: 16 zones a draw.
            material->SetVectorArray(names.centers, zeroVectors, kMaxZonesPerDraw);
            material->SetVectorArray(names.sizesAndRotations, zeroVectors, kMaxZonesPerDraw);
            material->SetFloatArray(names.primitiveIDs, zeroFloats, kMaxZonesPerDraw);
        }
        // Textures already initialised or updated each frame are redrawn through their own lists,
        // so only the others need a one-time request.
        if (texture->initializationMode != kCustomRenderTextureEveryFrame)
            AddOnce(m_InitializeOnce, *texture);
        if (texture->updateMode != kCustomRenderTextureRealtime)
            AddOnce(m_UpdateOnce, *texture);
    }
}

// Turns the zones into the flat arrays and batches that UpdateIndex draws from. It runs only while
// the zones are marked dirty, so a change to them, to their space or to the wrapping takes effect
// only once that mark is set.
void CustomRenderTextureManager::RebuildZones(CustomRenderTextureData& texture)
{
    texture.zoneCenters.clear();
    texture.zoneSizesAndRotations.clear();
    texture.zonePrimitiveIDs.clear();
    texture.zoneBatches.clear();
    if (texture.updateZones.empty())
    {
        // No zones means the whole texture. In pixels, a texture of 256 by 128 gets a zone of that
        // size centred at 128, 64; in normalised units it has size 1 and centre 0.5.
        CustomRenderTextureUpdateZone whole;
        const RenderTexture& rt = *texture.texture;
        if (IsPixelSpace(texture))
        {
            whole.size = Vector3f(float(rt.GetWidth()), float(rt.GetHeight()), float(rt.GetVolumeDepth()));
            whole.center = Vector3f(whole.size.x * 0.5f, whole.size.y * 0.5f, whole.size.z * 0.5f);
        }
        else
        {
            whole.size = Vector3f(1.0f, 1.0f, 1.0f);
            whole.center = Vector3f(0.5f, 0.5f, 0.5f);
        }
        AppendZone(texture, whole, 0.0f, whole.center);
    }
    for (size_t i = 0; i < texture.updateZones.size(); ++i)
    {
        const CustomRenderTextureUpdateZone& zone = texture.updateZones[i];
        AppendZone(texture, zone, float(i), zone.center);
        // The copies carry the index of their original as primitive ID, so a shader sees them as
        // the same zone.
        if (texture.wrapUpdateZones)
            AppendWrappedCopies(texture, zone, float(i));
    }
    texture.zonesDirty = false;
}

// Links two registered textures in both directions: the candidate goes into the dependencies of
// this one, and this one into the dependents of the candidate. A null candidate or a texture the
// manager does not handle adds nothing.
void CustomRenderTextureManager::AddDependency(CustomRenderTextureData& texture, Texture* candidate)
{
    CustomRenderTextureData* other = candidate != nullptr ? FindTexture(candidate->GetInstanceID()) : nullptr;
    if (other == nullptr)
        return;
    // A texture sampling itself reads its own previous contents, not another texture's.
    if (other == &texture)
        return;
    InsertSorted(texture.dependencies, other->texture->GetInstanceID());
    InsertSorted(other->dependents, texture.texture->GetInstanceID());
}

void CustomRenderTextureManager::AddMaterialDependencies(CustomRenderTextureData& texture, Material* material)
{
    if (material == nullptr)
        return;
    // Takes a reference on the shared data that is given back at the end, so an early return added
    // inside or after the loop would have to release it too.
    SharedMaterialData* data = material->GetSharedMaterialDataRef();
    if (data == nullptr)
        return;
    const ShaderPropertySheet& properties = data->properties;
    for (int i = properties.GetRangeBegin(kShaderPropTexture); i < properties.GetRangeEnd(kShaderPropTexture); ++i)
    {
        const int32_t name = properties.GetNameID(i);
        // The assigned texture object first: a render texture not created yet has no device id
        // to be found by.
        Texture* assigned = material->GetTexture(name);
        if (assigned == nullptr)
        {
            const ShaderPropertyTexture* value = properties.GetTextureValue(name);
            if (value != nullptr && value->texture.IsValid())
                assigned = Texture::FindTextureByID(value->texture);
        }
        AddDependency(texture, assigned);
    }
    data->Release();
}

// Rebuilds what this texture depends on from scratch and stores the current hashes. The links
// other textures hold to it stay as they are, since those follow from their own materials.
void CustomRenderTextureManager::RefreshDependencies(CustomRenderTextureData& texture)
{
    Material* material = texture.material;
    Material* initialization = texture.initializationSource == kCustomRenderTextureInitializeFromMaterial
                                   ? (Material*)texture.initializationMaterial
                                   : nullptr;
    texture.materialHash = CurrentHash(material);
    texture.initializationMaterialHash = CurrentHash(initialization);
    const int32_t id = texture.texture->GetInstanceID();
    // The old back links have to go while the dependency list still names them; once it is
    // cleared, they could no longer be found.
    for (int32_t dependency : texture.dependencies)
        if (CustomRenderTextureData* other = FindTexture(dependency))
            EraseSorted(other->dependents, id);
    texture.dependencies.clear();
    AddDependency(texture, texture.initializationTexture);
    AddMaterialDependencies(texture, material);
    AddMaterialDependencies(texture, texture.initializationMaterial);
}

// Fills the output with all textures reached through dependencies, direct or not. If A samples B
// and B samples C, the result for A holds B and C.
void CustomRenderTextureManager::CollectTransitiveDependencies(const CustomRenderTextureData& texture,
                                                               dynamic_array<int32_t>& out) const
{
    out.clear();
    dynamic_array<int32_t> pending(kMemTempAlloc);
    pending.assign(texture.dependencies.begin(), texture.dependencies.end());
    const int32_t self = texture.texture->GetInstanceID();
    while (!pending.empty())
    {
        const int32_t id = pending.back();
        pending.pop_back();
        // IDs already found are skipped, which ends the walk even when textures depend on each
        // other in a circle. The starting texture is left out, so it never waits for itself.
        if (id == self || std::binary_search(out.begin(), out.end(), id))
            continue;
        InsertSorted(out, id);
        if (const CustomRenderTextureData* other = FindTexture(id))
            for (int32_t next : other->dependencies)
                pending.push_back(next);
    }
}

// Orders the list so that a texture comes after those it samples. With B sampling A, the list B, A
// becomes A, B. Textures that do not depend on one another keep their order.
void CustomRenderTextureManager::SortByDependencies(dynamic_array<CustomRenderTextureData*>& textures) const
{
    // Repeatedly take the first texture none of whose dependencies is still waiting; a cycle
    // keeps the remaining textures in their order.
    dynamic_array<CustomRenderTextureData*> waiting(kMemTempAlloc);
    waiting.assign(textures.begin(), textures.end());
    dynamic_array<dynamic_array<int32_t>> closures(kMemTempAlloc);
    closures.resize_initialized(waiting.size(), dynamic_array<int32_t>(kMemTempAlloc));
    // The whole closure is needed and not only the direct links: if A depends on C through a B
    // that is not in this list, A must still come after C.
    for (size_t i = 0; i < waiting.size(); ++i)
        CollectTransitiveDependencies(*waiting[i], closures[i]);
    dynamic_array<size_t> order(kMemTempAlloc);
    dynamic_array<uint8_t> placed(kMemTempAlloc);
    placed.resize_initialized(waiting.size(), 0);
    textures.clear();
    while (textures.size() < waiting.size())
    {
        size_t pick = waiting.size();
        for (size_t i = 0; i < waiting.size() && pick == waiting.size(); ++i)
        {
            if (placed[i])
                continue;
            bool ready = true;
            for (size_t j = 0; j < waiting.size() && ready; ++j)
                if (!placed[j] && j != i &&
                    std::binary_search(closures[i].begin(), closures[i].end(), waiting[j]->texture->GetInstanceID()))
                    ready = false;
            if (ready)
                pick = i;
        }
        // Nothing is ready only when the waiting textures form a cycle. Taking the first of them
        // breaks it and makes sure that each round places one texture, so the loop ends.
        if (pick == waiting.size())
            for (size_t i = 0; i < waiting.size() && pick == waiting.size(); ++i)
                if (!placed[i])
                    pick = i;
        placed[pick] = 1;
        textures.push_back(waiting[pick]);
    }
}

// Lists the faces or slices an update draws: the faces chosen by the mask for a cube, a range of
// slices for a volume, and just index 0 for other dimensions.
void CustomRenderTextureManager::CollectUpdateIndices(const CustomRenderTextureData& texture,
                                                      dynamic_array<int>& indices)
{
    indices.clear();
    const RenderTexture& rt = *texture.texture;
    const int dimension = rt.GetDimension();
    if (dimension == kTexDimCube)
    {
        for (int face = 0; face < kCubeFaceCount; ++face)
            if ((texture.cubeFaceMask >> face) & 1u)
                indices.push_back(face);
        return;
    }
    if (dimension != kTexDim3D)
    {
        indices.push_back(0);
        return;
    }
    const int depth = rt.GetVolumeDepth();
    if (texture.updateZones.empty())
    {
        for (int slice = 0; slice < depth; ++slice)
            indices.push_back(slice);
        return;
    }
    // Zones in pixels already give their depth in slices, while normalised ones have to be
    // multiplied by the depth.
    const float scale = IsPixelSpace(texture) ? 1.0f : float(depth);
    int first = 0;
    int end = 0;
    bool any = false;
    for (const CustomRenderTextureUpdateZone& zone : texture.updateZones)
    {
        // A normalised zone with centre 0.5 and size 0.5 in a volume of depth 8 starts at slice 2
        // and ends before slice 6. All zones share one range from the lowest start to the highest
        // end, so slices in a gap between two zones are drawn too.
        const int zoneFirst = int((zone.center.z - zone.size.z * 0.5f) * scale);
        const int zoneEnd = zoneFirst + int(zone.size.z * scale);
        first = any ? std::min(first, zoneFirst) : zoneFirst;
        end = any ? std::max(end, zoneEnd) : zoneEnd;
        any = true;
    }
    // Zones reaching beyond the volume draw only the slices it has.
    first = std::max(first, 0);
    end = std::min(end, depth);
    for (int slice = first; slice < end; ++slice)
        indices.push_back(slice);
}

// Remembers the active render texture and sets it again at the end, because the loop changes the
// active target for each face or slice.
void CustomRenderTextureManager::InitializeList(const dynamic_array<CustomRenderTextureData*>& textures)
{
    if (textures.empty())
        return;
    RenderTexture* previous = RenderTexture::GetActive();
    for (CustomRenderTextureData* texture : textures)
    {
        // Goes through all faces of a cube; the face mask limits only the updates.
        const int count = SliceCountOf(*texture->texture);
        for (int i = 0; i < count; ++i)
        {
            SetTargetActive(DrawTarget(*texture), i);
            InitializeFace(*texture, i);
            if (texture->doubleBuffered && texture->secondTexture != nullptr)
            {
                SetTargetActive(texture->texture, i);
                InitializeFace(*texture, i);
            }
        }
    }
    RenderTexture::SetActive(previous, 0, -1, 0);
}

// Picks one of three sources, in this order: the initialisation material, the initialisation
// texture drawn with the copy material, or a clear with the colour.
void CustomRenderTextureManager::InitializeFace(CustomRenderTextureData& texture, int index)
{
    const PropertyNames& names = Names();
    const Vector2f unitScale(1.0f, 1.0f);
    const Vector2f noOffset(0.0f, 0.0f);
    Material* initialization = texture.initializationSource == kCustomRenderTextureInitializeFromMaterial
                                   ? (Material*)texture.initializationMaterial
                                   : nullptr;
    // When the chosen material does not resolve, the pointer is null and the texture or the colour
    // is used instead.
    if (initialization != nullptr)
    {
        initialization->SetVector(names.parameters, Parameters(texture, index));
        initialization->SetVector(names.info, Info(texture, index));
        BlitMaterial(*m_PassState, nullptr, texture.texture, 0, *initialization, 0, 0, -1, unitScale, noOffset);
        return;
    }
    Texture* source = texture.initializationTexture;
    Material* copy = GetCopyMaterial();
    // The initialisation colour goes into the copy material together with the texture, so it plays
    // a part here and not only in the clear below.
    if (source != nullptr && copy != nullptr)
    {
        copy->SetColor(names.color, texture.initializationColor);
        copy->SetTexture(names.mainTex, source);
        BlitMaterial(*m_PassState, nullptr, texture.texture, 0, *copy, 0, 0, -1, unitScale, noOffset);
        return;
    }
    if (!IsGfxDevicePresent())
        return;
    const ColorRGBA& color = texture.initializationColor;
    const float clear[4] = {color.r, color.g, color.b, color.a};
    // Clear names no texture and works on the active target, so InitializeList must have set that
    // before.
    GetGfxDevice().Clear(kGfxClearAll, clear, 1.0f, 0);
}

// Draws each texture that is due. The list is passed by reference because sorting reorders it in
// place, so an every-frame list keeps its order for later frames.
void CustomRenderTextureManager::UpdateList(dynamic_array<CustomRenderTextureData*>& textures, bool sort)
{
    if (textures.empty())
        return;
    if (sort)
        SortByDependencies(textures);
    RenderTexture* previous = RenderTexture::GetActive();
    dynamic_array<int> indices(kMemTempAlloc);
    for (CustomRenderTextureData* texture : textures)
    {
        // A realtime texture waits until its period has passed. With a period of 0.5 s and frames
        // of 0.2 s it waits at 0.2 and 0.4 and draws at 0.6. The time then restarts at 0, so the
        // extra 0.1 is not carried over.
        if (texture->updateMode == kCustomRenderTextureRealtime && texture->updatePeriod > texture->timeSinceLastUpdate)
            continue;
        texture->timeSinceLastUpdate = 0.0f;
        // Done once before any face or slice is drawn, so UpdateIndex needs no copy of its own
        // ahead of its first batch.
        if (texture->doubleBuffered && texture->secondTexture != nullptr)
            CopyTexture(texture->secondTexture, texture->texture);
        CollectUpdateIndices(*texture, indices);
        for (int index : indices)
        {
            SetTargetActive(DrawTarget(*texture), index);
            UpdateIndex(*texture, index);
        }
    }
    RenderTexture::SetActive(previous, 0, -1, 0);
}

// Draws all zone batches into the target that UpdateList has made active. Without a material or a
// device it does nothing.
void CustomRenderTextureManager::UpdateIndex(CustomRenderTextureData& texture, int index)
{
    Material* material = texture.material;
    if (material == nullptr || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    const RenderTexture& rt = *texture.texture;
    const RectInt viewport = {0, 0, rt.GetWidth(), rt.GetHeight()};
    device.SetViewport(viewport);
    const PropertyNames& names = Names();
    material->SetVector(names.info, Info(texture, index));
    material->SetVector(names.parameters, Parameters(texture, index));
    const int dimension = rt.GetDimension();
    // While double buffered, draws go to the second texture, so the shader can read the first one
    // as its own earlier contents. Without double buffering all three self textures are set to
    // null, since a texture cannot be read safely while it is the target.
    Texture* self = texture.doubleBuffered ? texture.texture : nullptr;
    material->SetTexture(names.self2D, dimension == kTexDim2D ? self : nullptr);
    material->SetTexture(names.self3D, dimension == kTexDim3D ? self : nullptr);
    material->SetTexture(names.selfCube, dimension == kTexDimCube ? self : nullptr);
    if (m_ZoneDepthState != nullptr)
        device.SetDepthState(m_ZoneDepthState);
    // Position of the current batch in the zone arrays. Batches of 16 and 4 zones start at 0 and
    // 16.
    uint32_t first = 0;
    for (size_t k = 0; k < texture.zoneBatches.size(); ++k)
    {
        const CustomRenderTextureDrawBatch& batch = texture.zoneBatches[k];
        // Brings the two textures in line again, so that this batch can read what the earlier ones
        // drew. The first batch is left out because UpdateList has already made the copy.
        if (k > 0 && batch.needsSwap && texture.doubleBuffered && texture.secondTexture != nullptr)
            CopyTexture(texture.secondTexture, texture.texture);
        const int pass = batch.pass == -1 ? texture.defaultShaderPass : batch.pass;
        const uint32_t count = uint32_t(batch.zoneCount);
        // Stops before reading past the end of the arrays, should the batch counts and the arrays
        // ever disagree.
        if (first + count > texture.zoneCenters.size())
            break;
        material->SetVectorArray(names.centers, texture.zoneCenters.data() + first, count);
        material->SetVectorArray(names.sizesAndRotations, texture.zoneSizesAndRotations.data() + first, count);
        material->SetFloatArray(names.primitiveIDs, texture.zonePrimitiveIDs.data() + first, count);
        // There is no vertex buffer: the shader builds six vertices for each zone from the arrays,
        // so 16 zones give 96. If the pass cannot be set, the draw is skipped but the position
        // still moves on, which keeps later batches on their own zones.
        if (material->SetPass(pass, *m_PassState, 0) >= 0)
            device.DrawNullGeometry(0, int(6 * count), 1);
        first += count;
    }
}

CustomRenderTextureManager* GetCustomRenderTextureManager()
{
    return s_Manager;
}

// A second call keeps the existing manager. The hook is installed last, when there is a manager
// for it to update.
void CreateCustomRenderTextureManager()
{
    if (s_Manager != nullptr)
        return;
    s_Manager = VIREL_NEW(CustomRenderTextureManager, kMemRenderer)();
    SetCustomRenderTexturePhaseHook(&RunManagerUpdate);
}

// The hook is removed before the manager is deleted, so the player loop can no longer call into
// it.
void DestroyCustomRenderTextureManager()
{
    SetCustomRenderTexturePhaseHook(nullptr);
    VIREL_DELETE(s_Manager, kMemRenderer);
    s_Manager = nullptr;
}
