/*
 * Tests the matrix types and the kernels behind them against double-precision references and
 * against each other. Numeric results are compared with a tolerance, while paths that promise
 * identical arithmetic, such as in-place calls, are compared bit by bit with SameBits. The kernels
 * exist twice, as the plain functions and in MatrixKernelsReference, and the tests put the same
 * inputs through both. Inputs come from fixed seeds through RandomMatrices or from the small
 * builders, so a failure can be repeated. Failure cases start from an identity output, so that the
 * zeros they expect must have been written by the call.
 */
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Core/Math/MatrixStack.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Tests/MathTestUtilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <vector>

using namespace MathTest;

namespace
{
// Largest |element| of the double reference, for a relative tolerance on products.
double Scale(const Dmat4& m)
{
    // Starting at 1 keeps the tolerance from shrinking toward zero when all elements are small.
    double s = 1.0;
    for (const auto& row : m.m)
        for (double e : row)
            s = std::max(s, std::fabs(e));
    return s;
}

std::vector<Matrix4x4f> RandomMatrices(unsigned seed, int count)
{
    // The same seed gives the same list again, so callers use different seeds when they need
    // different operands.
    std::mt19937 rng(seed);
    std::vector<Matrix4x4f> out;
    for (int i = 0; i < count; ++i)
        out.push_back(RandomMatrix(rng));
    return out;
}

Matrix4x4f Translation(float x, float y, float z)
{
    // Default construction sets nothing, so the helper relies on MakeTranslation to write all
    // sixteen elements.
    Matrix4x4f m;
    m.MakeTranslation(Vector3f(x, y, z));
    return m;
}

Matrix4x4f Scaling(float x, float y, float z)
{
    Matrix4x4f m;
    m.MakeScale(Vector3f(x, y, z));
    return m;
}

Matrix4x4f Trs(const Vector3f& p, const Vector3f& axis, float angle, const Vector3f& s)
{
    Matrix4x4f m;
    // The axis may have any length except zero, because it is normalized here; the angle is in
    // radians.
    m.MakeTRS(p, AxisAngleToQuaternion(Normalize(axis), angle), s);
    return m;
}

bool SameBits(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // Stricter than comparing floats: 0 and -0 count as different, and a one-bit rounding
    // difference is enough to fail.
    return std::memcmp(a.m_Data, b.m_Data, sizeof(a.m_Data)) == 0;
}
} // namespace

TEST(MathMatrix, ElementsAreStoredColumnMajor)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 1) = 5.0f; // row 0, column 1
    // Row 0 of column 1 lies at 1 * 4 + 0 = 4.
    EXPECT_EQ(5.0f, m.m_Data[4]);
    EXPECT_EQ(5.0f, m(0, 1));
    // The point (0, 1, 0) picks up column 1, so x becomes 5 and y stays 1.
    ExpectVectorNear(Vector3f(5, 1, 0), m.MultiplyPoint3(Vector3f(0, 1, 0)), 0.0);

    m.SetPosition(Vector3f(7, 8, 9));
    // The position is column 3, which starts at index 12; the element at 15 is not part of it.
    EXPECT_EQ(7.0f, m.m_Data[12]);
    EXPECT_EQ(9.0f, m.m_Data[14]);
}

TEST(MathMatrix, StoredNamesRunRowByRowOverColumnMajorMemory)
{
    struct Recorder
    {
        // The address is kept next to the name, because the test has to show which memory a name
        // stands for. The addresses point into the matrix itself.
        std::vector<std::pair<const float*, std::string>> fields;
        void Transfer(float& value, const char* name) { fields.push_back({&value, name}); }
    };
    Matrix4x4f m = Matrix4x4f::identity;
    Recorder recorder;
    m.Transfer(recorder);
    ASSERT_EQ(16u, recorder.fields.size());
    const char* const expected[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                      "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
    for (int i = 0; i < 16; ++i)
    {
        // For example i = 6 is row 1, column 2: the name is e12 and the memory index 2 * 4 + 1 =
        // 9.
        const int row = i / 4, column = i % 4;
        EXPECT_EQ(expected[i], recorder.fields[i].second);
        EXPECT_EQ(&m.m_Data[column * 4 + row], recorder.fields[i].first) << expected[i];
    }
    EXPECT_STREQ("Matrix4x4f", Matrix4x4f::GetTypeString());
    // Row 4 is one past the last, and the lookup answers with null.
    EXPECT_EQ(nullptr, Matrix4x4f::GetStoredFieldName(4, 0));
}

TEST(MathMatrixKernels, ProductMatchesTextbookReference)
{
    const std::vector<Matrix4x4f> as = RandomMatrices(11, 8);
    const std::vector<Matrix4x4f> bs = RandomMatrices(12, 8);
    for (size_t i = 0; i < as.size(); ++i)
    {
        const Dmat4 expected = Multiply(ToDouble(as[i]), ToDouble(bs[i]));
        // The tolerance grows with the largest element of the product, since the rounding error of
        // a float sum grows with its terms.
        const double tolerance = 1e-5 * Scale(expected);

        Matrix4x4f fast, reference;
        MultiplyMatrices4x4(&as[i], &bs[i], &fast);
        MatrixKernelsReference::MultiplyMatrices4x4(&as[i], &bs[i], &reference);
        ExpectMatrixNear(expected, fast, tolerance, "fast");
        ExpectMatrixNear(expected, reference, tolerance, "reference");
        // The two paths may differ only by rounding of the same sum.
        ExpectMatrixNear(reference, fast, 1e-6 * Scale(expected), "fast vs reference");

        // Every caller of the product gets the same bits.
        Matrix4x4f assigned = as[i];
        // The member multiplies from the right, so the result is as[i] * bs[i] and can be compared
        // with the kernel directly.
        assigned.MultiplyAssign(bs[i]);
        EXPECT_TRUE(SameBits(fast, assigned));
        EXPECT_TRUE(SameBits(fast, as[i] * bs[i]));
    }
}

TEST(MathMatrixKernels, ProductMayWriteOverEitherOperand)
{
    const std::vector<Matrix4x4f> ms = RandomMatrices(21, 2);
    Matrix4x4f separate;
    MultiplyMatrices4x4(&ms[0], &ms[1], &separate);

    Matrix4x4f a = ms[0];
    // The kernel has to read what it still needs before it overwrites it; otherwise later columns
    // would be built from finished results.
    MultiplyMatrices4x4(&a, &ms[1], &a);
    EXPECT_TRUE(SameBits(separate, a));

    Matrix4x4f b = ms[1];
    MultiplyMatrices4x4(&ms[0], &b, &b);
    EXPECT_TRUE(SameBits(separate, b));

    Matrix4x4f referenceAliased = ms[0];
    MatrixKernelsReference::MultiplyMatrices4x4(&referenceAliased, &ms[1], &referenceAliased);
    Matrix4x4f referenceSeparate;
    // The reference path is checked against its own separate result, as its rounding may differ
    // from that of the fast path.
    MatrixKernelsReference::MultiplyMatrices4x4(&ms[0], &ms[1], &referenceSeparate);
    EXPECT_TRUE(SameBits(referenceSeparate, referenceAliased));

    // Squaring in place: all three pointers the same.
    Matrix4x4f square = ms[0];
    MultiplyMatrices4x4(&square, &square, &square);
    Matrix4x4f squareSeparate;
    MultiplyMatrices4x4(&ms[0], &ms[0], &squareSeparate);
    EXPECT_TRUE(SameBits(squareSeparate, square));
}

TEST(MathMatrixKernels, TransposeAndCopy)
{
    const std::vector<Matrix4x4f> ms = RandomMatrices(31, 3);
    for (const Matrix4x4f& m : ms)
    {
        // Both implementations go through the same checks: path 0 is the fast one, path 1 the
        // reference.
        for (int path = 0; path < 2; ++path)
        {
            auto transpose = path == 0 ? &TransposeMatrix4x4 : &MatrixKernelsReference::TransposeMatrix4x4;
            auto copy = path == 0 ? &CopyMatrix4x4 : &MatrixKernelsReference::CopyMatrix4x4;

            Matrix4x4f t;
            transpose(&m, &t);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(m.Get(c, r), t.Get(r, c)) << "path " << path;

            Matrix4x4f back;
            // Transposing only moves elements, so doing it twice must restore the exact bits.
            transpose(&t, &back);
            EXPECT_TRUE(SameBits(m, back)) << "path " << path;

            Matrix4x4f inPlace = m;
            transpose(&inPlace, &inPlace);
            EXPECT_TRUE(SameBits(t, inPlace)) << "path " << path;

            // Starts as the identity, so a copy that wrote nothing would be noticed.
            Matrix4x4f copied = Matrix4x4f::identity;
            copy(&m, &copied);
            EXPECT_TRUE(SameBits(m, copied)) << "path " << path;
        }
        Matrix4x4f member = m;
        member.Transpose();
        Matrix4x4f kernel;
        TransposeMatrix4x4(&m, &kernel);
        EXPECT_TRUE(SameBits(kernel, member));
    }
}

TEST(MathMatrixKernels, ArrayProductsMatchElementwiseReference)
{
    // Seven is not a multiple of 2 or 4, so a kernel that works in groups has a remainder to
    // handle.
    const int kCount = 7;
    const std::vector<Matrix4x4f> as = RandomMatrices(41, kCount);
    const std::vector<Matrix4x4f> bs = RandomMatrices(42, kCount);
    const std::vector<Matrix4x4f> cs = RandomMatrices(43, kCount);
    const Matrix4x4f base = RandomMatrices(44, 1)[0];

    std::vector<Matrix4x4f> pairs(kCount), pairsReference(kCount), chained(kCount), chainedReference(kCount);
    MultiplyMatrixArrays4x4(as.data(), bs.data(), pairs.data(), kCount);
    MatrixKernelsReference::MultiplyMatrixArrays4x4(as.data(), bs.data(), pairsReference.data(), kCount);
    // Element i is base * bs[i] * cs[i], with the base applied last to a column vector.
    MultiplyMatrixArrayByBase(&base, bs.data(), cs.data(), chained.data(), kCount);
    MatrixKernelsReference::MultiplyMatrixArrayByBase(&base, bs.data(), cs.data(), chainedReference.data(), kCount);

    for (int i = 0; i < kCount; ++i)
    {
        const Dmat4 pair = Multiply(ToDouble(as[i]), ToDouble(bs[i]));
        ExpectMatrixNear(pair, pairs[i], 1e-5 * Scale(pair), "pairs");
        ExpectMatrixNear(pair, pairsReference[i], 1e-5 * Scale(pair), "pairs reference");

        // The double reference multiplies in the same order from left to right. The tolerance is
        // again relative to the largest element.
        const Dmat4 chain = Multiply(Multiply(ToDouble(base), ToDouble(bs[i])), ToDouble(cs[i]));
        ExpectMatrixNear(chain, chained[i], 1e-5 * Scale(chain), "by base");
        ExpectMatrixNear(chain, chainedReference[i], 1e-5 * Scale(chain), "by base reference");
    }

    // The skin-matrix build writes its palette in place: out == b.
    std::vector<Matrix4x4f> palette = bs;
    // This works only if out[i] is written after palette[i] has been read and no later element
    // depends on an earlier input. The first run, which wrote elsewhere, supplies the expected
    // bits.
    MultiplyMatrixArrayByBase(&base, palette.data(), cs.data(), palette.data(), kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_TRUE(SameBits(chained[i], palette[i])) << i;

    std::vector<Matrix4x4f> referencePalette = bs;
    MatrixKernelsReference::MultiplyMatrixArrayByBase(&base, referencePalette.data(), cs.data(),
                                                      referencePalette.data(), kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_TRUE(SameBits(chainedReference[i], referencePalette[i])) << i;

    // A single element in place.
    Matrix4x4f single = bs[0];
    MultiplyMatrixArrayByBase(&base, &single, &cs[0], &single, 1);
    EXPECT_TRUE(SameBits(chained[0], single));

    // out == a for the pairwise kernel.
    std::vector<Matrix4x4f> inPlace = as;
    // Here the left operand is overwritten, the other case of aliasing than the palette above.
    MultiplyMatrixArrays4x4(inPlace.data(), bs.data(), inPlace.data(), kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_TRUE(SameBits(pairs[i], inPlace[i])) << i;
}

TEST(MathMatrixKernels, ProductWithATRSHasTheBitsOfTheTRSMatrixProduct)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    const std::vector<Matrix4x4f> as = RandomMatrices(22, 12);
    // Unit and non-unit rotations, negative, zero and mixed scales.
    const Vector3f scales[] = {Vector3f(1, 1, 1), Vector3f(2, 0.5f, -1), Vector3f(0, 3, 1), Vector3f(-2, -2, -2)};
    for (size_t i = 0; i < as.size(); ++i)
    {
        const Vector3f position(value(rng), value(rng), value(rng));
        Quaternionf rotation(value(rng), value(rng), value(rng), value(rng));
        // Even rounds use a unit rotation, odd rounds the raw one. With scales[i % 4] the unit
        // rotations meet the first and third scale and the raw ones the second and fourth, three
        // times each over twelve rounds.
        if (i % 2 == 0)
            rotation = Normalize(rotation);
        const Vector3f& scale = scales[i % 4];
        Matrix4x4f trs;
        trs.MakeTRS(position, rotation, scale);

        Matrix4x4f expected, fused;
        MultiplyMatrices4x4(&as[i], &trs, &expected);
        MultiplyMatrixByTRS(&as[i], position, rotation, scale, &fused);
        // Equal bits mean that the combined kernel must build its elements and add its terms in
        // the same way as MakeTRS followed by the product. A rearranged sum that is just as
        // accurate would fail here.
        EXPECT_TRUE(SameBits(expected, fused)) << i;
        Matrix4x4f inPlace = as[i];
        MultiplyMatrixByTRS(&inPlace, position, rotation, scale, &inPlace);
        EXPECT_TRUE(SameBits(expected, inPlace)) << i;

        Matrix4x4f referenceExpected, reference;
        // Compared within the reference path only, because the fast product may round differently.
        MatrixKernelsReference::MultiplyMatrices4x4(&as[i], &trs, &referenceExpected);
        MatrixKernelsReference::MultiplyMatrixByTRS(&as[i], position, rotation, scale, &reference);
        EXPECT_TRUE(SameBits(referenceExpected, reference)) << i;
    }
}

TEST(MathMatrixKernels, KernelsAcceptUnalignedMatrices)
{
    // Only float alignment is promised: run the kernels on matrices 4 bytes off a 16-byte line.
    alignas(16) float storage[3 * 16 + 4];
    // One float past the aligned start gives an address 4 bytes off. The array has 52 floats,
    // enough for the offset and three matrices of 16.
    Matrix4x4f* a = reinterpret_cast<Matrix4x4f*>(storage + 1);
    const std::vector<Matrix4x4f> ms = RandomMatrices(51, 2);
    std::memcpy(a, &ms[0], sizeof(Matrix4x4f));
    // A matrix is 64 bytes long, a multiple of 16, so the second and third keep the same 4-byte
    // offset.
    Matrix4x4f* b = a + 1;
    std::memcpy(b, &ms[1], sizeof(Matrix4x4f));
    Matrix4x4f* out = a + 2;
    MultiplyMatrices4x4(a, b, out);
    Matrix4x4f expected;
    MultiplyMatrices4x4(&ms[0], &ms[1], &expected);
    // The same bits as with ordinary matrices: alignment must not change the arithmetic.
    EXPECT_EQ(0, std::memcmp(&expected, out, sizeof(Matrix4x4f)));
}

TEST(MathMatrix, DeterminantMatchesEliminationReference)
{
    Matrix4x4f permutation;
    // Cleared first, as the declaration leaves the elements unset and only four of them are set
    // below. The ones swap the first two rows, hence the determinant -1.
    permutation.SetZero();
    permutation.Get(0, 1) = 1;
    permutation.Get(1, 0) = 1;
    permutation.Get(2, 2) = 1;
    permutation.Get(3, 3) = 1;
    Matrix4x4f equalColumns = RandomMatrices(61, 1)[0];
    // Two equal columns make the matrix singular although no element has to be zero.
    equalColumns.SetColumn(2, equalColumns.GetColumn(0));

    struct Case
    {
        const char* name;
        Matrix4x4f m;
        double expected;
    };
    const Case cases[] = {
        {"identity", Matrix4x4f::identity, 1.0},
        {"scale", Scaling(2, 3, 4), 24.0},
        {"swap", permutation, -1.0},
        {"equal columns", equalColumns, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, c.m.GetDeterminant(), 1e-6) << c.name;

    for (const Matrix4x4f& m : RandomMatrices(62, 10))
    {
        const double expected = Determinant(ToDouble(m));
        // Relative for large determinants, with a floor of 1e-5 so that one near zero does not
        // demand an impossible accuracy.
        EXPECT_NEAR(expected, m.GetDeterminant(), 1e-5 * std::max(1.0, std::fabs(expected)));
    }
}

TEST(MathMatrix, GaussJordanInverseOfInvertibleMatrices)
{
    std::vector<Matrix4x4f> cases;
    for (Matrix4x4f m : RandomMatrices(71, 8))
    {
        // The random elements stay within 4, so the diagonal ends up between 6 and 14 and clearly
        // outweighs single neighbours.
        for (int i = 0; i < 4; ++i)
            m.Get(i, i) += 10.0f; // well conditioned
        cases.push_back(m);
    }
    cases.push_back(Trs(Vector3f(1, -2, 3), Vector3f(1, 2, 3), 0.7f, Vector3f(2, 0.5f, 3)));
    Matrix4x4f projection;
    projection.MakePerspective(60, 1.5f, 0.3f, 100);
    cases.push_back(projection);
    // A zero on the diagonal forces a row swap.
    Matrix4x4f needsPivot = Matrix4x4f::identity;
    // The upper left block becomes 0 3 over 2 1 with determinant -6, so the matrix is invertible,
    // yet dividing by its first diagonal element would fail.
    needsPivot.Get(0, 0) = 0;
    needsPivot.Get(1, 0) = 2;
    needsPivot.Get(0, 1) = 3;
    cases.push_back(needsPivot);

    for (const Matrix4x4f& m : cases)
    {
        Matrix4x4f inverse;
        ASSERT_TRUE(InvertMatrixGaussJordan(m, inverse));
        // The check multiplies in double, so what remains is almost entirely the error of the
        // inverse itself. Both orders are tested, because a matrix and its inverse must cancel
        // from either side.
        const Dmat4 product = Multiply(ToDouble(inverse), ToDouble(m));
        const Dmat4 productOther = Multiply(ToDouble(m), ToDouble(inverse));
        ExpectMatrixNear(product, Matrix4x4f::identity, 1e-4, "inverse * M");
        ExpectMatrixNear(productOther, Matrix4x4f::identity, 1e-4, "M * inverse");

        Matrix4x4f inPlace = m;
        // Input and output are the same object, so the routine must not read the source after it
        // has begun to write results.
        ASSERT_TRUE(InvertMatrixGaussJordan(inPlace, inPlace));
        EXPECT_TRUE(SameBits(inverse, inPlace));
    }
}

TEST(MathMatrix, GaussJordanInverseOfPermutationIsItsTranspose)
{
    // Rows cycled: row r of P has its one in column (r + 1) % 4.
    Matrix4x4f p;
    p.SetZero();
    for (int r = 0; r < 4; ++r)
        p.Get(r, (r + 1) % 4) = 1.0f;
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertMatrixGaussJordan(p, inverse));
    Matrix4x4f transposed = p;
    transposed.Transpose();
    // Zero tolerance is fair here: the pivots are all 1, so the elimination moves rows without
    // rounding.
    ExpectMatrixNear(transposed, inverse, 0.0);
}

TEST(MathMatrix, SingularMatricesFailWithZeroOutput)
{
    Matrix4x4f zeroColumn = RandomMatrices(81, 1)[0];
    zeroColumn.SetColumn(1, Vector4f::zero);
    Matrix4x4f dependentRows = Matrix4x4f::identity;
    // With this line and the next, row 1 becomes 2 0 0 0, twice row 0. Its first element is the
    // larger pivot, so the dependence shows only after a row has been eliminated.
    dependentRows.Get(1, 0) = 2;
    dependentRows.Get(1, 1) = 0; // row 1 = 2 * row 0
    Matrix4x4f allZero;
    allZero.SetZero();
    Matrix4x4f notANumber = Matrix4x4f::identity;
    // A single NaN off the diagonal is enough; the routine must not report success with NaN in the
    // result.
    notANumber.Get(1, 2) = NAN;
    Matrix4x4f infinite = Matrix4x4f::identity;
    infinite.Get(0, 0) = HUGE_VALF;

    const Matrix4x4f* cases[] = {&zeroColumn, &dependentRows, &allZero, &notANumber, &infinite};
    for (const Matrix4x4f* m : cases)
    {
        // Set to the identity so that the zeros checked below can only come from the failed call.
        Matrix4x4f out = Matrix4x4f::identity;
        EXPECT_FALSE(InvertMatrixGaussJordan(*m, out));
        for (float e : out.m_Data)
            EXPECT_EQ(0.0f, e);
    }

    Matrix3x3f singular3 = Matrix3x3f::identity;
    // The columns become (1, 0, 0), (2, 2, 0) and (1, 1, 0). The z row is empty and the second
    // column is twice the third, so the determinant is zero.
    singular3.SetColumn(2, Vector3f(1, 1, 0));
    singular3.SetColumn(1, Vector3f(2, 2, 0));
    // The in-place inverse destroys its input on failure: the matrix is left as zeros, not as it
    // was.
    EXPECT_FALSE(singular3.Invert());
    for (float e : singular3.m_Data)
        EXPECT_EQ(0.0f, e);
}

TEST(MathMatrix, AffineInverse)
{
    // The cases cover a mixed scale, a pure rotation with translation, a negative scale that
    // mirrors, and a translation alone.
    const Matrix4x4f cases[] = {
        Trs(Vector3f(1, -2, 3), Vector3f(1, 2, 3), 0.7f, Vector3f(2, 0.5f, 3)),
        Trs(Vector3f(-10, 0, 4), Vector3f(0, 1, 0), -2.5f, Vector3f(1, 1, 1)),
        Trs(Vector3f(0, 0, 0), Vector3f(1, 0, 1), 1.0f, Vector3f(-1, 2, 1)), // mirrored
        Translation(5, 6, 7),
    };
    for (const Matrix4x4f& m : cases)
    {
        Matrix4x4f affine, general;
        ASSERT_TRUE(InvertAffineMatrix(m, affine));
        ASSERT_TRUE(InvertMatrixGaussJordan(m, general));
        // Two different algorithms have to agree within a tolerance; identical bits are not
        // expected of them.
        ExpectMatrixNear(general, affine, 1e-5, "affine vs general");
        ExpectMatrixNear(Multiply(ToDouble(affine), ToDouble(m)), Matrix4x4f::identity, 1e-5, "inverse * M");
        // The bottom row must be exactly 0 and 1, not merely close, so that the result stays
        // affine in later products.
        EXPECT_EQ(1.0f, affine.Get(3, 3));
        EXPECT_EQ(0.0f, affine.Get(3, 0));

        Matrix4x4f inPlace = m;
        ASSERT_TRUE(InvertAffineMatrix(inPlace, inPlace));
        EXPECT_TRUE(SameBits(affine, inPlace));
    }
}

TEST(MathMatrix, AffineInverseRejectsNearlySingularScale)
{
    // The limit is on the squared determinant of the 3x3 part: 1e-25.
    struct Case
    {
        float scale;
        bool invertible;
    };
    const Case cases[] = {
        {0.00001f, false}, // det^2 = 1e-30
        {0.00004f, false}, // det^2 ~ 4e-27
        {0.0001f, true},   // det^2 = 1e-24
        {0.001f, true},    {0.0f, false},
    };
    Matrix4x4f notANumber = Matrix4x4f::identity;
    // A comparison of NaN with the limit is false, so the test for singularity has to be phrased
    // in a way that still rejects it.
    notANumber.Get(2, 1) = NAN;
    Matrix4x4f out = Matrix4x4f::identity;
    EXPECT_FALSE(InvertAffineMatrix(notANumber, out));
    for (float e : out.m_Data)
        EXPECT_EQ(0.0f, e);

    for (const Case& c : cases)
    {
        // Three equal scales s give the determinant s * s * s and its square s to the sixth power,
        // so the limit falls between 0.00004 and 0.0001.
        const Matrix4x4f m = Scaling(c.scale, c.scale, c.scale);
        Matrix4x4f out = Matrix4x4f::identity;
        EXPECT_EQ(c.invertible, InvertAffineMatrix(m, out)) << c.scale;
        if (c.invertible)
        {
            // The tolerance is a thousandth of the expected value: for 0.0001 the result must be
            // 10000 within 10.
            EXPECT_NEAR(1.0 / c.scale, out.Get(0, 0), 1e-3 / c.scale) << c.scale;
        }
        else
        {
            for (float e : out.m_Data)
                EXPECT_EQ(0.0f, e) << c.scale;
        }
    }
}

TEST(MathMatrix, ClassifyMatrixScale)
{
    struct Case
    {
        const char* name;
        Matrix4x4f m;
        int expected;
    };
    Matrix4x4f zeroAxis = Scaling(1, 1, 1);
    // Two axes of length 1 and one of length 0 are unequal, so the matrix counts as non-uniform,
    // not as a special case.
    zeroAxis.SetColumn(2, Vector4f::zero);
    // The mirrored case has columns of length 2, 2 and 2; the sign is lost in the length, so it
    // counts as uniform. Rotation does not change the lengths either, which the two rotated cases
    // confirm.
    const Case cases[] = {
        {"identity", Matrix4x4f::identity, kMatrixScaleNone},
        {"uniform 2", Scaling(2, 2, 2), kMatrixScaleUniform},
        {"non-uniform", Scaling(1, 2, 1), kMatrixScaleNonUniform},
        {"rotated uniform", Trs(Vector3f(3, 4, 5), Vector3f(1, 1, 0), 0.9f, Vector3f(1.5f, 1.5f, 1.5f)),
         kMatrixScaleUniform},
        {"rotated no scale", Trs(Vector3f(3, 4, 5), Vector3f(1, 1, 0), 0.9f, Vector3f(1, 1, 1)), kMatrixScaleNone},
        {"within tolerance", Scaling(1.000001f, 1, 0.999999f), kMatrixScaleNone},
        {"zero axis", zeroAxis, kMatrixScaleNonUniform},
        {"mirrored uniform", Scaling(-2, 2, 2), kMatrixScaleUniform},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ClassifyMatrixScale(c.m, 0.00001f)) << c.name;
}

TEST(MathMatrix, TranslationRotationScaleBuilders)
{
    const Vector3f position(1.5f, -2, 3);
    // (1, 2, 2) has length 3, so the normalized axis is (1/3, 2/3, 2/3).
    const Vector3f axis = Normalize(Vector3f(1, 2, 2));
    const float angle = 1.1f;
    const Vector3f scale(2, 0.5f, -3);
    const Quaternionf q = AxisAngleToQuaternion(axis, angle);

    // T * R * S from textbook pieces.
    const Dmat3 r = RotationAxisAngle(axis.x, axis.y, axis.z, angle);
    // Zeroed here because the loops fill only the first three rows; the bottom row needs its
    // zeros.
    Dmat4 expected = {};
    for (int row = 0; row < 3; ++row)
    {
        // The scale acts first on a column vector, so it multiplies whole columns of the rotation:
        // column 2 is multiplied by -3.
        for (int column = 0; column < 3; ++column)
            expected.m[row][column] = r.m[row][column] * scale[column];
        expected.m[row][3] = position[row];
    }
    expected.m[3][3] = 1.0;

    Matrix4x4f trs;
    trs.MakeTRS(position, q, scale);
    ExpectMatrixNear(expected, trs, 1e-5, "TRS");

    Matrix4x4f tr;
    tr.MakeTranslationRotation(position, q);
    Matrix4x4f trScaled = tr;
    // Scaling after the translation is in place must leave column 3 alone, or the position would
    // be scaled too.
    trScaled.ApplyScale(scale);
    ExpectMatrixNear(expected, trScaled, 1e-5, "TR then ApplyScale");

    // ApplyScale scales whole columns, row 3 included: this * Scale(s) for a general matrix.
    const Matrix4x4f general = RandomMatrices(91, 1)[0];
    Matrix4x4f applied = general;
    applied.ApplyScale(scale);
    ExpectMatrixNear(Multiply(ToDouble(general), ToDouble(Scaling(scale.x, scale.y, scale.z))), applied, 1e-5,
                     "ApplyScale");

    // A point takes the translation with it, 1 + 5 = 6 for x, while the vector on the next line
    // ignores it.
    ExpectVectorNear(Vector3f(6, 8, 10), Translation(5, 6, 7).MultiplyPoint3(Vector3f(1, 2, 3)), 0.0);
    ExpectVectorNear(Vector3f(1, 2, 3), Translation(5, 6, 7).MultiplyVector3(Vector3f(1, 2, 3)), 0.0);
}

TEST(MathMatrix, AxesBuilders)
{
    Matrix3x3f rotation;
    QuaternionToMatrix3x3(AxisAngleToQuaternion(Normalize(Vector3f(-1, 2, 0.5f)), 2.0f), rotation);
    // The columns of a rotation are unit vectors at right angles to each other, which the check of
    // rows against axes below depends on.
    const Vector3f x = rotation.GetColumn(0), y = rotation.GetColumn(1), z = rotation.GetColumn(2);
    const Vector3f position(4, 5, 6);

    Matrix4x4f fromAxes;
    fromAxes.MakeFromPositionAndAxes(position, x, y, z);
    // Two units along local x end up at the position plus twice the x axis.
    ExpectVectorNear(position + x * 2.0f, fromAxes.MultiplyPoint3(Vector3f(2, 0, 0)), 1e-6);
    EXPECT_EQ(0.0f, fromAxes.Get(3, 0));
    EXPECT_EQ(1.0f, fromAxes.Get(3, 3));

    Matrix4x4f rows;
    rows.MakeRowsFromAxes(x, y, z);
    Matrix4x4f axesOnly;
    axesOnly.MakeFromAxes(x, y, z);
    // For such axes the transpose is the inverse, so rows times columns gives the identity. With
    // scaled or skewed axes it would not.
    ExpectMatrixNear(Multiply(ToDouble(rows), ToDouble(axesOnly)), Matrix4x4f::identity, 1e-6, "rows * axes");
    ExpectVectorNear(Vector3f::zero, rows.GetPosition(), 0.0);

    Matrix4x4f embedded;
    embedded.MakeFromMatrix3x3(rotation);
    ExpectMatrixNear(axesOnly, embedded, 0.0);
    const Matrix3x3f back(embedded);
    // Embedding and extracting only copy elements, so the tolerance is zero.
    EXPECT_TRUE(CompareApproximately(rotation, back, 0.0f));

    float raw[16];
    // Sixteen different values, so that a transposed or shifted copy cannot pass.
    for (int i = 0; i < 16; ++i)
        raw[i] = float(i);
    Matrix4x4f copied;
    copied.CopyFrom(raw);
    EXPECT_EQ(0, std::memcmp(raw, copied.m_Data, sizeof(raw)));
}

TEST(MathMatrix, AffineProductMatchesFullProductOfAffineMatrices)
{
    const Matrix4x4f a = Trs(Vector3f(1, 2, 3), Vector3f(0, 0, 1), 0.4f, Vector3f(2, 2, 1));
    const Matrix4x4f b = Trs(Vector3f(-3, 0, 1), Vector3f(1, 1, 1), -1.3f, Vector3f(1, 3, 0.5f));
    Matrix4x4f out;
    MultiplyAffineMatrices(a, b, out);
    // For affine inputs the shorter product must agree with the full one, which the double
    // reference computes with all four rows.
    ExpectMatrixNear(Multiply(ToDouble(a), ToDouble(b)), out, 1e-5);

    // Row 3 of the inputs is not read: garbage there still gives an affine result.
    Matrix4x4f dirty = b;
    // A full product would carry these two values into the result; this one has to treat the row
    // as 0 0 0 1.
    dirty.Get(3, 0) = 9;
    dirty.Get(3, 3) = 4;
    Matrix4x4f fromDirty = a;
    MultiplyAffineMatrices(fromDirty, dirty, fromDirty); // out aliases a
    ExpectMatrixNear(out, fromDirty, 1e-6);
}

TEST(MathMatrix, StridedTransformsTouchOnlyTheirVectors)
{
    struct Vertex
    {
        // The position takes the first 12 of the 24 bytes of a vertex; the marker behind it stands
        // for the data that a strided write has to step over.
        Vector3f position;
        float marker[3];
    };
    const Matrix4x4f m = Trs(Vector3f(1, 2, 3), Vector3f(1, 0, 0), kHalfPI, Vector3f(2, 2, 2));
    Vertex vertices[3] = {{{1, 0, 0}, {7, 7, 7}}, {{0, 1, 0}, {7, 7, 7}}, {{0, 0, 1}, {7, 7, 7}}};
    Vertex points[3], directions[3];
    // Copied whole, so the output markers start out as 7 and any change to them comes from the
    // transforms.
    std::memcpy(points, vertices, sizeof(vertices));
    std::memcpy(directions, vertices, sizeof(vertices));

    TransformPointsStrided(m, &vertices[0].position, sizeof(Vertex), &points[0].position, sizeof(Vertex), 3);
    TransformDirectionsStrided(m, &vertices[0].position, sizeof(Vertex), &directions[0].position, sizeof(Vertex), 3);
    // A quarter turn about x: y -> z, z -> -y; then scale 2 and (for points) translate.
    const Vector3f expectedDirections[3] = {Vector3f(2, 0, 0), Vector3f(0, 0, 2), Vector3f(0, -2, 0)};
    for (int i = 0; i < 3; ++i)
    {
        ExpectVectorNear(expectedDirections[i], directions[i].position, 1e-6);
        // The second vertex as an example: (0, 1, 0) turns to z and is scaled to (0, 0, 2), and as
        // a point it moves on to (1, 2, 5).
        ExpectVectorNear(expectedDirections[i] + Vector3f(1, 2, 3), points[i].position, 1e-6);
        for (int k = 0; k < 3; ++k)
        {
            // A write of four floats for each vector would overwrite the first marker.
            EXPECT_EQ(7.0f, points[i].marker[k]);
            EXPECT_EQ(7.0f, directions[i].marker[k]);
        }
    }

    // Packed output from a strided input, in place on the input as well.
    Vector3f packed[3];
    // This must come before the in-place call below, which overwrites the vertices it reads. Input
    // stride is 24 bytes and output stride 12, so the two are shown to be independent.
    TransformPointsStrided(m, &vertices[0].position, sizeof(Vertex), packed, sizeof(Vector3f), 3);
    TransformPointsStrided(m, &vertices[0].position, sizeof(Vertex), &vertices[0].position, sizeof(Vertex), 3);
    for (int i = 0; i < 3; ++i)
    {
        ExpectVectorNear(points[i].position, packed[i], 0.0);
        ExpectVectorNear(points[i].position, vertices[i].position, 0.0);
    }
}

TEST(MathMatrix, CompareApproximatelyIsPerElementAbsolute)
{
    Matrix4x4f a = Matrix4x4f::identity;
    Matrix4x4f b = a;
    b.Get(2, 3) = 0.001f;
    // A difference equal to the tolerance still passes; the limit is inclusive.
    EXPECT_TRUE(CompareApproximately(a, b, 0.001f));
    EXPECT_FALSE(CompareApproximately(a, b, 0.0009f));
    b.Get(2, 3) = NAN;
    // NaN has no distance to any number, so even a wide tolerance must not accept it.
    EXPECT_FALSE(CompareApproximately(a, b, 1.0f));
    EXPECT_TRUE(Matrix4x4f::identity.IsIdentity());
}

TEST(MathMatrix, PerspectiveMultiplyPointDividesByW)
{
    Matrix4x4f projection;
    // Near 1 and far 3 give the depth terms -(3 + 1) / (3 - 1) = -2 and -2 * 3 * 1 / (3 - 1) = -3.
    // Half of 90 degrees has the cotangent 1, so x and y are not scaled before the division.
    projection.MakePerspective(90, 1, 1, 3);
    Vector3f out;
    ASSERT_TRUE(projection.PerspectiveMultiplyPoint3(Vector3f(0.5f, 0.25f, -2), out));
    // w = 2: x = 0.5 / 2, y = 0.25 / 2, z = (-2 * -2 - 3) / 2.
    ExpectVectorNear(Vector3f(0.25f, 0.125f, 0.5f), out, 1e-6);
    // A point on the eye plane has w = 0.
    EXPECT_FALSE(projection.PerspectiveMultiplyPoint3(Vector3f(1, 1, 0), out));
    ExpectVectorNear(Vector3f::zero, out, 0.0);
}

TEST(MathMatrix3x3, ProductInverseAndDeterminant)
{
    Matrix3x3f a, b;
    a.MakeFromColumns(Vector3f(2, 1, 0), Vector3f(-1, 3, 1), Vector3f(0.5f, 0, 4));
    b.MakeFromColumns(Vector3f(1, 0, 2), Vector3f(0, 1, 0), Vector3f(-2, 1, 1));

    // The references are filled through Get, so the column order of the storage does not matter
    // here.
    Dmat3 da, db;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            da.m[r][c] = a.Get(r, c);
            db.m[r][c] = b.Get(r, c);
        }
    ExpectMatrixNear(Multiply(da, db), a * b, 1e-5, "product");
    Matrix3x3f assigned = a;
    assigned.MultiplyAssign(b);
    // Both forms have to give equal values, hence the zero tolerance.
    EXPECT_TRUE(CompareApproximately(a * b, assigned, 0.0f));

    // det by the rule of Sarrus on the same columns.
    const double det = da.m[0][0] * da.m[1][1] * da.m[2][2] + da.m[0][1] * da.m[1][2] * da.m[2][0] +
                       da.m[0][2] * da.m[1][0] * da.m[2][1] - da.m[0][2] * da.m[1][1] * da.m[2][0] -
                       da.m[0][0] * da.m[1][2] * da.m[2][1] - da.m[0][1] * da.m[1][0] * da.m[2][2];
    // With these columns the six products are 24, 0 and 0.5, minus 0, 0 and -4, which makes 28.5.
    EXPECT_NEAR(det, a.GetDeterminant(), 1e-5);

    Matrix3x3f inverse = a;
    ASSERT_TRUE(inverse.Invert());
    EXPECT_TRUE(CompareApproximately(Matrix3x3f::identity, inverse * a, 1e-5f));

    Matrix3x3f inverseTranspose = a;
    ASSERT_TRUE(inverseTranspose.InvertTranspose());
    Matrix3x3f expected = inverse;
    expected.Transpose();
    // The combined call has to equal inverting and then transposing, without further rounding.
    EXPECT_TRUE(CompareApproximately(expected, inverseTranspose, 0.0f));

    const Vector3f v(1, -2, 0.5f);
    // Row by row: 2 * 1 + -1 * -2 + 0.5 * 0.5 = 4.25, then 1 - 6 = -5, then -2 + 2 = 0.
    ExpectVectorNear(Vector3f(2 + 2 + 0.25f, 1 - 6, -2 + 2), a.MultiplyVector3(v), 1e-6);
    Matrix3x3f at = a;
    at.Transpose();
    // Multiplying by the transpose must match a transposed copy, so a caller can do without
    // building one.
    ExpectVectorNear(at.MultiplyVector3(v), a.MultiplyVector3Transpose(v), 1e-6);
}

namespace
{
TEST(MathMatrixStack, ANewStackHoldsTheIdentityOnly)
{
    // Built over bytes that are not zero, so the identity cannot come from the memory.
    alignas(MatrixStack) unsigned char storage[sizeof(MatrixStack)];
    std::memset(storage, 0xCD, sizeof(storage));
    // Placement new runs the constructor on the filled bytes without allocating, so members it
    // does not set would still read 0xCD.
    const MatrixStack* stack = new (storage) MatrixStack();
    EXPECT_EQ(1, stack->depth);
    EXPECT_TRUE(stack->GetTop().IsIdentity(0.0f));
    // The top is a reference to the first slot of the stack itself, not to a copy or a shared
    // identity.
    EXPECT_EQ(&stack->matrices[0], &stack->GetTop());
    // An object made by placement new has to be destroyed by hand; the storage is a local array
    // and must not be deleted.
    stack->~MatrixStack();
}
} // namespace
