#pragma once
// The script 4x4 matrix: 16 floats in column order (m00, m10, m20, m30, m01, ...; m_rc is row
// r, column c), the layout internal calls copy. Products add their terms in index order.
// Pure functions, callable from any thread; ColumnAt's range error is raised by its declared
// wrapper.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Matrix4x4
{
    float m00, m10, m20, m30;
    float m01, m11, m21, m31;
    float m02, m12, m22, m32;
    float m03, m13, m23, m33;

    static inline OzmirtClass* s_Class = nullptr;

    Matrix4x4() = default;
    // Each column's x, y, z, w become rows 0..3 of that column.
    Matrix4x4(Vector4 column0, Vector4 column1, Vector4 column2, Vector4 column3);

    static Matrix4x4 zero();
    static Matrix4x4 identity();

    float At(int32_t row, int32_t column) const { return (&m00)[column * 4 + row]; }
    float& At(int32_t row, int32_t column) { return (&m00)[column * 4 + row]; }
    static bool IsColumnIndex(int32_t index) { return index >= 0 && index < 4; }
    // Column 0..3 (callers check the index first).
    Vector4 ColumnAt(int32_t index) const;

    Vector3 MultiplyPoint(Vector3 point) const;
    Vector3 MultiplyPointAffine(Vector3 point) const;
    Vector3 MultiplyVector(Vector3 direction) const;

    OzmirtString* ToManagedString() const;
    int32_t GetHashCode() const;
    bool EqualsValue(const Matrix4x4& other) const;
};

Matrix4x4 operator*(const Matrix4x4& lhs, const Matrix4x4& rhs);
} // namespace VirelEngine
