/*
 * Checks a transform's conversions between local and world space, its world setters, reparenting
 * and moves. Expected values come either from a small double precision reference (DMat, DQuat,
 * Level) that shares no math with the engine, or from poses worked out by hand. The fixture
 * registers the types, installs a message table and builds named chains of game objects, each with
 * a transform and a listener. Change messages end up as text in s_Heard, which Make empties after
 * setting up an object, so a test reads just what its own later calls caused. The same Level
 * values feed both the engine and the reference.
 */
#include "Runtime/Transform/TransformSpace.h"

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Shared by the message handler and the tests. SetUp and Make empty it, so a test must create its
// objects before the calls whose messages it wants to read.
std::vector<std::string> s_Heard;

// Records the "OnTransformChanged" messages its game object gets.
class TfSpaceListener : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(TfSpaceListener, Virel::Component)
    TfSpaceListener(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};

// The id 93020 is also what SetUp looks up to decide whether the class still has to be registered,
// so the two must change together.
VIREL_IMPLEMENT_OBJECT_CLASS(TfSpaceListener, "", 93020)

void RecordChange(Virel::Component* c, int32_t, MessageData& data)
{
    char buffer[96];
    // The text holds the object's name and the change mask in hex. A leaf that was both moved and
    // turned gives "Leaf:0x3", the form the notify cases compare against. Names too long for the
    // buffer are cut, not overrun.
    std::snprintf(buffer, sizeof(buffer), "%s:0x%x", c->GetName(), static_cast<unsigned>(data.GetInt()));
    s_Heard.push_back(buffer);
}

// The reference: a plain chain of T * R * S products in double precision, written without the
// engine's math.
struct DVec
{
    double x, y, z;
};

// Works on column vectors: translation sits in column 3, and in a * b the right-hand matrix acts
// first. A chain is therefore multiplied root first, with the deepest level on the right.
struct DMat
{
    double m[4][4]; // [row][column]

    static DMat Identity()
    {
        DMat r{};
        for (int i = 0; i < 4; ++i)
            r.m[i][i] = 1.0;
        return r;
    }
    DMat operator*(const DMat& b) const
    {
        // Must start at zero, because the innermost loop adds the four products of each cell onto
        // what is already there.
        DMat r{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    r.m[i][j] += m[i][k] * b.m[k][j];
        return r;
    }
    // Treats the point as having a fourth component of 1, so column 3 is added. The bottom row is
    // ignored, which is right as long as it stays 0, 0, 0, 1, as it does for products of Level
    // matrices.
    DVec Point(const DVec& p) const
    {
        return DVec{m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                    m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                    m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
    }
    // Like Point but with a fourth component of 0: rotation and scale apply, translation does not.
    DVec Vector(const DVec& v) const
    {
        return DVec{m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                    m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }
    // Gauss-Jordan with partial pivoting.
    DMat Inverse() const
    {
        // The left half holds the matrix and the right half the identity. The row steps that turn
        // the left half into the identity turn the right half into the inverse.
        double a[4][8];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                a[i][j] = m[i][j];
                a[i][j + 4] = i == j ? 1.0 : 0.0;
            }
        for (int c = 0; c < 4; ++c)
        {
            // Takes the row with the largest entry in this column. A quarter turn leaves almost
            // nothing on the diagonal, and dividing by such an entry would ruin the precision or
            // fail outright.
            int pivot = c;
            for (int r = c + 1; r < 4; ++r)
                if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                    pivot = r;
            for (int j = 0; j < 8; ++j)
                std::swap(a[c][j], a[pivot][j]);
            // Copied first, because the loop overwrites a[c][c] at j == c and the later columns
            // still need the old value. The matrix must be invertible: a level scaled to zero on
            // an axis leaves no usable pivot, so poses with a zero scale are checked by
            // hand-computed numbers instead.
            const double d = a[c][c];
            for (int j = 0; j < 8; ++j)
                a[c][j] /= d;
            for (int r = 0; r < 4; ++r)
            {
                if (r == c)
                    continue;
                // Saved for the same reason as the pivot: the subtraction sets a[r][c] to zero at
                // j == c while columns to the right still need the factor.
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
        }
        DMat r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[i][j] = a[i][j + 4];
        return r;
    }
};

// A quaternion with the scalar part last. In a * b the rotation b acts first, the same order as
// the matrix product, so rotations and matrices of a chain can be accumulated side by side.
struct DQuat
{
    double x, y, z, w;
    DQuat operator*(const DQuat& b) const
    {
        return DQuat{w * b.x + x * b.w + y * b.z - z * b.y, w * b.y + y * b.w + z * b.x - x * b.z,
                     w * b.z + z * b.w + x * b.y - y * b.x, w * b.w - x * b.x - y * b.y - z * b.z};
    }
    // The rotation matrix of a unit quaternion.
    DMat Matrix() const
    {
        // Starting from the identity leaves the last row and column in place, so the result can be
        // multiplied directly with translation and scale matrices.
        DMat r = DMat::Identity();
        r.m[0][0] = 1 - 2 * (y * y + z * z);
        r.m[0][1] = 2 * (x * y - z * w);
        r.m[0][2] = 2 * (x * z + y * w);
        r.m[1][0] = 2 * (x * y + z * w);
        r.m[1][1] = 1 - 2 * (x * x + z * z);
        r.m[1][2] = 2 * (y * z - x * w);
        r.m[2][0] = 2 * (x * z - y * w);
        r.m[2][1] = 2 * (y * z + x * w);
        r.m[2][2] = 1 - 2 * (x * x + y * y);
        return r;
    }
};

// Local values of one level: an axis-angle rotation (degrees).
struct Level
{
    Vector3f position;
    Vector3f axis;
    float degrees;
    Vector3f scale;

    // The axis need not have unit length, since the sine is divided by its length, but it must not
    // be zero. That is why levels without a turn still name an axis, such as (0, 0, 1) with 0
    // degrees.
    DQuat Rotation() const
    {
        const double length = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
        // Dividing by 360 rather than 180 gives half the angle in radians. For 90 degrees about z
        // this is pi / 4, so the quaternion becomes about (0, 0, 0.7071, 0.7071).
        const double half = degrees * 3.14159265358979323846 / 360.0;
        const double s = std::sin(half) / length;
        return DQuat{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
    }
    // Rounds the reference rotation to float, so the engine is given the same turn that the
    // expected values are built from, apart from float rounding.
    Quaternionf RotationF() const
    {
        const DQuat q = Rotation();
        return Quaternionf(float(q.x), float(q.y), float(q.z), float(q.w));
    }
    DMat Matrix() const
    {
        DMat t = DMat::Identity();
        t.m[0][3] = position.x;
        t.m[1][3] = position.y;
        t.m[2][3] = position.z;
        DMat s = DMat::Identity();
        s.m[0][0] = scale.x;
        s.m[1][1] = scale.y;
        s.m[2][2] = scale.z;
        // Scale acts first, in the level's own axes, then the rotation, then the move. Swapping
        // the factors would let the scale stretch the position or act along the father's axes.
        return t * Rotation().Matrix() * s;
    }
};

// Root first.
DMat ChainMatrix(const std::vector<Level>& levels)
{
    DMat m = DMat::Identity();
    for (const Level& level : levels)
        m = m * level.Matrix();
    return m;
}

// Multiplies rotations and ignores scale. That equals the world rotation as long as no ancestor
// mirrors; with a negative scale above, the signs of some components change, so the mirrored cases
// compute their expected rotation in other ways.
DQuat ChainRotation(const std::vector<Level>& levels)
{
    DQuat q{0, 0, 0, 1};
    for (const Level& level : levels)
        q = q * level.Rotation();
    return q;
}

DVec D(const Vector3f& v)
{
    return DVec{v.x, v.y, v.z};
}

// The tolerance is absolute and applies to each component. Callers pass 0.0 where a value must
// come back exactly.
void ExpectNear(const DVec& expected, const Vector3f& actual, double tolerance = 2e-4)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

void ExpectNear(const Vector3f& expected, const Vector3f& actual, double tolerance = 2e-4)
{
    ExpectNear(D(expected), actual, tolerance);
}

// The same rotation: q or -q.
void ExpectSameRotation(const DQuat& expected, const Quaternionf& actual, double tolerance = 2e-5)
{
    // The sign of the dot product tells whether the two quaternions lie on the same side. For (0,
    // 0, 0, 1) against (0, 0, 0, -1) the product is -1, so the actual value is negated before the
    // components are compared.
    const double sign =
        expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w < 0.0 ? -1.0
                                                                                                            : 1.0;
    EXPECT_NEAR(expected.x, sign * actual.x, tolerance);
    EXPECT_NEAR(expected.y, sign * actual.y, tolerance);
    EXPECT_NEAR(expected.z, sign * actual.z, tolerance);
    EXPECT_NEAR(expected.w, sign * actual.w, tolerance);
}

void ExpectSameRotation(const Quaternionf& expected, const Quaternionf& actual, double tolerance = 2e-5)
{
    ExpectSameRotation(DQuat{expected.x, expected.y, expected.z, expected.w}, actual, tolerance);
}

// Compares the full 4 x 4 matrix, so a wrong bottom row fails as well.
void ExpectMatrixNear(const DMat& expected, const Matrix4x4f& actual, double tolerance = 2e-4)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.Get(r, c), tolerance) << "row " << r << " column " << c;
}

// Owns the game objects from Make and the loose transforms, and deletes them in TearDown. The type
// registry is reached through a global getter and may already hold the classes from an earlier
// test, so SetUp registers a class only when its id is not found.
class TransformSpaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry = GetTypeRegistry();
        ASSERT_NE(nullptr, registry);
        if (registry->FindByPersistentId(GameObject::kPersistentTypeID) == nullptr)
            RegisterObjectModelClasses(*registry);
        if (registry->FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
            RegisterTransformClasses(*registry);
        if (registry->FindByPersistentId(93020) == nullptr)
            TfSpaceListener::RegisterClassType(*registry);
        registry->InitializeRuntimeTypes();
        GameObject::InitializeClass();
        Transform::InitializeClass();
        // Set up after the runtime types are initialised, because both the table and its handler
        // are given type objects. The handler is added before Build, and the table is installed
        // only once it is built.
        m_Table.Init(registry, Object::GetTypeStatic());
        m_Table.RegisterHandler(TfSpaceListener::GetTypeStatic(), kTransformChanged, &RecordChange,
                                kTransformChanged.GetParameterType());
        m_Table.Build();
        // The previous table is kept because m_Table is a member of the fixture and dies with it.
        // TearDown puts the old one back so dispatch does not point at a destroyed table.
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_Heard.clear();
    }
    void TearDown() override
    {
        // Runs backwards because Make needs the father to exist first, so children sit later in
        // the list and are deleted before the father they were made under. The test i-- > 0 keeps
        // the unsigned index from wrapping.
        for (size_t i = m_Objects.size(); i-- > 0;)
        {
            GameObject* go = m_Objects[i];
            for (size_t c = go->GetComponentCount(); c-- > 0;)
            {
                Virel::Component* component = &go->GetComponentAtIndex(c);
                // The component leaves the list before it is deleted, so the game object does not
                // hold a dangling entry when its own turn comes. Going from the back keeps the
                // remaining indices valid after the erase.
                go->GetComponentListInternal().erase(go->GetComponentListInternal().begin() + c);
                Object::Delete(component);
            }
            Object::Delete(go);
        }
        for (Transform* t : m_Loose)
            Object::Delete(t);
        SetMessageDispatchTable(m_Previous);
        Transform::CleanupClass();
        GameObject::CleanupClass();
    }

    // The level's values are local to the father. They are written after SetParent, so they are
    // what the transform ends up with whatever it held before. The final clear drops messages
    // caused by this setup, and also anything heard earlier in the test.
    Transform* Make(const char* name, Transform* father, const Level& level)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        Transform* t = Object::Produce<Transform>();
        go->AddComponentInternal(t);
        go->AddComponentInternal(Object::Produce<TfSpaceListener>());
        go->Activate();
        m_Objects.push_back(go);
        if (father != nullptr)
            t->SetParent(father, kSetParentKeepLocal);
        t->SetLocalTRS(level.position, level.RotationF(), level.scale);
        s_Heard.clear();
        return t;
    }
    // Creates a transform with no game object and no activation, and leaves it without a
    // hierarchy. It is kept in its own list because TearDown reaches the other transforms through
    // their game objects.
    Transform* MakeLoose()
    {
        Transform* t = Object::Produce<Transform>();
        m_Loose.push_back(t);
        return t;
    }
    // A chain of transforms, root first; returns the deepest.
    Transform* MakeChain(const std::vector<Level>& levels)
    {
        Transform* father = nullptr;
        for (size_t i = 0; i < levels.size(); ++i)
            father = Make(i == 0 ? "Root" : (i == 1 ? "Mid" : "Leaf"), father, levels[i]);
        return father;
    }

    std::vector<GameObject*> m_Objects;
    std::vector<Transform*> m_Loose;
    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
};

const Vector3f kUnit(1, 1, 1);
// The three chain levels combine turns about different axes with uneven scales, so their products
// are skewed and a shortcut that just multiplies scales together would show up.
const Level kRootLevel{Vector3f(1, 2, 3), Vector3f(1, 1, 0), 30.0f, Vector3f(2.0f, 0.5f, 1.5f)};
const Level kMidLevel{Vector3f(-1, 0.5f, 2), Vector3f(0, 0, 1), 50.0f, Vector3f(1.0f, 3.0f, 0.5f)};
const Level kLeafLevel{Vector3f(0.3f, -2, 1), Vector3f(0, 1, 1), 70.0f, Vector3f(0.7f, 1.2f, 2.0f)};

struct ChainCase
{
    const char* what;
    std::vector<Level> levels;
};

// Scales here are positive throughout, which is the condition for comparing world rotations with
// ChainRotation.
std::vector<ChainCase> PositiveChains()
{
    return {
        {"two levels", {kRootLevel, kMidLevel}},
        {"three levels", {kRootLevel, kMidLevel, kLeafLevel}},
    };
}
} // namespace

// Builds world matrix, inverse and rotation once per chain from the reference, then derives the
// expected result of each getter and conversion from those three.
TEST_F(TransformSpaceTest, GettersMatchAPlainTRSChain)
{
    const Vector3f probe(0.4f, -1.5f, 2.25f);
    for (const ChainCase& c : PositiveChains())
    {
        SCOPED_TRACE(c.what);
        Transform* t = MakeChain(c.levels);
        const DMat world = ChainMatrix(c.levels);
        const DMat inverse = world.Inverse();
        const DQuat rotation = ChainRotation(c.levels);

        ExpectNear(DVec{world.m[0][3], world.m[1][3], world.m[2][3]}, t->GetWorldPosition());
        ExpectSameRotation(rotation, t->GetWorldRotation());
        // Reading position and rotation in one call must agree with the same reference values as
        // the two separate getters.
        Vector3f position;
        Quaternionf both;
        t->GetWorldPositionAndRotation(position, both);
        ExpectNear(DVec{world.m[0][3], world.m[1][3], world.m[2][3]}, position);
        ExpectSameRotation(rotation, both);

        ExpectMatrixNear(world, t->GetLocalToWorldMatrix());
        Matrix4x4f out;
        t->GetLocalToWorldMatrix(out);
        ExpectMatrixNear(world, out);
        ExpectMatrixNear(inverse, t->GetWorldToLocalMatrix(), 2e-4);

        ExpectNear(world.Point(D(probe)), t->TransformPoint(probe));
        ExpectNear(inverse.Point(D(probe)), t->InverseTransformPoint(probe));
        // Many points at once share the walk up the parents and must give each point exactly.
        const Vector3f probes[3] = {probe, Vector3f(-3.0f, 0.125f, 7.5f), Vector3f(0, 0, 0)};
        // Works on a copy because TransformPoints overwrites its input, while the originals are
        // still needed for the one-by-one comparison.
        Vector3f many[3] = {probes[0], probes[1], probes[2]};
        t->TransformPoints(many, 3);
        for (int i = 0; i < 3; ++i)
        {
            const Vector3f one = t->TransformPoint(probes[i]);
            // Compares the bits, not just the values: even a last-digit difference between the
            // batch and the single call fails, and so would 0 against -0.
            EXPECT_EQ(0, std::memcmp(&one, &many[i], sizeof(Vector3f))) << "point " << i;
            ExpectNear(world.Point(D(probes[i])), many[i]);
        }
        ExpectNear(world.Vector(D(probe)), t->TransformVector(probe));
        ExpectNear(inverse.Vector(D(probe)), t->InverseTransformVector(probe));
        const DMat r = rotation.Matrix();
        ExpectNear(r.Vector(D(probe)), t->TransformDirection(probe));
        // The transpose of a rotation matrix is its inverse, so rt turns world directions back to
        // local ones and is used again below to strip the rotation from the world matrix.
        DMat rt = r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rt.m[i][j] = r.m[j][i];
        ExpectNear(rt.Vector(D(probe)), t->InverseTransformDirection(probe));

        // World scale matrix: the world matrix with the world rotation taken off the left.
        const DMat scale = rt * world;
        const Matrix3x3f ws = t->GetWorldScaleMatrix();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(scale.m[i][j], ws.Get(i, j), 2e-4) << i << "," << j;
        // The lossy scale is the diagonal of the world scale matrix. Under skew the off-diagonal
        // part is dropped, which is what makes it lossy.
        ExpectNear(DVec{scale.m[0][0], scale.m[1][1], scale.m[2][2]}, t->GetLossyWorldScale());

        // Rotation and world position without the transform's scale. The position is taken from
        // the full world matrix, so it still includes the effect of the ancestors' scales.
        DMat unscaled = r;
        unscaled.m[0][3] = world.m[0][3];
        unscaled.m[1][3] = world.m[1][3];
        unscaled.m[2][3] = world.m[2][3];
        ExpectMatrixNear(unscaled, t->GetUnscaledLocalToWorldMatrix());
        ExpectMatrixNear(unscaled.Inverse(), t->GetUnscaledWorldToLocalMatrix());
    }
}

TEST_F(TransformSpaceTest, HandComputedValues)
{
    const float h = std::sqrt(0.5f);
    {
        SCOPED_TRACE("child under a father scaled 2, turned 90 degrees about z, at (0, 0, 5)");
        // The child's (1, 0, 0) is doubled to (2, 0, 0), turned a quarter about z to (0, 2, 0) and
        // moved to (0, 2, 5). The father converts the same point in both directions.
        Transform* father = Make("F", nullptr, Level{Vector3f(0, 0, 5), Vector3f(0, 0, 1), 90.0f, Vector3f(2, 2, 2)});
        Transform* child = Make("C", father, Level{Vector3f(1, 0, 0), Vector3f(0, 0, 1), 0.0f, kUnit});
        ExpectNear(Vector3f(0, 2, 5), child->GetWorldPosition());
        ExpectNear(Vector3f(0, 2, 5), father->TransformPoint(Vector3f(1, 0, 0)));
        ExpectNear(Vector3f(1, 0, 0), father->InverseTransformPoint(Vector3f(0, 2, 5)));
    }
    {
        SCOPED_TRACE("a mirroring father folds its flip into the child's world rotation");
        const Level father{Vector3f(0, 0, 0), Vector3f(0, 1, 0), 90.0f, Vector3f(-1, 1, 1)};
        Transform* f = Make("F", nullptr, father);
        // Mirroring along x keeps the x and w parts of a rotation and negates y and z. The
        // expected world rotation is thus the father's rotation times the child's with those two
        // signs changed.
        const Quaternionf local = Level{Vector3f(0, 0, 0), Vector3f(1, 2, 3), 40.0f, kUnit}.RotationF();
        Transform* c = Make("C", f, Level{Vector3f(0, 0, 0), Vector3f(1, 2, 3), 40.0f, kUnit});
        ExpectSameRotation(father.RotationF() * Quaternionf(local.x, -local.y, -local.z, local.w),
                           c->GetWorldRotation());
    }
    {
        SCOPED_TRACE("a direction through a mirror");
        Transform* f = Make("F", nullptr, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, Vector3f(-1, 1, 1)});
        Transform* c = Make("C", f, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, kUnit});
        ExpectNear(Vector3f(-1, 0, 0), c->TransformDirection(Vector3f(1, 0, 0)));
        ExpectNear(Vector3f(-1, 0, 0), c->InverseTransformDirection(Vector3f(1, 0, 0)));
        // -0 in a scale is no mirror for directions.
        f->SetLocalScale(Vector3f(-0.0f, 1, 1));
        ExpectNear(Vector3f(1, 0, 0), c->TransformDirection(Vector3f(1, 0, 0)));
        // ... but it is one for rotations.
        const Quaternionf q = Level{Vector3f(0, 0, 0), Vector3f(3, 1, 2), 50.0f, kUnit}.RotationF();
        // -0 equals 0 in a comparison and differs only in its sign bit, yet here the y and z parts
        // must still flip. Code that normalises -0 or tests for "less than zero" on the rotation
        // path would break this.
        c->SetLocalRotation(q);
        ExpectSameRotation(Quaternionf(q.x, -q.y, -q.z, q.w), c->GetWorldRotation(), 1e-6);
    }
    {
        SCOPED_TRACE("a zero scale component converts to 0, not infinity");
        Transform* f = Make("F", nullptr, Level{Vector3f(1, 1, 1), Vector3f(0, 0, 1), 0.0f, Vector3f(2, 0, 4)});
        // Taking off the father's position gives (2, 6, 8). Dividing by the scale gives 2 / 2 = 1
        // and 8 / 4 = 2, while the axis with scale 0 reads 0.
        const Vector3f local = f->InverseTransformPoint(Vector3f(3, 7, 9));
        ExpectNear(Vector3f(1, 0, 2), local);
        const Matrix4x4f w2l = f->GetWorldToLocalMatrix();
        // The flattened axis clears its whole row, translation included, so no point can bring
        // infinity or NaN into the result.
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(0.0f, w2l.Get(1, column)) << column;
        EXPECT_EQ(0.5f, w2l.Get(0, 0));
        EXPECT_EQ(1.0f, w2l.Get(3, 3));
        EXPECT_EQ(0.0f, f->InverseTransformVector(Vector3f(0, 5, 0)).y);
    }
    {
        SCOPED_TRACE("lossy scale of a skewed world matrix");
        Transform* f = Make("F", nullptr, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, Vector3f(1, 2, 1)});
        // At 45 degrees each diagonal entry mixes both scales evenly: 0.5 * 1 + 0.5 * 2 = 1.5. The
        // length of a matrix column would give about 1.58 instead, so this separates the two
        // definitions.
        Transform* turned = Make("T", f, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 45.0f, kUnit});
        Transform* straight = Make("S", f, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, kUnit});
        ExpectNear(Vector3f(1.5f, 1.5f, 1.0f), turned->GetLossyWorldScale(), 1e-5);
        ExpectNear(Vector3f(1, 2, 1), straight->GetLossyWorldScale(), 1e-6);
        (void)h;
        // The skew shows off the diagonal: 0.5 = (2 - 1) / 2 on both sides.
        const Matrix3x3f ws = turned->GetWorldScaleMatrix();
        EXPECT_NEAR(0.5f, ws.Get(0, 1), 1e-5);
        EXPECT_NEAR(0.5f, ws.Get(1, 0), 1e-5);
    }
}

TEST_F(TransformSpaceTest, MirroredChainsKeepAProperRotation)
{
    // Ancestors with scales of one magnitude per level but mixed signs: the world matrix has no
    // skew, so it must be the world rotation times a diagonal scale.
    const std::vector<Level> levels = {
        Level{Vector3f(1, 0, 2), Vector3f(1, 2, 0), 35.0f, Vector3f(-2, 2, 2)},
        Level{Vector3f(0, 3, -1), Vector3f(0, 1, 1), 80.0f, Vector3f(0.5f, -0.5f, -0.5f)},
        Level{Vector3f(2, 1, 0), Vector3f(3, 0, 1), 20.0f, Vector3f(1, -2, 3)},
    };
    // The ancestors' magnitudes cancel, 2 * 0.5 = 1, which leaves the leaf's own magnitudes (1, 2,
    // 3) as the expected world scale.
    Transform* t = MakeChain(levels);
    const DMat world = ChainMatrix(levels);
    ExpectMatrixNear(world, t->GetLocalToWorldMatrix());
    ExpectMatrixNear(world.Inverse(), t->GetWorldToLocalMatrix());

    const Quaternionf q = t->GetWorldRotation();
    EXPECT_NEAR(1.0, Magnitude(q), 1e-5);
    Matrix3x3f r;
    QuaternionToMatrix3x3(q, r);
    // A determinant of +1 means a pure rotation; a mirror that slipped into the quaternion's
    // matrix would give -1.
    EXPECT_NEAR(1.0f, r.GetDeterminant(), 1e-5f);
    const Matrix3x3f ws = t->GetWorldScaleMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            if (i != j)
            {
                EXPECT_NEAR(0.0f, ws.Get(i, j), 1e-5f) << i << "," << j;
            }
        }
    ExpectNear(Vector3f(1, 2, 3), Vector3f(std::fabs(ws.Get(0, 0)), std::fabs(ws.Get(1, 1)), std::fabs(ws.Get(2, 2))));
    // One negative component at the root, two (a half turn) below it and one at the leaf: the
    // world matrix does not mirror, and the scale carries the signs, not the rotation.
    const double det = world.m[0][0] * (world.m[1][1] * world.m[2][2] - world.m[1][2] * world.m[2][1]) -
                       world.m[0][1] * (world.m[1][0] * world.m[2][2] - world.m[1][2] * world.m[2][0]) +
                       world.m[0][2] * (world.m[1][0] * world.m[2][1] - world.m[1][1] * world.m[2][0]);
    // The level determinants are -8, 0.125 and -6, and their product is 6, so the world matrix as
    // a whole keeps its handedness.
    EXPECT_GT(det, 0.0);
    EXPECT_GT(ws.Get(0, 0) * ws.Get(1, 1) * ws.Get(2, 2), 0.0f);

    // Directions ignore the slot's own scale (its sign too) and all magnitudes: the unit image of
    // the world matrix after the own scale is undone.
    const Vector3f d(0.3f, -0.8f, 0.5f);
    // Dividing by the leaf's scale (1, -2, 3) gives about (0.3, 0.4, 0.167). The world matrix
    // multiplies that scale back in, so just the ancestors' signs and the rotations remain in the
    // image.
    const DVec unscaledLocal{d.x / 1.0, d.y / -2.0, d.z / 3.0};
    const DVec image = world.Vector(unscaledLocal);
    // The ratio of the image's length to that of d. Dividing by it restores the original length,
    // since TransformDirection must not stretch its input.
    const double length = std::sqrt(image.x * image.x + image.y * image.y + image.z * image.z) / Magnitude(d);
    ExpectNear(DVec{image.x / length, image.y / length, image.z / length}, t->TransformDirection(d));
    ExpectNear(d, t->InverseTransformDirection(t->TransformDirection(d)), 1e-5);
    ExpectNear(d, t->InverseTransformPoint(t->TransformPoint(d)), 1e-4);
    ExpectNear(d, t->InverseTransformVector(t->TransformVector(d)), 1e-4);
}

// Runs each setter on a freshly built chain, 4 chains by 5 setters, and checks that the requested
// part arrives in world space while the other part and the local scale stay as they were.
TEST_F(TransformSpaceTest, WorldSettersRoundTrip)
{
    struct SetterCase
    {
        const char* what;
        bool position;
        bool rotation;
        // The shared signature takes both values, and each lambda ignores what its setter does not
        // use. The lambdas capture nothing, which is what lets them convert to plain function
        // pointers.
        void (*set)(Transform&, const Vector3f&, const Quaternionf&);
    };
    const SetterCase setters[] = {
        {"SetPosition", true, false, [](Transform& t, const Vector3f& p, const Quaternionf&) { t.SetPosition(p); }},
        {"SetRotation", false, true, [](Transform& t, const Vector3f&, const Quaternionf& q) { t.SetRotation(q); }},
        {"SetPositionAndRotation", true, true,
         [](Transform& t, const Vector3f& p, const Quaternionf& q) { t.SetPositionAndRotation(p, q); }},
        {"SetPositionNoNotify", true, false,
         [](Transform& t, const Vector3f& p, const Quaternionf&) { t.SetPositionNoNotify(p); }},
        {"SetRotationNoNotify", false, true,
         [](Transform& t, const Vector3f&, const Quaternionf& q) { t.SetRotationNoNotify(q); }},
    };
    std::vector<ChainCase> chains = PositiveChains();
    chains.push_back({"mirrored",
                      {Level{Vector3f(1, 0, 2), Vector3f(1, 2, 0), 35.0f, Vector3f(-2, 2, 2)},
                       Level{Vector3f(0, 3, -1), Vector3f(0, 1, 1), 80.0f, Vector3f(1, -3, 0.5f)}, kLeafLevel}});
    chains.push_back({"root", {kRootLevel}});
    const Vector3f target(4, -3, 7);
    const Quaternionf turn = Level{Vector3f(0, 0, 0), Vector3f(2, -1, 3), 123.0f, kUnit}.RotationF();
    for (const ChainCase& c : chains)
        for (const SetterCase& s : setters)
        {
            SCOPED_TRACE(std::string(c.what) + " " + s.what);
            Transform* t = MakeChain(c.levels);
            // Read before the setter runs. A setter that changes one part must leave the other
            // part at these values.
            const Vector3f before = t->GetWorldPosition();
            const Quaternionf rotationBefore = t->GetWorldRotation();
            const Vector3f scaleBefore = t->GetLocalScale();
            s.set(*t, target, turn);
            ExpectNear(s.position ? target : before, t->GetWorldPosition(), 1e-4);
            ExpectSameRotation(s.rotation ? turn : rotationBefore, t->GetWorldRotation(), 1e-5);
            // Undoing the father's rotation must still leave a unit quaternion in the local slot,
            // under mirrored fathers too.
            EXPECT_NEAR(1.0f, Magnitude(t->GetLocalRotation()), 1e-6f);
            ExpectNear(scaleBefore, t->GetLocalScale(), 0.0);
            if (c.levels.size() == 1)
            {
                // A root takes world values directly.
                if (s.position)
                {
                    // Compared exactly: without a father there is nothing to convert, so no
                    // rounding may creep in.
                    EXPECT_EQ(target.x, t->GetLocalPosition().x);
                }
                if (s.rotation)
                    ExpectSameRotation(turn, t->GetLocalRotation(), 1e-7);
            }
        }
}

TEST_F(TransformSpaceTest, WorldSettersNotifyOnlyOnChange)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    ASSERT_NE(nullptr, dispatch);
    int system = dispatch->AddSystem(kTransformChangeKindPosition | kTransformChangeKindRotation);
    ASSERT_NE(-1, system);
    Transform* root = Make("Root", nullptr, kRootLevel);
    Transform* leaf = Make("Leaf", root, kMidLevel);
    TransformHierarchy* h = leaf->GetHierarchy();
    // Interest is registered for the leaf's slot and this system, so the leaf's bit shows whether
    // a setter reached the change dispatch.
    dispatch->SetSlotInterest(h, leaf->GetSlot(), system, true);
    // Resets both the dispatch state and the message log between cases. Without it the mark left
    // by "position" would still be set when "same position" expects none.
    auto clear = [&]()
    {
        dispatch->ConsumeChanges(~0ull);
        dispatch->RemoveFromQueue(h);
        h->m_CombinedChangedMask = 0;
        s_Heard.clear();
    };
    // Each slot has a 64-bit mask with one bit per system, and the index returned by AddSystem
    // selects the bit.
    auto marked = [&]() { return (h->m_ChangedSystems[leaf->GetSlot()] & (1ull << system)) != 0; };

    struct NotifyCase
    {
        const char* what;
        void (*set)(Transform&);
        const char* message; // null: none
        bool marks;
    };
    // The cases share one leaf and run in order, so each starts from the pose the last one left.
    // In the messages 0x1 stands for position, 0x2 for rotation and 0x3 for both. The forms
    // without notification send no message but must still mark the slot for the dispatch.
    const NotifyCase cases[] = {
        {"position", [](Transform& t) { t.SetPosition(Vector3f(5, 5, 5)); }, "Leaf:0x1", true},
        {"same position", [](Transform& t) { t.SetPosition(t.GetWorldPosition()); }, nullptr, false},
        {"rotation", [](Transform& t) { t.SetRotation(Quaternionf(0, 0, 1, 0)); }, "Leaf:0x2", true},
        {"position and rotation",
         [](Transform& t) { t.SetPositionAndRotation(Vector3f(1, 0, 0), Quaternionf(1, 0, 0, 0)); }, "Leaf:0x3", true},
        {"position, no notify", [](Transform& t) { t.SetPositionNoNotify(Vector3f(-2, 0, 0)); }, nullptr, true},
        {"rotation, no notify", [](Transform& t) { t.SetRotationNoNotify(Quaternionf(0, 1, 0, 0)); }, nullptr, true},
    };
    for (const NotifyCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        clear();
        c.set(*leaf);
        if (c.message != nullptr)
            EXPECT_EQ(std::vector<std::string>{c.message}, s_Heard);
        else
            EXPECT_TRUE(s_Heard.empty());
        EXPECT_EQ(c.marks, marked());
        // The non-notifying forms leave no pending change byte behind.
        EXPECT_EQ(0, h->m_ChangeBytes[leaf->GetSlot()]);
    }
    // The dispatch is not owned by the fixture, so the test empties the queue and gives its system
    // back itself.
    clear();
    dispatch->RemoveSystem(system);
}

TEST_F(TransformSpaceTest, SetWorldPositionRotationScalePlacesASlotWithoutMessages)
{
    // Non-uniform scale only at the father's own level: the father's world matrix has no skew.
    Transform* root = Make("Root", nullptr, Level{Vector3f(1, 2, 3), Vector3f(1, 1, 0), 30.0f, Vector3f(2, 2, 2)});
    Transform* mid = Make("Mid", root, kMidLevel);
    Transform* leaf = Make("Leaf", mid, kLeafLevel);
    // Turned a quarter about the father's z: the leaf's x runs along the father's y (scale 2 * 3),
    // its y along the father's -x (2 * 1), its z along the father's z (2 * 0.5).
    const float h = std::sqrt(0.5f);
    // Quaternionf(0, 0, h, h) is a quarter turn about z. Multiplied on the right, it turns about
    // the father's own z axis, so the leaf's axes stay lined up with the father's scale axes and
    // no skew arises.
    const Quaternionf aligned = mid->GetWorldRotation() * Quaternionf(0, 0, h, h);
    const Vector3f position(3, 1, -2);
    Matrix3x3f scale = Matrix3x3f::identity;
    scale.Get(0, 0) = 9.0f;
    scale.Get(1, 1) = 1.0f;
    scale.Get(2, 2) = 1.5f;

    // The result tells whether anything changed. The function is static and takes a hierarchy and
    // slot, so it can be used without a transform at hand.
    EXPECT_TRUE(
        Transform::SetWorldPositionRotationScale(leaf->GetHierarchy(), leaf->GetSlot(), position, aligned, scale));
    EXPECT_TRUE(s_Heard.empty());
    EXPECT_EQ(0, leaf->GetHierarchy()->m_ChangeBytes[leaf->GetSlot()]);
    ExpectNear(position, leaf->GetWorldPosition(), 1e-4);
    ExpectSameRotation(aligned, leaf->GetWorldRotation(), 1e-5);
    // World scale divided by the father's scale along the matching axis: 9 / 6 = 1.5, 1 / 2 = 0.5
    // and 1.5 / 1 = 1.5.
    ExpectNear(Vector3f(1.5f, 0.5f, 1.5f), leaf->GetLocalScale(), 1e-4);
    const Matrix3x3f ws = leaf->GetWorldScaleMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(scale.Get(i, j), ws.Get(i, j), 2e-4) << i << "," << j;

    // A null hierarchy is refused with false.
    EXPECT_FALSE(Transform::SetWorldPositionRotationScale(nullptr, 0, position, aligned, scale));

    // A root takes the values directly; the same exact pose again changes nothing.
    const Quaternionf identity(0, 0, 0, 1);
    // Slot 0 is the root's. With an identity rotation the diagonal of the scale matrix becomes the
    // local scale unchanged, so the values below are compared exactly.
    EXPECT_TRUE(Transform::SetWorldPositionRotationScale(root->GetHierarchy(), 0, position, identity, scale));
    ExpectNear(position, root->GetLocalPosition(), 0.0);
    ExpectNear(Vector3f(9, 1, 1.5f), root->GetLocalScale(), 0.0);
    EXPECT_FALSE(Transform::SetWorldPositionRotationScale(root->GetHierarchy(), 0, position, identity, scale));
    EXPECT_TRUE(s_Heard.empty());
}

// Moves a child between two fathers with its world pose kept. Position and rotation must survive
// in each case; the full matrix only where a local position, rotation and scale can express it.
TEST_F(TransformSpaceTest, SetParentKeepsTheWorldPoseUnderNonUniformAndMirroredScale)
{
    struct ReparentCase
    {
        const char* what;
        Level oldFather;
        Level newFather;
        Level child;
        bool exactMatrix; // no skew arises, so the whole world matrix survives
    };
    const float turnZ = 90.0f;
    // In the first case the offset to the new father is (3, -3, -1). Turned back by 90 degrees it
    // is (-3, -3, -1), and divided by the scale the local position is (-1.5, -6, -1/3). The
    // child's x now lies along the father's y, so its scale becomes 1 / 0.5 = 2.
    const ReparentCase cases[] = {
        {"onto a non-uniform, turned father with an aligned child",
         Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, kUnit},
         Level{Vector3f(1, 2, 3), Vector3f(0, 0, 1), turnZ, Vector3f(2, 0.5f, 3)},
         Level{Vector3f(4, -1, 2), Vector3f(0, 0, 1), 180.0f, Vector3f(1, 2, 1)}, true},
        {"from a mirrored father to an unrotated one",
         Level{Vector3f(1, 1, 0), Vector3f(0, 1, 0), 0.0f, Vector3f(-1, 1, 1)},
         Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, Vector3f(1, 1, 1)},
         Level{Vector3f(2, 0, 1), Vector3f(0, 1, 0), 90.0f, Vector3f(1, 2, 3)}, true},
        {"onto a mirrored, turned, non-uniform father", Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, kUnit},
         Level{Vector3f(-2, 1, 0), Vector3f(1, 0, 0), 90.0f, Vector3f(-2, 1, 4)},
         Level{Vector3f(1, 2, 3), Vector3f(1, 0, 0), 90.0f, Vector3f(1, 1, 1)}, true},
        {"a skewing move keeps position and rotation", Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, kUnit},
         Level{Vector3f(1, 0, 0), Vector3f(0, 1, 1), 33.0f, Vector3f(3, 1, 0.5f)},
         Level{Vector3f(0, 2, 0), Vector3f(1, 2, 3), 57.0f, Vector3f(1, 1, 1)}, false},
    };
    for (const ReparentCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Transform* oldFather = Make("Old", nullptr, c.oldFather);
        Transform* newFather = Make("New", nullptr, c.newFather);
        Transform* child = Make("Child", oldFather, c.child);
        // Shows that descendants follow. Its world position depends on the child's full matrix, so
        // it is compared only when that matrix is kept.
        Transform* grandchild = Make("Grand", child, Level{Vector3f(1, 1, 1), Vector3f(0, 0, 1), 0.0f, kUnit});
        const Vector3f position = child->GetWorldPosition();
        const Quaternionf rotation = child->GetWorldRotation();
        const Matrix4x4f matrix = child->GetLocalToWorldMatrix();
        const Vector3f grandPosition = grandchild->GetWorldPosition();

        ASSERT_TRUE(child->SetParent(newFather, kSetParentWorldPositionStays));
        ASSERT_EQ(newFather, child->GetParent());
        ExpectNear(position, child->GetWorldPosition(), 1e-4);
        ExpectSameRotation(rotation, child->GetWorldRotation(), 1e-5);
        // Under an uneven father whose axes do not line up with the child's, the needed local
        // matrix is skewed. Three scale numbers cannot hold that, so the last case checks position
        // and rotation alone.
        if (c.exactMatrix)
        {
            EXPECT_TRUE(CompareApproximately(matrix, child->GetLocalToWorldMatrix(), 1e-4f));
            ExpectNear(grandPosition, grandchild->GetWorldPosition(), 1e-4);
        }
    }

    // A father flattened to zero on one axis cannot hold the pose; the values stay finite and
    // the flattened axis reads 0.
    Transform* flat = Make("Flat", nullptr, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, Vector3f(1, 0, 1)});
    Transform* moved = Make("Moved", nullptr, Level{Vector3f(1, 2, 3), Vector3f(1, 1, 1), 40.0f, Vector3f(1, 2, 3)});
    ASSERT_TRUE(moved->SetParent(flat, kSetParentWorldPositionStays));
    const Vector3f p = moved->GetLocalPosition();
    const Vector3f s = moved->GetLocalScale();
    const Quaternionf q = moved->GetLocalRotation();
    // Dividing by the zero scale would give infinity or NaN, and one such value would spread to
    // the descendants' world values too.
    for (float v : {p.x, p.y, p.z, s.x, s.y, s.z, q.x, q.y, q.z, q.w})
        EXPECT_TRUE(std::isfinite(v));
    ExpectNear(Vector3f(1, 0, 3), p, 1e-6);
}

// The steps on t build on each other, from (2, 0, 0) through (3, 0, 0) and (3, 1, 0) to (1, 1,
// -2), so changing one step shifts the expected values after it.
TEST_F(TransformSpaceTest, MovesInASpace)
{
    const float h = std::sqrt(0.5f);
    Transform* father = Make("F", nullptr, Level{Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.0f, Vector3f(2, 2, 2)});
    Transform* t = Make("T", father, Level{Vector3f(1, 0, 0), Vector3f(0, 1, 0), 90.0f, kUnit});
    ExpectNear(Vector3f(2, 0, 0), t->GetWorldPosition());

    // Own z axis points along world +x; the father's scale does not stretch the step.
    t->Translate(Vector3f(0, 0, 1), kSelfSpace);
    ExpectNear(Vector3f(3, 0, 0), t->GetWorldPosition());
    t->Translate(Vector3f(0, 1, 0), kWorldSpace);
    ExpectNear(Vector3f(3, 1, 0), t->GetWorldPosition());

    // A quarter turn about own x (world -z) versus about world x.
    Transform* self = Make("S", nullptr, Level{Vector3f(0, 0, 0), Vector3f(0, 1, 0), 90.0f, kUnit});
    // A turn in self space is multiplied on the right of the current rotation, a turn in world
    // space on the left. The two orders give different results here, so mixing them up fails.
    self->Rotate(Quaternionf(h, 0, 0, h), kSelfSpace);
    ExpectSameRotation(Quaternionf(0, h, 0, h) * Quaternionf(h, 0, 0, h), self->GetWorldRotation());
    Transform* world = Make("W", father, Level{Vector3f(0, 0, 0), Vector3f(0, 1, 0), 90.0f, kUnit});
    world->Rotate(Quaternionf(h, 0, 0, h), kWorldSpace);
    ExpectSameRotation(Quaternionf(h, 0, 0, h) * Quaternionf(0, h, 0, h), world->GetWorldRotation());

    // Around the world y axis through (1, 0, 0): (3, 1, 0) goes to (1, 1, -2).
    t->RotateAround(Vector3f(1, 0, 0), Vector3f(0, 3, 0), 3.14159265f / 2.0f);
    // Relative to the pivot the point is (2, 1, 0), which turns to (0, 1, -2) before the pivot is
    // added back. The axis has length 3 and need not be normalised; the angle is in radians,
    // unlike the degrees in Level.
    ExpectNear(Vector3f(1, 1, -2), t->GetWorldPosition());
    // Its x axis went from world -z to world -x.
    ExpectNear(Vector3f(-1, 0, 0), t->TransformDirection(Vector3f(1, 0, 0)));
    // An axis of zero length gives no direction to turn about, so the call must leave the position
    // exactly as it was.
    const Vector3f before = t->GetWorldPosition();
    t->RotateAround(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1.0f);
    ExpectNear(before, t->GetWorldPosition(), 0.0);

    // Look at a point along world -x from (1, 1, -2).
    t->LookAt(Vector3f(-4, 1, -2));
    // LookAt points the local z axis at the target, here along (-5, 0, 0), and keeps y upright.
    ExpectNear(Vector3f(-1, 0, 0), t->TransformDirection(Vector3f(0, 0, 1)), 1e-5);
    ExpectNear(Vector3f(0, 1, 0), t->TransformDirection(Vector3f(0, 1, 0)), 1e-5);
    // Looking at its own position gives no direction, so the rotation must stay unchanged to the
    // last bit.
    const Quaternionf kept = t->GetWorldRotation();
    t->LookAt(t->GetWorldPosition());
    ExpectSameRotation(kept, t->GetWorldRotation(), 0.0);
}

// A transform with no hierarchy has no father to convert through, so the world setters and getters
// work on the serialized values directly.
TEST_F(TransformSpaceTest, WithoutStorageTheSerializedValuesAreTheWorld)
{
    Transform* t = MakeLoose();
    ASSERT_EQ(nullptr, t->GetHierarchy());
    t->SetPosition(Vector3f(1, 2, 3));
    // The quaternion has length 2 on purpose: it must read back as the unit quaternion (0, 0, 1,
    // 0), so the setter path or the getter has to normalise it.
    t->SetRotation(Quaternionf(0, 0, 2, 0));
    ExpectNear(Vector3f(1, 2, 3), t->GetSerializedPosition(), 0.0);
    ExpectNear(Vector3f(1, 2, 3), t->GetWorldPosition(), 0.0);
    ExpectSameRotation(Quaternionf(0, 0, 1, 0), t->GetWorldRotation(), 0.0);
    // Turned half about z: (1, 0, 0) lands at (1 - 1, 2, 3).
    ExpectNear(Vector3f(0, 2, 3), t->TransformPoint(Vector3f(1, 0, 0)), 1e-6);
    ExpectNear(Vector3f(1, 0, 0), t->InverseTransformPoint(Vector3f(0, 2, 3)), 1e-6);
}
