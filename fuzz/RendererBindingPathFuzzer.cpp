// The renderer's animation binding paths on arbitrary text: the input's first byte picks the
// handler (material slot or material property) and the curve kind, the rest is the path. A path
// that binds is read and written on a renderer with two material slots. Nothing outside the two
// slots may be read or written: the slot count stays 2, the slots hold only the ids written to
// them, and a write through a slot path lands in the slot the path names. Any break of that is
// a finding.

#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererAnimationBinding.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"

#include <string>

namespace
{
MeshRenderer* s_Renderer = nullptr;
int32_t s_Slots[2] = {};
const RendererAnimationBinding s_SlotBinding;
const RendererMaterialAnimationBinding s_MaterialBinding;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterShaderClasses,
                                  &RegisterMaterialClasses, &RegisterRendererClasses});
    s_Renderer = Object::Produce<MeshRenderer>();
    FuzzCheck(s_Renderer != nullptr);
    s_Renderer->Reset();
    s_Renderer->SetMaterialCount(2);
    for (int slot = 0; slot < 2; ++slot)
    {
        Material* material = Material::NewForShader(nullptr);
        FuzzCheck(material != nullptr);
        s_Slots[slot] = material->GetInstanceID();
        s_Renderer->SetMaterial(s_Slots[slot], slot);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool reference = (data[0] & 1) != 0;
    const IAnimationBinding& binding =
        (data[0] & 2) != 0 ? static_cast<const IAnimationBinding&>(s_MaterialBinding) : s_SlotBinding;
    const core::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    CurveBinding curve;
    curve.isPPtrCurve = reference ? 1 : 0;
    if (binding.GenerateBinding(path, reference, curve))
    {
        BoundValue bound;
        if (binding.BindValue(*s_Renderer, curve, bound) != nullptr)
        {
            binding.GetFloatValue(bound);
            binding.SetFloatValue(bound, 0.5f);
            binding.GetFloatValue(bound);
            const int32_t read = binding.GetPPtrValue(bound);
            FuzzCheck(read == 0 || read == s_Slots[0] || read == s_Slots[1] || read == 7);
            binding.SetPPtrValue(bound, 7);
            const int32_t slot = bound.customValue;
            if (&binding == &s_SlotBinding && slot >= 0 && slot < 2)
            {
                FuzzCheck(s_Renderer->GetMaterialID(slot) == 7);
                s_Renderer->SetMaterial(s_Slots[slot], slot);
            }
        }
    }
    FuzzCheck(s_Renderer->GetMaterialCount() == 2);
    FuzzCheck(s_Renderer->GetMaterialID(0) == s_Slots[0] && s_Renderer->GetMaterialID(1) == s_Slots[1]);
    s_Renderer->ReleaseCustomProperties();
    return 0;
}
