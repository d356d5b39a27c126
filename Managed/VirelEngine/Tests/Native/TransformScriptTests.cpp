// Transforms as scripts drive them, through the script class's members into the native
// transform bindings: poses and the hierarchy, rotation in local and world space, Euler angles
// wrapped into one turn, the child enumerator and the RectTransform parent warning.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::CoreClass;
using virelenginetest::MessageOf;

// Passed by address as an argument and copied back whole from a result, so its three floats must
// match the script vector byte for byte.
struct Float3
{
    float x, y, z;
};
// The same arrangement for rotations, with w last as in the Quaternionf constructor calls below.
struct Q
{
    float x, y, z, w;
};

// Reads a returned struct from either form a call result takes. A boxed result is copied out of
// the object's payload; otherwise the bytes come from the raw 64-bit value, capped at its 8 bytes.
// A 12-byte Float3 without a reference would therefore get x and y, while z keeps the zero from
// the initializer. It does not look at the exception, so callers that care check that themselves.
template <typename T> T ValueOf(const CallResult& result)
{
    T value{};
    if (result.reference != nullptr)
        memcpy(static_cast<void*>(&value), ozmirt_object_unbox(result.reference), sizeof(T));
    else
        memcpy(static_cast<void*>(&value), &result.value, sizeof(T) < sizeof(uint64_t) ? sizeof(T) : sizeof(uint64_t));
    return value;
}

// A rotation of `degrees` about one axis, worked out here rather than by the engine.
Quaternionf AxisRotation(int axis, float degrees)
{
    // A quaternion stores half the angle, hence 360 rather than 180: 90 degrees gives 0.785
    // radians, and sine and cosine are both 0.7071.
    const float half = degrees * 3.14159265358979f / 360.0f;
    float v[3] = {0, 0, 0};
    // The axis is an index, 0 for x, 1 for y and 2 for z, and must stay in that range.
    v[axis] = std::sin(half);
    return Quaternionf(v[0], v[1], v[2], std::cos(half));
}

void ExpectSameRotation(const Quaternionf& expected, const Quaternionf& actual, const std::string& what)
{
    // q and -q are the same rotation.
    const float dot = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w;
    // For unit quaternions the dot product is the cosine of half the angle between them. A
    // tolerance of 1e-5 thus lets through a difference of about half a degree.
    EXPECT_NEAR(1.0f, std::fabs(dot), 1e-5f) << what;
}

// Lets a vector read natively go through ExpectNear, which takes its actual side as a Float3.
Float3 ToV3(const Vector3f& v)
{
    return Float3{v.x, v.y, v.z};
}

// The tolerance is absolute and applies to each component. Callers loosen it for angles in
// degrees, whose larger numbers carry more float error, and tighten it where the result should be
// nearly exact.
void ExpectNear(const Vector3f& expected, const Float3& actual, const std::string& what, float tolerance = 1e-4f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// Keeps the script class of Transform at hand, so that a test names a member and gets the call
// made on the wrapper of a native transform.
class TransformScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        m_Class = CoreClass("VirelEngine", "Transform");
    }

    // Arguments follow the runtime's convention: a value type goes in as the address of the value,
    // a reference type as the object pointer itself. Overloads are told apart by the number of
    // arguments, so the list must have exactly as many entries as the wanted one has parameters.
    CallResult Invoke(Transform* transform, const char* member, std::initializer_list<void*> arguments = {})
    {
        return Call(m_Class, member, Managed(transform), arguments);
    }

    OzmirtClass* m_Class = nullptr;
};

TEST_F(TransformScriptTest, PosesReachTheNativeTransform)
{
    Transform* parent = MakeTransform("Parent");
    // The parent is moved and turned so that the child's world and local values differ. A world
    // setter bound to the local one by mistake would then fail the native comparison.
    parent->SetLocalPosition(Vector3f(10, 0, 0));
    parent->SetLocalRotation(AxisRotation(1, 90));
    Transform* child = MakeTransform("Child", parent);
    struct VectorProperty
    {
        const char* name;
        // Reads the same property natively, which checks the setter without relying on the script
        // getter.
        Vector3f (*native)(const Transform&);
    };
    const VectorProperty vectors[] = {
        {"position", [](const Transform& t) { return t.GetWorldPosition(); }},
        {"localPosition", [](const Transform& t) { return t.GetLocalPosition(); }},
        {"localScale", [](const Transform& t) { return t.GetLocalScale(); }},
    };
    Float3 value = {1.5f, 2, -3};
    for (const VectorProperty& p : vectors)
    {
        const std::string name = p.name;
        // Each property is set by script, read natively and then read by script, so a setter and
        // getter that are wrong in the same way cannot cancel out.
        const CallResult set = Invoke(child, ("set_" + name).c_str(), {&value});
        EXPECT_EQ(nullptr, set.exception) << name << ": " << virelenginetest::ClassNameOf(set.exception) << " "
                                          << MessageOf(set.exception) << " managed " << Managed(child);
        ExpectNear(Vector3f(value.x, value.y, value.z), ToV3(p.native(*child)), name);
        ExpectNear(Vector3f(value.x, value.y, value.z), ValueOf<Float3>(Invoke(child, ("get_" + name).c_str())), name);
        // Each property gets its own x (1.5, 2.5, then 3.5), so a value left over from the
        // previous pass cannot satisfy the next one.
        value.x += 1;
    }

    struct RotationProperty
    {
        const char* name;
        Quaternionf (*native)(const Transform&);
    };
    const RotationProperty rotations[] = {
        {"rotation", [](const Transform& t) { return t.GetWorldRotation(); }},
        {"localRotation", [](const Transform& t) { return t.GetLocalRotation(); }},
    };
    for (const RotationProperty& p : rotations)
    {
        const std::string name = p.name;
        // Both passes can use one rotation because the parent is turned: after the world rotation
        // is set to it, the local rotation is something else, and the second pass still has to
        // change it.
        const Quaternionf given = AxisRotation(0, 30);
        Q q = {given.x, given.y, given.z, given.w};
        EXPECT_EQ(nullptr, Invoke(child, ("set_" + name).c_str(), {&q}).exception) << name;
        ExpectSameRotation(given, p.native(*child), name);
        const Q read = ValueOf<Q>(Invoke(child, ("get_" + name).c_str()));
        ExpectSameRotation(given, Quaternionf(read.x, read.y, read.z, read.w), name);
    }

    // The parent's pose converts points both ways and makes the world-to-local matrix.
    Float3 point = {1, 0, 0};
    // The expected value comes from the native method, so this checks that the binding hands the
    // point over and back. With the parent at x = 10 and turned 90 degrees about y, (1, 0, 0)
    // lands at (10, 0, -1).
    ExpectNear(parent->TransformPoint(Vector3f(1, 0, 0)), ValueOf<Float3>(Invoke(parent, "TransformPoint", {&point})),
               "TransformPoint");
    // Three separate floats select the overload with three parameters, where TransformPoint above
    // took one struct.
    float x = 11, y = 0, z = 0;
    ExpectNear(parent->InverseTransformPoint(Vector3f(11, 0, 0)),
               ValueOf<Float3>(Invoke(parent, "InverseTransformPoint", {&x, &y, &z})), "InverseTransformPoint");
    float matrix[16] = {};
    // Sixteen floats do not fit the 64-bit raw value, so the matrix is taken from the boxed
    // object. Comparing by storage index also catches a swap of rows and columns.
    memcpy(matrix, ozmirt_object_unbox(Invoke(parent, "get_worldToLocalMatrix").reference), sizeof(matrix));
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(parent->GetWorldToLocalMatrix().m_Data[i], matrix[i]) << i;
}

TEST_F(TransformScriptTest, HierarchyMembersReachTheNativeTree)
{
    Transform* root = MakeTransform("Root");
    // Root at x = 5 and the loose transform at x = 1 make keeping the world position and keeping
    // the local one give different numbers in the SetParent checks below.
    root->SetLocalPosition(Vector3f(5, 0, 0));
    Transform* a = MakeTransform("A", root);
    Transform* b = MakeTransform("B", root);
    Transform* loose = MakeTransform("Loose");
    loose->SetLocalPosition(Vector3f(1, 0, 0));

    EXPECT_EQ(Managed(root), Invoke(a, "get_parent").reference);
    EXPECT_EQ(2, Invoke(root, "get_childCount").AsInt32());
    int32_t index = 1;
    // Children are numbered in the order they were attached, so index 1 is B until
    // SetAsFirstSibling moves it to 0.
    EXPECT_EQ(Managed(b), Invoke(root, "GetChild", {&index}).reference);
    EXPECT_EQ(Managed(a), Invoke(root, "Find", {ozmirt_string_new("A")}).reference);
    EXPECT_TRUE(Invoke(a, "IsChildOf", {Managed(root)}).AsBool());
    EXPECT_FALSE(Invoke(loose, "IsChildOf", {Managed(root)}).AsBool());
    EXPECT_EQ(nullptr, Invoke(b, "SetAsFirstSibling").exception);
    EXPECT_EQ(b, root->GetChild(0));

    // The one-argument SetParent keeps the world position; the two-argument form with false the
    // local one; the property keeps the world position as well.
    EXPECT_EQ(nullptr, Invoke(loose, "SetParent", {Managed(root)}).exception);
    EXPECT_EQ(root, loose->GetParent());
    // Keeping the world position of 1 under a root at 5 leaves a local x of 1 - 5 = -4, which the
    // next step relies on.
    ExpectNear(Vector3f(1, 0, 0), ToV3(loose->GetWorldPosition()), "SetParent(p)");
    bool stays = false;
    // A null first argument means no parent, while the bool still goes in by address. The local x
    // of -4 is kept and, with no parent above, becomes the world x.
    EXPECT_EQ(nullptr, Invoke(loose, "SetParent", {nullptr, &stays}).exception);
    EXPECT_EQ(nullptr, loose->GetParent());
    ExpectNear(Vector3f(-4, 0, 0), ToV3(loose->GetWorldPosition()), "SetParent(null, false)");
    EXPECT_EQ(nullptr, Invoke(loose, "set_parent", {Managed(a)}).exception);
    EXPECT_EQ(a, loose->GetParent());
    ExpectNear(Vector3f(-4, 0, 0), ToV3(loose->GetWorldPosition()), "parent property");
}

// Runs every listed overload of Rotate from the same start and compares it with a product of
// quaternions worked out by hand. The two orders are well apart: start * e is (0.5, 0.5, -0.5,
// 0.5) and e * start is (0.5, 0.5, 0.5, 0.5), a dot product of 0.5 where equal rotations give 1.
TEST_F(TransformScriptTest, RotateTurnsInLocalOrWorldSpace)
{
    // Starting from a quarter turn about y, a quarter turn about x on the right (own space) and
    // on the left (world space) give different rotations.
    const Quaternionf start = AxisRotation(1, 90);
    const Quaternionf e = AxisRotation(0, 90);
    Float3 angles = {90, 0, 0};
    float ax = 90, ay = 0, az = 0;
    // The space goes in as an integer: 1 turns about the transform's own axes and 0 about the
    // world's. The 7 pins down that a code other than 1 counts as world space.
    int32_t self = 1, world = 0, other = 7;
    struct Case
    {
        const char* what;
        // Holds the addresses of the locals above, so those must outlive the table and keep their
        // values from case to case.
        std::vector<void*> arguments;
        Quaternionf expected;
    };
    const Case cases[] = {
        {"Rotate(v)", {&angles}, start * e},
        {"Rotate(v, self)", {&angles, &self}, start * e},
        {"Rotate(v, world)", {&angles, &world}, e * start},
        {"Rotate(v, any other code)", {&angles, &other}, e * start},
        {"Rotate(x, y, z, self)", {&ax, &ay, &az, &self}, start * e},
        {"Rotate(x, y, z, world)", {&ax, &ay, &az, &world}, e * start},
    };
    Transform* t = MakeTransform("Turner");
    OzmirtObject* managed = Managed(t);
    for (const Case& c : cases)
    {
        // Rotate adds to the current rotation, so each case has to begin from the start pose
        // again.
        t->SetLocalRotation(start);
        std::vector<void*> args = c.arguments;
        // The overloads used here take one, two or four arguments, so the count alone finds the
        // right one.
        OzmirtMethod* method = virelenginetest::FindMethod(m_Class, "Rotate", int(args.size()));
        OzmirtObject* exception = nullptr;
        uint64_t unused = 0;
        // Called directly because Invoke takes an initializer list, while the argument count here
        // is known at run time. The copied vector supplies a writable pointer array, which the
        // const case cannot.
        ozmirt_runtime_invoke_unboxed(method, managed, args.data(), &unused, &exception);
        EXPECT_EQ(nullptr, exception) << c.what;
        ExpectSameRotation(c.expected, t->GetLocalRotation(), c.what);
    }
    // From the identity, world and local space agree on Euler(v).
    t->SetLocalRotation(Quaternionf(0, 0, 0, 1));
    Invoke(t, "Rotate", {&angles, &world});
    ExpectSameRotation(e, t->GetWorldRotation(), "Rotate(v, world) from the identity");
}

TEST_F(TransformScriptTest, EulerAnglesAndDirections)
{
    Transform* t = MakeTransform("Euler");
    ExpectNear(Vector3f(0, 1, 0), ValueOf<Float3>(Invoke(t, "get_up")), "up of an unrotated transform", 1e-6f);
    ExpectNear(Vector3f(0, 0, 1), ValueOf<Float3>(Invoke(t, "get_forward")), "forward of an unrotated transform",
               1e-6f);
    ExpectNear(Vector3f(0, 0, 0), ValueOf<Float3>(Invoke(t, "get_eulerAngles")), "no turn stays 0, not 360", 1e-6f);

    // A negative angle comes back wrapped into one turn; the rotation itself is the native one.
    Float3 degrees = {0, -90, 0};
    Invoke(t, "set_localEulerAngles", {&degrees});
    ExpectSameRotation(AxisRotation(1, -90), t->GetLocalRotation(), "localEulerAngles set");
    // -90 + 360 = 270: the getter reports the same rotation with the angle brought into one turn.
    ExpectNear(Vector3f(0, 270, 0), ValueOf<Float3>(Invoke(t, "get_localEulerAngles")), "wrapped", 1e-3f);
    // A turn of -90 degrees about y carries forward from +z to -x and leaves up alone, since up
    // lies on the axis. This fixes the sign of the turn, which a wrapped angle alone would not
    // show.
    ExpectNear(Vector3f(-1, 0, 0), ValueOf<Float3>(Invoke(t, "get_forward")), "forward after the turn");
    ExpectNear(Vector3f(0, 1, 0), ValueOf<Float3>(Invoke(t, "get_up")), "up after the turn");

    Transform* parent = MakeTransform("Turned");
    // Parent and child turn about the same axis, so their angles simply subtract: a world angle of
    // 120 under a parent at 90 leaves 30 locally.
    parent->SetLocalRotation(AxisRotation(2, 90));
    Transform* child = MakeTransform("Inside", parent);
    Float3 world = {0, 0, 120};
    Invoke(child, "set_eulerAngles", {&world});
    ExpectSameRotation(AxisRotation(2, 120), child->GetWorldRotation(), "eulerAngles set in world space");
    ExpectSameRotation(AxisRotation(2, 30), child->GetLocalRotation(), "the local rest below the parent");
    ExpectNear(Vector3f(0, 0, 120), ValueOf<Float3>(Invoke(child, "get_eulerAngles")), "eulerAngles", 1e-3f);
    ExpectNear(Vector3f(0, 0, 30), ValueOf<Float3>(Invoke(child, "get_localEulerAngles")), "localEulerAngles", 1e-3f);
}

TEST_F(TransformScriptTest, EnumeratorReadsTheChildCountAtEveryStep)
{
    Transform* root = MakeTransform("Root");
    // A braced list is evaluated from left to right, so the array order is also the sibling order
    // that the enumerator should follow.
    Transform* children[] = {MakeTransform("0", root), MakeTransform("1", root), MakeTransform("2", root)};
    OzmirtObject* enumerator = Invoke(root, "GetEnumerator").reference;
    ASSERT_NE(nullptr, enumerator);
    // Members are looked up on the enumerator's own class, since m_Class describes Transform.
    OzmirtClass* klass = ozmirt_object_get_class(enumerator);
    EXPECT_TRUE(ozmirt_class_is_subclass_of(klass, ozmirt::CorlibClass("System.Collections", "IEnumerator"), 1));

    // Current before the first step asks for child -1.
    const CallResult early = Call(klass, "get_Current", enumerator);
    EXPECT_EQ("Transform child out of bounds", MessageOf(early.exception));

    std::vector<OzmirtObject*> seen;
    // MoveNext comes before every read because the enumerator starts in front of the first child.
    // Wrappers are compared by identity, so the loop must hand out the same objects as Managed.
    while (Call(klass, "MoveNext", enumerator).AsBool())
        seen.push_back(Call(klass, "get_Current", enumerator).reference);
    EXPECT_EQ((std::vector<OzmirtObject*>{Managed(children[0]), Managed(children[1]), Managed(children[2])}), seen);

    // Reset starts over; a child taken away during the loop ends it one step earlier.
    Call(klass, "Reset", enumerator);
    seen.clear();
    // After the first step the count drops from 3 to 2: the step to index 1 succeeds and the step
    // to index 2 ends the loop. A count stored at the start would have allowed a third step.
    // Taking the last child away leaves the indexes of the other two unchanged.
    while (Call(klass, "MoveNext", enumerator).AsBool())
    {
        seen.push_back(Call(klass, "get_Current", enumerator).reference);
        if (seen.size() == 1)
            children[2]->SetParent(nullptr, kSetParentKeepLocal);
    }
    EXPECT_EQ((std::vector<OzmirtObject*>{Managed(children[0]), Managed(children[1])}), seen);
}

// The log sink the shared script logger writes to during a test: it records each entry's kind,
// text and context.
struct Entry
{
    int32_t kind;
    std::string text;
    // Kept as a bare pointer, for comparing identity with the wrapper that triggered the entry.
    OzmirtObject* context;
};
// The sink object has no fields of its own, so its entries collect here and a test must clear them
// before it counts.
std::vector<Entry> s_Entries;

// The first parameter is the sink itself, as for any instance method. The text is formatted and
// converted right away, so the entry holds a finished string instead of the format and its
// arguments.
void RecordWrite(OzmirtObject*, int32_t kind, OzmirtObject* context, OzmirtString* format, OzmirtArray* arguments)
{
    s_Entries.push_back({kind, virelenginetest::Utf8(ozmirt::FormatString(format, arguments)), context});
}
// Gives WriteException a body without recording anything, so exceptions do not change the number
// of entries.
void RecordException(OzmirtObject*, OzmirtObject*, OzmirtObject*) {}

// Declares the sink class at the first call and returns that same class afterwards, so the image
// and the class are created once per process.
OzmirtClass* RecordingSinkClass()
{
    static OzmirtClass* s_Sink = nullptr;
    if (s_Sink == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("TransformScriptTests.dll");
        OzmirtClass* sinkInterface = CoreClass("VirelEngine", "ILogSink");
        OzmirtClass* object = CoreClass("VirelEngine", "Object");
        // The instance size is just the object header because the class has no fields.
        s_Sink = ozmirt::DeclareClass(image, "TransformScriptTests", "RecordingSink",
                                      ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        ozmirt::AddInterface(s_Sink, sinkInterface);
        // Methods that implement an interface have to be virtual for a call through that interface
        // to reach them.
        const uint32_t flags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        // The declared parameter types must line up with RecordWrite after its sink parameter:
        // LogType arrives as the int32 kind, followed by the context object, the format string and
        // the object array.
        ozmirt::AddInstanceMethodTyped<&RecordWrite>(
            s_Sink, "WriteFormat", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
            {ozmirt::TypeOf(CoreClass("VirelEngine", "LogType")), ozmirt::TypeOf(object),
             ozmirt::TypeOf(ozmirt::CorlibClass("System", "String")),
             ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Object"), 1))},
            flags);
        ozmirt::AddInstanceMethodTyped<&RecordException>(
            s_Sink, "WriteException", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
            {ozmirt::TypeOf(ozmirt::CorlibClass("System", "Exception")), ozmirt::TypeOf(object)}, flags);
    }
    return s_Sink;
}

// Swaps a recording sink into the shared logger, then sets the parent of a plain transform and of
// a RectTransform through the same property. The second must log a warning and still move the
// object in the tree.
TEST_F(TransformScriptTest, SettingARectTransformsParentPropertyWarnsAndStillReparents)
{
    OzmirtClass* facade = CoreClass("VirelEngine", "ScriptLog");
    OzmirtClass* loggerClass = CoreClass("VirelEngine", "ScriptLogger");
    // A static property has no receiver, hence the null object.
    OzmirtObject* logger = Call(facade, "get_sharedLogger", nullptr).reference;
    ASSERT_NE(nullptr, logger);
    // Remembered so that the last line can put it back; the logger is shared and would otherwise
    // keep writing to this test's sink.
    OzmirtObject* previousSink = Call(loggerClass, "get_sink", logger).reference;
    OzmirtObject* sink = ozmirt_object_new(RecordingSinkClass());
    Call(loggerClass, "set_sink", logger, {sink});
    s_Entries.clear();

    // The object is put together by hand so that its transform component is a RectTransform.
    GameObject* panel = Object::Produce<GameObject>();
    panel->SetName("Panel");
    UI::RectTransform* rect = Object::Produce<UI::RectTransform>();
    panel->AddComponentInternal(rect);
    panel->Activate();
    Keep(panel);
    Transform* canvas = MakeTransform("Canvas");
    Transform* plain = MakeTransform("Plain");
    OzmirtObject* rectObject = Managed(rect);
    // The wrapper must be of the derived class, or the warnings expected below would have nothing
    // to do with RectTransform.
    ASSERT_EQ(CoreClass("VirelEngine", "RectTransform"), ozmirt_object_get_class(rectObject));

    EXPECT_EQ(nullptr, Invoke(plain, "set_parent", {Managed(canvas)}).exception);
    EXPECT_TRUE(s_Entries.empty()) << "a plain transform logs nothing";
    EXPECT_EQ(canvas, plain->GetParent());

    // The first pass assigns a parent and the second assigns null, and each must add exactly one
    // warning.
    for (int assignment = 1; assignment <= 2; ++assignment)
    {
        OzmirtObject* parent = assignment == 1 ? Managed(canvas) : nullptr;
        // The property is looked up on Transform while the receiver is a RectTransform, so the
        // base class's setter is the one that has to notice the derived type.
        EXPECT_EQ(nullptr, Call(m_Class, "set_parent", rectObject, {parent}).exception);
        // Stops the test on a wrong count, because back() on an empty vector is undefined.
        ASSERT_EQ(size_t(assignment), s_Entries.size());
        EXPECT_EQ(2, s_Entries.back().kind) << "a warning";
        EXPECT_NE(std::string::npos, s_Entries.back().text.find("RectTransform")) << s_Entries.back().text;
        EXPECT_EQ(rectObject, s_Entries.back().context);
        EXPECT_EQ(assignment == 1 ? canvas : nullptr, rect->GetParent());
    }
    // SetParent is the way without the warning.
    EXPECT_EQ(nullptr, Call(m_Class, "SetParent", rectObject, {Managed(canvas)}).exception);
    // The count stays at the two warnings from the loop, so this call added none.
    EXPECT_EQ(size_t(2), s_Entries.size());

    Call(loggerClass, "set_sink", logger, {previousSink});
}
} // namespace
