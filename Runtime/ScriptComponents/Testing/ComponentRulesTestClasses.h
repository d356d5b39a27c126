#pragma once
// Component classes for the component-rule tests, named as the engine's own classes so that the
// rules' tables, which name classes, find them: registered with the script test classes, before
// the first numbering of this test executable, so that no suite sees the numbering move. The
// names are those of classes this build does not have yet; when one arrives in a library these
// tests link, its stand-in here goes.

#include "Runtime/Objects/Component.h"
#include "Runtime/Transform/Transform.h"

#include <vector>

class TypeRegistry;

namespace rulestest
{
#define RULES_TEST_COMPONENT(Name, Base)                                                                               \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
        VIREL_DECLARE_OBJECT_CLASS(Name, Base)                                                                         \
        Name(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}                                       \
    };

RULES_TEST_COMPONENT(Camera, Virel::Component)
RULES_TEST_COMPONENT(FlareLayer, Virel::Component)
RULES_TEST_COMPONENT(GUILayer, Virel::Component)
// A layer class of its own, with no row of its own: it has FlareLayer's requirements.
RULES_TEST_COMPONENT(LensFlareLayer, FlareLayer)
RULES_TEST_COMPONENT(Renderer, Virel::Component)
RULES_TEST_COMPONENT(MeshRenderer, Renderer)
RULES_TEST_COMPONENT(SpriteRenderer, Renderer)
RULES_TEST_COMPONENT(MeshFilter, Virel::Component)
RULES_TEST_COMPONENT(BoxCollider, Virel::Component)
RULES_TEST_COMPONENT(AudioBehaviour, Virel::Component)
RULES_TEST_COMPONENT(AudioSource, AudioBehaviour)
RULES_TEST_COMPONENT(AudioListener, AudioBehaviour)
RULES_TEST_COMPONENT(AudioEchoFilter, Virel::Component)
// Requires both a mesh filter and a sprite renderer, which exclude each other.
RULES_TEST_COMPONENT(SpriteMeshBridge, Virel::Component)

// Components that note every after-load pass they get, in order, into s_Modes.
class AwakeRecorder : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(AwakeRecorder, Virel::Component)
    AwakeRecorder(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        s_Modes.push_back(mode);
    }
    static std::vector<int> s_Modes;
};

class AwakeRecorderTransform : public Transform
{
    VIREL_DECLARE_OBJECT_CLASS(AwakeRecorderTransform, Transform)
    AwakeRecorderTransform(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        AwakeRecorder::s_Modes.push_back(mode);
    }
};

} // namespace rulestest

void RegisterComponentRulesTestClasses(TypeRegistry& registry);
