#pragma once
// Camera: the component through which the scene is drawn. It keeps the view settings a scene
// stores (clear mode and colour, viewport, clip planes, projection, layers, rendering path,
// target texture and display, HDR and multisampling permissions, stereo settings) and the
// run-time state culling and rendering derive from them: cached matrices with their dirty and
// "implicit" flags (an implicit matrix follows the settings and the Transform, an explicit one
// was set and stays until reset), the resolved target, the frame's temporary depth textures,
// render-event callbacks and the motion-vector matrices.
//
// Every camera ever constructed is in AllCameras until its cleanup, which takes it out by
// swapping in the last entry (order is not kept). While enabled with its game object active it
// is in the camera render manager's lists; AfterLoad takes it out and puts it back so that a
// changed depth or target takes effect.
//
// Threads: main thread only; the camera has no lock. Failure: out-of-range stored values are
// repaired by CheckConsistency without a message; a refused setter logs and changes nothing.
// The matrices, rectangles and conversions are in CameraMatrices.cpp.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/BitField.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Renderers/RenderEventCommandBuffers.h"

#include <cstdint>

class CullResults;
class Material;
class RenderTexture;
class Texture;
class Shader;
struct CameraCullInput;
struct CameraProjectionSettings;
struct Plane;
struct SceneCullingParameters;
struct CameraScreenView;
struct Ray;
struct RectInt;
struct Vector2f;
struct Vector4f;
class ShaderPropertySheet;
class TypeRegistry;
class CameraRenderLoop;
class ShadowMapCache;
class CullResultsSharedData;
struct RenderSurfaceBase;
class MessageDescriptor;
class Camera;

// Called by a camera's render after its lens flares (passed through by the render manager).
typedef void (*CameraRenderCallback)(Camera& camera);
class ShaderPassState;

// The flags every camera render passes down.
enum CameraRenderFlags : uint32_t
{
    // Render even when the camera component is disabled (a render asked for explicitly).
    kRenderFlagExplicit = 0x1,
    kRenderFlagStereoDoubleWide = 0x2,
    // Bind the target and set the viewport before drawing.
    kRenderFlagSetupTarget = 0x4,
    // A standalone render leaves the device state as it finds it unless this is set.
    kRenderFlagNoStateSave = 0x10,
    // A replacement-shader render: no OnPreRender, OnPostRender, lens flares or GUI layer.
    kRenderFlagReplacement = 0x40,
    kRenderFlagStereoInstancing = 0x100,
    kRenderFlagStereoMultiview = 0x200,
};

// What draws the culled scene of a camera's render, between its set-up and its post-render
// step. The default one runs the camera's render loop.
class CameraPerformRenderFunction
{
public:
    virtual void Perform(Camera* camera, CullResults* results) = 0;
    virtual void Unused() {}
    virtual ~CameraPerformRenderFunction() = default;
};

extern MessageDescriptor kPreCull;    // "OnPreCull"
extern MessageDescriptor kPreRender;  // "OnPreRender"
extern MessageDescriptor kPostRender; // "OnPostRender"

class Camera : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(Camera, Behaviour)
    VIREL_DECLARE_SERIALIZE(Camera)
    static constexpr int32_t kPersistentTypeID = 20;
    static constexpr int32_t kStereoEyeCount = 2;
    static constexpr int32_t kMaxTargetColorSurfaces = 8;
    static constexpr int32_t kLayerCount = 32;
    static constexpr int32_t kCameraEventCount = 25;

    enum ClearFlags : uint32_t
    {
        kClearSkybox = 1,
        kClearSolidColor = 2,
        kClearDepthOnly = 3,
        kClearNothing = 4,
    };
    // Depth texture mode bits.
    enum DepthTextureMode : int32_t
    {
        kDepthTextureDepth = 1,
        kDepthTextureDepthNormals = 2,
    };
    // Camera type values other than 1 single out cameras that are not game cameras.
    enum CameraType : int32_t
    {
        kCameraTypeGame = 1,
        // A standalone render of this camera runs neither the player's before-render hooks nor
        // the standalone-render callbacks.
        kCameraTypeNoStandaloneHooks = 4,
        // Driven by a stereo device.
        kCameraTypeStereoDevice = 8,
    };

    typedef void (*RenderEventCallback)(Camera& camera, void* userData);
    struct RenderEventCallbackEntry
    {
        RenderEventCallback callback;
        void* userData;
        int32_t cameraEvent;
    };

    Camera(MemoryLabel label, ObjectCreationMode mode);
    ~Camera() override;

    // Class initialiser and cleanup: the field rename of the old orthographic flag and the
    // shader property names the cameras use.
    static void InitializeClass();
    static void CleanupClass();

    // The list of every constructed camera, created and freed by the start-up registry (null
    // before and after).
    static const dynamic_array<Camera*>* GetAllCameras();
    static void CreateAllCamerasList();
    static void DestroyAllCamerasList();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Settings. The setters of values the projection depends on mark both projections dirty.
    uint32_t GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(uint32_t flags) { m_ClearFlags = flags; }
    const ColorRGBA& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBA& color) { m_BackGroundColor = color; }
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    float GetNear() const { return m_NearClip; }
    void SetNearClipPlane(float distance);
    float GetFar() const { return m_FarClip; }
    void SetFarClipPlane(float distance);
    // Refused with a warning while a stereo device dictates it.
    void SetFieldOfView(float degrees);
    float GetFieldOfView() const;
    bool IsFieldOfViewLocked() const;
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic);
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float size);
    float GetDepth() const { return m_Depth; }
    void SetDepth(float depth) { m_Depth = depth; }
    uint32_t GetCullingMask() const { return m_CullingMask.m_Bits; }
    void SetCullingMask(uint32_t mask) { m_CullingMask.m_Bits = mask; }
    uint32_t GetEventMask() const { return m_EventMask; }
    int32_t GetRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int32_t path) { m_RenderingPath = path; }
    int32_t GetTargetDisplay() const { return m_TargetDisplay; }
    void SetTargetDisplay(int32_t display) { m_TargetDisplay = display; }
    int32_t GetTargetEye() const { return m_TargetEye; }
    bool GetAllowHDR() const { return m_HDR; }
    // Whether the current render draws into a high-dynamic-range target.
    bool GetUsingHDR() const { return m_UsingHDR; }
    void SetAllowHDR(bool allow);
    bool GetAllowMSAA() const { return m_AllowMSAA; }
    void SetAllowMSAA(bool allow) { m_AllowMSAA = allow; }
    bool GetForceIntoRenderTexture() const { return m_ForceIntoRT; }
    void SetForceIntoRenderTexture(bool force) { m_ForceIntoRT = force; }
    bool GetUseOcclusionCulling() const { return m_OcclusionCulling; }
    void SetUseOcclusionCulling(bool use) { m_OcclusionCulling = use; }
    float GetStereoConvergence() const { return m_StereoConvergence; }
    float GetStereoSeparation() const { return m_StereoSeparation; }
    int32_t GetTargetTextureInstanceID() const { return m_TargetTexture.GetInstanceID(); }
    // The target texture resolved, or null.
    RenderTexture* GetTargetTexture() const;
    void SetTargetTexture(RenderTexture* texture);
    // The replacement shader resolved, or null.
    Shader* GetReplacementShader() const;
    // Copied from the graphics settings at construction and reset.
    int32_t GetTransparencySortMode() const { return m_TransparencySortMode; }
    const Vector3f& GetTransparencySortAxis() const { return m_TransparencySortAxis; }
    int32_t GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(int32_t mode) { m_DepthTextureMode = mode; }
    int32_t GetCameraType() const { return m_CameraType; }
    void SetCameraType(int32_t type) { m_CameraType = type; }
    const Vector3f& GetVelocity() const { return m_Velocity; }

    // Aspect: implicit (width / height of the pixel rect) until set.
    float GetAspect() const { return m_Aspect; }
    void SetAspect(float aspect);
    bool IsAspectImplicit() const { return m_ImplicitAspect; }
    void ResetAspect();

    // Only while the aspect is implicit: the screen's size changed.
    void ResetAspectIfImplicit();

    // Matrices (CameraMatrices.cpp). World-to-camera is rebuilt on every read while implicit
    // (the Transform may have moved); the projections only while dirty. A matrix that is set
    // stays: later changes of the settings or the Transform do not reach it.
    const Matrix4x4f& GetWorldToCameraMatrix() const;
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    // Back to the matrix of the Transform.
    void ResetWorldToCameraMatrix();
    bool IsWorldToCameraImplicit() const { return m_ImplicitWorldToCameraMatrix; }
    // The general inverse of world-to-camera.
    Matrix4x4f GetCameraToWorldMatrix() const;
    // The Transform's world position (the origin without one).
    Vector3f GetPosition() const;
    const Matrix4x4f& GetProjectionMatrix() const;
    // Makes the projection custom; one without an oblique near plane is also the skybox's.
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    bool IsProjectionImplicit() const { return m_ImplicitProjectionMatrix; }
    // The projection in the graphics device's clip-space convention (as it is without one).
    Matrix4x4f GetDeviceProjectionMatrix() const;
    // The projection the settings give for these values (size and orthographic flag the camera's).
    Matrix4x4f CalculateProjectionMatrix(float nearClip, float farClip, float fieldOfView, float aspect) const;
    // The projection with its near plane replaced by the camera-space clip plane.
    Matrix4x4f CalculateObliqueMatrix(const Vector4f& clipPlane) const;
    // Projection times world-to-camera, recomputed on every call.
    const Matrix4x4f& GetWorldToClipMatrix() const;
    const Matrix4x4f& GetCullingMatrix() const;
    // The projection without an oblique near plane, its depth range moved to (nearClip, far).
    Matrix4x4f GetSkyboxProjectionMatrix(float nearClip) const;
    Matrix4x4f GetStereoSkyboxProjectionMatrix(int eye, float nearClip) const;
    // The clip planes, or for a custom projection with a diagonal upper-left block the distances
    // it encodes.
    float GetProjectionNear() const;
    float GetProjectionFar() const;
    const Matrix4x4f& GetStereoViewMatrix(int eye) const;
    const Matrix4x4f& GetStereoProjectionMatrix(int eye) const;

    struct SavedMatrices
    {
        Matrix4x4f worldToCamera;
        Matrix4x4f projection;
        Matrix4x4f nonObliqueProjection;
        bool implicitWorldToCamera;
        bool implicitProjection;
        bool implicitNonObliqueProjection;
    };
    SavedMatrices SaveMatrices() const;
    // Marks both projections dirty.
    void RestoreMatrices(const SavedMatrices& saved);

    const Matrix4x4f& GetNonJitteredProjectionMatrix() const;
    void SetCurrentViewProjection(const Matrix4x4f& matrix);
    void SetStereoCurrentViewProjection(int eye, const Matrix4x4f& matrix);
    void StorePreviousViewProjection();

    // Rectangles: the size of what the camera renders into (target texture, explicit surface or
    // screen), the viewport's pixels of it clipped to it, and those rounded.
    Rectf GetRenderTargetRect(bool stereo) const;
    Rectf GetPixelRect() const;
    RectInt GetRoundedPixelRect() const;
    Rectf GetEffectiveViewportRect(const RenderTexture* target, int eye) const;
    // Set while the camera renders; render textures read its rectangles only then.
    bool IsRendering() const { return m_IsRendering; }
    // Stores the viewport; an implicit aspect follows it.
    void SetNormalizedViewportRect(const Rectf& rect);

    // False when the viewport or the view volume is degenerate: nothing is culled or rendered.
    bool IsValidToRender() const;
    bool UsesStereoRendering() const;
    // The rendering path in use: the tier's for -1, and forward instead of a deferred path the
    // device lacks or an orthographic or oblique view cannot use.
    int ResolveRenderingPath() const;

    // Conversions. Screen points are pixels of the rounded pixel rect with the origin at the
    // lower left, viewport points 0..1 of the unrounded one; z is a distance along the view. A
    // point that cannot be converted logs an error with the camera's instance id and gives zero.
    Vector3f ScreenToWorldPoint(const Vector3f& screen) const;
    // From the near plane through the pixel, unit length; a camera that cannot give one logs and
    // answers a ray from its position along +z.
    Ray ScreenPointToRay(const Vector2f& screen) const;
    // canProject, when given, says whether the point could be projected.
    Vector3f WorldToScreenPoint(const Vector3f& world, bool* canProject = nullptr) const;
    Vector3f WorldToViewportPoint(const Vector3f& world) const;
    Vector3f ScreenToViewportPoint(const Vector3f& screen) const;
    Vector3f ViewportToWorldPoint(const Vector3f& viewport) const;
    // x and y in camera space from the inverse projection; z passed through.
    Vector3f ViewportToCameraPoint(const Vector3f& viewport) const;
    // Eye 2 is the camera's own projection, 0 and 1 a stereo eye's.
    void CalculateFrustumCorners(const Rectf& viewport, float distance, int eye, Vector3f outCorners[4]) const;
    float GetFarPlaneWorldWidth() const;

    // Marks the projection and the non-oblique projection dirty.
    void MarkProjectionsDirty()
    {
        m_DirtyProjectionMatrix = true;
        m_DirtyNonObliqueProjectionMatrix = true;
    }
    bool IsProjectionDirty() const { return m_DirtyProjectionMatrix; }
    bool IsNonObliqueProjectionDirty() const { return m_DirtyNonObliqueProjectionMatrix; }

    // Motion vectors: the current non-jittered view-projection becomes the device projection
    // times world-to-camera, and the previous one the same.
    void ResetMotionVectorMatrices();
    const Matrix4x4f& GetPreviousViewProjection() const { return m_PreviousViewProjection; }
    const Matrix4x4f& GetNonJitteredViewProjection() const { return m_NonJitteredViewProjection; }

    // Render-event callbacks: InvokeRenderEventCallbacks calls, in the order they were added,
    // every entry of the event with the camera and the entry's user data.
    void AddRenderEventCallback(RenderEventCallback callback, void* userData, int32_t cameraEvent);
    void RemoveRenderEventCallback(RenderEventCallback callback, void* userData);
    void InvokeRenderEventCallbacks(int32_t cameraEvent);
    // The command buffers of the camera's events, which InvokeRenderEventCallbacks executes after
    // the event's callbacks with every mask bit; they give back their frame resources when the
    // camera's render state is cleared.
    RenderEventCommandBuffers& GetCommandBuffers() { return m_CommandBuffers; }

    // Drops what the frame's rendering left: the resolved target, the temporary depth textures,
    // the frame resources of the camera's command buffers and of those of the results' visible
    // lights (when given) and, unless the camera renders its stereo eyes, the frame's shadow maps.
    void ClearRenderState(const CullResults* results = nullptr);

    // Depth textures (CameraDepthTextures.cpp). RenderDepthTextures decides from the depth
    // texture mode, the rendering path and the screen-space shadows which of the two textures
    // the render needs and draws them into pool temporaries, published as "_CameraDepthTexture"
    // and "_CameraDepthNormalsTexture" and their "_Last" names (which stay set after the render
    // for the cameras that follow); "SOFTPARTICLES_ON" is left on for a perspective camera with
    // soft particles and a depth texture. A texture the pool cannot give is skipped silently.
    // ReleaseDepthTextures gives both back to the pool.
    void RenderDepthTextures(CullResults& results, CullResultsSharedData& sharedData, ShaderPassState& passState,
                             uint32_t renderFlags);
    void RenderDepthTexture(CullResults& results, CullResultsSharedData& sharedData, ShaderPassState& passState,
                            uint32_t renderFlags);
    void RenderDepthNormalsTexture(CullResultsSharedData& sharedData, ShaderPassState& passState, uint32_t renderFlags);
    void ReleaseDepthTextures();
    RenderTexture* GetDepthTexture() const { return m_DepthTexture; }
    RenderTexture* GetDepthNormalsTexture() const { return m_DepthNormalsTexture; }
    // Whether screen-space shadows are in use: the tier uses cascaded shadow maps, the
    // screen-space shadow shader setting is on and shadows are rendered.
    static bool IsScreenSpaceShadowsActive();

    // Culling (CameraCulling.cpp, whose header tells the steps). Cull fills the results; nothing
    // happens when the camera cannot render, when the pre-cull step (if sent) says no, or while
    // this camera is already culling (logged).
    void Cull(const CameraCullInput& input, CullResults& results, bool sendPreCull);
    // The camera loop's cull: the extra flags with lights and shadows, occlusion data when the
    // camera uses it.
    void CullWithFlags(CullResults& results, uint32_t cullFlags);
    void CullForStandaloneRender(Shader* replacementShader, const char* replacementTag, CullResults& results);
    // "OnPreCull" to the game object and FireOnPreCull to scripts; whether culling may go on.
    // The LOD groups brought up to date and each LOD registry's masks and fades for this camera,
    // one set per registry, into the results.
    void PrepareLODData(CullResults& results) const;
    bool InvokePreCull(const CameraCullInput& input);
    void PrepareSceneCullingParameters(const CameraCullInput& input, int renderingPath, CullResults& results);
    void FillSceneCullingParameters(SceneCullingParameters& parameters) const;
    // The six planes of the culling matrix (left, right, bottom, top, near, far) and the value
    // planar layer distances are offset by; unless the world-to-camera matrix is custom (and the
    // matrix planes are not asked for), near and far come from the camera's own position and
    // axis, the far plane farDistance beyond it.
    void CalculateCullingPlanes(Plane* planes, const Matrix4x4f& cullingMatrix, float& nearValue, bool useMatrixPlanes,
                                float farDistance) const;
    bool IsCulling() const { return m_IsCulling; }
    float GetLayerCullDistance(int layer) const { return m_LayerCullDistances[layer & 31]; }
    void SetLayerCullDistance(int layer, float distance) { m_LayerCullDistances[layer & 31] = distance; }
    bool GetLayerCullSpherical() const { return m_LayerCullSpherical; }
    void SetLayerCullSpherical(bool spherical) { m_LayerCullSpherical = spherical; }
    // The rest of the camera render manager's walk: the velocity from the Transform's move since
    // the last render, and the render with the cull results, the global shader properties and
    // the render flags.
    void UpdateVelocity();
    void RenderWithDefaultFunction(CullResults& results, ShaderPropertySheet& globals, uint32_t renderFlags,
                                   CameraRenderCallback callback);

    // Rendering (CameraRendering.cpp). Render runs, for culled results, the pre-render messages
    // (not for a replacement render), the device set-up, the perform function and the
    // post-render steps; a camera that is already rendering, or that a pre-render script made
    // unable to render, is warned about and draws nothing.
    static CameraPerformRenderFunction& DefaultPerformRenderFunction();
    void Render(CullResults& results, ShaderPassState& passState, uint32_t renderFlags,
                CameraPerformRenderFunction& perform, CameraRenderCallback afterFlares);
    // Culls and renders this camera alone (or hands it to the custom render pipeline when one is
    // set), outside the camera loop, with the device state saved and restored unless
    // kRenderFlagNoStateSave; a render of it already in progress is ignored.
    void StandaloneRender(uint32_t renderFlags, Shader* replacementShader, const char* replacementTag);
    // The camera alone handed to the custom render pipeline, which culls and draws it, between
    // the checks and the pre-render list of Render and its last render event; nothing without a
    // pipeline.
    void RenderWithCustomPipeline(uint32_t renderFlags);
    // Renders the scene from the camera's position into the faces of the mask (bit i: face i
    // of +X, -X, +Y, -Y, +Z, -Z) of a readable Cubemap (read back from the face texture) or of a
    // cube render texture (each face blitted into), each face culled and drawn as a 90-degree
    // square camera through a pool texture of sizeMultiplier times the target's size (downsampled
    // for a Cubemap). A target of another kind, a cubemap that is not readable or not in a format
    // the device reads back into, a render texture that is not a cube, and a pool without a face
    // texture are logged and fail; a device that cannot render cubes fails silently. The
    // camera's target, field of view, aspect, path and world-to-camera come back as they were.
    bool RenderToCubemap(Texture* target, uint32_t faceMask, int sizeMultiplier = 1);
    // The device set-up for drawing from the camera: the HDR keyword from the current target, the
    // target and viewport (with kRenderFlagSetupTarget), the matrices, the camera's built-in
    // shader values and the billboard values of its view (facing its position when the quality
    // level asks).
    void SetupRender(ShaderPassState& passState, uint32_t renderFlags);
    void SetCameraShaderValues(ShaderPassState& passState);
    // Binds the current target (or the explicit surfaces, or the back buffer) and sets the viewport.
    void SetupRenderTargetAndViewport();
    // Whether a back-buffer surface was bound.
    bool SetupRenderTarget();
    // The whole texture while drawing into a stack's intermediate texture, else the pixel rect.
    Rectf GetTargetViewportRect() const;
    // Clears the bound target by the clear flags, the background converted to linear in a
    // linear project; clear flags "nothing" issue nothing.
    void Clear(bool colorOnly);
    // The material of an enabled Skybox on the camera's game object, else the scene's, when it
    // can draw a sky (Skybox.h); null otherwise, and a skybox camera then clears to its background.
    Material* GetSkyboxMaterial() const;
    // For a skybox camera with a sky material: camera events 14 and 15 around the sky's draw.
    void RenderSkybox();
    RenderTexture* GetCurrentTargetTexture() const { return m_CurrentTargetTexture; }
    // The explicit target surfaces and the texture owning the first.
    RenderSurfaceBase* GetTargetColorBuffer(int index) const { return m_TargetColorBuffers[index]; }
    int32_t GetTargetColorBufferCount() const { return m_TargetColorBufferCount; }
    RenderSurfaceBase* GetTargetDepthBuffer() const { return m_TargetDepthBuffer; }
    RenderTexture* GetTargetBufferOwner() const { return m_TargetBuffersOriginatedFrom[0]; }
    void SetCurrentTargetTexture(RenderTexture* texture);
    // A render texture being destroyed: a camera targeting it draws to the screen from now on
    // (logged for an enabled camera).
    static void OnRenderTextureReleased(RenderTexture& texture);
    // Explicit target surfaces instead of a target texture: up to 8 colour surfaces with the
    // textures they belong to (null for the back buffer's), and a depth surface. Setting the same
    // surfaces again does nothing.
    void SetTargetBuffers(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                          RenderTexture* const* owners);
    bool HasExplicitTargetBuffers() const { return m_HasExplicitTargetBuffers; }
    // A surface (of the owning texture, or null) being released: cameras that draw into it, or
    // into that texture, draw to the screen from then on; an enabled camera that had it as an
    // explicit surface without a target texture is logged.
    static void OnRenderBufferReleased(RenderSurfaceBase* surface, RenderTexture* owner);
    // For the first camera of a stack drawn through its intermediate texture that does not clear
    // colour: what the final target already shows under the camera's rectangle is copied into the
    // intermediate (the depth cleared as well when the camera clears nothing).
    void CopyFinalTargetToIntermediate(ShaderPassState& passState);

    // The render loops' side of a camera render (CameraRendering.cpp), through the hooks the
    // render loops install; each does nothing without them or without the camera's holder. The
    // context is made over the results' shared data (prepared on first use) before the render
    // function draws, the visible objects are drawn by the rendering path, and the context is
    // given back when the camera's rendering has ended.
    CameraRenderLoop* GetRenderLoop() const { return m_RenderLoop; }
    // The camera's image filters, kept by its render-loop holder; null without one (the add and
    // remove then do nothing).
    ImageFilters* GetImageFilters() const;
    void AddImageFilter(const ImageFilter& filter);
    void RemoveImageFilter(Virel::Component* behaviour, ImageFilterFunction function);
    // After the camera's scene: the render loops finish its frame (its final image filters,
    // which leave the camera's current target where it goes on drawing).
    void FinishRenderLoopFrame();
    ShadowMapCache* GetShadowMapCache() const { return m_ShadowMapCache; }
    void BeginRenderLoop(CullResults& results);
    void RenderVisibleObjects(int renderingPath, CullResults& results);
    void EndRenderLoop();

private:
    // Marks the camera rendering or not; what the layers below read of it follows.
    void SetRendering(bool rendering);
    // Lets every enabled script of the game object register its image effects with this camera.
    void ReregisterScriptImageEffects();
    // The start of every render of the camera: false (warned when it is rendering already) when
    // it cannot render; else the device is inside a frame, the camera marked as rendering and the
    // pre-render callbacks run.
    bool BeginRendering();
    void SetTargetBuffersImpl(RenderTexture* texture, int count, RenderSurfaceBase* const* colors,
                              RenderSurfaceBase* depth, RenderTexture* const* owners);
    void ResetSettings();
    CameraProjectionSettings GetProjectionSettings() const;
    CameraScreenView GetScreenView(bool withInverse) const;

    // World-to-camera, projection, the cached world-to-clip (projection times world-to-camera)
    // and the last projection without an oblique near plane.
    mutable Matrix4x4f m_WorldToCameraMatrix;
    mutable Matrix4x4f m_ProjectionMatrix;
    mutable Matrix4x4f m_WorldToClipMatrix;
    mutable Matrix4x4f m_NonObliqueProjectionMatrix;
    float m_FieldOfView;
    // The camera's own field of view while a stereo device dictates it.
    float m_SavedFieldOfView;
    Matrix4x4f m_StereoViewMatrices[kStereoEyeCount];
    Matrix4x4f m_StereoProjectionMatrices[kStereoEyeCount];
    mutable Matrix4x4f m_CullingMatrix;

    PPtr<RenderTexture> m_TargetTexture;
    RenderSurfaceBase* m_TargetColorBuffers[kMaxTargetColorSurfaces];
    int32_t m_TargetColorBufferCount;
    RenderSurfaceBase* m_TargetDepthBuffer;
    RenderTexture* m_TargetBuffersOriginatedFrom[kMaxTargetColorSurfaces];
    int32_t m_TargetDisplay;
    int32_t m_TargetEye;

    PPtr<Shader> m_ReplacementShader;
    core::string m_ReplacementTag;

    uint32_t m_ClearFlags;
    ColorRGBA m_BackGroundColor;
    Rectf m_NormalizedViewPortRect;
    BitField m_CullingMask;
    uint32_t m_EventMask;
    float m_Depth;

    Vector3f m_Velocity;
    Vector3f m_LastPosition;

    float m_OrthographicSize;
    float m_NearClip;
    float m_FarClip;
    int32_t m_RenderingPath;

    // 0 means the far clip plane.
    float m_LayerCullDistances[kLayerCount];
    float m_Aspect;

    int32_t m_TransparencySortMode;
    Vector3f m_TransparencySortAxis;
    int32_t m_DepthTextureMode;

    mutable bool m_DirtyProjectionMatrix;
    mutable bool m_DirtyNonObliqueProjectionMatrix;
    bool m_ImplicitWorldToCameraMatrix;
    bool m_ImplicitProjectionMatrix;
    bool m_ImplicitNonObliqueProjectionMatrix;
    // 0: the stereo view matrices come from the stereo device.
    int32_t m_StereoViewMatrixMode;
    bool m_ImplicitStereoProjectionMatrices;
    bool m_ImplicitCullingMatrix;
    bool m_ImplicitAspect;
    bool m_Orthographic;
    bool m_OcclusionCulling;
    bool m_LayerCullSpherical;
    bool m_HDR;
    // True while the current target has a floating-point format.
    bool m_UsingHDR;
    bool m_AllowMSAA;
    bool m_ForceIntoRT;
    float m_StereoSeparation;
    float m_StereoConvergence;

    int32_t m_CameraType;

    // Re-entrancy guards of rendering and culling.
    bool m_IsRendering;
    bool m_IsRenderingStereo;
    bool m_IsStandaloneRendering;
    bool m_IsCulling;
    bool m_HasCustomNonJitteredProjection;
    bool m_HasExplicitTargetBuffers;

    // Owned parts made by later layers through their hooks; null until those exist.
    CameraRenderLoop* m_RenderLoop;
    ShadowMapCache* m_ShadowMapCache;

    RenderTexture* m_CurrentTargetTexture;
    RenderTexture* m_DepthTexture;
    RenderTexture* m_DepthNormalsTexture;

    dynamic_array<RenderEventCallbackEntry> m_RenderEventCallbacks;
    RenderEventCommandBuffers m_CommandBuffers{kCameraEventCount};

    Matrix4x4f m_PreviousViewProjection;
    Matrix4x4f m_NonJitteredViewProjection;
    Matrix4x4f m_StereoPreviousViewProjection[kStereoEyeCount];
    Matrix4x4f m_StereoNonJitteredViewProjection[kStereoEyeCount];
    Matrix4x4f m_CustomNonJitteredProjection;
};

template <typename TransferFunction> void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_ClearFlags, "m_ClearFlags");
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor");
    transfer.Transfer(m_NormalizedViewPortRect, "m_NormalizedViewPortRect");
    transfer.Transfer(m_NearClip, "near clip plane");
    transfer.Transfer(m_FarClip, "far clip plane");
    transfer.Transfer(m_FieldOfView, "field of view");
    transfer.Transfer(m_Orthographic, "orthographic");
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "orthographic size");
    transfer.Transfer(m_Depth, "m_Depth");
    transfer.Transfer(m_CullingMask, "m_CullingMask");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_TargetTexture, "m_TargetTexture");
    transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
    transfer.Transfer(m_TargetEye, "m_TargetEye");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_AllowMSAA, "m_AllowMSAA");
    transfer.Transfer(m_ForceIntoRT, "m_ForceIntoRT");
    transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling");
    transfer.Align();
    transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
    transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
}

// What cameras reach of the render loops, installed by their library at start-up (all null
// without it). A camera made while they are set gets its holder from createRenderLoop and gives
// it to destroyRenderLoop when it goes, which therefore stays set after the library's cleanup.
struct CameraRenderLoopHooks
{
    CameraRenderLoop* (*createRenderLoop)();
    void (*destroyRenderLoop)(CameraRenderLoop* holder);
    void (*createRenderLoopContext)(Camera& camera, CullResultsSharedData& sharedData, CameraRenderLoop& holder);
    void (*renderVisibleObjects)(CameraRenderLoop& holder, int renderingPath, CullResults* results,
                                 ShadowMapCache* shadowMapCache);
    void (*releaseContext)(CameraRenderLoop& holder);
    ImageFilters* (*getImageFilters)(CameraRenderLoop& holder);
    void (*finishFrame)(Camera& camera, CameraRenderLoop& holder);
};
VIREL_DECLARE_HOOK_TABLE(CameraRenderLoopHooks);

// The view of cube face i (+X, -X, +Y, -Y, +Z, -Z) from the position: the face's rotation rows
// times the translation by minus the position.
Matrix4x4f GetCubeFaceWorldToCamera(int face, const Vector3f& position);

// Registers the camera and skybox classes and the camera messages (an engine class registration).
void RegisterCameraClasses(TypeRegistry& registry);
