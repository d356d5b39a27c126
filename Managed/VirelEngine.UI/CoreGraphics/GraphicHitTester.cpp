/*
 * Finds which graphics of one canvas lie under the pointer and appends a result for each to the
 * caller's list. Raycast first turns the pointer position into a position on the canvas's display
 * and gives up when it is off that display or outside the viewport. It then measures how far away
 * the nearest physics blocker is, lets CollectCandidates filter the canvas's graphics and sort
 * them by depth, and drops those that face away, lie behind the camera or are hidden by the
 * blocker. Sorting goes through one static list shared by every tester, while the candidates live
 * in a list owned by the instance.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/Physics.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>

namespace VirelEngineUI
{
using VirelEngine::Camera;
using VirelEngine::Canvas;
using VirelEngine::Object;
using VirelEngine::Ray;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

namespace
{
// Only these two modes are told apart by name; any other value takes the path in GetEventCamera
// that may fall back to the main camera.
constexpr int32_t kRenderModeOverlay = 0;
constexpr int32_t kRenderModeCamera = 1;

struct Statics
{
    // Scratch space for CollectCandidates, which empties it again before returning; it must not be
    // used to keep anything between calls.
    ManagedList* sorting; // List<CanvasVisual>
};

// Makes sure the static constructor has run, since that is what creates the sorting list.
Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(GraphicHitTester::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(GraphicHitTester::s_Class));
}

OzmirtClass* VisualListClass()
{
    return VirelEngine::Events::ManagedListClassOf(CanvasVisual::s_Class);
}

// Runs as the static constructor, so it reads the static data directly instead of through
// GetStatics, which would ask for the initialization already under way.
void InitializeStatics()
{
    auto* statics = static_cast<Statics*>(ozmirt_class_get_static_data(GraphicHitTester::s_Class));
    statics->sorting = VirelEngine::Events::NewManagedList(VisualListClass());
}

// Looked up in DeclareGraphicHitTester; CollectCandidates asks each graphic through this method
// rather than by a direct C++ call.
OzmirtMethod* s_GetAcceptsHits = nullptr;

// The C++ signature has to agree with the parameter list in the string: two integers in, two
// integer references out, and the display number as the return value.
const VirelEngine::InternalCall<int32_t(int32_t, int32_t, int32_t*, int32_t*)> s_RelativeMouseAt(
    "VirelEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)");

// The display-relative position of a screen position: x, y and the display number in z; zero
// when the platform does not tell displays apart.
Vector3 RelativeMouseAt(Vector2 position)
{
    int32_t x = 0, y = 0;
    // The call takes whole pixels, so a position of (100.6, 20.2) is asked about as (101, 20), and
    // the answer is in whole pixels too.
    const int32_t display = s_RelativeMouseAt(VirelEngine::Mathf::RoundAsInt(position.x),
                                              VirelEngine::Mathf::RoundAsInt(position.y), &x, &y);
    return Vector3(float(x), float(y), float(display));
}

// Uses the engine's own comparison with null instead of a plain pointer test, so that a destroyed
// object counts as missing.
bool IsLive(const Object* object)
{
    return Object::NotEqual(object, nullptr);
}

// The object's local z axis in world space, found by rotating (0, 0, 1).
Vector3 ForwardOf(VirelEngine::Transform* transform)
{
    return VirelEngine::Transform::GetRotation(transform) * Vector3(0.0f, 0.0f, 1.0f);
}

// The smallest distance of the hit records in the array (RaycastHit or RaycastHit2D), or the
// limit when there is none. The all-hits casts report their hits in no order.
template <typename Hit> float NearestDistance(OzmirtArray* hits, float limit)
{
    if (hits == nullptr)
        return limit;
    const uint32_t count = ozmirt_array_length(hits);
    if (count == 0)
        return limit;
    float nearest = FLT_MAX;
    // The step through the array is sizeof(Hit), so the C++ record must have the same size as the
    // managed array's elements.
    for (uint32_t i = 0; i < count; ++i)
        nearest =
            std::min(nearest, static_cast<const Hit*>(ozmirt_array_addr(hits, int32_t(sizeof(Hit)), i))->m_Distance);
    return nearest;
}

// The graphics of the list the point hits, deepest first, appended to the output list.
void CollectCandidates(Camera* camera, Vector2 point, ListBackedSet* graphics, ManagedList* output)
{
    using VirelEngine::Events::ManagedListAppend;
    ManagedList* sorting = GetStatics().sorting;
    const int32_t count = ListBackedSet::GetCount(graphics);
    for (int32_t i = 0; i < count; ++i)
    {
        auto* graphic = reinterpret_cast<CanvasVisual*>(ListBackedSet::GetItem(graphics, i));
        // The cheaper tests come first and HitTest, which walks up the ancestors, comes last. A
        // graphic must pass all of them to become a candidate.
        if (CanvasVisual::GetDepth(graphic) == -1)
            continue;
        if (!managed::CallValue<bool>(s_GetAcceptsHits, graphic))
            continue;
        // A culled graphic is not drawn, so it must not take hits either.
        if (VirelEngine::CanvasRenderer::GetCull(CanvasVisual::GetCachedCanvasRenderer(graphic)))
            continue;
        // The camera is null for an overlay canvas, and the point is then tested directly in
        // screen space.
        if (!VirelEngine::RectTransformUtility::RectangleContainsScreenPoint(
                CanvasVisual::GetCachedRectTransform(graphic), point, camera))
            continue;
        if (CanvasVisual::HitTest(graphic, point, camera))
            ManagedListAppend(sorting, &graphic->header);
    }
    if (sorting->size > 1)
    {
        // Sorts the list's backing array in place, starting just after the array header; only the
        // first size elements are in use.
        auto** first =
            reinterpret_cast<CanvasVisual**>(reinterpret_cast<char*>(sorting->items) + kOzmirtArrayHeaderSize);
        // Larger depth goes first, so depths 3, 9, 5 come out as 9, 5, 3. The sort is not stable,
        // so graphics of equal depth have no fixed order.
        std::sort(first, first + sorting->size,
                  [](CanvasVisual* a, CanvasVisual* b)
                  { return CanvasVisual::GetDepth(a) > CanvasVisual::GetDepth(b); });
        // The sort bypassed the list's own methods, so the version is raised by hand, as a managed
        // list does on a change to let running enumerators notice it.
        ++sorting->version;
    }
    for (int32_t i = 0; i < sorting->size; ++i)
        ManagedListAppend(output, VirelEngine::Events::ManagedListAt(sorting, i));
    // Leaves the shared list empty for the next tester; leftovers would show up as hits on another
    // canvas.
    VirelEngine::Events::ManagedListClear(sorting);
}
bool GetIgnoreReversed(GraphicHitTester* self)
{
    return self->m_IgnoreReversedGraphics;
}
void SetIgnoreReversed(GraphicHitTester* self, bool ignore)
{
    self->m_IgnoreReversedGraphics = ignore;
}
int32_t GetBlocking(GraphicHitTester* self)
{
    return self->m_BlockingObjects;
}
void SetBlocking(GraphicHitTester* self, int32_t blocking)
{
    self->m_BlockingObjects = blocking;
}
} // namespace

// A new tester skips graphics that face away and ignores physics. The mask of -1 has every bit
// set, so once blocking is switched on no layer is left out.
void GraphicHitTester::Construct(GraphicHitTester* self)
{
    self->m_IgnoreReversedGraphics = true;
    self->m_BlockingObjects = kBlockNone;
    self->m_BlockingMask = -1;
    self->m_RaycastResults = VirelEngine::Events::NewManagedList(VisualListClass());
    UIComponentBase::Construct(self);
}

// The canvas is looked up on first use and again whenever the cached one has been destroyed. The
// result can still be null, which callers such as Raycast check for.
Canvas* GraphicHitTester::GetCanvas(GraphicHitTester* self)
{
    if (!IsLive(self->m_Canvas))
        self->m_Canvas = VirelEngine::generic::Cast<Canvas>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<Canvas>()));
    return self->m_Canvas;
}

// A null result means that the canvas is hit in plain screen coordinates, and Raycast handles it
// that way.
Camera* GraphicHitTester::GetEventCamera(GraphicHitTester* self)
{
    Canvas* canvas = GetCanvas(self);
    if (!IsLive(canvas))
        return nullptr;
    const int32_t mode = Canvas::GetRenderMode(canvas);
    if (mode == kRenderModeOverlay)
        return nullptr;
    Camera* world = Canvas::GetWorldCamera(canvas);
    // A camera-mode canvas without a camera gets null and not the main camera; the fallback below
    // is for the remaining modes.
    if (mode == kRenderModeCamera && !IsLive(world))
        return nullptr;
    return IsLive(world) ? world : Camera::GetMain();
}

int32_t GraphicHitTester::GetSortOrderPriority(GraphicHitTester* self)
{
    Canvas* canvas = GetCanvas(self);
    if (Canvas::GetRenderMode(canvas) == kRenderModeOverlay)
        return Canvas::GetSortingOrder(canvas);
    // The lowest integer, so by this value a canvas outside overlay mode can never rank above an
    // overlay one.
    return INT_MIN;
}

int32_t GraphicHitTester::GetRenderOrderPriority(GraphicHitTester* self)
{
    Canvas* canvas = GetCanvas(self);
    // Takes the render order of the root canvas, unlike the sorting order above, which is read
    // from the tester's own canvas.
    if (Canvas::GetRenderMode(canvas) == kRenderModeOverlay)
        return Canvas::GetRenderOrder(Canvas::GetRootCanvas(canvas));
    return INT_MIN;
}

// Appends to the results and never clears them, so hits already in the list are kept.
void GraphicHitTester::Raycast(GraphicHitTester* self, PointerEventRecord* record, ManagedList* results)
{
    Canvas* canvas = GetCanvas(self);
    if (!IsLive(canvas))
        return;
    ListBackedSet* graphics = CanvasGraphicIndex::GraphicsFor(canvas);
    if (graphics == nullptr || ListBackedSet::GetCount(graphics) == 0)
        return;
    // The record is checked only after the early exits, so a null one goes unnoticed when the
    // canvas has no graphics.
    if (!managed::Require(record))
        return;
    // Asked through the base class's call because get_eventCamera is declared virtual and a
    // subclass may supply another camera.
    Camera* camera = RaycasterBase::CallGetEventCamera(self);
    const bool overlay = Canvas::GetRenderMode(canvas) == kRenderModeOverlay;
    const bool hasCamera = IsLive(camera);
    // An overlay canvas, or one without a camera, names its own display; otherwise the camera's
    // display decides.
    const int32_t display = overlay || !hasCamera ? Canvas::GetTargetDisplay(canvas) : Camera::GetTargetDisplay(camera);

    Vector3 position = RelativeMouseAt(record->m_Position);
    // Zero means the platform gave no display-relative position, so the raw position is used and
    // the display check is skipped. Otherwise z holds the display number: a pointer on display 1
    // ends the raycast for a canvas on display 0.
    if (position == Vector3())
        position = Vector3(record->m_Position.x, record->m_Position.y, 0.0f);
    else if (display != int32_t(position.z))
        return;

    Vector2 viewport;
    if (!hasCamera)
    {
        // One display here: the screen's size stands for every display's.
        viewport = Vector2(position.x / float(VirelEngine::Screen::GetWidth()),
                           position.y / float(VirelEngine::Screen::GetHeight()));
    }
    else
        viewport = Vector2(Camera::ScreenToViewportPoint(camera, position));
    // The edges count as inside: on a screen 1920 wide without a camera, x = 1920 gives exactly 1
    // and passes, while 1921 is rejected.
    if (viewport.x < 0.0f || viewport.x > 1.0f || viewport.y < 0.0f || viewport.y > 1.0f)
        return;

    // Stands for no blocker, so that the comparison further down lets ordinary distances through.
    float hitDistance = FLT_MAX;
    Ray ray = hasCamera ? Camera::ScreenPointToRay(camera, position) : Ray();
    if (!overlay && self->m_BlockingObjects != kBlockNone)
    {
        float reach = 100.0f;
        if (hasCamera)
        {
            // A slanted ray must be longer to cover the same depth between the clip planes. With
            // near 1, far 101 and a z direction of 0.8 the reach is 100 / 0.8 = 125. A ray with
            // almost no z would divide by zero, so its reach is infinite.
            const float dz = ray.m_Direction.z;
            reach = VirelEngine::Mathf::NearlyEqual(dz, 0.0f)
                        ? INFINITY
                        : std::fabs((Camera::GetFarClipPlane(camera) - Camera::GetNearClipPlane(camera)) / dz);
        }
        // Each cast checks the query it calls and gives null without it.
        PhysicsQueryCache* queries = PhysicsQueryCache::Instance();
        // kBlockAll satisfies both tests below, so both kinds of physics are queried, each with
        // the same ray, reach and mask.
        const int32_t blocking = self->m_BlockingObjects;
        if (blocking == kBlockPhysics3D || blocking == kBlockAll)
            hitDistance = NearestDistance<VirelEngine::RaycastHit>(
                PhysicsQueryCache::RaycastAll3D(queries, ray, reach, self->m_BlockingMask), hitDistance);
        if (blocking == kBlockPhysics2D || blocking == kBlockAll)
            hitDistance = NearestDistance<VirelEngine::RaycastHit2D>(
                PhysicsQueryCache::RayIntersectionAll2D(queries, ray, reach, self->m_BlockingMask), hitDistance);
    }

    // The instance's list is reused and cleared before filling, so after a raycast it still holds
    // that call's candidates.
    ManagedList* candidates = self->m_RaycastResults;
    VirelEngine::Events::ManagedListClear(candidates);
    const Vector2 point(position.x, position.y);
    CollectCandidates(camera, point, graphics, candidates);

    VirelEngine::Transform* cameraTransform = hasCamera ? VirelEngine::Component::GetTransform(camera) : nullptr;
    const int32_t count = candidates->size;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* graphic = reinterpret_cast<CanvasVisual*>(VirelEngine::Events::ManagedListAt(candidates, i));
        VirelEngine::GameObject* go = VirelEngine::Component::GetGameObject(graphic);
        VirelEngine::Transform* transform = VirelEngine::Component::GetTransform(graphic);
        if (self->m_IgnoreReversedGraphics)
        {
            // Graphics are kept only while their forward axis points the same way as the camera's,
            // or as world z without a camera. An unrotated graphic gives 1 and stays; one turned
            // half round gives -1 and is dropped, as is one seen exactly edge-on, which gives 0.
            const Vector3 reference = hasCamera ? ForwardOf(cameraTransform) : Vector3(0.0f, 0.0f, 1.0f);
            if (Vector3::Dot(reference, ForwardOf(VirelEngine::GameObject::GetTransform(go))) <= 0.0f)
                continue;
        }
        float distance = 0.0f;
        // Distance along the ray to the graphic's plane: the camera-to-graphic offset along the
        // plane's normal, divided by the ray direction along that normal. A plane 10 units ahead
        // is at 10 for a straight ray and at 10 / 0.8 = 12.5 for direction (0.6, 0, 0.8). Overlay
        // canvases and those without a camera keep 0.
        if (hasCamera && !overlay)
        {
            const Vector3 forward = VirelEngine::Transform::GetForward(transform);
            distance = Vector3::Dot(forward, VirelEngine::Transform::GetPosition(transform) -
                                                 VirelEngine::Transform::GetPosition(cameraTransform)) /
                       Vector3::Dot(forward, ray.m_Direction);
            // A negative distance puts the plane behind the camera.
            if (distance < 0.0f)
                continue;
        }
        // A tie goes to the blocker: with one at distance 8, a graphic at 5 is reported, while
        // those at 8 and 10 are not.
        if (distance >= hitDistance)
            continue;
        RaycastResult result{};
        result.m_GameObject = go;
        result.raycaster = self;
        result.distance = distance;
        result.screenPosition = point;
        // The list's size before the append, so numbering continues over hits already there: with
        // three present, the first one added here gets 3.
        result.index = float(results->size);
        result.depth = CanvasVisual::GetDepth(graphic);
        // The sorting values come from the canvas and are the same for all hits of one call; depth
        // is what tells its graphics apart.
        result.sortingLayer = Canvas::GetSortingLayerID(canvas);
        result.sortingOrder = Canvas::GetSortingOrder(canvas);
        managed::ValueListAppend(results, &result);
    }
}

void DeclareGraphicHitTester(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The base class and the field types must already be declared; otherwise nothing is registered
    // and s_Class stays unset.
    if (RaycasterBase::s_Class == nullptr || CanvasVisual::s_Class == nullptr || Canvas::s_Class == nullptr)
        return;
    OzmirtClass* k = GraphicHitTester::s_Class =
        DeclareClass(image, kNamespace, "GraphicHitTester", RaycasterBase::s_Class, sizeof(GraphicHitTester));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "Event/Graphic Raycaster", 0);
    // Ties the tester to an object with a canvas, the component that GetCanvas looks for.
    managed::RequireComponents(k, Canvas::s_Class);
    s_GetAcceptsHits = managed::OwnMethod(CanvasVisual::s_Class, "get_AcceptsHits", 0);
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtClass* blockers = DeclareEnum(image, kNamespace, "HitBlockers", CorlibClass("System", "Int32"));
    // If the enum cannot be declared, the blocking field and its accessors fall back to plain
    // integers. The storage is the same either way, since the enum is built on Int32.
    OzmirtType* blockersType = blockers != nullptr ? TypeOf(blockers) : intType;
    using G = GraphicHitTester;
    managed::AddStoredField(k, "m_IgnoreReversedGraphics", boolType, FieldOffset(&G::m_IgnoreReversedGraphics),
                            {"ignoreReversedGraphics"});
    managed::AddStoredField(k, "m_BlockingObjects", blockersType, FieldOffset(&G::m_BlockingObjects),
                            {"blockingObjects"});
    managed::AddStoredField(k, "m_BlockingMask", intType, FieldOffset(&G::m_BlockingMask));
    // The canvas cache and the candidate list are working state that GetCanvas and Construct set
    // up again, so they are registered apart from the three stored settings above.
    managed::AddStateField(k, "m_Canvas", TypeOf(Canvas::s_Class), FieldOffset(&G::m_Canvas));
    managed::AddStateField(k, "m_RaycastResults", TypeOf(VisualListClass()), FieldOffset(&G::m_RaycastResults));
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_SortedGraphics", TypeOf(VisualListClass()), int32_t(offsetof(Statics, sorting)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // This registration is what makes EnsureClassInitialized create the sorting list; without it
    // CollectCandidates would find a null one.
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);

    AddInstanceMethod<&G::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&G::Raycast>(
        k, "Raycast", voidType,
        {TypeOf(PointerEventRecord::s_Class), TypeOf(VirelEngine::Events::ManagedListClassOf(RaycastResult::s_Class))},
        kVirtual);
    // Registered as virtual along with Raycast and the two priorities, since these are reached
    // through the raycaster base class.
    AddInstanceMethod<&G::GetEventCamera>(k, "get_eventCamera", kVirtual);
    AddInstanceMethod<&G::GetSortOrderPriority>(k, "get_sortOrderPriority", kVirtual);
    AddInstanceMethod<&G::GetRenderOrderPriority>(k, "get_renderOrderPriority", kVirtual);
    AddInstanceMethod<&G::GetCanvas>(k, "get_canvas", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&GetIgnoreReversed>(k, "get_ignoreReversedGraphics");
    AddInstanceMethod<&SetIgnoreReversed>(k, "set_ignoreReversedGraphics");
    AddInstanceMethodTyped<&GetBlocking>(k, "get_blockingObjects", blockersType, {});
    AddInstanceMethodTyped<&SetBlocking>(k, "set_blockingObjects", voidType, {blockersType});
}
} // namespace VirelEngineUI
