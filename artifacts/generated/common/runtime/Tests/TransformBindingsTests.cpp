// Transforms as scripts move them: world and local poses through the out and ref slots, the
// reparenting modes, children and paths, and the rectangle transform's properties.
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Bindings::ManagedQuaternion;
using Bindings::ManagedVector2;
using Bindings::ManagedVector3;
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;
// Structs cross the boundary by pointer: a getter fills the caller's slot, and a setter reads from
// a const one.
typedef void (*GetVector3)(Ref, ManagedVector3*);
typedef void (*SetVector3)(Ref, const ManagedVector3*);
using bindingstest::kNullReference;

// Compares with a tolerance of 1e-5 because world and local poses are derived from each other in
// float arithmetic. The label tells several uses in one test apart.
void ExpectNear(const Vector3f& expected, const ManagedVector3& actual, const char* what)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
}

class TransformBindingsTest : public bindingstest::BindingTest
{
protected:
    // Parents are given as transforms, but objects are made from game objects, so the father is
    // turned into its game object first. The new object's Transform is then looked up and
    // returned.
    Transform* MakeTransform(const char* name, Transform* father = nullptr, bool active = true)
    {
        GameObject* go = MakeGameObject(name, father != nullptr ? &father->GetGameObject() : nullptr, active);
        return go->QueryComponent<Transform>();
    }
};

TEST_F(TransformBindingsTest, PosesTravelThroughTheSlots)
{
    GetVector3 position = Resolve<GetVector3>("VirelEngine.Transform::INTERNAL_get_position(VirelEngine.Vector3&)");
    SetVector3 setPosition = Resolve<SetVector3>("VirelEngine.Transform::INTERNAL_set_position(VirelEngine.Vector3&)");
    GetVector3 localPosition =
        Resolve<GetVector3>("VirelEngine.Transform::INTERNAL_get_localPosition(VirelEngine.Vector3&)");
    SetVector3 setLocalScale =
        Resolve<SetVector3>("VirelEngine.Transform::INTERNAL_set_localScale(VirelEngine.Vector3&)");
    GetVector3 localScale = Resolve<GetVector3>("VirelEngine.Transform::INTERNAL_get_localScale(VirelEngine.Vector3&)");
    typedef void (*SetQuaternion)(Ref, const ManagedQuaternion*);
    typedef void (*GetQuaternion)(Ref, ManagedQuaternion*);
    SetQuaternion setLocalRotation =
        Resolve<SetQuaternion>("VirelEngine.Transform::INTERNAL_set_localRotation(VirelEngine.Quaternion&)");
    GetQuaternion rotation =
        Resolve<GetQuaternion>("VirelEngine.Transform::INTERNAL_get_rotation(VirelEngine.Quaternion&)");
    typedef void (*Point)(Ref, const ManagedVector3*, ManagedVector3*);
    Point transformPoint = Resolve<Point>("VirelEngine.Transform::INTERNAL_CALL_TransformPoint(VirelEngine.Transform,"
                                          "VirelEngine.Vector3&,VirelEngine.Vector3&)");
    Point inversePoint = Resolve<Point>("VirelEngine.Transform::INTERNAL_CALL_InverseTransformPoint(VirelEngine."
                                        "Transform,VirelEngine.Vector3&,VirelEngine.Vector3&)");
    typedef void (*GetMatrix)(Ref, Bindings::ManagedMatrix4x4*);
    GetMatrix worldToLocal =
        Resolve<GetMatrix>("VirelEngine.Transform::INTERNAL_get_worldToLocalMatrix(VirelEngine.Matrix4x4&)");

    // The parent sits at x = 10 and the child starts below it, so world and local values differ
    // and a binding that mixed them up would be noticed.
    Transform* parent = MakeTransform("Parent");
    parent->SetLocalPosition(Vector3f(10, 0, 0));
    Transform* child = MakeTransform("Child", parent);
    const Ref self = Managed(child);
    const ManagedVector3 world = {11, 2, 3};
    ManagedVector3 out = {};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                // Writing the world position and reading the local one in the same
                                // managed run crosses the two spaces: (11, 2, 3) minus the
                                // parent's (10, 0, 0) is (1, 2, 3).
                                setPosition(self, &world);
                                localPosition(self, &out);
                            }));
    ExpectNear(Vector3f(1, 2, 3), out, "local below the moved parent");
    RunAsManaged([&] { position(self, &out); });
    ExpectNear(Vector3f(11, 2, 3), out, "world");

    const ManagedVector3 scale = {2, 2, 2};
    RunAsManaged(
        [&]
        {
            // The scale goes on the parent and stays there for the rest of the test. The point and
            // matrix checks below therefore cover an offset together with a scale of 2.
            setLocalScale(Managed(parent), &scale);
            localScale(Managed(parent), &out);
        });
    ExpectNear(Vector3f(2, 2, 2), out, "scale");
    const ManagedVector3 point = {1, 0, 0};
    RunAsManaged([&] { transformPoint(self, &point, &out); });
    // The expected value comes from the native method on the same transform, so this checks that
    // the binding passes the point and the result through, not the arithmetic itself.
    ExpectNear(child->TransformPoint(Vector3f(1, 0, 0)), out, "transform point");
    RunAsManaged([&] { inversePoint(self, &point, &out); });
    ExpectNear(child->InverseTransformPoint(Vector3f(1, 0, 0)), out, "inverse transform point");

    Bindings::ManagedMatrix4x4 matrix = {};
    RunAsManaged([&] { worldToLocal(self, &matrix); });
    const Matrix4x4f expected = child->GetWorldToLocalMatrix();
    // Column-major: the translation is the last column, elements 12..14.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(expected.m_Data[i], matrix.m[i]) << i;
    // Guards against comparing two matrices without a translation. World x maps to (x - 10) / 2 -
    // 1 for this child, so element 12 is -6.
    EXPECT_NE(0.0f, matrix.m[12]);

    // A near-zero local rotation becomes the identity.
    const ManagedQuaternion nearZero = {0, 0, 0, 1e-30f};
    // The near-zero value is set on the parent but read as the child's world rotation, which
    // combines both. Squaring 1e-30 underflows to zero in a float, so such a quaternion has no
    // usable length to normalise by; w = 1 shows the identity took its place.
    ManagedQuaternion q = {};
    RunAsManaged(
        [&]
        {
            setLocalRotation(Managed(parent), &nearZero);
            rotation(self, &q);
        });
    EXPECT_FLOAT_EQ(1.0f, q.w);

    // A null self raises for both kinds of binding: the property getter, where self is implicit in
    // the signature, and the INTERNAL_CALL form, which lists the transform as a parameter.
    EXPECT_EQ(kNullReference, RunAsManaged([&] { position(nullptr, &out); }));
    EXPECT_EQ(kNullReference, RunAsManaged([&] { transformPoint(nullptr, &point, &out); }));
}

TEST_F(TransformBindingsTest, ReparentingKeepsTheWorldOrTheLocalPose)
{
    typedef void (*SetParent)(Ref, Ref, bool);
    typedef void (*SetParentInternal)(Ref, Ref);
    typedef Ref (*GetParent)(Ref);
    SetParent setParent = Resolve<SetParent>("VirelEngine.Transform::SetParent(VirelEngine.Transform,System.Boolean)");
    SetParentInternal setParentInternal =
        Resolve<SetParentInternal>("VirelEngine.Transform::set_parentInternal(VirelEngine.Transform)");
    GetParent parentOf = Resolve<GetParent>("VirelEngine.Transform::get_parentInternal()");
    ASSERT_TRUE(setParent && setParentInternal && parentOf);

    // The three ways to reparent differ in their native signatures, so each is wrapped in a
    // function taking only the child and the new parent.
    struct Case
    {
        const char* what;
        std::function<void(Ref, Ref)> reparent;
        Vector3f expectedLocal;
    };
    // The child starts as a root at (1, 1, 0) and the parent is at (10, 0, 0). Keeping the world
    // position makes local x 1 - 10 = -9, while keeping the local values leaves it at 1 and moves
    // the child to world x 11. The property has no flag and behaves like the first mode.
    const Case cases[] = {
        {"SetParent keeping the world position", [&](Ref self, Ref to) { setParent(self, to, true); },
         Vector3f(-9, 1, 0)},
        {"SetParent keeping the local values", [&](Ref self, Ref to) { setParent(self, to, false); },
         Vector3f(1, 1, 0)},
        {"parent property", [&](Ref self, Ref to) { setParentInternal(self, to); }, Vector3f(-9, 1, 0)},
    };
    for (const Case& c : cases)
    {
        // Each case gets a fresh pair, since a reparented child would carry its changed pose into
        // the next one.
        Transform* parent = MakeTransform("Parent");
        parent->SetLocalPosition(Vector3f(10, 0, 0));
        Transform* moved = MakeTransform("Moved");
        moved->SetLocalPosition(Vector3f(1, 1, 0));
        EXPECT_EQ(Raised{}, RunAsManaged([&] { c.reparent(Managed(moved), Managed(parent)); })) << c.what;
        EXPECT_EQ(parent, moved->GetParent()) << c.what;
        const Vector3f local = moved->GetLocalPosition();
        EXPECT_NEAR(c.expectedLocal.x, local.x, 1e-5f) << c.what;
        EXPECT_NEAR(c.expectedLocal.y, local.y, 1e-5f) << c.what;
        Ref read = nullptr;
        RunAsManaged([&] { read = parentOf(Managed(moved)); });
        // Comparing managed references also checks that a transform is represented by the same
        // managed object on both routes.
        EXPECT_EQ(Managed(parent), read) << c.what;
        // A null parent makes a root again; the world position stays.
        EXPECT_EQ(Raised{}, RunAsManaged([&] { setParentInternal(Managed(moved), nullptr); }));
        EXPECT_EQ(nullptr, moved->GetParent()) << c.what;
        // The variable still holds the parent from the earlier read, so null here shows that the
        // getter really returned it.
        RunAsManaged([&] { read = parentOf(Managed(moved)); });
        EXPECT_EQ(nullptr, read);
    }
}

TEST_F(TransformBindingsTest, ChildrenAndPaths)
{
    typedef Ref (*GetChild)(Ref, int32_t);
    typedef int32_t (*ChildCount)(Ref);
    typedef bool (*IsChildOf)(Ref, Ref);
    typedef Ref (*Find)(Ref, OzmirtString*);
    typedef void (*FirstSibling)(Ref);
    GetChild child = Resolve<GetChild>("VirelEngine.Transform::GetChild(System.Int32)");
    ChildCount count = Resolve<ChildCount>("VirelEngine.Transform::get_childCount()");
    IsChildOf isChildOf = Resolve<IsChildOf>("VirelEngine.Transform::IsChildOf(VirelEngine.Transform)");
    Find find = Resolve<Find>("VirelEngine.Transform::Find(System.String)");
    FirstSibling firstSibling = Resolve<FirstSibling>("VirelEngine.Transform::SetAsFirstSibling()");
    ASSERT_TRUE(child && count && isChildOf && find && firstSibling);

    // The tree is Lane with the children Pins and Hidden, in that order, and Pin below Pins.
    // Hidden is inactive, which lets the checks below show that counting and searching do not skip
    // inactive objects.
    Transform* lane = MakeTransform("Lane");
    Transform* pins = MakeTransform("Pins", lane);
    Transform* hidden = MakeTransform("Hidden", lane, false);
    Transform* pin = MakeTransform("Pin", pins);
    const Ref managedLane = Managed(lane);
    const Ref managedPins = Managed(pins);

    // Lane has two children, so the valid indices are 0 and 1. The calls below try one below the
    // range, one equal to the count, and index 0 on Pin, which has no children.
    const Raised outOfBounds = {"VirelEngine.VirelException", "Transform child out of bounds", ""};
    Ref got = nullptr;
    EXPECT_EQ(outOfBounds, RunAsManaged([&] { child(managedLane, -1); }));
    EXPECT_EQ(outOfBounds, RunAsManaged([&] { child(managedLane, 2); }));
    EXPECT_EQ(outOfBounds, RunAsManaged([&] { child(Managed(pin), 0); }));
    EXPECT_EQ(Raised{}, RunAsManaged([&] { got = child(managedPins, 0); }));
    EXPECT_EQ(Managed(pin), got);
    int32_t children = 0;
    RunAsManaged([&] { children = count(managedLane); });
    // Only direct children count: Pins and the inactive Hidden make two, and the grandchild Pin is
    // left out.
    EXPECT_EQ(2, children);
    // Hidden was made second and moves from index 1 to 0. The later checks go by reference or by
    // path, so the new order does not affect them.
    RunAsManaged([&] { firstSibling(Managed(hidden)); });
    EXPECT_EQ(hidden, lane->GetChild(0));

    bool answer = false;
    RunAsManaged([&] { answer = isChildOf(managedPins, managedPins); });
    EXPECT_TRUE(answer) << "a transform is a child of itself";
    RunAsManaged([&] { answer = isChildOf(Managed(pin), managedLane); });
    EXPECT_TRUE(answer);
    // The answer is still true from the call before, so false has to come from this one. The
    // relation runs upwards only: Lane is the ancestor of Pins, not its child.
    RunAsManaged([&] { answer = isChildOf(managedLane, managedPins); });
    EXPECT_FALSE(answer);
    // Here self is valid and the argument is null, which raises as well and does not merely answer
    // false.
    EXPECT_EQ(kNullReference, RunAsManaged([&] { isChildOf(managedPins, nullptr); }));

    struct Case
    {
        const char* path;
        Transform* expected;
    };
    // Paths start at the children of Lane. A bare "Pin" finds nothing because the search does not
    // descend by itself, while "Pins/../Hidden" goes down one level, back up to Lane and down
    // again.
    const Case cases[] = {
        {"Pins/Pin", pin},
        {"Hidden", hidden},
        {"Pins/../Hidden", hidden},
        {"Pin", nullptr},
    };
    for (const Case& c : cases)
    {
        // A non-null marker that is only compared, never followed. It keeps the case expecting
        // null from passing on a value left by an earlier step.
        got = reinterpret_cast<Ref>(1);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { got = find(managedLane, ManagedRuntime::NewString(c.path)); }))
            << c.path;
        EXPECT_EQ(c.expected != nullptr ? Managed(c.expected) : nullptr, got) << c.path;
    }
}

TEST_F(TransformBindingsTest, RectTransformPropertiesGoThroughItsSetters)
{
    typedef void (*GetVector2)(Ref, ManagedVector2*);
    typedef void (*SetVector2)(Ref, const ManagedVector2*);
    typedef void (*GetRect)(Ref, Bindings::ManagedRect*);
    // Pairs the name used in the binding signatures with the native getter for the same property,
    // so one loop can check every property against the object itself.
    struct Property
    {
        const char* name;
        const Vector2f& (UI::RectTransform::*get)() const;
    };
    const Property properties[] = {
        {"anchorMin", &UI::RectTransform::GetAnchorMin},
        {"anchorMax", &UI::RectTransform::GetAnchorMax},
        {"anchoredPosition", &UI::RectTransform::GetAnchoredPosition},
        {"sizeDelta", &UI::RectTransform::GetSizeDelta},
        {"pivot", &UI::RectTransform::GetPivot},
    };
    // The object is put together by hand because its transform has to be a RectTransform. The
    // component is added before Activate, and the id goes into the fixture's m_GameObjects list.
    GameObject* go = Object::Produce<GameObject>();
    go->SetName("Panel");
    UI::RectTransform* rect = Object::Produce<UI::RectTransform>();
    go->AddComponentInternal(rect);
    go->Activate();
    m_GameObjects.push_back(go->GetInstanceID());
    const Ref self = Managed(rect);
    // A live object of the wrong kind: its transform is a plain Transform, used below to show that
    // the RectTransform getters refuse it with the same exception as a null reference.
    const Ref plain = Managed(MakeGameObject("Plain")->QueryComponent<Transform>());
    // Every property gets its own pair, from (0.25, 0.75) for anchorMin to (0.75, 1.25) for pivot,
    // so a binding wired to its neighbour would return the wrong numbers. The values are multiples
    // of 1/8 and thus exact in a float, which permits EXPECT_EQ.
    float value = 0.25f;
    for (const Property& p : properties)
    {
        const std::string name = p.name;
        GetVector2 get =
            Resolve<GetVector2>(("VirelEngine.RectTransform::INTERNAL_get_" + name + "(VirelEngine.Vector2&)").c_str());
        SetVector2 set =
            Resolve<SetVector2>(("VirelEngine.RectTransform::INTERNAL_set_" + name + "(VirelEngine.Vector2&)").c_str());
        ASSERT_TRUE(get && set) << name;
        const ManagedVector2 given = {value, value + 0.5f};
        ManagedVector2 read = {};
        EXPECT_EQ(Raised{}, RunAsManaged(
                                [&]
                                {
                                    set(self, &given);
                                    get(self, &read);
                                }));
        // x is read from the native object and y through the managed getter, so one round covers
        // the setter's effect and the getter's result.
        EXPECT_EQ(given.x, ((*rect).*(p.get))().x) << name;
        EXPECT_EQ(given.y, read.y) << name;
        EXPECT_EQ(kNullReference, RunAsManaged([&] { get(plain, &read); })) << name << " on a plain transform";
        value += 0.125f;
    }
    GetRect getRect = Resolve<GetRect>("VirelEngine.RectTransform::INTERNAL_get_rect(VirelEngine.Rect&)");
    Bindings::ManagedRect read = {};
    RunAsManaged([&] { getRect(self, &read); });
    // Taken after the loop, so the rectangle reflects all the values set there. The binding has to
    // agree with the native result computed from the same state.
    const Rectf expected = rect->GetRect();
    EXPECT_EQ(expected.width, read.width);
    EXPECT_EQ(expected.height, read.height);
}
} // namespace
