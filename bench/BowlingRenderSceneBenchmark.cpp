// The bowling render scene, the benchmark scene that compares rendered frames with a peer engine
// drawing the same scene on the same CPU renderer: the physics scene of BowlingScene.h standing
// still, seen from behind the ball, at 1280 x 720 on the OpenGL ES device on Mesa's llvmpipe
// (its default thread count). A lane box of one light wood material, ten pins (surfaces of
// revolution of the physics pin profile, 24 sides, 528 triangles) of one white material and a
// ball (960 triangles) of one coloured material, all of the game's lit "Standard" shader read
// from the bowling data (built at start); one directional light from above and behind the
// camera, hard shadows of one cascade into a 4096 map (or 2048), an ambient of 0.25 grey, no
// fog, no sky (a plain background), no anti-aliasing, no post-processing, no vertical sync.
// Variants: 1 and 10 lanes (centre lines 1.60 m apart, the camera pulled back from (0, 1.2, -1.5)
// to (0, 6, -7)), shadows on and off, and the 2048 map for 1 lane with shadows.
//
// A frame is the player's: begin, the cameras rendered through the camera render manager (the
// shadow map, then the forward loop, whose lit shaders sample the map themselves: the game's
// graphics tiers collect no screen-space shadows, so no camera depth texture is drawn either),
// end; headless it ends with a wait for GL; in the window ("window") with the frame read back and
// copied into an SDL2 window through SDL's software renderer, as the player shows its frames, or
// ("window surface") blitted into an EGL surface of that window and swapped, as the player's
// -window-surface shows them (with a window, the context is made on the X server's display for
// every variant). 60 warm-up frames, then 300 timed ones: each variant prints the mean, median
// and 90th percentile in ms and the frames per second beside the peer's figure (kept as taken,
// on a busier machine) and the target (twice the peer's frame rate), and keeps them as counters.
//
// Profile (perf, Release, 1 lane with the 4096 map, before the kept map): over half of all
// samples were one scalar loop of llvmpipe storing the map's 16-bit depth a texel at a time, the
// whole 32 MB map cleared every frame while the casters' boxes reach 2.2% of it (10.5% with 10
// lanes); the 24-bit depth (with stencil, 32 bits a texel) takes llvmpipe's faster fill but twice
// the bytes, and with a whole clear each frame is the slower one: 24.0 to 26.1 ms against 19.5 to
// 25.0 ms for the 16-bit map, three rounds side by side. The map is now kept: the pool hands the
// light the same texture each frame, and only the rectangles its casters reached the frame before
// are cleared (the rest, the one-cascade border included, still holds the clear value). After
// it, no one part leads: llvmpipe's fragment code (about half of the samples with 10 lanes, the
// forward pass's shadow sampling and the casters' depth), its rasterisation and the 1280 x 720
// target's colour and depth clear (about a tenth), and the main thread's vertex work and binning.
//
// Measured on a shared 15-core machine under load (Release, load average 33 to 57, three rounds
// with the whole map cleared and kept side by side, the median of their means), whole clear ->
// kept map: headless, 1 lane with shadows 17.9 -> 9.1 ms (4096 map) and 11.3 -> 8.2 ms (2048),
// 10 lanes 42.5 -> 32.2 ms; in the window 26.0 -> 11.2 ms, 15.7 -> 10.6 ms and 41.8 -> 33.8 ms;
// without shadows unchanged, 4.9 ms and 13.5 ms headless, 7.8 ms and 16.0 ms in the window. Under
// this load every variant misses twice the peer's rate: 1 lane with shadows went from 0.8 to 1.0
// times the peer's rate to 1.4 to 1.6 headless (1.1 to 1.3 in the window), 10 lanes with shadows
// from 0.6 to 0.8. The 10-lane variants are held back by what a frame of the ten lanes costs
// llvmpipe without any shadow (13.5 ms headless against the 9.5 ms target). With the casters'
// draws into the map skipped as an experiment (three rounds side by side, headless), 1 lane with
// the 4096 map goes from 8.4 to 6.8 ms (4.8 ms without shadows) and 10 lanes from 28.1 to
// 20.4 ms (13.9 ms): the casters' depth takes about 1.6 and 8 ms, the receivers' sampling of
// the map and the rest of the shadow set-up about 2 and 6.5 ms.
//
// On the idle machine (Release, load about 3, one round under Xvfb, the map kept): headless 1 lane
// with shadows 3.4 (4096 map) and 2.9 ms (2048), without 1.5 ms, 10 lanes 16.0 and 7.5 ms; in the
// window (the copy) 5.0, 4.5 and 3.3 ms, 10 lanes 16.4 and 9.1 ms; through the window surface 6.8,
// 6.3 and 5.0 ms, 10 lanes 18.2 and 10.3 ms. Every variant of the headless and copied frames is
// at least twice the peer's rate (2.1 to 5.6 times) but the 10 lanes with shadows, 1.6 times both
// ways, held by the ten lanes' casters drawn into the map and the receivers' sampling of it (the
// split above); the window surface, the player's opt-in, reaches 1.4 to 2.2 times.
//
// The window's two ways, measured in one run under Xvfb (Release, the shared machine at a load
// average of about 40, Mesa 22.3, the whole map still cleared every frame): headless, window,
// window surface: 1 lane with shadows 20.0, 25.4 and 34.0 ms (4096 map) and 12.3, 13.3 and 23.6 ms
// (2048), without 4.6, 7.2 and 19.9 ms; 10 lanes 42.9, 44.8 and 65.5 ms, without 16.9, 17.1 and
// 29.6 ms. The copy costs 0.2 to 5 ms a frame over the headless frame, the window surface 12 to 23
// ms: Mesa's EGL on X11 sends a software-rendered frame to the server through its socket at every
// swap (its X11 platform has no shared-memory path, and a profile shows the player's process
// writing frames into the socket), where SDL's copy hands the server a shared-memory image. So the
// player copies unless asked for the surface; an EGL that gives the server the frame through shared
// memory would make the surface the cheaper way.
//
// The window variants run only where a display is: `xvfb-run -a build/bench/bench/
// virel_bench_BowlingRenderScene` (scripts/bench runs this benchmark under xvfb-run when no
// display is set and xvfb-run is installed).
#include "bench/BenchmarkMain.h"
#include "bench/BowlingDataSupport.h"
#include "bench/BowlingScene.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmUpFrames = 60;
constexpr int kTimedFrames = 300;
constexpr int kPinSides = 24;
constexpr int kBallSlices = 32;
constexpr int kBallStacks = 16;
constexpr float kTargetSpeedUp = 2.0f;
const ColorRGBA kBackground(0.2f, 0.22f, 0.25f, 1.0f);

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
bowlingbench::BowlingDataFolder s_Data;
bowlingbench::CameraRenderPieces s_Pieces;
std::unique_ptr<SDLBackend> s_Window;
Shader* s_Standard = nullptr;
Material* s_LaneLook = nullptr;
Material* s_PinLook = nullptr;
Material* s_BallLook = nullptr;
Mesh* s_LaneMesh = nullptr;
Mesh* s_PinMesh = nullptr;
Mesh* s_BallMesh = nullptr;
GameObject* s_CameraObject = nullptr;
GameObject* s_LightObject = nullptr;
std::vector<GameObject*> s_Objects;
std::vector<uint8_t> s_Pixels;

bool SceneScreenSize(int& width, int& height)
{
    width = kWidth;
    height = kHeight;
    return true;
}

Mesh* UploadMesh(const std::vector<Vector3f>& positions, const std::vector<Vector3f>& normals,
                 const std::vector<uint32_t>& indices)
{
    Mesh* mesh = CreateMeshFromScript();
    if (!mesh->SetVertices(positions.data(), positions.size()) ||
        !mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles))
        bowlingbench::Fail("a scene mesh was refused");
    mesh->SetNormals(normals.data(), normals.size());
    mesh->RecalculateBounds();
    mesh->UploadMeshData();
    return mesh;
}

// The lane's box: each face its own four vertices with the face's normal.
Mesh* MakeLaneMesh()
{
    using namespace bowling;
    const float hx = kLaneWidth * 0.5f;
    const Vector3f lo(-hx, -kLaneThickness, 0.0f), hi(hx, 0.0f, kLaneLength);
    std::vector<Vector3f> positions, normals;
    std::vector<uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
        {
            Vector3f normal(0, 0, 0);
            normal[axis] = side == 0 ? -1.0f : 1.0f;
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const uint32_t first = uint32_t(positions.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                Vector3f p;
                p[axis] = side == 0 ? lo[axis] : hi[axis];
                p[u] = (corner == 1 || corner == 2) ? hi[u] : lo[u];
                p[v] = corner >= 2 ? hi[v] : lo[v];
                positions.push_back(p);
                normals.push_back(normal);
            }
            // Counter-clockwise seen from outside.
            const uint32_t a[6] = {0, 1, 2, 0, 2, 3}, b[6] = {0, 2, 1, 0, 3, 2};
            for (int i = 0; i < 6; ++i)
                indices.push_back(first + (side == 1 ? a[i] : b[i]));
        }
    return UploadMesh(positions, normals, indices);
}

// The pin: the profile's rings turned with 24 sides, the base and the top closed by fans.
Mesh* MakePinMesh()
{
    using namespace bowling;
    std::vector<Vector3f> positions, normals;
    std::vector<uint32_t> indices;
    for (int ring = 0; ring < kPinRings; ++ring)
    {
        const float y = PinRingHeight(ring);
        const float r = PinRadius(y);
        // The profile's slope gives the normal's tilt.
        const int below = std::max(ring - 1, 0), above = std::min(ring + 1, kPinRings - 1);
        const float dr = PinRadius(PinRingHeight(above)) - PinRadius(PinRingHeight(below));
        const float dy = PinRingHeight(above) - PinRingHeight(below);
        const float length = std::sqrt(dr * dr + dy * dy);
        for (int k = 0; k < kPinSides; ++k)
        {
            const float a = 6.2831853f * float(k) / kPinSides;
            positions.push_back(Vector3f(r * std::cos(a), y, r * std::sin(a)));
            normals.push_back(Vector3f(dy / length * std::cos(a), -dr / length, dy / length * std::sin(a)));
        }
    }
    for (int ring = 0; ring + 1 < kPinRings; ++ring)
        for (int k = 0; k < kPinSides; ++k)
        {
            const uint32_t a = uint32_t(ring * kPinSides + k), b = uint32_t(ring * kPinSides + (k + 1) % kPinSides);
            const uint32_t c = a + kPinSides, d = b + kPinSides;
            for (uint32_t index : {a, c, b, b, c, d})
                indices.push_back(index);
        }
    for (int cap = 0; cap < 2; ++cap)
    {
        const float y = cap == 0 ? 0.0f : PinRingHeight(kPinRings - 1);
        const uint32_t centre = uint32_t(positions.size());
        positions.push_back(Vector3f(0, y, 0));
        normals.push_back(Vector3f(0, cap == 0 ? -1.0f : 1.0f, 0));
        const uint32_t ringStart = uint32_t(cap == 0 ? 0 : (kPinRings - 1) * kPinSides);
        for (int k = 0; k < kPinSides; ++k)
        {
            const uint32_t a = ringStart + uint32_t(k), b = ringStart + uint32_t((k + 1) % kPinSides);
            indices.push_back(centre);
            indices.push_back(cap == 0 ? a : b);
            indices.push_back(cap == 0 ? b : a);
        }
    }
    return UploadMesh(positions, normals, indices);
}

// The ball: a sphere of 32 slices and 16 stacks about its centre.
Mesh* MakeBallMesh()
{
    std::vector<Vector3f> positions, normals;
    std::vector<uint32_t> indices;
    for (int stack = 0; stack <= kBallStacks; ++stack)
    {
        const float polar = 3.14159265f * float(stack) / kBallStacks;
        for (int slice = 0; slice <= kBallSlices; ++slice)
        {
            const float azimuth = 6.2831853f * float(slice) / kBallSlices;
            const Vector3f n(std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * std::sin(azimuth));
            normals.push_back(n);
            positions.push_back(n * bowling::kBallRadius);
        }
    }
    const uint32_t row = kBallSlices + 1;
    for (int stack = 0; stack < kBallStacks; ++stack)
        for (int slice = 0; slice < kBallSlices; ++slice)
        {
            const uint32_t a = uint32_t(stack) * row + uint32_t(slice), b = a + 1, c = a + row, d = c + 1;
            if (stack > 0)
                for (uint32_t index : {a, b, c})
                    indices.push_back(index);
            if (stack + 1 < kBallStacks)
                for (uint32_t index : {b, d, c})
                    indices.push_back(index);
        }
    return UploadMesh(positions, normals, indices);
}

Material* MakeLook(const ColorRGBA& color)
{
    Material* material = Material::NewForShader(s_Standard);
    material->SetColor(FastPropertyName::FromName("_Color"), color);
    return material;
}

GameObject* Show(const char* name, Mesh* mesh, Material* look, const Vector3f& position)
{
    GameObject* go = CreateGameObject(name, {"Transform", "MeshFilter", "MeshRenderer"});
    go->QueryComponent<Transform>()->SetPosition(position);
    go->QueryComponent<MeshFilter>()->SetMesh(mesh);
    Renderer* renderer = go->QueryComponent<Renderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(look->GetInstanceID(), 0);
    s_Objects.push_back(go);
    return go;
}

void PlaceCamera(int lanes)
{
    const Vector3f eye = lanes == 1 ? Vector3f(0.0f, 1.2f, -1.5f) : Vector3f(0.0f, 6.0f, -7.0f);
    const Vector3f headPin(0.0f, 0.0f, bowling::kHeadPinZ);
    Quaternionf rotation;
    if (!LookRotationToQuaternion(headPin - eye, Vector3f(0, 1, 0), rotation))
        bowlingbench::Fail("the camera cannot look at the head pin");
    s_CameraObject->QueryComponent<Transform>()->SetPositionAndRotation(eye, rotation);
}

// The lanes of the variant, centred on x = 0; the camera placed for them.
void BuildLanes(int lanes)
{
    for (GameObject* go : s_Objects)
        DestroyObjectImmediate(go);
    s_Objects.clear();
    const float first = -0.5f * float(lanes - 1) * bowling::kLaneSpacing;
    for (int lane = 0; lane < lanes; ++lane)
    {
        const float x = first + float(lane) * bowling::kLaneSpacing;
        Show("Lane", s_LaneMesh, s_LaneLook, Vector3f(x, 0, 0));
        for (int pin = 0; pin < 10; ++pin)
        {
            float px = 0, pz = 0;
            bowling::PinBase(0, pin, px, pz);
            Show("Pin", s_PinMesh, s_PinLook, Vector3f(x + px, 0, pz));
        }
        Show("Ball", s_BallMesh, s_BallLook,
             Vector3f(x + bowling::kBallOffsetX, bowling::kBallRadius, bowling::kBallStartZ));
    }
    PlaceCamera(lanes);
}

void SetShadows(bool on, int mapSize)
{
    Light& light = *s_LightObject->QueryComponent<Light>();
    SharedLightData& data = light.GetWritableLightData();
    // Hard shadows.
    data.m_Shadows.m_Type = on ? 1 : 0;
    data.m_Shadows.m_CustomResolution = mapSize;
    light.RefreshDerivedData();
}

void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    s_Data.Open();
    // The device runs on the benchmark's own context, not on a master context of a shell.
    SetGfxDeviceGLESHooks(nullptr);
    // The window opens first, so that the context is made on its display and can draw into it.
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0')
    {
        s_Window = std::make_unique<SDLBackend>(kWidth, kHeight, "Bowling render scene");
        core::string failure;
        if (!s_Window->Start(failure))
        {
            std::printf("The window variants are not run: %s\n", failure.c_str());
            s_Window.reset();
        }
        else if (s_Window->GetNativeWindow() != 0)
            EAGLContext::PreferWindowDisplay();
    }
    else
        std::printf("No display (DISPLAY is unset): the window variants are not run; run the benchmark under "
                    "xvfb-run -a for them.\n");
    s_Device = CreateBenchmarkDeviceGLES(s_Context, kWidth, kHeight);
    static const RenderTextureScreenHooks kBenchmarkScreen = {&SceneScreenSize};
    SetRenderTextureScreenHooks(&kBenchmarkScreen);
    s_Pieces.Create();
    if (!GetRuntimeSceneManagerPtr() || !GetRuntimeSceneManagerPtr()->CreateEmptySceneAndActivate())
        bowlingbench::Fail("no scene to build the benchmark scene in");
    RenderSettings* settings = GetRenderSettings();
    if (settings == nullptr)
        bowlingbench::Fail("the scene has no render settings");
    settings->SetUseFog(false);
    settings->SetAmbientMode(RenderSettings::kAmbientFlat);
    const ColorRGBA ambient(0.25f, 0.25f, 0.25f, 1.0f);
    settings->SetAmbientColors(ambient, ambient, ambient);
    settings->SetAmbientIntensity(1.0f);
    QualitySettings* quality = GetQualitySettings();
    if (quality == nullptr)
        bowlingbench::Fail("the data has no quality settings");
    QualitySetting& level = quality->GetCurrentMutable();
    level.shadowCascades = 1;
    level.antiAliasing = 0;
    level.vSyncCount = 0;
    if (level.shadows == 0)
        level.shadows = 2;

    s_Standard = s_Data.GameShader("Standard");
    s_LaneLook = MakeLook(ColorRGBA(0.86f, 0.70f, 0.48f, 1.0f));
    s_PinLook = MakeLook(ColorRGBA(0.96f, 0.96f, 0.94f, 1.0f));
    s_BallLook = MakeLook(ColorRGBA(0.15f, 0.25f, 0.70f, 1.0f));
    s_LaneMesh = MakeLaneMesh();
    s_PinMesh = MakePinMesh();
    s_BallMesh = MakeBallMesh();

    s_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
    Camera& camera = *s_CameraObject->QueryComponent<Camera>();
    camera.SetRenderingPath(1);
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(kBackground);
    camera.SetFieldOfView(60.0f);
    camera.SetNearClipPlane(0.05f);
    camera.SetFarClipPlane(100.0f);
    camera.SetAllowMSAA(false);
    camera.SetAllowHDR(false);
    camera.ResetAspect();

    // From above and behind the camera, shining down the lane.
    s_LightObject = CreateGameObject("Light", {"Transform", "Light"});
    const float degrees = 3.14159265f / 180.0f;
    s_LightObject->QueryComponent<Transform>()->SetRotation(
        QuaternionFromEuler(Vector3f(50.0f * degrees, 10.0f * degrees, 0.0f)));
    Light& light = *s_LightObject->QueryComponent<Light>();
    SharedLightData& data = light.GetWritableLightData();
    data.m_Type = kLightDirectional;
    data.m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    data.m_Intensity = 1.0f;
    light.RefreshDerivedData();
}

void TearDown()
{
    if (s_Window)
        s_Window->Stop();
    s_Window.reset();
    for (GameObject* go : s_Objects)
        DestroyObjectImmediate(go);
    s_Objects.clear();
    DestroyObjectImmediate(s_LightObject);
    DestroyObjectImmediate(s_CameraObject);
    for (Mesh* mesh : {s_LaneMesh, s_PinMesh, s_BallMesh})
        DestroyObjectImmediate(mesh);
    for (Material* material : {s_LaneLook, s_PinLook, s_BallLook})
        Object::Delete(material);
    s_Data.UnloadShaders();
    s_Pieces.Destroy();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    s_Data.Close();
    CleanupEngine();
    DestroyAsyncReadManager();
}

// How a frame ends: headless, copied into the window as the player shows it, or drawn into the
// window's own surface (the player's -window-surface).
enum FrameEnd
{
    kHeadless = 0,
    kWindowCopy = 1,
    kWindowSurface = 2,
};
const char* const kFrameEndNames[] = {"headless", "window", "window surface"};

// One whole frame; true when it drew (the pins may be batched into fewer draws than objects).
bool RenderFrame(FrameEnd end)
{
    GfxDeviceGLES& device = *s_Device;
    device.ResetFrameStats();
    device.BeginFrame();
    GetCameraRenderManager()->RenderCameras(0);
    const bool drew = device.GetFrameStats().m_Draw.drawCalls > 0;
    device.EndFrame();
    if (end == kWindowSurface)
    {
        if (!s_Context->PresentFramebufferToWindow(device.GetHeadlessBackBufferFramebuffer(), kWidth, kHeight,
                                                   s_Window->GetNativeWindow()))
            return false;
        s_Window->FrameShownInWindow();
    }
    else if (end == kWindowCopy)
    {
        // The back buffer's rows, bottom first, as the player reads its frames for the window.
        s_Pixels.resize(size_t(kWidth) * kHeight * 4);
        if (!device.CaptureScreenshot(0, 0, kWidth, kHeight, s_Pixels.data()))
            return false;
        s_Window->PresentFrame(s_Pixels.data(), kWidth, kHeight);
    }
    else
        device.FinishRendering();
    return drew;
}

// The frame shows the scene: a tenth of a row across the lanes' near part is not the background,
// and the top row, above the lanes, is.
bool FrameShowsTheScene()
{
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    if (!s_Device->CaptureScreenshot(0, 0, kWidth, kHeight, pixels.data()))
        return false;
    const int background[3] = {int(kBackground.r * 255.0f + 0.5f), int(kBackground.g * 255.0f + 0.5f),
                               int(kBackground.b * 255.0f + 0.5f)};
    // Rows bottom first.
    const auto shown = [&](int row)
    {
        int count = 0;
        for (int x = 0; x < kWidth; ++x)
        {
            const uint8_t* pixel = &pixels[(size_t(row) * kWidth + size_t(x)) * 4];
            int difference = 0;
            for (int c = 0; c < 3; ++c)
                difference = std::max(difference, std::abs(int(pixel[c]) - background[c]));
            count += difference > 8 ? 1 : 0;
        }
        return count;
    };
    return shown(kHeight / 5) * 10 >= kWidth && shown(kHeight - 1) == 0;
}

struct PeerFigure
{
    int lanes;
    bool shadows;
    int mapSize;
    double peerMs;
};

const PeerFigure kPeerFigures[] = {
    {1, true, 4096, 14.9},  {1, true, 2048, 11.5},   {1, false, 4096, 8.6},
    {10, true, 4096, 26.0}, {10, false, 4096, 19.0},
};

// Arguments: lanes, shadows (0 or 1), the map size, window (a FrameEnd).
void BM_BowlingRenderScene(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    const bool shadows = state.range(1) != 0;
    const int mapSize = int(state.range(2));
    const FrameEnd end = FrameEnd(state.range(3));
    if (end != kHeadless && !s_Window)
    {
        state.SkipWithError("the window did not open");
        return;
    }
    if (end == kWindowSurface && !EAGLContext::DrawsIntoWindows())
    {
        state.SkipWithError("the context is not on the window's display");
        return;
    }
    double peerMs = 0.0;
    for (const PeerFigure& figure : kPeerFigures)
        if (figure.lanes == lanes && figure.shadows == shadows && figure.mapSize == mapSize)
            peerMs = figure.peerMs;
    BuildLanes(lanes);
    SetShadows(shadows, mapSize);
    std::vector<double> frameMs;
    frameMs.reserve(kTimedFrames);
    bool drew = true;
    for (auto _ : state)
    {
        for (int i = 0; i < kWarmUpFrames; ++i)
            drew = RenderFrame(end) && drew;
        if (!FrameShowsTheScene())
        {
            state.SkipWithError("the frame does not show the scene");
            break;
        }
        for (int i = 0; i < kTimedFrames; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            drew = RenderFrame(end) && drew;
            frameMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        double total = 0.0;
        for (double ms : frameMs)
            total += ms;
        state.SetIterationTime(total / 1000.0 / double(frameMs.size()));
    }
    if (!drew)
        state.SkipWithError("a frame drew nothing");
    if (frameMs.empty())
        return;
    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    double total = 0.0;
    for (double ms : sorted)
        total += ms;
    const double mean = total / double(sorted.size());
    const size_t middle = sorted.size() / 2;
    const double median = sorted.size() % 2 != 0 ? sorted[middle] : 0.5 * (sorted[middle - 1] + sorted[middle]);
    const double p90 = sorted[std::min(sorted.size() - 1, size_t(std::ceil(0.9 * double(sorted.size()))) - 1)];
    const double targetMs = peerMs / kTargetSpeedUp;
    state.counters["mean_ms"] = mean;
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = p90;
    state.counters["fps"] = 1000.0 / mean;
    state.counters["peer_ms"] = peerMs;
    state.counters["target_ms"] = targetMs;
    state.counters["vs_peer"] = peerMs / mean;
    std::printf("%d lane%s, shadows %s%s, %s: mean %.2f ms, median %.2f ms, p90 %.2f ms, %.1f fps; peer %.1f ms "
                "(%.0f fps), target %.2f ms (%.0f fps): %s\n",
                lanes, lanes == 1 ? "" : "s", shadows ? "on" : "off",
                shadows ? (mapSize == 2048 ? " (2048 map)" : " (4096 map)") : "", kFrameEndNames[end], mean, median,
                p90, 1000.0 / mean, peerMs, 1000.0 / peerMs, targetMs, 1000.0 / targetMs,
                mean <= targetMs ? "met" : "missed");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // The window variants only where a display is.
    const char* display = std::getenv("DISPLAY");
    const int windows = display != nullptr && display[0] != '\0' ? 3 : 1;
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark("BM_BowlingRenderScene", &BM_BowlingRenderScene);
    // Each variant's frame rate over the peer's, in the summary.
    // A deque keeps the names where they are as it grows.
    static std::deque<std::string> names;
    for (int window = 0; window < windows; ++window)
        for (const PeerFigure& figure : kPeerFigures)
        {
            b->Args({figure.lanes, figure.shadows ? 1 : 0, figure.mapSize, window});
            char run[128], name[160];
            std::snprintf(run, sizeof(run), "BM_BowlingRenderScene/lanes:%d/shadows:%d/map:%d/window:%d/manual_time",
                          figure.lanes, figure.shadows ? 1 : 0, figure.mapSize, window);
            std::snprintf(
                name, sizeof(name), "bowling render scene, %d lane%s, shadows %s%s, %s, frame rate over the peer's",
                figure.lanes, figure.lanes == 1 ? "" : "s", figure.shadows ? "on" : "off",
                figure.shadows ? (figure.mapSize == 2048 ? " (2048 map)" : " (4096 map)") : "", kFrameEndNames[window]);
            names.push_back(run);
            names.push_back(name);
            DeclareBenchmarkComparisons({{names[names.size() - 1].c_str(), names[names.size() - 2].c_str(), nullptr,
                                          kAtLeast, kTargetSpeedUp, "vs_peer"}});
        }
    b->ArgNames({"lanes", "shadows", "map", "window"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
