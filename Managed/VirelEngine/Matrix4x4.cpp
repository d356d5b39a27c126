/*
 * Implements a 4x4 matrix that multiplies column vectors and exposes it to scripts as a value
 * type. Elements are named row first, so m03, m13 and m23 hold the translation, while
 * construction, hashing, comparison and field declaration go column by column. The math lives in
 * the members; the free functions below adapt them to the script calling form or add checks, and
 * DeclareMatrix4x4Classes registers them.
 */
#include "Managed/VirelEngine/Matrix4x4.h"

namespace VirelEngine
{
// Each vector fills one column, so c1.x goes to m01, not m10.
Matrix4x4::Matrix4x4(Vector4 c0, Vector4 c1, Vector4 c2, Vector4 c3)
    : m00(c0.x), m10(c0.y), m20(c0.z), m30(c0.w), m01(c1.x), m11(c1.y), m21(c1.z), m31(c1.w), m02(c2.x), m12(c2.y),
      m22(c2.z), m32(c2.w), m03(c3.x), m13(c3.y), m23(c3.z), m33(c3.w)
{
}

Matrix4x4 Matrix4x4::zero()
{
    return Matrix4x4(Vector4(), Vector4(), Vector4(), Vector4());
}

Matrix4x4 Matrix4x4::identity()
{
    return Matrix4x4(Vector4(1.0f, 0.0f, 0.0f, 0.0f), Vector4(0.0f, 1.0f, 0.0f, 0.0f), Vector4(0.0f, 0.0f, 1.0f, 0.0f),
                     Vector4(0.0f, 0.0f, 0.0f, 1.0f));
}

Vector4 Matrix4x4::ColumnAt(int32_t index) const
{
    return Vector4(At(0, index), At(1, index), At(2, index), At(3, index));
}

// Each element is a row of lhs times a column of rhs, so the product applied to a point acts as
// rhs first and lhs second. Building in a separate result lets both operands be the same matrix.
Matrix4x4 operator*(const Matrix4x4& lhs, const Matrix4x4& rhs)
{
    Matrix4x4 result;
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            result.At(r, c) = lhs.At(r, 0) * rhs.At(0, c) + lhs.At(r, 1) * rhs.At(1, c) + lhs.At(r, 2) * rhs.At(2, c) +
                              lhs.At(r, 3) * rhs.At(3, c);
    return result;
}

// The projective form: the bottom row gives w, and the affine result is divided by it, so a w of 2
// halves each component. With a bottom row of 0, 0, 0, 1 w is 1 and the affine form gives the same
// point for less work.
Vector3 Matrix4x4::MultiplyPoint(Vector3 p) const
{
    const Vector3 affine = MultiplyPointAffine(p);
    const float w = m30 * p.x + m31 * p.y + m32 * p.z + m33;
    const float inverseW = 1.0f / w;
    return Vector3(affine.x * inverseW, affine.y * inverseW, affine.z * inverseW);
}

// Adds the translation column and ignores the bottom row, so it suits matrices without projection.
Vector3 Matrix4x4::MultiplyPointAffine(Vector3 p) const
{
    return Vector3(m00 * p.x + m01 * p.y + m02 * p.z + m03, m10 * p.x + m11 * p.y + m12 * p.z + m13,
                   m20 * p.x + m21 * p.y + m22 * p.z + m23);
}

// Leaves out the translation, as a direction has no position.
Vector3 Matrix4x4::MultiplyVector(Vector3 d) const
{
    return Vector3(m00 * d.x + m01 * d.y + m02 * d.z, m10 * d.x + m11 * d.y + m12 * d.z,
                   m20 * d.x + m21 * d.y + m22 * d.z);
}

int32_t Matrix4x4::GetHashCode() const
{
    return HashCombine(ColumnAt(0).GetHashCode(), ColumnAt(1).GetHashCode(), ColumnAt(2).GetHashCode(),
                       ColumnAt(3).GetHashCode());
}

// Stops at the first column that differs; how elements compare is left to Vector4::EqualsValue.
bool Matrix4x4::EqualsValue(const Matrix4x4& other) const
{
    for (int32_t c = 0; c < 4; ++c)
        if (!ColumnAt(c).EqualsValue(other.ColumnAt(c)))
            return false;
    return true;
}
} // namespace VirelEngine

// Declaration of the script class.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
// One row per constant: backing field, getter and value. The count passed to AddStatics below must
// follow the number of rows.
const declare::StaticValue<Matrix4x4> kMatrixStatics[] = {
    {"zeroMatrix", "get_zero", Matrix4x4::zero()},
    {"identityMatrix", "get_identity", Matrix4x4::identity()},
};

// The script entry checks the index because ColumnAt itself does not. The zero vector is returned
// in case raising comes back here.
Vector4 ColumnAtChecked(Matrix4x4* self, int32_t index)
{
    if (!Matrix4x4::IsColumnIndex(index))
    {
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", "Invalid column index!");
        return Vector4();
    }
    return self->ColumnAt(index);
}
// This and the next two give the const members the form of a free function with the receiver as
// first parameter.
Vector3 MultiplyPointOf(Matrix4x4* self, Vector3 point)
{
    return self->MultiplyPoint(point);
}
Vector3 MultiplyPointAffineOf(Matrix4x4* self, Vector3 point)
{
    return self->MultiplyPointAffine(point);
}
Vector3 MultiplyVectorOf(Matrix4x4* self, Vector3 direction)
{
    return self->MultiplyVector(direction);
}
} // namespace

// Row by row.
OzmirtString* Matrix4x4::ToManagedString() const
{
    // The arguments are listed row by row to match the placeholders, unlike the column order of
    // the fields. The class list needs one entry per value, sixteen in both.
    OzmirtClass* s = declare::SingleClass();
    return declare::FormatBoxed(
        "{0:F5}\t{1:F5}\t{2:F5}\t{3:F5}\n{4:F5}\t{5:F5}\t{6:F5}\t{7:F5}\n"
        "{8:F5}\t{9:F5}\t{10:F5}\t{11:F5}\n{12:F5}\t{13:F5}\t{14:F5}\t{15:F5}\n",
        {&m00, &m01, &m02, &m03, &m10, &m11, &m12, &m13, &m20, &m21, &m22, &m23, &m30, &m31, &m32, &m33},
        {s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s});
}
} // namespace VirelEngine

void DeclareMatrix4x4Classes(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtClass* k = ValueType<Matrix4x4>(image, "Matrix4x4");
    // Only names and an element size are passed, no offsets, so the names must stand in the
    // struct's memory order, column by column.
    PackedFields(k, Single(), 4,
                 {"m00", "m10", "m20", "m30", "m01", "m11", "m21", "m31", "m02", "m12", "m22", "m32", "m03", "m13",
                  "m23", "m33"});
    AddStatics<Matrix4x4, kMatrixStatics, 2>(k);
    ozmirt::AddInstanceMethod<&Construct<Matrix4x4, Vector4, Vector4, Vector4, Vector4>>(k, ".ctor");
    AddHashAndEquals<Matrix4x4>(k);
    AddToString<Matrix4x4>(k);
    ozmirt::AddInstanceMethod<&ColumnAtChecked>(k, "ColumnAt");
    // op_Multiply is the .NET metadata name under which compilers find the * operator.
    ozmirt::AddStaticMethod<&Scale<Matrix4x4, Matrix4x4>>(k, "op_Multiply");
    ozmirt::AddInstanceMethod<&MultiplyPointOf>(k, "MultiplyPoint");
    ozmirt::AddInstanceMethod<&MultiplyPointAffineOf>(k, "MultiplyPointAffine");
    ozmirt::AddInstanceMethod<&MultiplyVectorOf>(k, "MultiplyVector");
}
