/*
 * Passes a mesh or a vertex helper through the components on an object that implement
 * IMeshModifier, and declares that interface. Both public overloads share one loop and differ only
 * in the interface method they hand it. Until DeclareMeshModifier has filled the handles, the loop
 * does nothing.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/SceneObjects.h"

namespace VirelEngineUI
{
namespace
{
// The same target goes to each modifier in list order, so a later one works on what the earlier
// ones left. The operation must be the interface method whose parameter matches the target's type,
// as it is passed on unchecked.
void ModifyWith(VirelEngine::Component* component, OzmirtMethod* operation, OzmirtObject* target)
{
    using VirelEngine::Component;
    if (MeshModifier::s_Interface == nullptr || operation == nullptr)
        return;
    // The pool is keyed by Component, so the list must go back under that same class.
    VirelEngine::Events::ManagedList* modifiers = PooledLists::Take(Component::s_Class);
    if (modifiers == nullptr)
        return;
    Component::GetComponents(
        component, reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(MeshModifier::s_Interface)),
        &modifiers->header);
    for (int32_t i = 0; i < modifiers->size; ++i)
    {
        OzmirtObject* modifier = VirelEngine::Events::ManagedListAt(modifiers, i);
        void* args[] = {target};
        // The operation is an interface method without a body, so the implementation is looked up
        // for each modifier's own class.
        ozmirt::CallManaged(InterfaceImplementation(modifier, operation), modifier, args);
    }
    PooledLists::GiveBack(Component::s_Class, modifiers);
}
} // namespace

void MeshModifier::ModifyThroughComponents(VirelEngine::Component* component, VertexHelper* helper)
{
    ModifyWith(component, s_ModifyVertexHelper, &helper->header);
}

void MeshModifier::ModifyThroughComponents(VirelEngine::Component* component, VirelEngine::Mesh* mesh)
{
    ModifyWith(component, s_ModifyMesh, &mesh->header);
}

void DeclareMeshModifier(OzmirtImage* image)
{
    using namespace ozmirt;
    // Both types appear in the method signatures below and must be declared first.
    if (VertexHelper::s_Class == nullptr || VirelEngine::Mesh::s_Class == nullptr)
        return;
    OzmirtClass* modifier = MeshModifier::s_Interface = DeclareInterface(image, kNamespace, "IMeshModifier");
    if (modifier == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    constexpr uint32_t kInterfaceMethod =
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual;
    // The two methods share a name and a parameter count, so each handle is stored as it is
    // created instead of being looked up by name later.
    MeshModifier::s_ModifyMesh =
        AddMethod(modifier, "ModifyMesh", voidType, {TypeOf(VirelEngine::Mesh::s_Class)}, kInterfaceMethod, nullptr);
    MeshModifier::s_ModifyVertexHelper =
        AddMethod(modifier, "ModifyMesh", voidType, {TypeOf(VertexHelper::s_Class)}, kInterfaceMethod, nullptr);
}
} // namespace VirelEngineUI
