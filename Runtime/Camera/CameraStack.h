#pragma once
// Camera stacks: the runs of neighbouring cameras of one render list that draw into the same
// place (same viewport, target texture or explicit surfaces, display and stereo use). A stack
// makes one decision about where it renders: straight into its target texture or surfaces,
// straight into the back buffer, or through one intermediate texture that the last camera's
// final image-effect step resolves into the target. It also hands out, once per type, the
// built-in temporary render textures that render loops and command buffers ask for, and gives
// all of them back to the temporary-texture pool when it ends.
//
// The stereo target types are kept for a stereo device, which this system has none of: no key
// is ever stereo, so types 3 to 5 are never chosen.
//
// Threads: main thread. Failure: a built-in temporary that cannot be made is logged once per
// text and answered with null.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Rect.h"

#include <cstdint>

class Camera;
class RenderTexture;
struct RenderSurfaceBase;

struct CameraStackKey
{
    static constexpr int kMaxColorSurfaces = 8;

    Rectf viewport = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    RenderTexture* targetTexture = nullptr;
    RenderSurfaceBase* colorSurfaces[kMaxColorSurfaces] = {};
    RenderSurfaceBase* depthSurface = nullptr;
    int32_t targetDisplay = 0;
    // The explicit colour surfaces that are set and are not the back buffer's.
    int32_t colorSurfaceCount = 0;
    int32_t stereo = 0;
    int32_t stereoEyeTextureMode = 0;

    // Display, stereo use, viewport, target texture and surfaces; not the count or the eye mode.
    bool operator==(const CameraStackKey& other) const;
    bool operator!=(const CameraStackKey& other) const { return !(*this == other); }
};
CameraStackKey MakeCameraStackKey(const Camera& camera);

enum CameraStackTargetType : int32_t
{
    // The stack's intermediate texture, resolved into the target after the last camera.
    kStackTargetIntermediate = 0,
    // Straight into the target texture or the explicit surfaces.
    kStackTargetDirect = 1,
    kStackTargetBackBuffer = 2,
    kStackTargetStereoIntermediate = 3,
    kStackTargetStereoDirect = 4,
    kStackTargetStereoSinglePassIntermediate = 5,
};

struct CameraStack
{
    CameraStack() : cameraIDs(kMemCamera) {}
    dynamic_array<int32_t> cameraIDs;
    // The key of the stack's last camera.
    CameraStackKey key;
    // Some camera has image effects or is forced into a render texture.
    bool needsIntermediate = false;
    bool hdr = false;
    // Some camera's rendering path in use is a deferred one.
    bool deferred = false;
    bool msaa = false;
    bool commandBuffers = false;
};

// The anti-aliasing of a stack's intermediate texture: 1 without multisampled render targets,
// else the quality level's, within 1..8.
int GetStackMSAALevel();
// The colour format of intermediate and effect textures: the tier's HDR format when HDR is
// asked for and allowed, else 10-bit when allowed and supported, else the default format.
int GetIntermediateColorFormat(bool hdr, bool deferred, bool allow10Bit);
// Whether the camera's rendering path in use is deferred, and whether it asks for an
// intermediate texture of its own.
bool CameraRendersDeferred(const Camera& camera);
bool CameraNeedsIntermediate(const Camera& camera);

// The stacks of the cameras, in list order: every enabled camera that resolves, neighbours with
// equal keys in one stack, with the stacks' needs (MSAA off for deferred stacks and without
// multisampling, HDR off unless the tier allows it).
void BuildCameraStacksFromIDs(const int32_t* cameraIDs, size_t count, dynamic_array<CameraStack>& out);
template <typename List> void BuildCameraStacks(const List& cameraIDs, dynamic_array<CameraStack>& out)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (const int32_t id : cameraIDs)
        ids.push_back(id);
    BuildCameraStacksFromIDs(ids.data(), ids.size(), out);
}

// The render state of the stack being drawn. Its textures live as long as the stack.
class CameraStackState
{
public:
    static constexpr int kBuiltinTextureCount = 20;
    // The built-in type that always means the active render texture.
    static constexpr int kBuiltinActive = 1;

    CameraStackState() = default;
    ~CameraStackState();
    CameraStackState(const CameraStackState&) = delete;
    CameraStackState& operator=(const CameraStackState&) = delete;

    void Reset();
    void BeginStack(const CameraStack& stack, bool firstOfFrame);
    // A stack of the one camera, for a render outside the camera loop; the camera's current
    // target becomes the one the stack gives it.
    void BeginSingleCamera(Camera& camera);
    // Stereo eyes would be resolved here; then nothing is left to do for a mono stack.
    void EndStack();
    // Gives the built-in temporaries and the intermediate texture back to the pool.
    void ReleaseTextures();

    // Where a camera of the stack draws: the key's target (type 1), the back buffer (type 2) or
    // the intermediate texture, made on first use.
    RenderTexture* GetTargetForCamera(Camera& camera);
    // What image effects read from and write into: see the target types.
    RenderTexture* GetSourceTarget() { return GetTarget(true); }
    RenderTexture* GetDestinationTarget() { return GetTarget(false); }
    RenderTexture* GetFinalTarget() const;
    bool IsLastCamera() const { return currentCamera == lastCamera; }
    // The render-texture side releases the texture the stack renders into.
    void ClearKeyTargetTexture() { m_Key.targetTexture = nullptr; }
    // The current camera set a new target while it renders.
    void SetKeyTargetTexture(RenderTexture* texture) { m_Key.targetTexture = texture; }

    // The stack's texture of a built-in type, made from the pool on first request (type 1 is the
    // active render texture and never kept).
    RenderTexture* GetTemporaryBuiltin(int type, int width, int height, int depthFormat, int colorFormat,
                                       uint32_t flags, int colorSpaceMode, int antiAliasing);

    // The stack's texture of a built-in type when it was made already, else null.
    RenderTexture* GetBuiltin(int type) const
    {
        return type >= 0 && type < kBuiltinTextureCount ? m_Builtins[type] : nullptr;
    }
    int32_t GetTargetType() const { return m_TargetType; }
    RenderTexture* GetIntermediateTexture() const { return m_Intermediate; }
    const CameraStackKey& GetKey() const { return m_Key; }

    Camera* currentCamera = nullptr;
    Camera* firstCamera = nullptr;
    Camera* lastCamera = nullptr;
    bool firstStack = false;
    bool needsIntermediate = false;
    bool hdr = false;
    bool deferred = false;
    bool msaa = false;
    bool commandBuffers = false;

private:
    int32_t ResolveTargetType() const;
    RenderTexture* GetTarget(bool source);
    RenderTexture* GetOrCreateIntermediate();

    RenderTexture* m_Builtins[kBuiltinTextureCount] = {};
    RenderTexture* m_Intermediate = nullptr;
    int32_t m_TargetType = kStackTargetBackBuffer;
    CameraStackKey m_Key;
};
