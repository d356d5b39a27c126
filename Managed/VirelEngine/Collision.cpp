/*
 * Describes two native physics records to the script runtime by giving the name, type and byte
 * offset of their members, so that scripts and native code agree on one memory layout.
 * ContactPoint is declared first because Collision holds an array of it. Vector3's class has to
 * exist before this runs, since its type is read at the start.
 */
#include "Managed/VirelEngine/Collision.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/PhysicsModule.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
OzmirtObject* CollisionCollider(Collision* self)
{
    return self->fields.collider;
}

// The script class of a physics component, once its area has declared it; the component class
// stands in before.
OzmirtClass* PhysicsComponentClass(OzmirtImage* image, const char* name)
{
    // The lookup happens while a member is being declared, so the order of declaration matters: a
    // class that appears later does not change a member already typed as Component.
    OzmirtClass* klass = ozmirt_class_from_name(image, "VirelEngine", name);
    return klass != nullptr ? klass : Component::s_Class;
}
} // namespace
} // namespace VirelEngine

void DeclareCollisionClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtType* vector3 = ozmirt::TypeOf(Vector3::s_Class);
    OzmirtType* int32 = Int32();

    OzmirtClass* point = ValueType<ContactPoint>(image, "ContactPoint");
    // ContactPoint has no object header in C++, but the declared offsets include one, so its size
    // is added to each: a member 12 bytes into ScriptContactPoint is declared at
    // kOzmirtObjectHeaderSize + 12.
    const int32_t header = kOzmirtObjectHeaderSize;
    ozmirt::AddField(point, "m_Point", vector3, header + int32_t(offsetof(ScriptContactPoint, point)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(point, "m_Normal", vector3, header + int32_t(offsetof(ScriptContactPoint, normal)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(point, "m_ThisColliderInstanceID", int32,
                     header + int32_t(offsetof(ScriptContactPoint, thisColliderInstanceID)), kOzmirtFieldAttrPrivate);
    ozmirt::AddField(point, "m_OtherColliderInstanceID", int32,
                     header + int32_t(offsetof(ScriptContactPoint, otherColliderInstanceID)), kOzmirtFieldAttrPrivate);
    ozmirt::AddField(point, "m_Separation", Single(), header + int32_t(offsetof(ScriptContactPoint, separation)),
                     kOzmirtFieldAttrPrivate);

    OzmirtClass* collision = ozmirt::DeclareClass(image, "VirelEngine", "Collision",
                                                  ozmirt::CorlibClass("System", "Object"), int32_t(sizeof(Collision)));
    Collision::s_Class = collision;
    // ContactPoint keeps its fields when this fails; Collision gets none.
    if (collision == nullptr)
        return;
    // Collision begins with its own OzmirtObject, so this offset already covers the header. Adding
    // kOzmirtObjectHeaderSize as above would count it twice and shift the fields.
    const int32_t base = int32_t(offsetof(Collision, fields));
    ozmirt::AddField(collision, "m_Impulse", vector3, base + int32_t(offsetof(ScriptCollisionFields, impulse)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(collision, "m_RelativeVelocity", vector3,
                     base + int32_t(offsetof(ScriptCollisionFields, relativeVelocity)), kOzmirtFieldAttrPrivate);
    ozmirt::AddField(collision, "m_Rigidbody", ozmirt::TypeOf(PhysicsComponentClass(image, "Rigidbody")),
                     base + int32_t(offsetof(ScriptCollisionFields, rigidbody)), kOzmirtFieldAttrPrivate);
    ozmirt::AddField(collision, "m_Collider", ozmirt::TypeOf(PhysicsComponentClass(image, "Collider")),
                     base + int32_t(offsetof(ScriptCollisionFields, collider)), kOzmirtFieldAttrPrivate);
    ozmirt::AddField(collision, "m_Contacts", ozmirt::TypeOf(ozmirt_array_class_get(point, 1)),
                     base + int32_t(offsetof(ScriptCollisionFields, contacts)), kOzmirtFieldAttrPrivate);
    // The C++ function returns a plain OzmirtObject*, which does not tell the class, so the return
    // type is passed explicitly. It uses the same lookup as m_Collider, which keeps the property
    // and its field of one type. The empty list means no parameters.
    ozmirt::AddInstanceMethodTyped<&CollisionCollider>(collision, "get_collider",
                                                       ozmirt::TypeOf(PhysicsComponentClass(image, "Collider")), {});
}
