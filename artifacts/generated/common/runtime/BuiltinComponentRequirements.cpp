#include "artifacts/generated/common/runtime/BuiltinComponentRequirements.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Classes not in this build: never numbered, so never matched.
#define VIREL_ABSENT_COMPONENT_CLASS(name)                                                                             \
    TypeRecord s_Absent##name = {nullptr, nullptr, #name, "", 0, 0, kUndefinedRuntimeTypeIndex, 0, 0};
#define VIREL_ABSENT_COMPONENT_CLASSES(X)                                                                              \
    X(Camera)                                                                                                          \
    X(FlareLayer)                                                                                                      \
    X(MeshFilter)                                                                                                      \
    X(Renderer)                                                                                                        \
    X(TrailRenderer)                                                                                                   \
    X(MeshRenderer)                                                                                                    \
    X(GUIElement)                                                                                                      \
    X(GUILayer)                                                                                                        \
    X(Light)                                                                                                           \
    X(SpriteRenderer)                                                                                                  \
    X(ParticleSystem)                                                                                                  \
    X(ParticleSystemRenderer)                                                                                          \
    X(Rigidbody)                                                                                                       \
    X(Collider)                                                                                                        \
    X(BoxCollider)                                                                                                     \
    X(SphereCollider)                                                                                                  \
    X(MeshCollider)                                                                                                    \
    X(CapsuleCollider)                                                                                                 \
    X(Canvas)                                                                                                          \
    X(AudioListener)                                                                                                   \
    X(AudioSource)
VIREL_ABSENT_COMPONENT_CLASSES(VIREL_ABSENT_COMPONENT_CLASS)
#undef VIREL_ABSENT_COMPONENT_CLASS

const TypeRecord* const kTransform = &Transform::s_TypeRecord;

const ComponentRequirementRow kRows[] = {
    {&s_AbsentCamera, kTransform},
    {&s_AbsentFlareLayer, &s_AbsentCamera},
    {&s_AbsentMeshFilter, kTransform},
    {&s_AbsentRenderer, kTransform},
    {&s_AbsentTrailRenderer, kTransform},
    {&s_AbsentMeshRenderer, kTransform},
    {&s_AbsentGUIElement, kTransform},
    {&s_AbsentGUILayer, &s_AbsentCamera},
    {&s_AbsentLight, kTransform},
    {&s_AbsentSpriteRenderer, kTransform},
    {&s_AbsentParticleSystem, kTransform},
    {&s_AbsentParticleSystemRenderer, kTransform},
    {&s_AbsentRigidbody, kTransform},
    {&s_AbsentCollider, kTransform},
    {&s_AbsentBoxCollider, kTransform},
    {&s_AbsentSphereCollider, kTransform},
    {&s_AbsentMeshCollider, kTransform},
    {&s_AbsentCapsuleCollider, kTransform},
    {&s_AbsentCanvas, &UI::RectTransform::s_TypeRecord},
    {&s_AbsentAudioListener, kTransform},
    {&s_AbsentAudioSource, kTransform},
};

void InstallAtStartup(void*)
{
    SetBuiltinComponentRequirementRows(&GetBuiltinComponentRequirementTable);
}

void UninstallAtCleanup(void*)
{
    if (GetBuiltinComponentRequirementRows() == &GetBuiltinComponentRequirementTable)
        SetBuiltinComponentRequirementRows(nullptr);
}
} // namespace

ComponentRequirementRows GetBuiltinComponentRequirementTable()
{
    return ComponentRequirementRows{kRows, sizeof(kRows) / sizeof(kRows[0])};
}

void RegisterBuiltinComponentRequirementRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallAtStartup, &UninstallAtCleanup, 0);
}
