#pragma once
// The stored name of a reference to a shader, "PPtr<Shader>", for the holders of such
// references (materials, a shader's dependencies) while the Shader class is declared only.

#include "Runtime/Serialize/TransferBase.h"

class Shader;
template <typename T> class PPtr;

namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<Shader>>
{
    static const char* Name() { return "Shader"; }
};
} // namespace TransferTraits
