#pragma once
// A stack of up to kMaxDepth matrices: a new stack holds one matrix, the identity. Plain value;
// its owner decides the thread.

#include "Runtime/Core/Math/Matrix4x4.h"

#include <cstdint>

struct MatrixStack
{
    static const int kMaxDepth = 16;

    Matrix4x4f matrices[kMaxDepth];
    int32_t depth;

    MatrixStack() : depth(1) { matrices[0].MakeIdentity(); }

    const Matrix4x4f& GetTop() const { return matrices[depth - 1]; }
};
