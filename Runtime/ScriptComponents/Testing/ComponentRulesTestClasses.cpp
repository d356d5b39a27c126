#include "Runtime/ScriptComponents/Testing/ComponentRulesTestClasses.h"

#include "Runtime/Objects/TypeRegistry.h"

namespace rulestest
{
// The ids run without gaps from 93000 to 93015; a new class needs one that no other registered
// class uses.
VIREL_IMPLEMENT_OBJECT_CLASS(Camera, "", 93000)
VIREL_IMPLEMENT_OBJECT_CLASS(FlareLayer, "", 93001)
VIREL_IMPLEMENT_OBJECT_CLASS(GUILayer, "", 93002)
VIREL_IMPLEMENT_OBJECT_CLASS(LensFlareLayer, "", 93003)
VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Renderer, "", 93004)
VIREL_IMPLEMENT_OBJECT_CLASS(MeshRenderer, "", 93005)
VIREL_IMPLEMENT_OBJECT_CLASS(SpriteRenderer, "", 93006)
VIREL_IMPLEMENT_OBJECT_CLASS(MeshFilter, "", 93007)
VIREL_IMPLEMENT_OBJECT_CLASS(BoxCollider, "", 93008)
VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(AudioBehaviour, "", 93009)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioSource, "", 93010)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioListener, "", 93011)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioEchoFilter, "", 93012)
VIREL_IMPLEMENT_OBJECT_CLASS(SpriteMeshBridge, "", 93013)
VIREL_IMPLEMENT_OBJECT_CLASS(AwakeRecorder, "", 93014)
VIREL_IMPLEMENT_OBJECT_CLASS(AwakeRecorderTransform, "", 93015)

std::vector<int> AwakeRecorder::s_Modes;
} // namespace rulestest

// Repeated calls on one registry are harmless, because the first id decides for the whole set.
void RegisterComponentRulesTestClasses(TypeRegistry& registry)
{
    using namespace rulestest;
    // Only Camera's id is looked up, so Camera must stay registered together with the rest.
    if (registry.FindByPersistentId(93000) != nullptr)
        return;
    Camera::RegisterClassType(registry);
    FlareLayer::RegisterClassType(registry);
    GUILayer::RegisterClassType(registry);
    LensFlareLayer::RegisterClassType(registry);
    Renderer::RegisterClassType(registry);
    MeshRenderer::RegisterClassType(registry);
    SpriteRenderer::RegisterClassType(registry);
    MeshFilter::RegisterClassType(registry);
    BoxCollider::RegisterClassType(registry);
    AudioBehaviour::RegisterClassType(registry);
    AudioSource::RegisterClassType(registry);
    AudioListener::RegisterClassType(registry);
    AudioEchoFilter::RegisterClassType(registry);
    SpriteMeshBridge::RegisterClassType(registry);
    AwakeRecorder::RegisterClassType(registry);
    AwakeRecorderTransform::RegisterClassType(registry);
}
