/*
 * Checks quaternions, Euler angles and the 3x3 singular value decomposition against reference
 * matrices held in double. Rodrigues and EulerMatrix supply those references, and the tests
 * convert between quaternion, matrix, axis-angle and Euler forms and require the results to agree.
 * kRotations is a shared set of rotations that includes half turns and a zero angle. Quaternions
 * list x, y, z, w, and a product applies its right-hand factor first. Results for bad input are
 * pinned as well: unknown Euler orders and degenerate look directions.
 */
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/SingularValueDecomposition.h"
#include "Runtime/Core/Tests/MathTestUtilities.h"

#include <gtest/gtest.h>

#include <random>

using namespace MathTest;

namespace
{
struct AxisAngle
{
    Vector3f axis; // not necessarily unit; normalised by the test
    float angle;
};

// Used by several tests, so a new entry must suit them all: the axis must not be zero, because
// each user normalises it. The angle may be negative or zero.
const AxisAngle kRotations[] = {
    {{1, 0, 0}, 0.3f},     {{0, 1, 0}, -1.2f},       {{0, 0, 1}, 2.0f}, {{1, 2, 3}, 0.9f},
    {{-1, 0.5f, 2}, 3.0f}, {{1, 0, 0}, kPI},         {{0, 1, 0}, kPI},  {{0, 0, 1}, kPI},
    {{1, 1, 0}, kPI},      {{0.2f, -1, 0.3f}, 3.1f}, {{1, 1, 1}, 0.0f}, {{3, -2, 1}, -2.7f},
};

Dmat3 Rodrigues(const AxisAngle& r)
{
    const Vector3f a = Normalize(r.axis);
    return RotationAxisAngle(a.x, a.y, a.z, r.angle);
}

Matrix3x3f ToMatrix(const Dmat3& d)
{
    Matrix3x3f m;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.Get(row, column) = float(d.m[row][column]);
    return m;
}

Dmat3 ToDouble3(const Matrix3x3f& m)
{
    Dmat3 d;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            d.m[row][column] = m.Get(row, column);
    return d;
}

// A mirrored matrix also satisfies t * m = identity, so the determinant check is what rules out
// reflections.
void ExpectRotationMatrix(const Matrix3x3f& m, const char* what)
{
    Matrix3x3f t = m;
    t.Transpose();
    EXPECT_TRUE(CompareApproximately(Matrix3x3f::identity, t * m, 1e-5f)) << what << ": not orthonormal";
    EXPECT_NEAR(1.0, m.GetDeterminant(), 1e-5) << what;
}

// The matrix of an Euler rotation built from textbook axis matrices, the first-applied axis
// rightmost.
Dmat3 EulerMatrix(const Vector3f& e, RotationOrder order)
{
    // The order's name lists the axes as they are applied. For kOrderXYZ a column vector meets x
    // first, so the product is z * (y * x).
    const Dmat3 x = RotationX(e.x), y = RotationY(e.y), z = RotationZ(e.z);
    switch (order)
    {
    case kOrderXYZ:
        return Multiply(z, Multiply(y, x));
    case kOrderXZY:
        return Multiply(y, Multiply(z, x));
    case kOrderYZX:
        return Multiply(x, Multiply(z, y));
    case kOrderYXZ:
        return Multiply(z, Multiply(x, y));
    case kOrderZXY:
        return Multiply(y, Multiply(x, z));
    // Stands for kOrderZYX, but any value not listed above lands here too, so an added order needs
    // its own case.
    default:
        return Multiply(x, Multiply(y, z));
    }
}

const RotationOrder kOrders[] = {kOrderXYZ, kOrderXZY, kOrderYZX, kOrderYXZ, kOrderZXY, kOrderZYX};
} // namespace

TEST(MathQuaternion, HamiltonProductOfBasisElements)
{
    // The scalar part is the last constructor argument, so one is the identity rotation.
    const Quaternionf i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0), one(0, 0, 0, 1);
    struct Case
    {
        Quaternionf a, b, expected;
    };
    // Swapping the factors of two different imaginary units flips the sign, as in i * j = k and j
    // * i = -k. These pairs catch a product written with its operands reversed.
    const Case cases[] = {
        {i, j, k}, {j, k, i}, {k, i, j}, {j, i, -k}, {k, j, -i}, {i, k, -j}, {i, i, -one}, {one, k, k},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(CompareApproximately(c.expected, c.a * c.b, 0.0f));

    const Quaternionf q(1, 2, 3, 4), r(-0.5f, 1.5f, 2, -1);
    Quaternionf three;
    // Here q * r = (-3.5, 0.5, 7.5, -12.5), and multiplying by k gives (0.5, 3.5, -12.5, -7.5).
    // Quaternion products are associative, so the test fixes the order of the factors but not
    // their grouping.
    QuaternionMultiply3(q, r, k, three);
    EXPECT_TRUE(CompareApproximately((q * r) * k, three, 1e-5f));
}

TEST(MathQuaternion, ProductComposesRotationsRightFirst)
{
    // The fixed seed makes a failure repeatable from run to run.
    std::mt19937 rng(5);
    for (int n = 0; n < 6; ++n)
    {
        const Quaternionf a = RandomRotation(rng), b = RandomRotation(rng);
        Matrix3x3f ma, mb, mab;
        QuaternionToMatrix3x3(a, ma);
        QuaternionToMatrix3x3(b, mb);
        QuaternionToMatrix3x3(a * b, mab);
        ExpectMatrixNear(Multiply(ToDouble3(ma), ToDouble3(mb)), mab, 1e-5);

        const Vector3f v(0.3f, -1.2f, 2.0f);
        // The vector passes through mb and then ma, which has to match the single quaternion a *
        // b; b * a would in general give a different vector.
        ExpectVectorNear(ma.MultiplyVector3(mb.MultiplyVector3(v)), RotateVectorByQuat(a * b, v), 1e-5);
    }
}

TEST(MathQuaternion, MatrixOfQuaternionMatchesRodrigues)
{
    for (const AxisAngle& r : kRotations)
    {
        // The axis is normalised first because the quaternion takes its length from the axis: a
        // longer one would not give a unit quaternion.
        const Quaternionf q = AxisAngleToQuaternion(Normalize(r.axis), r.angle);
        Matrix3x3f m3;
        QuaternionToMatrix3x3(q, m3);
        ExpectMatrixNear(Rodrigues(r), m3, 1e-6, "3x3");

        Matrix4x4f m4;
        QuaternionToMatrix4x4(q, m4);
        Dmat4 expected = {};
        const Dmat3 rot = Rodrigues(r);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                expected.m[row][column] = rot.m[row][column];
        // The braces above zero the whole matrix, so the corner must be set for the expected value
        // to be a plain rotation without translation.
        expected.m[3][3] = 1.0;
        ExpectMatrixNear(expected, m4, 1e-6, "4x4");

        const Vector3f v(1, -2, 0.5f);
        ExpectVectorNear(m3.MultiplyVector3(v), RotateVectorByQuat(q, v), 1e-5);
    }
}

TEST(MathQuaternion, MatrixToQuaternionCoversEveryBranch)
{
    // kRotations holds half turns about x, y and z (largest diagonal element 0, 1, 2 with a
    // non-positive trace) besides small rotations (positive trace).
    for (const AxisAngle& r : kRotations)
    {
        const Quaternionf expected = AxisAngleToQuaternion(Normalize(r.axis), r.angle);
        Quaternionf q;
        MatrixToQuaternion(ToMatrix(Rodrigues(r)), q);
        ExpectSameRotation(expected, q, 1e-5);
        EXPECT_NEAR(1.0, Magnitude(q), 1e-6);

        Matrix4x4f m4;
        // The translation of 9 is there to show up if it leaks into the rotation; the unit scale
        // keeps the upper 3x3 part a pure rotation.
        m4.MakeTRS(Vector3f(9, 9, 9), expected, Vector3f::one);
        ExpectSameRotation(expected, Matrix4x4ToQuaternion(m4), 1e-5);
    }
}

TEST(MathQuaternion, MatrixToQuaternionNormalisesItsResult)
{
    // A rotation matrix scaled by 1.001 still yields a unit quaternion of the same rotation.
    const AxisAngle r = {{1, 2, -1}, 1.3f};
    Matrix3x3f m = ToMatrix(Rodrigues(r));
    m *= 1.001f;
    Quaternionf q;
    MatrixToQuaternion(m, q);
    EXPECT_NEAR(1.0, Magnitude(q), 1e-6);
    // The tolerance is wider than in the test above because the input itself is off by one part in
    // a thousand.
    ExpectSameRotation(AxisAngleToQuaternion(Normalize(r.axis), r.angle), q, 1e-3);
}

TEST(MathEuler, QuaternionFromEulerMatchesAxisMatrixProducts)
{
    const Vector3f angleSets[] = {{0.1f, 0.2f, 0.3f}, {-1.2f, 0.7f, 2.5f}, {2.0f, -1.0f, -0.4f}};
    for (RotationOrder order : kOrders)
        for (const Vector3f& e : angleSets)
        {
            Matrix3x3f m;
            QuaternionToMatrix3x3(QuaternionFromEuler(e, order), m);
            ExpectMatrixNear(EulerMatrix(e, order), m, 1e-5, "order");
        }
    // ZXY is the default order.
    const Vector3f e(0.4f, -0.8f, 1.6f);
    // Zero tolerance: naming the default order must give the same components as leaving it out.
    EXPECT_TRUE(CompareApproximately(QuaternionFromEuler(e, kOrderZXY), QuaternionFromEuler(e), 0.0f));
    EXPECT_EQ(4, int(kRotationOrderDefault));
}

TEST(MathEuler, EulerRoundTripsForEveryOrder)
{
    // The axis applied second (the arc-sine one) stays inside (-90, 90) degrees, the other two
    // inside (-180, 180).
    const int middleAxis[kRotationOrderCount] = {1, 2, 2, 0, 0, 1};
    // The angles are named by position relative to the middle axis, so one table serves all six
    // orders while keeping each value in its allowed range. Outside these ranges another triple
    // can describe the same rotation, and the input would not come back.
    struct Angles
    {
        float middle, next, last;
    };
    const Angles sets[] = {
        {0.2f, 0.3f, 0.1f}, {0.7f, 2.5f, -1.2f}, {-1.3f, -3.0f, 0.5f}, {0, 0, 0}, {1.5f, -0.1f, 3.1f}};
    for (RotationOrder order : kOrders)
    {
        const Vector3f given = EulerFromQuaternion(QuaternionFromEuler(Vector3f(0.1f, 0.2f, 0.3f), order), order);
        ExpectVectorNear(Vector3f(0.1f, 0.2f, 0.3f), given, 1e-5, "(0.1, 0.2, 0.3)");

        // The table is indexed by the enum's value, so its entries must follow the order of the
        // enumerators.
        const int middle = middleAxis[order];
        for (const Angles& a : sets)
        {
            Vector3f input;
            input[middle] = a.middle;
            // The remaining axes follow cyclically. For kOrderZXY the middle axis is x, so the
            // first set becomes x = 0.2, y = 0.3, z = 0.1.
            input[(middle + 1) % 3] = a.next;
            input[(middle + 2) % 3] = a.last;
            const Vector3f back = EulerFromQuaternion(QuaternionFromEuler(input, order), order);
            ExpectVectorNear(input, back, 1e-4, "round trip");
        }
    }
}

TEST(MathEuler, GimbalLockZeroesTheFirstAppliedAngle)
{
    // With the middle angle at a quarter turn the outer two axes line up and only a combination of
    // their angles is determined. One is set to 0 and the other carries the whole turn. For
    // kOrderZXY with x = +90 degrees, y = 1 and z = 2 amount to y = 1 - 2 = -1 and z = 0; with x =
    // -90 degrees they add up to y = 3.
    struct Case
    {
        RotationOrder order;
        int middle; // axis whose rotation sits between the other two
        int zeroed; // axis set to 0 at lock
    };
    const Case cases[] = {
        {kOrderXYZ, 1, 0}, {kOrderXZY, 2, 0}, {kOrderYZX, 2, 1},
        {kOrderYXZ, 0, 1}, {kOrderZXY, 0, 2}, {kOrderZYX, 1, 2},
    };
    const float others[][2] = {{0.3f, -0.5f}, {1.0f, 2.0f}, {-2.5f, 0.4f}};
    for (const Case& c : cases)
        for (float sign : {1.0f, -1.0f})
            for (const auto& pair : others)
            {
                Vector3f input;
                input[c.middle] = sign * kHalfPI;
                input[(c.middle + 1) % 3] = pair[0];
                input[(c.middle + 2) % 3] = pair[1];
                const Quaternionf q = QuaternionFromEuler(input, c.order);
                const Vector3f angles = EulerFromQuaternion(q, c.order);

                EXPECT_EQ(0.0f, angles[c.zeroed]) << "order " << c.order;
                // Looser than the round-trip test because the arc sine magnifies rounding errors
                // close to plus or minus 1.
                EXPECT_NEAR(sign * kHalfPI, angles[c.middle], 2e-3) << "order " << c.order;
                // The angles describe the same rotation.
                ExpectSameRotation(q, QuaternionFromEuler(angles, c.order), 1e-3, "lock");
            }
}

TEST(MathEuler, QuarterTurnAboutXLocksTheDefaultOrder)
{
    const Quaternionf q = AxisAngleToQuaternion(Vector3f::xAxis, kHalfPI);
    EXPECT_NEAR(-0.5, q.y * q.z - q.x * q.w, 1e-6); // the order's test value
    const Vector3f angles = EulerFromQuaternion(q, kOrderZXY);
    // The arc sine is steep at 1: the float rounding of 2T costs a few 1e-4 radians in X.
    ExpectVectorNear(Vector3f(kHalfPI, 0, 0), angles, 1e-3);
    EXPECT_EQ(0.0f, angles.z);
}

TEST(MathEuler, UnknownOrderGivesIdentity)
{
    // These values lie outside the six orders. Both directions then describe no rotation: the
    // identity quaternion one way, zero angles the other.
    for (int value : {6, 9, -1})
    {
        const RotationOrder bad = static_cast<RotationOrder>(value);
        EXPECT_TRUE(CompareApproximately(Quaternionf::identity, QuaternionFromEuler(Vector3f(1, 2, 3), bad), 0.0f));
        ExpectVectorNear(Vector3f::zero, EulerFromQuaternion(AxisAngleToQuaternion(Vector3f::yAxis, 1), bad), 0.0);
    }
}

TEST(MathQuaternion, SlerpFollowsTheArc)
{
    const Vector3f axis = Normalize(Vector3f(1, -1, 2));
    struct Case
    {
        float from, to; // angles about axis
    };
    // The widest arc is 3 radians. Quaternions work with half of that, so the dot product is
    // cos(1.5) = 0.07, still positive, and the direct path is the shorter one. For nearly parallel
    // inputs the textbook weights divide by a sine close to 0.
    const Case cases[] = {{0.0f, 1.2f}, {-0.5f, 2.5f}, {0.2f, 0.25f} /* nearly parallel */};
    for (const Case& c : cases)
    {
        const Quaternionf a = AxisAngleToQuaternion(axis, c.from);
        const Quaternionf b = AxisAngleToQuaternion(axis, c.to);
        // The ends are compared by component, so the sign of the quaternion must be kept as well
        // as its rotation.
        EXPECT_TRUE(CompareApproximately(a, Slerp(a, b, 0.0f), 1e-6f));
        EXPECT_TRUE(CompareApproximately(b, Slerp(a, b, 1.0f), 1e-6f));
        for (float t : {0.25f, 0.5f, 0.9f})
        {
            const Quaternionf expected = AxisAngleToQuaternion(axis, c.from + (c.to - c.from) * t);
            const Quaternionf s = Slerp(a, b, t);
            ExpectSameRotation(expected, s, 2e-4, "slerp");
            EXPECT_NEAR(1.0, Magnitude(s), 1e-5);
        }
    }
}

TEST(MathQuaternion, SlerpTakesTheShorterWay)
{
    const Quaternionf a = AxisAngleToQuaternion(Vector3f::zAxis, 0.1f);
    const Quaternionf b = -AxisAngleToQuaternion(Vector3f::zAxis, 0.7f); // same rotation, negative dot
    // Guards the setup: the dot product is -cos(0.3) = -0.955. Were it positive, the checks below
    // would no longer exercise the sign flip.
    ASSERT_LT(Dot(a, b), 0.0f);
    // At t = 1 the result is -b, not b: the second input is negated to reach the shorter arc, so a
    // caller comparing components must expect either sign.
    EXPECT_TRUE(CompareApproximately(-b, Slerp(a, b, 1.0f), 1e-6f));
    ExpectSameRotation(AxisAngleToQuaternion(Vector3f::zAxis, 0.4f), Slerp(a, b, 0.5f), 1e-5);
    ExpectSameRotation(AxisAngleToQuaternion(Vector3f::zAxis, 0.4f), Lerp(a, b, 0.5f), 1e-5);
    // A plain blend of these two at 0.3 has length of about 0.991, so Lerp has to normalise its
    // result.
    EXPECT_NEAR(1.0, Magnitude(Lerp(a, b, 0.3f)), 1e-6);
}

TEST(MathQuaternion, FromToRotation)
{
    struct Case
    {
        const char* name;
        Vector3f from, to;
    };
    // Opposite vectors have a zero cross product and thus no axis of their own, so one must be
    // chosen. The x and y cases matter because a single fixed helper axis would be parallel to one
    // input or another.
    const Case cases[] = {
        {"generic", Normalize(Vector3f(1, 2, 3)), Normalize(Vector3f(-2, 0.5f, 1))},
        {"x to y", Vector3f::xAxis, Vector3f::yAxis},
        {"small angle", Vector3f::zAxis, Normalize(Vector3f(0.01f, 0, 1))},
        {"opposite x", Vector3f::xAxis, -Vector3f::xAxis},
        {"opposite y", Vector3f::yAxis, -Vector3f::yAxis},
        {"opposite generic", Normalize(Vector3f(1, 2, 3)), -Normalize(Vector3f(1, 2, 3))},
        {"same", Normalize(Vector3f(1, 2, 3)), Normalize(Vector3f(1, 2, 3))},
    };
    for (const Case& c : cases)
    {
        Matrix3x3f m;
        FromToRotationMatrix(c.from, c.to, m);
        // Mapping one vector correctly does not make a matrix a rotation, so that is checked
        // separately.
        ExpectRotationMatrix(m, c.name);
        ExpectVectorNear(c.to, m.MultiplyVector3(c.from), 1e-5, c.name);
        ExpectVectorNear(c.to, RotateVectorByQuat(FromToRotation(c.from, c.to), c.from), 1e-5, c.name);
    }

    // Opposite along x: the axis is x cross y = z, a half turn about y = diag(-1, 1, -1).
    Matrix3x3f halfTurn;
    FromToRotationMatrix(Vector3f::xAxis, -Vector3f::xAxis, halfTurn);
    // This pins which half turn is chosen. One about z would also send x to -x, but it would
    // negate y instead of z.
    EXPECT_TRUE(CompareApproximately(Matrix3x3f(-1, 0, 0, 0, 1, 0, 0, 0, -1), halfTurn, 1e-6f));

    Matrix3x3f same;
    FromToRotationMatrix(Vector3f::yAxis, Vector3f::yAxis, same);
    EXPECT_TRUE(CompareApproximately(Matrix3x3f::identity, same, 0.0f));

    // The shortest rotation: its axis is perpendicular to both vectors.
    Vector3f axis;
    float angle;
    QuaternionToAxisAngle(FromToRotation(cases[0].from, cases[0].to), axis, angle);
    EXPECT_NEAR(0.0, Dot(axis, cases[0].from), 1e-5);
    // Both inputs are unit length, so the dot product is the cosine: 2 / 8.573 = 0.233, an angle
    // of about 1.335 radians.
    EXPECT_NEAR(std::acos(Dot(cases[0].from, cases[0].to)), angle, 1e-4);
}

TEST(MathQuaternion, LookRotation)
{
    Matrix3x3f m;
    ASSERT_TRUE(MatrixFromLookRotation(Vector3f::zAxis, Vector3f::yAxis, m));
    EXPECT_TRUE(CompareApproximately(Matrix3x3f::identity, m, 1e-6f));

    struct Case
    {
        Vector3f forward, up;
    };
    // The directions are deliberately not unit length, and up need not be perpendicular to
    // forward; it only selects the roll.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{1, 2, -3}, {0, 1, 0}}, {{0, -5, 0.1f}, {0, 0, 1}}, {{-1, 1, 1}, {1, 1, 0}}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(MatrixFromLookRotation(c.forward, c.up, m));
        ExpectRotationMatrix(m, "look");
        ExpectVectorNear(Normalize(c.forward), m.GetColumn(2), 1e-6, "z is forward");
        // The y axis lies in the plane of forward and up, on up's side.
        EXPECT_NEAR(0.0, Dot(m.GetColumn(1), Normalize(Cross(c.forward, c.up))), 1e-5);
        // The plane check above would also accept a y axis pointing away from up, so the sign
        // needs its own check.
        EXPECT_GT(Dot(m.GetColumn(1), c.up), 0.0f);

        Quaternionf q;
        ASSERT_TRUE(LookRotationToQuaternion(c.forward, c.up, q));
        ExpectVectorNear(Normalize(c.forward), RotateVectorByQuat(q, Vector3f::zAxis), 1e-5);
    }
}

TEST(MathQuaternion, DegenerateLookDirectionsFail)
{
    struct Case
    {
        const char* name;
        Vector3f forward, up;
    };
    // Comparisons with a NaN are false, so a check that rejects only lengths below a threshold
    // would let that row through.
    const Case cases[] = {
        {"parallel", {0, 2, 0}, {0, 1, 0}},       {"antiparallel", {0, -1, 0}, {0, 1, 0}},
        {"zero forward", {0, 0, 0}, {0, 1, 0}},   {"zero up", {1, 0, 0}, {0, 0, 0}},
        {"not a number", {NAN, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        // The filler values reveal what a failed call writes: the matrix is overwritten with the
        // identity, while the quaternion below keeps its old contents. Callers that ignore the
        // return value see that difference.
        Matrix3x3f m(2, 2, 2, 2, 2, 2, 2, 2, 2);
        EXPECT_FALSE(MatrixFromLookRotation(c.forward, c.up, m)) << c.name;
        EXPECT_TRUE(CompareApproximately(Matrix3x3f::identity, m, 0.0f)) << c.name;

        Quaternionf q(5, 6, 7, 8);
        EXPECT_FALSE(LookRotationToQuaternion(c.forward, c.up, q)) << c.name;
        EXPECT_TRUE(CompareApproximately(Quaternionf(5, 6, 7, 8), q, 0.0f)) << c.name;
    }
}

TEST(MathSingularValueDecomposition, FactorsReassembleTheMatrix)
{
    std::mt19937 rng(17);
    std::vector<Matrix3x3f> cases;
    for (int n = 0; n < 6; ++n)
        cases.push_back(Matrix3x3f(RandomMatrix(rng, 3.0f)));
    cases.push_back(Matrix3x3f::identity);
    // The determinant is -3, while u and v must be proper rotations with determinant 1, so the
    // minus sign has to end up in sigma.
    cases.push_back(Matrix3x3f(2, 0, 0, 0, -3, 0, 0, 0, 0.5f)); // mirrored
    cases.push_back(Matrix3x3f(1, 2, 3, 2, 4, 6, 0, 1, 1));     // rank 2
    // Any u and v would reassemble zero, yet both must still come out as rotations.
    cases.push_back(Matrix3x3f::zero);

    for (const Matrix3x3f& a : cases)
    {
        Matrix3x3f u, v;
        Vector3f sigma;
        SingularValueDecomposition3x3(a, u, sigma, v);
        ExpectRotationMatrix(u, "u");
        ExpectRotationMatrix(v, "v");
        // Singular values are ordered by magnitude, since one may be negative. The small slack
        // allows for rounding between equal values.
        EXPECT_GE(std::fabs(sigma.x), std::fabs(sigma.y) - 1e-5f);
        EXPECT_GE(std::fabs(sigma.y), std::fabs(sigma.z) - 1e-5f);
        EXPECT_GE(sigma.y, -1e-5f);

        Matrix3x3f s;
        s.MakeScale(sigma);
        // The factors satisfy a = u * s * transpose(v), so v is returned untransposed and has to
        // be flipped here.
        Matrix3x3f vt = v;
        vt.Transpose();
        EXPECT_TRUE(CompareApproximately(a, u * s * vt, 2e-4f));
    }
}

TEST(MathSingularValueDecomposition, ExtractRotationRemovesScaleAndShear)
{
    for (const AxisAngle& r : kRotations)
    {
        const Quaternionf q = AxisAngleToQuaternion(Normalize(r.axis), r.angle);
        Matrix4x4f m;
        m.MakeTRS(Vector3f(1, 2, 3), q, Vector3f(0.5f, 2, 3));
        ExpectSameRotation(q, ExtractRotationFromMatrix(m), 1e-4, "scaled");
    }

    // With shear the result is the polar factor R of A = R P: R^T A is symmetric.
    Matrix4x4f sheared = Matrix4x4f::identity;
    sheared.Get(0, 1) = 0.7f;
    sheared.Get(2, 0) = -0.3f;
    Matrix4x4f rotation;
    rotation.MakeTranslationRotation(Vector3f::zero, AxisAngleToQuaternion(Vector3f::yAxis, 0.8f));
    const Matrix4x4f a = rotation * sheared;
    Matrix3x3f r;
    QuaternionToMatrix3x3(ExtractRotationFromMatrix(a), r);
    Matrix3x3f rt = r;
    rt.Transpose();
    // As R is orthonormal, its transpose undoes it and leaves P. A rotation that still held part
    // of the shear would leave P asymmetric.
    const Matrix3x3f p = rt * Matrix3x3f(a);
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NEAR(p.Get(i, j), p.Get(j, i), 1e-4) << i << j;
    // The shear matrix has determinant 1 and so does a rotation, so P should come out near 1.
    EXPECT_GT(p.GetDeterminant(), 0.0f);
}

TEST(MathSingularValueDecomposition, DecomposeTRSRebuildsTheMatrix)
{
    struct Case
    {
        Vector3f position;
        AxisAngle rotation;
        Vector3f scale;
    };
    const Case cases[] = {
        {{1, 2, 3}, {{1, 2, 3}, 0.9f}, {1, 1, 1}},
        {{-4, 0, 2}, {{0, 1, 0}, -2.0f}, {2, 0.5f, 3}},
        {{0, 0, 0}, {{1, -1, 0}, 1.4f}, {1, 2, -3}}, // mirrored
    };
    for (const Case& c : cases)
    {
        const Quaternionf q = AxisAngleToQuaternion(Normalize(c.rotation.axis), c.rotation.angle);
        Matrix4x4f m;
        m.MakeTRS(c.position, q, c.scale);

        Vector3f position, scale;
        Quaternionf rotation;
        DecomposeTRS(m, position, rotation, scale);
        ExpectVectorNear(c.position, position, 0.0);
        // Only magnitudes can be compared, because a mirrored matrix has several factorings. A
        // scale of (1, 2, -3) equals a half turn about z followed on the right by (-1, -2, -3),
        // with the half turn absorbed into the rotation.
        ExpectVectorNear(Abs(c.scale), Abs(scale), 1e-4, "scale magnitudes");
        Matrix4x4f rebuilt;
        rebuilt.MakeTRS(position, rotation, scale);
        ExpectMatrixNear(m, rebuilt, 1e-4, "rebuilt");
        // For the same reason the rotation is compared only when no axis is mirrored; the rebuilt
        // matrix covers the other case.
        if (c.scale.x > 0 && c.scale.y > 0 && c.scale.z > 0)
        {
            ExpectSameRotation(q, rotation, 1e-4);
        }
    }
}
