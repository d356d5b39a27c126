// The physics script API on the real engine: scripts cast rays through Physics's overloads into
// the physics manager's scene, read the hit records, and move rigidbodies, inside the engine's
// own start-up (the physics kit, the class registry, the script manager over the core and
// physics module images, the bindings registered as the player registers them).
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxShape.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/PhysicsModule.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::MessageOf;
using virelenginetest::RunAsManaged;

struct V3
{
    // Three floats with no padding, so its address can be passed wherever a script method takes a
    // vector.
    float x, y, z;
};
struct ScriptRay
{
    V3 origin, direction;
};
// The script RaycastHit as the native side fills it.
struct ScriptHit
{
    // Field order and sizes have to match the managed record, because calls write straight into
    // this struct and HitAt uses its size as the array stride. The two vectors, the face ID, the
    // distance and the two coordinates take 40 bytes, so the collider reference follows at byte
    // 40.
    V3 point;
    V3 normal;
    int32_t faceID;
    float distance;
    float u, v;
    OzmirtObject* collider;
};

class PhysicsScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        virelenginetest::StartRuntime();
        ASSERT_NE(nullptr, GetPhysicsKit());
        m_Physics = Object::Produce<PhysicsManager>();
        m_Physics->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Physics);
        m_Physics->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kPhysicsModuleAssembly})
            names.push_back(core::string(name));
        m_Scripts->SetAssemblyNames(names);
        // Entered in the table before it loads, so code that looks the script manager up during
        // loading finds this one.
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        {
            // Classes of modules that do not exist here (and the collision record, whose class
            // comes with the collision messages) are reported missing.
            ConsoleCapture quiet;
            m_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
            // Comes after the load, because it looks classes up in the images that the load brings
            // in.
            BuildPhysicsModuleClassCache();
        }
        InstallScriptManagerHooks();
        // The Physics class is where Overload searches. Without it no test could call anything,
        // hence the fatal check after it.
        m_Class = ozmirt_class_from_name(ozmirt_image_loaded(kPhysicsModuleAssembly), "VirelEngine", "Physics");
        ASSERT_NE(nullptr, m_Class);
    }
    void TearDown() override
    {
        // Objects go first, newest to oldest, while both managers are still in the table. An ID
        // whose object a test has already destroyed resolves to null and is skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Physics);
        SetManagerInTable(ManagerContext::kMonoManager, nullptr);
        Object::Delete(m_Scripts);
    }

    GameObject& Make(const char* name, std::initializer_list<const char*> components, const Vector3f& position)
    {
        GameObject* go = CreateGameObject(name, {"Transform"});
        m_Objects.push_back(go->GetInstanceID());
        // Placed before its components are added, so a collider is created where the test wants it
        // and there is no pending move to push.
        go->QueryComponent<Transform>()->SetPosition(position);
        AddComponentsByName(*go, components);
        return *go;
    }
    BoxCollider& Box(const char* name, const Vector3f& position)
    {
        // The collider keeps its default size of 1 m, so its faces lie half a metre from the
        // centre: a box at z 5 is hit at 4.5.
        return *Make(name, {"BoxCollider"}, position).QueryComponent<BoxCollider>();
    }

    static OzmirtType* Type(const char* nameSpace, const char* name)
    {
        // Tries the core module, then the physics module, then the class library. That way one
        // function finds "VirelEngine.Vector3", "VirelEngine.RaycastHit" and "System.Single".
        OzmirtClass* klass = ozmirt_class_from_name(ozmirt_image_loaded(kCoreModuleAssembly), nameSpace, name);
        if (klass == nullptr)
            klass = ozmirt_class_from_name(ozmirt_image_loaded(kPhysicsModuleAssembly), nameSpace, name);
        if (klass == nullptr)
            klass = ozmirt::CorlibClass(nameSpace, name);
        EXPECT_NE(nullptr, klass) << name;
        return ozmirt::TypeOf(klass);
    }
    // The overload of Physics taking exactly these parameter types ("&" after a by-reference one).
    OzmirtMethod* Overload(const char* name, std::initializer_list<const char*> parameters)
    {
        // The lookup uses exact types because a name and an argument count do not settle the
        // overload: Raycast with two vectors and a distance has as many parameters as Raycast with
        // two vectors and a hit.
        std::vector<OzmirtType*> types;
        for (const char* parameter : parameters)
        {
            std::string text(parameter);
            const bool byRef = text.back() == '&';
            if (byRef)
                text.pop_back();
            // Splits at the last dot. "VirelEngine.RaycastHit&" first loses its "&", then gives
            // the namespace "VirelEngine" and the name "RaycastHit", and the by-reference type is
            // made from that class.
            const size_t dot = text.rfind('.');
            OzmirtType* type = Type(text.substr(0, dot).c_str(), text.substr(dot + 1).c_str());
            types.push_back(byRef ? ozmirt::ByRefTypeOf(ozmirt_type_get_class(type)) : type);
        }
        int ambiguous = 0;
        OzmirtMethod* method = ozmirt_class_get_method_by_signature(
            m_Class, name, kOzmirtBindingStatic | kOzmirtBindingPublic | kOzmirtBindingNonPublic, types.data(),
            int32_t(types.size()), &ambiguous);
        EXPECT_NE(nullptr, method) << name << " with " << parameters.size() << " parameters";
        // More than one equally good match would mean the test might be calling a different
        // overload from the one it names.
        EXPECT_EQ(0, ambiguous);
        return method;
    }
    static OzmirtArray* ArrayOf(const CallResult& result)
    {
        // Checked before the reference is used, so an exception raised by the script shows up with
        // its message rather than as a null array.
        EXPECT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        return reinterpret_cast<OzmirtArray*>(result.reference);
    }
    static ScriptHit* HitAt(OzmirtArray* array, int index)
    {
        return static_cast<ScriptHit*>(ManagedRuntime::GetArrayElementAddress(array, index, int(sizeof(ScriptHit))));
    }
    // The tests compare these pointers for identity, which works because asking again for the same
    // native object gives the same managed one.
    static OzmirtObject* ManagedOf(Object* object) { return ManagedRuntime::GetOrCreateManagedObject(object); }

    PhysicsManager* m_Physics = nullptr;
    MonoManager* m_Scripts = nullptr;
    OzmirtClass* m_Class = nullptr;
    std::vector<int32_t> m_Objects;
};

const char* const kV3 = "VirelEngine.Vector3";
// The trailing "&" tells Overload to build the by-reference type, as needed for an out parameter.
const char* const kHitRef = "VirelEngine.RaycastHit&";
const char* const kSingle = "System.Single";
const char* const kInt32 = "System.Int32";
const char* const kInteraction = "VirelEngine.QueryTriggerInteraction";

TEST_F(PhysicsScriptTest, TheShortOverloadsCastUnlimitedRaysPastLayerTwoWithTheTriggerSetting)
{
    BoxCollider& ignored = Box("Ignore Raycast", Vector3f(0, 0, 5));
    // Layer 2 is the one the default mask leaves out, so the short overloads have to pass through
    // this box although it is the nearest.
    ignored.GetGameObject().SetLayer(2);
    BoxCollider& trigger = Box("Trigger", Vector3f(0, 0, 10));
    trigger.SetIsTrigger(true);
    // With the manager's setting off, a call that names no trigger interaction must pass through
    // the trigger box as well.
    m_Physics->SetQueriesHitTriggers(false);
    BoxCollider& far = Box("Far", Vector3f(0, 0, 1e5f));

    // The direction has length 2 on purpose. The distance below is still expected in metres, about
    // 99999.5, where an unnormalised direction would give half of that.
    V3 origin{0, 0, 0}, direction{0, 0, 2};
    ScriptHit hit{};
    // (origin, direction, out hit): past layer 2 and the trigger, to the far box.
    ASSERT_TRUE(Call(Overload("Raycast", {kV3, kV3, kHitRef}), nullptr, {&origin, &direction, &hit}).AsBool());
    EXPECT_EQ(ManagedOf(&far), hit.collider);
    EXPECT_NEAR(1e5f - 0.5f, hit.distance, 1.0f);
    // The normal points back towards the ray's origin, because the face that was hit looks down
    // the z axis.
    EXPECT_NEAR(-1.0f, hit.normal.z, 1e-4f);
    EXPECT_EQ(-1, hit.faceID);
    // The managed object has the collider's concrete class, not a common collider base.
    EXPECT_EQ(ozmirt_class_from_name(ozmirt_image_loaded(kPhysicsModuleAssembly), "VirelEngine", "BoxCollider"),
              ozmirt_object_get_class(hit.collider));

    // The distance given, the rest defaults.
    float distance = 50;
    // The ray stops at 50, far short of the last box, and the two nearer ones are left out by the
    // defaults, so nothing is found.
    EXPECT_FALSE(Call(Overload("Raycast", {kV3, kV3, kSingle}), nullptr, {&origin, &direction, &distance}).AsBool());
    // A mask of every layer finds the layer-2 box; the trigger interaction 2 finds the trigger.
    int32_t everyLayer = -1;
    // A mask of -1 has every bit set, layer 2 included, so the nearest box of all, at z 5, is the
    // hit.
    ASSERT_TRUE(Call(Overload("Raycast", {kV3, kV3, kHitRef, kSingle, kInt32}), nullptr,
                     {&origin, &direction, &hit, &distance, &everyLayer})
                    .AsBool());
    EXPECT_EQ(ManagedOf(&ignored), hit.collider);
    int32_t collide = 2;
    // -5 has every bit set except bit 2, since ~(1 << 2) is -5. It is the default mask written
    // out, needed here because the interaction parameter comes after it.
    int32_t defaultMask = -5;
    ASSERT_TRUE(Call(Overload("Raycast", {kV3, kV3, kHitRef, kSingle, kInt32, kInteraction}), nullptr,
                     {&origin, &direction, &hit, &distance, &defaultMask, &collide})
                    .AsBool());
    // Layer 2 is masked out again, but the interaction passed overrides the manager's setting, so
    // the trigger at z 10 is now the nearest hit.
    EXPECT_EQ(ManagedOf(&trigger), hit.collider);
    EXPECT_TRUE(Call(Overload("Raycast", {kV3, kV3, kSingle, kInt32, kInteraction}), nullptr,
                     {&origin, &direction, &distance, &defaultMask, &collide})
                    .AsBool());
    // The same mask and distance without the interaction fall back on the manager's setting, and
    // the trigger is passed through again.
    EXPECT_FALSE(
        Call(Overload("Raycast", {kV3, kV3, kSingle, kInt32}), nullptr, {&origin, &direction, &distance, &defaultMask})
            .AsBool());
    EXPECT_TRUE(Call(Overload("Raycast", {kV3, kV3}), nullptr, {&origin, &direction}).AsBool());

    // Every hit of the all-hits form with its defaults: only the far box.
    OzmirtArray* all = ArrayOf(Call(Overload("RaycastAll", {kV3, kV3}), nullptr, {&origin, &direction}));
    ASSERT_NE(nullptr, all);
    ASSERT_EQ(1, ManagedRuntime::GetArrayLength(all));
    EXPECT_EQ(ManagedOf(&far), HitAt(all, 0)->collider);
}

TEST_F(PhysicsScriptTest, RayOverloadsCastFromTheRaysOriginAlongItsDirection)
{
    BoxCollider& box = Box("Box", Vector3f(3, 0, 0));
    const char* ray = "VirelEngine.Ray";
    ScriptRay toBox{{0, 0, 0}, {1, 0, 0}}, away{{0, 0, 0}, {-1, 0, 0}};
    ScriptHit hit{};
    ASSERT_TRUE(Call(Overload("Raycast", {ray, kHitRef}), nullptr, {&toBox, &hit}).AsBool());
    EXPECT_EQ(ManagedOf(&box), hit.collider);
    // The box is centred at x 3 and reaches half a metre to either side, so the ray from the
    // origin meets it at 2.5.
    EXPECT_NEAR(2.5f, hit.point.x, 1e-4f);
    EXPECT_TRUE(Call(Overload("Raycast", {ray}), nullptr, {&toBox}).AsBool());
    EXPECT_FALSE(Call(Overload("Raycast", {ray}), nullptr, {&away}).AsBool());
    float shortDistance = 2;
    // A reach of 2 ends half a metre before that face.
    EXPECT_FALSE(Call(Overload("Raycast", {ray, kSingle}), nullptr, {&toBox, &shortDistance}).AsBool());
    OzmirtArray* all = ArrayOf(Call(Overload("RaycastAll", {ray}), nullptr, {&toBox}));
    ASSERT_NE(nullptr, all);
    EXPECT_EQ(1, ManagedRuntime::GetArrayLength(all));

    // The record's accessors read its fields.
    OzmirtClass* hitClass =
        ozmirt_class_from_name(ozmirt_image_loaded(kPhysicsModuleAssembly), "VirelEngine", "RaycastHit");
    EXPECT_FLOAT_EQ(hit.distance,
                    [&]
                    {
                        // The float comes back as raw bits in the result's value, so its bytes are
                        // copied out rather than converted as a number.
                        const CallResult r = Call(hitClass, "get_distance", &hit);
                        float value;
                        memcpy(&value, &r.value, sizeof(value));
                        return value;
                    }());
    // The calls since the first cast took no hit argument, so the record still holds that cast's
    // result.
    EXPECT_EQ(hit.collider, Call(hitClass, "get_collider", &hit).reference);
}

TEST_F(PhysicsScriptTest, ShortDirectionsFindNothingAndTouchNoPhysicsState)
{
    BoxCollider& box = Box("Box", Vector3f(0, 0, 5));
    // A pending move the kit has not seen yet.
    box.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(0, 0, 7));
    // The kit's own actor shows whether a query has pushed pending moves: it stays at z 5 until
    // one does, although the transform already says 7.
    const physx::PxRigidActor* actor = box.GetShape()->getActor();
    ASSERT_NEAR(5.0f, actor->getGlobalPose().p.z, 1e-5f);

    // A zero vector, a length of exactly 1e-5, one below it, and a NaN, which compares false with
    // every limit. Since 1e-5 is refused here and 2e-5 accepted further down, the limit itself
    // counts as too short.
    const V3 shortOnes[] = {{0, 0, 0}, {0, 0, 1e-5f}, {0, 0, 5e-6f}, {std::nanf(""), 0, 0}};
    V3 origin{0, 0, 0};
    for (V3 direction : shortOnes)
    {
        ScriptHit hit{};
        // Filled in beforehand, so the null found afterwards proves that a failed cast clears the
        // record instead of leaving it untouched.
        hit.collider = ManagedOf(&box);
        EXPECT_FALSE(Call(Overload("Raycast", {kV3, kV3}), nullptr, {&origin, &direction}).AsBool());
        EXPECT_FALSE(Call(Overload("Raycast", {kV3, kV3, kHitRef}), nullptr, {&origin, &direction, &hit}).AsBool());
        EXPECT_EQ(nullptr, hit.collider);
        OzmirtArray* all = ArrayOf(Call(Overload("RaycastAll", {kV3, kV3}), nullptr, {&origin, &direction}));
        // No hits must come back as an empty array, not as null, so scripts can loop over the
        // result without a check.
        ASSERT_NE(nullptr, all);
        EXPECT_EQ(0, ManagedRuntime::GetArrayLength(all));
    }
    // After all the refused casts the actor has still not moved, so none of them pushed the
    // pending transform.
    EXPECT_NEAR(5.0f, actor->getGlobalPose().p.z, 1e-5f);

    // Just longer: the move is pushed and the box found where it now is.
    V3 direction{0, 0, 2e-5f};
    ScriptHit hit{};
    ASSERT_TRUE(Call(Overload("Raycast", {kV3, kV3, kHitRef}), nullptr, {&origin, &direction, &hit}).AsBool());
    // The box now stands at z 7 with its near face at 6.5. The old position would have given 4.5.
    EXPECT_NEAR(6.5f, hit.distance, 1e-3f);
    EXPECT_NEAR(7.0f, actor->getGlobalPose().p.z, 1e-5f);
}

TEST_F(PhysicsScriptTest, RaycastAllHandsEveryHitToScriptsPastTheBuffer)
{
    // Sets of managed pointers make the comparison independent of the order in which the hits are
    // returned.
    std::set<OzmirtObject*> made;
    for (int i = 0; i < 200; ++i)
        made.insert(ManagedOf(&Box("Stacked", Vector3f(0, 0, 2.0f + 2.0f * float(i)))));
    V3 origin{0, 0, 0}, direction{0, 0, 1};
    OzmirtArray* all = ArrayOf(Call(Overload("RaycastAll", {kV3, kV3}), nullptr, {&origin, &direction}));
    ASSERT_NE(nullptr, all);
    // The boxes stand 2 m apart from z 2 to 400 and do not overlap, so each gives one hit. An
    // exact count together with equal sets rules out both missing and repeated boxes.
    ASSERT_EQ(200, ManagedRuntime::GetArrayLength(all));
    std::set<OzmirtObject*> found;
    for (int i = 0; i < 200; ++i)
        found.insert(HitAt(all, i)->collider);
    EXPECT_EQ(made, found);
}

TEST_F(PhysicsScriptTest, ScriptsThrowTheBallAndPushPinsWithExplosions)
{
    GameObject& ball = Make("Ball", {"Rigidbody", "SphereCollider"}, Vector3f(0, 5, 0));
    Rigidbody& body = *ball.QueryComponent<Rigidbody>();
    // Without gravity the ball moves only by what the script sets, so the expected positions and
    // speeds are simple products.
    body.SetUseGravity(false);
    OzmirtObject* managed = ManagedOf(&body);
    // Taken from the object itself, so the members are looked up on the class that scripts really
    // see. The next check confirms that it is Rigidbody.
    OzmirtClass* klass = ozmirt_object_get_class(managed);
    ASSERT_EQ(ozmirt_class_from_name(ozmirt_image_loaded(kPhysicsModuleAssembly), "VirelEngine", "Rigidbody"), klass);

    V3 throwVelocity{0, 0, 8};
    EXPECT_EQ(nullptr, Call(klass, "set_velocity", managed, {&throwVelocity}).exception);
    const CallResult velocity = Call(klass, "get_velocity", managed);
    ASSERT_NE(nullptr, velocity.reference);
    V3 read;
    // A getter returning a struct hands back a boxed object. Unboxing gives the address of its
    // data, which is copied into the local vector.
    memcpy(&read, ozmirt_object_unbox(velocity.reference), sizeof(read));
    EXPECT_FLOAT_EQ(8.0f, read.z);
    m_Physics->Simulate(0.5f);
    const CallResult position = Call(klass, "get_position", managed);
    memcpy(&read, ozmirt_object_unbox(position.reference), sizeof(read));
    // 8 m/s for 0.5 s from z 0 gives 4 m. The tolerance leaves room for the solver's own damping
    // and stepping.
    EXPECT_NEAR(4.0f, read.z, 0.1f);

    // Puts the ball back at its start with neither linear nor angular speed, so the explosion
    // alone accounts for the velocity measured at the end.
    V3 place{0, 5, 0}, still{0, 0, 0};
    Call(klass, "set_position", managed, {&place});
    Call(klass, "set_velocity", managed, {&still});
    Call(klass, "set_angularVelocity", managed, {&still});
    EXPECT_NEAR(0.0f, body.GetPosition().z, 1e-5f);

    // An explosion 1 m below the ball's centre, radius 10: the ball's bounds are 0.5 m away, so
    // 100 * (1 - 0.5/10) units of force on a 1 kg body for one 0.02 s step, straight up; an
    // impulse would give 50 times as much.
    V3 below{0, 4, 0};
    float force = 100, radius = 10, upwards = 0;
    EXPECT_EQ(nullptr, Call(klass, "AddExplosionForce", managed, {&force, &below, &radius, &upwards}).exception);
    // The force is turned into velocity by a step, so the body has to be simulated once before its
    // speed is read: 95 * 0.02 / 1 = 1.9.
    m_Physics->Simulate(0.02f);
    EXPECT_NEAR(1.9f, body.GetVelocity().y, 0.05f);
}

TEST_F(PhysicsScriptTest, ADestroyedRigidbodyRaisesNullReference)
{
    GameObject& go = Make("Body", {"Rigidbody"}, Vector3f(0, 0, 0));
    Rigidbody* body = go.QueryComponent<Rigidbody>();
    OzmirtObject* managed = ManagedOf(body);
    // The class is fetched while the body is alive. After the destruction only the managed object
    // remains, with no native body behind it.
    OzmirtClass* klass = ozmirt_object_get_class(managed);
    DestroyObjectImmediate(body);
    V3 value{1, 2, 3};
    float number = 1;
    // Each member with its argument count: 0 getters, 1 setters, 4 the explosion.
    const std::pair<const char*, int> members[] = {{"get_velocity", 0}, {"set_velocity", 1}, {"set_angularVelocity", 1},
                                                   {"get_position", 0}, {"set_position", 1}, {"AddExplosionForce", 4}};
    for (const auto& member : members)
    {
        // The argument count picks the form of the call. The explosion takes force, position,
        // radius and upwards modifier, so the vector goes second and the same number fills the
        // other places.
        const CallResult result = member.second == 0 ? Call(klass, member.first, managed)
                                  : member.second == 1
                                      ? Call(klass, member.first, managed, {&value})
                                      : Call(klass, member.first, managed, {&number, &value, &number, &number});
        EXPECT_EQ("System.NullReferenceException", ClassNameOf(result.exception)) << member.first;
    }
}

TEST_F(PhysicsScriptTest, RecordsWithReferenceFieldsRefuseMarshaling)
{
    using namespace VirelEngine;
    struct RecordCase
    {
        const ReferenceFieldRecord& record;
        const char* message;
    } cases[] = {
        {kRaycastHitRecord,
         "Cannot marshal field 'm_Collider' of type 'RaycastHit': Reference type field marshaling is not supported."},
        {kRaycastHit2DRecord,
         "Cannot marshal field 'm_Collider' of type 'RaycastHit2D': Reference type field marshaling is not supported."},
        {kCollisionRecord,
         "Cannot marshal field 'm_Rigidbody' of type 'Collision': Reference type field marshaling is not supported."},
        {kControllerColliderHitRecord, "Cannot marshal field 'm_Controller' of type 'ControllerColliderHit': "
                                       "Reference type field marshaling is not supported."},
    };
    for (const RecordCase& c : cases)
    {
        // Both directions of marshaling are refused with the same text, so they share one check.
        for (void (*direction)(const ReferenceFieldRecord&) : {&MarshalToNative, &MarshalFromNative})
        {
            // RunAsManaged returns the exception object raised inside the call, so its class and
            // message can be examined here.
            OzmirtObject* raised = RunAsManaged([&] { direction(c.record); });
            EXPECT_EQ("System.NotSupportedException", ClassNameOf(raised));
            EXPECT_EQ(c.message, MessageOf(raised));
        }
        // Cleaning up must not raise, even for a record that can be marshaled in neither
        // direction.
        EXPECT_EQ(nullptr, RunAsManaged([&] { MarshalCleanup(c.record); }));
    }
}
// A camera's pointer-event ray finds the nearest collider on a layer the camera draws and sends
// events to, never on layer 2, whatever mask the script passes; degenerate rays and distances
// find nothing, and the 2D form never finds anything.
TEST_F(PhysicsScriptTest, ACamerasPointerRaySeesTheLayersOfItsMasksBarLayerTwo)
{
    ::Camera& eye = *Make("Eye", {"Camera"}, Vector3f(0, 0, 0)).QueryComponent<::Camera>();
    BoxCollider& ignored = Box("Ignore Raycast", Vector3f(0, 0, 5));
    ignored.GetGameObject().SetLayer(2);
    BoxCollider& hidden = Box("Hidden", Vector3f(0, 0, 10));
    hidden.GetGameObject().SetLayer(9);
    BoxCollider& seen = Box("Seen", Vector3f(0, 0, 20));
    seen.GetGameObject().SetLayer(8);
    GameObject& body = Make("Body", {"Rigidbody"}, Vector3f(0, 0, 30));
    // The part has no body of its own. It is parented first and given its collider after that, so
    // the collider belongs to the parent's body from the start.
    GameObject& part = Make("Part", {}, Vector3f(0, 0, 30));
    part.QueryComponent<Transform>()->SetParent(body.QueryComponent<Transform>());
    AddComponentsByName(part, {"BoxCollider"});
    // Clears bit 9 alone, so the camera draws every layer but the one the "Hidden" box is on.
    eye.SetCullingMask(~(1 << 9));
    // Brings the kit's scene up to date with the transforms before the first ray is cast.
    m_Physics->SyncTransforms();

    struct Case
    {
        const char* name;
        V3 direction;
        float distance;
        int32_t mask;
        // The game object expected from the call, or null where the ray must find nothing.
        Object* expected;
    };
    // The first visible box has its near face at z 19.5. A reach of 100 gets there, while 15
    // passes the two unseen boxes, at 4.5 and 9.5, and stops short. A direction of length 3 finds
    // the same box, so length matters only when it is too small to normalise.
    const Case cases[] = {
        {"past layers 2 and 9 although the mask asks for them",
         {0, 0, 1},
         100,
         (1 << 2) | (1 << 9),
         &seen.GetGameObject()},
        {"the passed mask of nothing is not consulted", {0, 0, 3}, 100, 0, &seen.GetGameObject()},
        {"nothing behind the camera", {0, 0, -1}, 100, -1, nullptr},
        {"out of reach", {0, 0, 1}, 15, -1, nullptr},
        {"zero distance", {0, 0, 1}, 0, -1, nullptr},
        {"distance below the float epsilon", {0, 0, 1}, 1e-8f, -1, nullptr},
        {"negative distance", {0, 0, 1}, -5, -1, nullptr},
        {"zero direction", {0, 0, 0}, 100, -1, nullptr},
        {"direction too short to normalise", {0, 0, 1e-6f}, 100, -1, nullptr},
    };
    OzmirtObject* self = ManagedOf(&eye);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptRay ray{{0, 0, 0}, c.direction};
        // Copied out of the constant case, because arguments are passed to the call by address.
        float distance = c.distance;
        int32_t mask = c.mask;
        const CallResult found = Call(VirelEngine::Camera::s_Class, "RaycastTry", self, {&ray, &distance, &mask});
        ASSERT_EQ(nullptr, found.exception) << MessageOf(found.exception);
        EXPECT_EQ(c.expected != nullptr ? ManagedOf(c.expected) : nullptr, found.reference);
        // Takes the same arguments as the call above, including those that find a box there, and
        // still has to return null without raising.
        const CallResult flat = Call(VirelEngine::Camera::s_Class, "RaycastTry2D", self, {&ray, &distance, &mask});
        EXPECT_EQ(nullptr, flat.exception);
        EXPECT_EQ(nullptr, flat.reference);
    }

    // Behind the seen box, the body's part: the hit names the body's object.
    seen.GetGameObject().SetLayer(2);
    // Moving the seen box to layer 2 takes it out of the ray's way, so the next collider is the
    // part's at z 30, its near face at 29.5 and within the reach of 100.
    ScriptRay ray{{0, 0, 0}, {0, 0, 1}};
    float distance = 100;
    int32_t mask = -1;
    const CallResult found = Call(VirelEngine::Camera::s_Class, "RaycastTry", self, {&ray, &distance, &mask});
    EXPECT_EQ(ManagedOf(&body), found.reference);

    // A camera reference without its native camera raises, as every camera call does.
    const CallResult none = Call(VirelEngine::Camera::s_Class, "RaycastTry", nullptr, {&ray, &distance, &mask});
    // The call has no object to work on, so it must raise before any ray is cast, even though the
    // ray itself would find the body.
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(none.exception));
}
} // namespace
