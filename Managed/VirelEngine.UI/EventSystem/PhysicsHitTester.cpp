/*
 * Turns a pointer position into a camera ray, casts it through PhysicsQueryCache and appends one
 * RaycastResult per hit to the caller's list. Both testers share the same route: PrepareCast
 * checks the arguments and builds the ray, Cast runs the query and leaves the hits in the tester's
 * array, and ResultOf fills the fields common to 3D and 2D. The 3D tester first rejects pointers
 * outside the camera's pixels and sorts its hits by distance, while the 2D tester does neither.
 * DeclarePhysicsHitTesters makes both classes known to the runtime, the base one first because the
 * 2D class derives from it.
 */
#include "Managed/VirelEngine.UI/EventSystem/PhysicsHitTester.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/Physics.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"

#include <algorithm>
#include <cmath>

namespace VirelEngineUI
{
// Both handles stay null until DeclarePhysicsHitTesters has run.
OzmirtClass* PhysicsHitTester::s_Class = nullptr;
OzmirtClass* Physics2DHitTester::s_Class = nullptr;

namespace
{
using VirelEngine::Camera;
using VirelEngine::Object;
using VirelEngine::RaycastHit;
using VirelEngine::RaycastHit2D;
using VirelEngine::Vector3;

// Steps through the array by the native struct's size, so Hit must have the same layout as the
// array's managed element type.
template <typename Hit> Hit* HitAt(OzmirtArray* hits, int32_t index)
{
    return static_cast<Hit*>(ozmirt_array_addr(hits, int32_t(sizeof(Hit)), uint32_t(index)));
}

// Hits nearer first, not-a-number distances before every number.
bool Nearer(const RaycastHit& a, const RaycastHit& b)
{
    // A plain less-than with not-a-number values would break the strict ordering std::sort
    // requires. Here NaN against 3 is true, 3 against NaN is false, and two NaNs count as equal.
    if (std::isnan(a.m_Distance))
        return !std::isnan(b.m_Distance);
    return !std::isnan(b.m_Distance) && a.m_Distance < b.m_Distance;
}

// The query's hits: a new array of all of them when max is 0 or below, else the tester's buffer,
// made again when max changed; the count found, 0 without the query.
int32_t Cast(PhysicsHitTester* self, OzmirtArray** buffer, OzmirtClass* hitClass, OzmirtMethod* all, OzmirtMethod* into,
             VirelEngine::Ray ray, float distance, int32_t mask,
             OzmirtArray* (*castAll)(PhysicsQueryCache*, VirelEngine::Ray, float, int32_t),
             int32_t (*castInto)(PhysicsQueryCache*, VirelEngine::Ray, OzmirtArray*, float, int32_t),
             PhysicsQueryCache* queries)
{
    // Without a limit the query allocates its own array, which replaces the tester's previous one;
    // its length is the hit count.
    if (self->m_MaxRayIntersections <= 0)
    {
        if (all == nullptr)
            return 0;
        *buffer = castAll(queries, ray, distance, mask);
        return *buffer != nullptr ? int32_t(ozmirt_array_length(*buffer)) : 0;
    }
    // The limited form needs the hit class as well, to allocate the buffer.
    if (into == nullptr || hitClass == nullptr)
        return 0;
    if (*buffer == nullptr || self->m_LastMaxRayIntersections != self->m_MaxRayIntersections)
    {
        *buffer = ozmirt_array_new(hitClass, uint32_t(self->m_MaxRayIntersections));
        self->m_LastMaxRayIntersections = self->m_MaxRayIntersections;
    }
    if (*buffer == nullptr)
        return 0;
    const int32_t found = castInto(queries, ray, *buffer, distance, mask);
    // The count is used as a loop bound and a sort range, so it is held within the buffer: 7
    // reported for a buffer of 4 becomes 4, and a negative count becomes 0.
    return std::clamp(found, 0, int32_t(ozmirt_array_length(*buffer)));
}

// The pointer's ray and reach and the queries to cast with; null (nothing to cast) for a null
// record or list, without an event camera or without the cache.
PhysicsQueryCache* PrepareCast(PhysicsHitTester* self, PointerEventRecord* record, ManagedList* results,
                               VirelEngine::Ray* ray, float* distance)
{
    // The order matters: ComputeRayAndDistance reads the record, so the null checks have to come
    // first. ray and distance are filled in once a camera is found.
    if (!managed::Require(record) || !managed::Require(results) ||
        !PhysicsHitTester::ComputeRayAndDistance(self, record, ray, distance))
        return nullptr;
    return PhysicsQueryCache::Instance();
}

// Fields not set here, such as the sorting layer and order, stay zero from the initialisation
// unless the caller fills them.
RaycastResult ResultOf(PhysicsHitTester* self, PointerEventRecord* record, ManagedList* results,
                       VirelEngine::Component* collider)
{
    RaycastResult result{};
    result.m_GameObject = collider != nullptr ? VirelEngine::Component::GetGameObject(collider) : nullptr;
    result.raycaster = self;
    result.screenPosition = record->m_Position;
    // The list's size before the append, which also counts results that were already there: with 3
    // in the list the next hits get 3, 4 and so on. It holds as long as each result is appended
    // before the next is built.
    result.index = float(results->size);
    return result;
}
} // namespace

// The tester's own fields are set before the base constructor runs, so whatever that calls already
// finds them in place.
void PhysicsHitTester::Construct(PhysicsHitTester* self)
{
    self->m_EventCamera = nullptr;
    // All bits set, so at first the mask excludes no layer.
    self->m_EventMask = -1;
    self->m_MaxRayIntersections = 0;
    self->m_LastMaxRayIntersections = 0;
    self->m_Hits = nullptr;
    UIComponentBase::Construct(self);
}

Camera* PhysicsHitTester::GetEventCamera(PhysicsHitTester* self)
{
    if (Object::Equal(self->m_EventCamera, nullptr))
        self->m_EventCamera = VirelEngine::GetComponent<Camera>(self);
    // The tester's own camera is remembered in m_EventCamera, but the main camera is not. The
    // fallback is asked for on each call and follows a change of main camera.
    return Object::NotEqual(self->m_EventCamera, nullptr) ? self->m_EventCamera : Camera::GetMain();
}

int32_t PhysicsHitTester::GetDepth(PhysicsHitTester* self)
{
    Camera* camera = RaycasterBase::CallGetEventCamera(self);
    // The cast drops the fraction toward zero, so depths 1.2 and 1.9 both report 1.
    return Object::NotEqual(camera, nullptr) ? int32_t(Camera::GetDepth(camera)) : kNoCameraDepth;
}

int32_t PhysicsHitTester::GetFinalEventMask(PhysicsHitTester* self)
{
    Camera* camera = RaycasterBase::CallGetEventCamera(self);
    // A layer must be set in both masks: culling mask 0b0111 with event mask 0b0101 leaves 0b0101.
    // Without a camera the result is -1, every layer.
    return Object::NotEqual(camera, nullptr) ? Camera::GetCullingMask(camera) & self->m_EventMask : -1;
}

// On false, ray and distance have not been written.
bool PhysicsHitTester::ComputeRayAndDistance(PhysicsHitTester* self, PointerEventRecord* record, VirelEngine::Ray* ray,
                                             float* distance)
{
    Camera* camera = RaycasterBase::CallGetEventCamera(self);
    if (Object::Equal(camera, nullptr))
        return false;
    *ray = Camera::ScreenPointToRay(camera, Vector3(record->m_Position.x, record->m_Position.y, 0.0f));
    // The clip range is measured along z, so a slanted ray needs more length to cover it: near 1,
    // far 101 and dz 0.5 give a distance of 200. With dz near zero the division has no useful
    // result, and the reach becomes infinite.
    const float dz = ray->m_Direction.z;
    *distance = VirelEngine::Mathf::NearlyEqual(dz, 0.0f)
                    ? INFINITY
                    : std::fabs((Camera::GetFarClipPlane(camera) - Camera::GetNearClipPlane(camera)) / dz);
    return true;
}

void PhysicsHitTester::Raycast(PhysicsHitTester* self, PointerEventRecord* record, ManagedList* results)
{
    // PrepareCast makes the same checks, but the record's position is already read before it is
    // called.
    if (!managed::Require(record) || !managed::Require(results))
        return;
    Camera* camera = RaycasterBase::CallGetEventCamera(self);
    if (Object::Equal(camera, nullptr))
        return;
    const VirelEngine::Rect pixels = Camera::GetPixelRect(camera);
    const VirelEngine::Vector2 at = record->m_Position;
    // The left and bottom edges belong to the camera and the right and top edges do not: for
    // pixels 0 to 800, x 0 is inside and 800 is outside. Because the inside test is negated, a
    // not-a-number position also counts as outside.
    if (!(at.x >= pixels.m_XMin && at.x < pixels.xMax() && at.y >= pixels.m_YMin && at.y < pixels.yMax()))
        return;
    VirelEngine::Ray ray;
    float distance = 0.0f;
    PhysicsQueryCache* queries = PrepareCast(self, record, results, &ray, &distance);
    if (queries == nullptr)
        return;
    const int32_t count =
        Cast(self, &self->m_Hits, RaycastHit::s_Class, queries->m_RaycastAll3D, queries->m_RaycastInto3D, ray, distance,
             GetFinalEventMask(self), &PhysicsQueryCache::RaycastAll3D, &PhysicsQueryCache::RaycastInto3D, queries);
    // With no hits m_Hits may be null, so the array is not touched before the count is known.
    if (count > 1)
    {
        RaycastHit* first = HitAt<RaycastHit>(self->m_Hits, 0);
        // Sorts in place and stops at count, since later slots of a reused buffer do not belong to
        // this cast. Hits at equal distance may come out in either order.
        std::sort(first, first + count, &Nearer);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        const RaycastHit& hit = *HitAt<RaycastHit>(self->m_Hits, i);
        RaycastResult result = ResultOf(self, record, results, hit.m_Collider);
        // The 3D query's own distance along the ray is kept; the 2D tester works out its own.
        result.distance = hit.m_Distance;
        result.worldPosition = hit.m_Point;
        result.worldNormal = hit.m_Normal;
        managed::ValueListAppend(results, &result);
    }
}

void Physics2DHitTester::Construct(Physics2DHitTester* self)
{
    self->m_Hits2D = nullptr;
    PhysicsHitTester::Construct(self);
}

// There is no pixel rectangle test here, so a pointer outside the camera's view is still cast.
void Physics2DHitTester::Raycast(Physics2DHitTester* self, PointerEventRecord* record, ManagedList* results)
{
    VirelEngine::Ray ray;
    float distance = 0.0f;
    PhysicsQueryCache* queries = PrepareCast(self, record, results, &ray, &distance);
    if (queries == nullptr)
        return;
    const int32_t count =
        Cast(self, &self->m_Hits2D, RaycastHit2D::s_Class, queries->m_RayIntersectionAll2D,
             queries->m_RayIntersectionInto2D, ray, distance, GetFinalEventMask(self),
             &PhysicsQueryCache::RayIntersectionAll2D, &PhysicsQueryCache::RayIntersectionInto2D, queries);
    // Leaves before the camera's position is fetched, which is needed just for the distances of
    // actual hits.
    if (count <= 0)
        return;
    const Vector3 eye = VirelEngine::Transform::GetPosition(
        VirelEngine::Component::GetTransform(RaycasterBase::CallGetEventCamera(self)));
    for (int32_t i = 0; i < count; ++i)
    {
        const RaycastHit2D& hit = *HitAt<RaycastHit2D>(self->m_Hits2D, i);
        auto* collider = reinterpret_cast<VirelEngine::Component*>(hit.m_Collider);
        RaycastResult result = ResultOf(self, record, results, collider);
        // A 2D hit has no depth, so its point is placed on the plane z = 0.
        const Vector3 point(hit.m_Point.x, hit.m_Point.y, 0.0f);
        const Vector3 apart(point.x - eye.x, point.y - eye.y, point.z - eye.z);
        // Straight-line distance from the camera to that point: eye (0, 0, -10) and point (3, 4,
        // 0) give the square root of 9 + 16 + 100, about 11.18.
        result.distance = std::sqrt(Vector3::Dot(apart, apart));
        result.worldPosition = point;
        result.worldNormal = Vector3(hit.m_Normal.x, hit.m_Normal.y, 0.0f);
        if (collider != nullptr)
            if (auto* renderer = VirelEngine::GetComponent<VirelEngine::Renderer>(collider);
                Object::NotEqual(renderer, nullptr))
            {
                // Without a renderer on the collider's object both values keep the zero from
                // ResultOf.
                result.sortingLayer = VirelEngine::Renderer::GetSortingLayerID(renderer);
                result.sortingOrder = VirelEngine::Renderer::GetSortingOrder(renderer);
            }
        managed::ValueListAppend(results, &result);
    }
}

namespace
{
using T = PhysicsHitTester;
// The 0 returned for a null receiver merely accompanies the exception that Require raised.
int32_t GetEventMask(T* self)
{
    return managed::Require(self) ? self->m_EventMask : 0;
}
void SetEventMask(T* self, int32_t mask)
{
    if (managed::Require(self))
        self->m_EventMask = mask;
}
int32_t GetMaxRayIntersections(T* self)
{
    return managed::Require(self) ? self->m_MaxRayIntersections : 0;
}
// Just stores the number; allocating the buffer is left to Cast. Zero and negative values are
// accepted and mean no limit.
void SetMaxRayIntersections(T* self, int32_t count)
{
    if (managed::Require(self))
        self->m_MaxRayIntersections = count;
}
} // namespace

void DeclarePhysicsHitTesters(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The base class and the camera type go into the declarations below, so both must have been
    // declared earlier.
    if (RaycasterBase::s_Class == nullptr || Camera::s_Class == nullptr)
        return;
    OzmirtClass* k = T::s_Class =
        DeclareClass(image, kNamespace, "PhysicsHitTester", RaycasterBase::s_Class, sizeof(T));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "Event/Physics Raycaster", 0);
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* cameraType = TypeOf(Camera::s_Class);
    OzmirtType* resultsType = TypeOf(VirelEngine::Events::ManagedListClassOf(RaycastResult::s_Class));
    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);
    // The camera is not stored with the component, since GetEventCamera can find it again. The two
    // settings after it are stored.
    managed::AddStateField(k, "m_EventCamera", cameraType, FieldOffset(&T::m_EventCamera));
    managed::AddStoredField(k, "m_EventMask", intType, FieldOffset(&T::m_EventMask));
    managed::AddStoredField(k, "m_MaxRayIntersections", intType, FieldOffset(&T::m_MaxRayIntersections));
    managed::AddStateField(k, "m_LastMaxRayIntersections", intType, FieldOffset(&T::m_LastMaxRayIntersections));
    // The field's array type is built from the hit class, so the field can be declared only when
    // that class exists.
    if (RaycastHit::s_Class != nullptr)
        managed::AddStateField(k, "m_Hits", TypeOf(ozmirt_array_class_get(RaycastHit::s_Class, 1)),
                               FieldOffset(&T::m_Hits));
    AddInstanceMethod<&T::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&T::GetEventCamera>(k, "get_eventCamera", cameraType, {}, kVirtual);
    AddInstanceMethodTyped<&T::GetDepth>(k, "get_depth", intType, {}, kVirtual);
    AddInstanceMethodTyped<&T::GetFinalEventMask>(k, "get_finalEventMask", intType, {}, kVirtual);
    // The property accessors are declared without kVirtual, unlike the getters above and Raycast.
    AddInstanceMethodTyped<&GetEventMask>(k, "get_eventMask", intType, {});
    AddInstanceMethodTyped<&SetEventMask>(k, "set_eventMask", voidType, {intType});
    AddInstanceMethodTyped<&GetMaxRayIntersections>(k, "get_maxRayIntersections", intType, {});
    AddInstanceMethodTyped<&SetMaxRayIntersections>(k, "set_maxRayIntersections", voidType, {intType});
    AddInstanceMethodTyped<&T::Raycast>(k, "Raycast", voidType, {pointerType, resultsType}, kVirtual);

    using P = Physics2DHitTester;
    // Derives from the class just declared and so inherits its camera, depth and mask members; its
    // own additions are a hit array, a constructor and a Raycast.
    OzmirtClass* flat = P::s_Class = DeclareClass(image, kNamespace, "Physics2DHitTester", k, sizeof(P));
    if (flat == nullptr)
        return;
    managed::SetMenuPath(flat, "Event/Physics 2D Raycaster", 0);
    if (RaycastHit2D::s_Class != nullptr)
        managed::AddStateField(flat, "m_Hits2D", TypeOf(ozmirt_array_class_get(RaycastHit2D::s_Class, 1)),
                               FieldOffset(&P::m_Hits2D));
    AddInstanceMethod<&P::Construct>(flat, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&P::Raycast>(flat, "Raycast", voidType, {pointerType, resultsType}, kVirtual);
}
} // namespace VirelEngineUI
