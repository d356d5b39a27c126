/*
 * Checks how flare slots are taken, freed and reused, how visibility fades per camera, how quads
 * are batched into draws, and how flare geometry is computed. The fixture swaps in a fixed screen
 * size and a fake raycast, and starts a job scheduler if none is running. Tests place lights, give
 * them slots through AddFlare and call UpdateVisibility or PrepareDraws; the fake raycast counts
 * the rays and notes the threads they came from. Some tests use a local FlareManager, others the
 * shared one that flare layers register their cameras with; the latter outlives a test, so its
 * slots must be deleted at the end. The geometry tests need no fixture.
 */
#include "Runtime/Camera/FlareManager.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareLayer.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/PhysXRaycast.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// A fixed square size keeps what counts as inside the viewport independent of the machine's
// display.
bool FlareTestScreenSize(int& width, int& height)
{
    width = 200;
    height = 200;
    return true;
}

// Stands in for the physics queries: counts the rays, notes whether any came from a thread other
// than the main one, and reports a hit for rays toward the blocked point. Asked to, it holds the
// first ray until a ray comes from another thread: the thread holding it cannot run the other job,
// so the second ray shows the jobs really were run side by side however busy the machine is.
class CountingRaycast : public PhysXRaycast
{
public:
    // Jobs call this from several threads at once, so what it writes directly is atomic. The hit
    // test compares directions: seen from the origin, (1,0,10) against a blocked point at
    // (-1,1,10) gives a cosine of about 0.975, below 0.9999, so that ray passes, while a ray
    // straight at the blocked point hits.
    bool Raycast(const Ray& ray, int32_t layerMask, QueryTriggerInteraction, RaycastHit&, float maxDistance) override
    {
        ++calls;
        if (!CurrentThread::IsMainThread())
            ++fromWorkers;
        if (holdFirstRay)
            HoldUntilAnotherThreadCasts();
        lastMask = layerMask;
        const Vector3f toBlocked = blocked - ray.origin;
        const float distance = Magnitude(toBlocked);
        // The distance check comes first and keeps the division from running on zero. The 1e-3
        // slack lets a ray that ends exactly on the blocked point still hit after rounding.
        return distance > 0.0f && distance <= maxDistance + 1e-3f && Dot(ray.direction, toBlocked / distance) > 0.9999f;
    }
    // Only the first thread to arrive waits. Later rays from that same thread match neither branch
    // and return at once, and a ray from another thread sets the flag and wakes the waiter.
    // Nothing resets the state, so one object holds a ray at most once.
    void HoldUntilAnotherThreadCasts()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const std::thread::id self = std::this_thread::get_id();
        // A default-constructed id belongs to no thread, so it marks that nobody has cast yet.
        if (m_FirstCaster == std::thread::id())
        {
            m_FirstCaster = self;
            // Waiting releases the mutex, which lets the second thread in to set the flag. The
            // predicate guards against spurious wake-ups, and its final value is the result: false
            // after 30 seconds means the jobs never overlapped, so the test fails instead of
            // hanging.
            sawAnotherThread = m_Changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_Another; });
        }
        else if (self != m_FirstCaster && !m_Another)
        {
            m_Another = true;
            m_Changed.notify_all();
        }
    }
    std::atomic<bool> holdFirstRay{false};
    // Written by the held thread; the test reads it after UpdateVisibility has returned.
    bool sawAnotherThread = false;
    std::atomic<int> calls{0};
    std::atomic<int> fromWorkers{0};
    std::atomic<int32_t> lastMask{0};
    // About 1732 units from the origin, far beyond the 100-unit far clip plane, so nothing is
    // blocked until a test moves this point.
    Vector3f blocked = Vector3f(1000.0f, 1000.0f, 1000.0f);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::thread::id m_FirstCaster;
    bool m_Another = false;
};

// Owns what the tests create: game objects go into m_Made and assets into m_Assets, and both are
// destroyed in TearDown. The global hooks are saved in SetUp and put back afterwards, so other
// tests in the same process find them unchanged.
class FlareManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        // Static, because the address is handed over and must stay valid after SetUp returns.
        static const RenderTextureScreenHooks kTestScreen = {&FlareTestScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        // True only when this fixture created the scheduler; one that was already running is left
        // alone by TearDown.
        m_OwnScheduler =
            GetJobScheduler() == nullptr && CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_SavedRaycast = GetRaycastInterface();
        SetRaycastInterface(&m_Raycast);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. The raycast is a member of the fixture, so the global
        // pointer to it must be replaced before the fixture is gone.
        SetRaycastInterface(m_SavedRaycast);
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        for (Object* object : m_Assets)
            DestroyObjectImmediate(object);
        if (m_OwnScheduler)
            DestroyJobScheduler();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }

    // A camera at the origin looking along +z (far clip 100), with a flare layer when asked.
    Camera& MakeCamera(bool withFlareLayer)
    {
        GameObject* go = withFlareLayer ? CreateGameObject("Viewer", {"Transform", "Camera", "FlareLayer"})
                                        : CreateGameObject("Viewer", {"Transform", "Camera"});
        m_Made.push_back(go);
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetFarClipPlane(100.0f);
        camera.ResetAspect();
        return camera;
    }
    Transform& MakeLightTransform(const Vector3f& position)
    {
        GameObject* go = CreateGameObject("Light", {"Transform"});
        m_Made.push_back(go);
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(position);
        return transform;
    }
    Texture2D* MakeTexture()
    {
        Texture2D* texture = Object::Produce<Texture2D>(0, kMemTexture);
        texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1);
        m_Assets.push_back(texture);
        return texture;
    }
    // One element makes one quad, so each of these flares adds four vertices to a draw list.
    Flare* MakeFlare(Texture* texture)
    {
        Flare* flare = Object::Produce<Flare>(0, kMemBaseObject);
        FlareElement element;
        element.size = 10.0f;
        flare->GetElements().push_back(element);
        flare->SetTexture(texture);
        m_Assets.push_back(flare);
        return flare;
    }
    // Takes a slot, then fills it. The ignored layers are 6, that is bits 1 and 2, which is why
    // the rays are expected to carry the mask ~6.
    int AddFlare(FlareManager& manager, Transform& transform, const Flare* flare, float fadeSpeed,
                 bool directional = false)
    {
        const int slot = manager.AddFlare();
        manager.UpdateFlare(slot, flare, &transform, directional, ColorRGBA(1, 1, 1, 1), 1, 6, 1.0f, fadeSpeed);
        return slot;
    }

    CountingRaycast m_Raycast;
    IRaycast* m_SavedRaycast = nullptr;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    bool m_OwnScheduler = false;
    std::vector<GameObject*> m_Made;
    std::vector<Object*> m_Assets;
};

TEST_F(FlareManagerTest, FreedSlotsAreTakenAgainAndStartUnseenForEveryCamera)
{
    FlareManager manager;
    Camera& camera = MakeCamera(false);
    Transform& light = MakeLightTransform(Vector3f(0, 0, 10));
    EXPECT_EQ(0, AddFlare(manager, light, nullptr, 2.0f));
    EXPECT_EQ(1, AddFlare(manager, light, nullptr, 2.0f));
    manager.AddCamera(camera);
    ASSERT_NE(nullptr, manager.GetVisibility(camera));
    EXPECT_EQ(2u, manager.GetVisibility(camera)->size());
    EXPECT_EQ(2, manager.AddFlare()) << "a new slot also grows every camera's visibilities";
    EXPECT_EQ(3u, manager.GetVisibility(camera)->size());
    // This slot came from the manager's AddFlare alone, with no UpdateFlare after it, so it still
    // shows the defaults.
    const FlareEntry& fresh = manager.GetFlares()[2];
    EXPECT_EQ(-1, fresh.layerMask);
    EXPECT_EQ(-1, fresh.ignoreLayers);
    EXPECT_EQ(3.0f, fresh.fadeSpeed);
    EXPECT_TRUE(fresh.used);

    manager.UpdateVisibility(camera);
    manager.UpdateVisibility(camera);
    EXPECT_EQ(1.0f, (*manager.GetVisibility(camera))[1]);
    // Slot 2 is still in use, so getting 1 back shows that the gap is filled before the list
    // grows.
    manager.DeleteFlare(1);
    EXPECT_FALSE(manager.GetFlares()[1].used);
    EXPECT_EQ(1, manager.AddFlare()) << "the first free slot";
    EXPECT_EQ(0.0f, (*manager.GetVisibility(camera))[1]) << "a reused slot starts unseen";
    manager.RemoveCamera(&camera);
    EXPECT_EQ(nullptr, manager.GetVisibility(camera));
}

// Flares that were fully seen, each then moved where it is no longer seen, fade out at half the
// speed they faded in; the rays are cast on the job workers, 10 flares to a job.
TEST_F(FlareManagerTest, FlaresFadeInWhileSeenAndOutAtHalfSpeedBeyondTheViewOrBehindSomething)
{
    // The shared manager is needed here, since the camera's entry comes from its flare layer and
    // not from a call to AddCamera.
    FlareManager& manager = GetFlareManager();
    Camera& camera = MakeCamera(true);
    ASSERT_NE(nullptr, manager.GetVisibility(camera)) << "the flare layer gives its camera an entry";
    struct Case
    {
        const char* name;
        Vector3f movedTo;
        bool seen;
    };
    const Case cases[] = {
        {"still in view", Vector3f(1, 0, 10), true},
        {"outside the viewport", Vector3f(50, 0, 10), false},
        {"beyond the far clip plane", Vector3f(0, 0, 150), false},
        {"behind the camera", Vector3f(0, 0, -10), false},
        {"behind an occluder", Vector3f(-1, 1, 10), false},
    };
    std::vector<Transform*> lights;
    std::vector<int> slots;
    // Three copies of the five cases give 15 lights, all starting in view. They are stored copy by
    // copy, so index i belongs to case i % 5, which the later loops rely on.
    for (int copy = 0; copy < 3; ++copy)
        for (const Case& c : cases)
        {
            (void)c;
            lights.push_back(&MakeLightTransform(Vector3f(0.5f * float(copy), 0.5f, 10)));
            slots.push_back(AddFlare(manager, *lights.back(), nullptr, 0.4f));
        }
    // 15 flares make two jobs; with workers, the first frame's two run on two threads at once.
    const bool workers = GetJobWorkerCount() > 0;
    // Without workers no second thread would ever cast, and the first ray would wait out its full
    // 30 seconds.
    m_Raycast.holdFirstRay = workers;
    manager.UpdateVisibility(camera);
    m_Raycast.holdFirstRay = false;
    if (workers)
    {
        EXPECT_TRUE(m_Raycast.sawAnotherThread) << "the two jobs were cast one after the other on one thread";
        EXPECT_GT(m_Raycast.fromWorkers.load(), 0);
    }
    // Frame 0 ran above, so this makes three in all: 0.4, 0.8, then 1.2 capped at 1, with 3 x 15 =
    // 45 rays.
    for (int frame = 1; frame < 3; ++frame)
        manager.UpdateVisibility(camera);
    for (int slot : slots)
        EXPECT_EQ(1.0f, (*manager.GetVisibility(camera))[size_t(slot)]) << "0.4 a frame, at most 1";
    EXPECT_EQ(45, m_Raycast.calls.load()) << "one ray per flare in view each frame";
    EXPECT_EQ(~6, m_Raycast.lastMask.load()) << "the rays pass through the ignored layers";

    // Set only now, at the spot the last case moves to, so that every flare could first reach full
    // visibility.
    m_Raycast.blocked = Vector3f(-1, 1, 10);
    for (size_t i = 0; i < lights.size(); ++i)
        lights[i]->SetPosition(cases[i % 5].movedTo);
    manager.UpdateVisibility(camera);
    for (size_t i = 0; i < slots.size(); ++i)
    {
        const Case& c = cases[i % 5];
        // One frame of fading out takes half of 0.4 from 1, leaving 0.8; the flare still in view
        // stays at the cap.
        EXPECT_FLOAT_EQ(c.seen ? 1.0f : 0.8f, (*manager.GetVisibility(camera))[size_t(slots[i])]) << c.name;
    }
    // The shared manager lives on after this test, and slots left in it would add rays and draws
    // to later ones.
    for (int slot : slots)
        manager.DeleteFlare(slot);
}

TEST_F(FlareManagerTest, ACameraWithoutAFlareLayerCastsNoRaysAndDrawsNoFlares)
{
    FlareManager& manager = GetFlareManager();
    Camera& camera = MakeCamera(false);
    Texture2D* texture = MakeTexture();
    // The flare has a texture and sits straight ahead, so only the missing flare layer can explain
    // the empty result.
    const int slot = AddFlare(manager, MakeLightTransform(Vector3f(0, 0, 10)), MakeFlare(texture), 3.0f);
    FlareDrawList list;
    EXPECT_FALSE(manager.PrepareDraws(camera, camera.GetWorldToCameraMatrix(), list));
    EXPECT_EQ(0, m_Raycast.calls.load());
    EXPECT_EQ(nullptr, manager.GetVisibility(camera));

    // Its flare layer disabled, a camera loses its entry.
    Camera& layered = MakeCamera(true);
    layered.GetGameObject().QueryComponent<FlareLayer>()->SetEnabled(false);
    EXPECT_EQ(nullptr, manager.GetVisibility(layered));
    EXPECT_FALSE(HasEnabledFlareLayer(layered));
    manager.DeleteFlare(slot);
}

// Flares in slot order, consecutive ones sharing a texture in one draw.
TEST_F(FlareManagerTest, RunsOfFlaresSharingATextureAreDrawnTogether)
{
    // The layer registers the camera with the shared manager only, so each local manager below has
    // to be given the camera by hand.
    Camera& camera = MakeCamera(true);
    Texture2D* first = MakeTexture();
    Texture2D* second = MakeTexture();
    struct Case
    {
        std::vector<Texture*> textures;
        std::vector<uint32_t> drawVertices;
    };
    // Draws follow slot order and are not sorted by texture: first, second, first stays three
    // draws of 4 vertices. A slot without a flare adds no vertices and does not break a run, so
    // the two around it share one draw of 8.
    const Case cases[] = {
        {{first, first}, {8}},
        {{first, second, first}, {4, 4, 4}},
        {{first, nullptr, first}, {8}},
    };
    for (const Case& c : cases)
    {
        // A fresh manager per case keeps the slots of one case out of the next one's draws.
        FlareManager manager;
        manager.AddCamera(camera);
        for (Texture* texture : c.textures)
            AddFlare(manager, MakeLightTransform(Vector3f(0, 0, 10)), texture != nullptr ? MakeFlare(texture) : nullptr,
                     0.5f);
        FlareDrawList list;
        ASSERT_TRUE(manager.PrepareDraws(camera, camera.GetWorldToCameraMatrix(), list));
        ASSERT_EQ(c.drawVertices.size(), list.draws.size()) << c.textures.size() << " flares";
        // Running total that checks the draws cover the vertex array in order without gaps: three
        // draws of 4 must start at 0, 4 and 8 and end at 12.
        uint32_t next = 0;
        for (size_t i = 0; i < list.draws.size(); ++i)
        {
            EXPECT_EQ(c.drawVertices[i], list.draws[i].vertexCount);
            EXPECT_EQ(next, list.draws[i].firstVertex);
            next += list.draws[i].vertexCount;
        }
        EXPECT_EQ(next, list.vertices.size());
        EXPECT_EQ(first, list.draws[0].texture);
    }
}

TEST(FlareGeometryTest, ImagesOfEachLayoutTakeTheirCellsInsetByHalfATexel)
{
    struct Case
    {
        int32_t layout;
        int32_t image;
        FlareUVRect unflipped; // left, bottom, right, top before the flip
    };
    const float h = 0.01f;
    // Cells are counted from the bottom left before the flip: in layout 5, image 5 is column 1,
    // row 1 of quarter-sized cells, as 5 = 1 x 4 + 1. Images 0 and 2 of layout 1 are inset on the
    // right and top only, their left and bottom edges staying on the cell border.
    const Case cases[] = {
        {0, 0, {h, h, 1 - h, 0.5f - h}},
        {0, 1, {h, 0.5f + h, 0.5f - h, 0.75f - h}},
        {0, 4, {0.5f + h, 0.75f + h, 1 - h, 1 - h}},
        {1, 0, {0, 0, 1 - h, 0.5f - h}},
        {1, 2, {0, 0.75f, 0.5f - h, 1 - h}},
        {1, 3, {0.5f + h, 0.5f + h, 0.75f - h, 0.625f - h}},
        {1, 6, {0.75f + h, 0.625f + h, 1 - h, 0.75f - h}},
        {3, 3, {0.5f + h, 0.5f + h, 1 - h, 1 - h}},
        {5, 5, {0.25f + h, 0.25f + h, 0.5f - h, 0.5f - h}},
    };
    for (const Case& c : cases)
    {
        const FlareUVRect uv = ComputeFlareUVRect(c.layout, c.image, Vector2f(h, h));
        EXPECT_NEAR(c.unflipped.left, uv.left, 1e-6f) << "layout " << c.layout << " image " << c.image;
        EXPECT_NEAR(c.unflipped.right, uv.right, 1e-6f) << "layout " << c.layout << " image " << c.image;
        // The flip turns v into 1 - v, so for layout 0, image 0 the bottom 0.01 becomes 0.99 and
        // the top 0.49 becomes 0.51; bottom is then the larger value.
        EXPECT_NEAR(1 - c.unflipped.bottom, uv.bottom, 1e-6f) << "layout " << c.layout << " image " << c.image;
        EXPECT_NEAR(1 - c.unflipped.top, uv.top, 1e-6f) << "layout " << c.layout << " image " << c.image;
    }
}

// A flare 10 in front of the camera, up and right of the centre: its elements lie on the line
// to the screen centre, sized by the depth, coloured by the gamma of the brightness.
TEST(FlareGeometryTest, ElementsLieTowardTheCentreSizedByDepthAndColouredByBrightness)
{
    FlareElement elements[3];
    elements[0].position = 0.0f;
    elements[0].size = 10.0f;
    elements[0].color = ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f);
    // Halfway from (2, 1) to the centre is (1, 0.5); with the same size of -1 the first corner
    // lands on (2, 1.5).
    elements[1].position = 0.5f;
    elements[1].size = 10.0f;
    elements[1].useLightColor = true;
    elements[1].fade = true;
    elements[2].position = 1.0f;
    elements[2].size = 20.0f;
    elements[2].rotate = true;
    elements[2].zoom = true;
    FlareGeometryInput input{};
    // With the identity, world and view space coincide, and a point in front of the camera has a
    // negative z. That makes the computed sizes negative too.
    input.worldToCamera = Matrix4x4f::identity;
    input.brightness = 0.5f;
    input.color = ColorRGBA(0.5f, 1.0f, 1.0f, 1.0f);
    input.textureLayout = 0;
    input.position = Vector3f(2.0f, 1.0f, -10.0f);
    input.halfTexel = Vector2f(0.0f, 0.0f);
    input.elements = elements;
    input.elementCount = 3;
    // Four corners for each of three elements, so element e starts at quads[4 * e]. The call is
    // given no array length; elementCount alone decides how much is written.
    HaloVertex quads[12];
    BuildFlareQuads(input, quads);

    const float g = LinearToGammaSpace(0.5f);
    // Size -10 x 10 x 0.01 = -1 around the flare itself.
    EXPECT_EQ(Vector3f(3.0f, 2.0f, -10.0f), quads[0].position);
    EXPECT_EQ(Vector3f(1.0f, 2.0f, -10.0f), quads[1].position);
    EXPECT_EQ(Vector3f(1.0f, 0.0f, -10.0f), quads[2].position);
    EXPECT_EQ(Vector3f(3.0f, 0.0f, -10.0f), quads[3].position);
    EXPECT_EQ(Vector2f(1.0f, 1.0f), quads[0].uv);
    EXPECT_EQ(Vector2f(0.0f, 0.5f), quads[2].uv);
    EXPECT_EQ(ColorRGBA32::FromFloatColor(ColorRGBA(g, 0.5f * g, 0.25f * g, g)), quads[0].color);
    // Halfway to the centre, in the light's colour faded by the brightness.
    EXPECT_EQ(Vector3f(2.0f, 1.5f, -10.0f), quads[4].position);
    EXPECT_EQ(ColorRGBA32::FromFloatColor(ColorRGBA(0.5f * g, g, g, g)), quads[4].color);
    // At the centre, zoomed by the brightness and turned along the screen direction.
    const float s = -10.0f * 20.0f * 0.01f * 0.5f;
    // Here s is -1, so along is about (-1.252, -0.626). The first corner is its negation, (1.252,
    // 0.626), and the next is that turned by a quarter, (-0.626, 1.252).
    const Vector2f along = Vector2f(2.0f, 1.0f) * (1.4f * s / std::sqrt(5.0f));
    EXPECT_NEAR(-along.x, quads[8].position.x, 1e-5f);
    EXPECT_NEAR(-along.y, quads[8].position.y, 1e-5f);
    EXPECT_NEAR(along.y, quads[9].position.x, 1e-5f);
    EXPECT_NEAR(-along.x, quads[9].position.y, 1e-5f);

    // Directional: placed at twice the near clip along the direction the light comes from.
    input.directional = true;
    // For a directional flare this field holds a direction, not a point: (0, 0, 1) negated and
    // scaled by 0.6 gives z = -0.6, in front of the camera.
    input.position = Vector3f(0.0f, 0.0f, 1.0f);
    input.twiceNearClip = 0.6f;
    input.elementCount = 1;
    BuildFlareQuads(input, quads);
    EXPECT_NEAR(-0.6f, quads[0].position.z, 1e-6f);
}
} // namespace
