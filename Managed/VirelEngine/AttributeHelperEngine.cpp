#include "Managed/VirelEngine/AttributeHelperEngine.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
OzmirtClass* ClassOf(SystemType* type)
{
    return type != nullptr ? ozmirt_type_object_get_class(&type->header) : nullptr;
}

SystemType* TypeObjectOf(OzmirtClass* klass)
{
    return reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(klass));
}

bool IsChainEnd(OzmirtClass* klass)
{
    return klass == nullptr || klass == MonoBehaviour::s_Class;
}

// The first element of the class's attributes of that class, with or without its bases'; null
// when it has none.
OzmirtObject* FirstAttribute(OzmirtClass* klass, OzmirtClass* attributeClass, bool inherit)
{
    OzmirtArray* attributes = ozmirt::GetCustomAttributes(klass, attributeClass, inherit);
    if (attributes == nullptr || ozmirt_array_length(attributes) == 0)
        return nullptr;
    return *static_cast<OzmirtObject**>(ozmirt_array_addr(attributes, sizeof(OzmirtObject*), 0));
}

// A growing list of types kept in a managed array, so the collector sees what it holds.
struct TypeList
{
    OzmirtArray* items = nullptr;
    uint32_t count = 0;

    void Append(SystemType* type)
    {
        const uint32_t capacity = items != nullptr ? ozmirt_array_length(items) : 0;
        if (count == capacity)
        {
            OzmirtArray* grown = ozmirt_array_new(SystemType::s_Class, capacity == 0 ? 4 : capacity * 2);
            for (uint32_t i = 0; i < count; ++i)
                *Slot(grown, i) = *Slot(items, i);
            items = grown;
        }
        *Slot(items, count++) = type;
    }
    OzmirtArray* ToArray() const
    {
        OzmirtArray* result = ozmirt_array_new(SystemType::s_Class, count);
        for (uint32_t i = 0; i < count; ++i)
            *Slot(result, i) = *Slot(items, i);
        return result;
    }
    static SystemType** Slot(OzmirtArray* array, uint32_t index)
    {
        return static_cast<SystemType**>(ozmirt_array_addr(array, sizeof(SystemType*), index));
    }
};

void ConstructNeeds(NeedsComponentAttribute* self, SystemType* type)
{
    self->m_Type0 = type;
}
void ConstructNeedsTwo(NeedsComponentAttribute* self, SystemType* type0, SystemType* type1)
{
    self->m_Type0 = type0;
    self->m_Type1 = type1;
}
void ConstructNeedsThree(NeedsComponentAttribute* self, SystemType* type0, SystemType* type1, SystemType* type2)
{
    self->m_Type0 = type0;
    self->m_Type1 = type1;
    self->m_Type2 = type2;
}
void ConstructOrder(DefaultExecutionOrder* self, int32_t order)
{
    self->m_Order = order;
}
int32_t GetOrder(DefaultExecutionOrder* self)
{
    return self->m_Order;
}
void ConstructMenuPath(MenuPathAttribute* self, OzmirtString* path)
{
    self->m_Path = path;
    self->m_Order = 0;
}
void ConstructMenuPathWithOrder(MenuPathAttribute* self, OzmirtString* path, int32_t order)
{
    self->m_Path = path;
    self->m_Order = order;
}
void ConstructPlainAttribute(OzmirtObject*) {}
} // namespace

OzmirtClass* NeedsComponentAttribute::s_Class = nullptr;
OzmirtClass* DefaultExecutionOrder::s_Class = nullptr;
OzmirtClass* MenuPathAttribute::s_Class = nullptr;
OzmirtClass* SingleInstanceComponentAttribute::s_Class = nullptr;
OzmirtClass* RunInEditorAttribute::s_Class = nullptr;
OzmirtClass* AttributeHelperEngine::s_Class = nullptr;

SystemType* AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(SystemType* type)
{
    // The chain is read from its top (nearest MonoBehaviour) down: depth d is the class d steps
    // above the given one.
    OzmirtClass* start = ClassOf(type);
    int32_t depth = 0;
    for (OzmirtClass* klass = start; !IsChainEnd(klass); klass = ozmirt_class_get_parent(klass))
        ++depth;
    for (int32_t level = depth - 1; level >= 0; --level)
    {
        OzmirtClass* klass = start;
        for (int32_t step = 0; step < level; ++step)
            klass = ozmirt_class_get_parent(klass);
        if (ozmirt::IsDefined(klass, SingleInstanceComponentAttribute::s_Class, false))
            return TypeObjectOf(klass);
    }
    return nullptr;
}

OzmirtArray* AttributeHelperEngine::GetRequiredComponents(SystemType* type)
{
    if (type == nullptr)
        return nullptr;
    TypeList list;
    bool listCreated = false;
    OzmirtClass* klass = ClassOf(type);
    while (!IsChainEnd(klass))
    {
        OzmirtArray* attributes = ozmirt::GetCustomAttributes(klass, NeedsComponentAttribute::s_Class, false);
        klass = ozmirt_class_get_parent(klass);
        if (attributes == nullptr)
            return nullptr;
        const uint32_t count = ozmirt_array_length(attributes);
        for (uint32_t i = 0; i < count; ++i)
        {
            NeedsComponentAttribute* needs = *static_cast<NeedsComponentAttribute**>(
                ozmirt_array_addr(attributes, sizeof(NeedsComponentAttribute*), i));
            if (!listCreated && count == 1 && klass == MonoBehaviour::s_Class)
            {
                OzmirtArray* slots = ozmirt_array_new(SystemType::s_Class, 3);
                *TypeList::Slot(slots, 0) = needs->m_Type0;
                *TypeList::Slot(slots, 1) = needs->m_Type1;
                *TypeList::Slot(slots, 2) = needs->m_Type2;
                return slots;
            }
            listCreated = true;
            for (SystemType* slot : {needs->m_Type0, needs->m_Type1, needs->m_Type2})
            {
                if (slot != nullptr)
                    list.Append(slot);
            }
        }
    }
    return listCreated ? list.ToArray() : nullptr;
}

bool AttributeHelperEngine::CheckIsEditorScript(SystemType* type)
{
    for (OzmirtClass* klass = ClassOf(type); !IsChainEnd(klass); klass = ozmirt_class_get_parent(klass))
    {
        if (ozmirt::IsDefined(klass, RunInEditorAttribute::s_Class, false))
            return true;
    }
    return false;
}

int32_t AttributeHelperEngine::GetDefaultExecutionOrderFor(SystemType* type)
{
    OzmirtClass* klass = ClassOf(type);
    if (klass == nullptr)
    {
        RaiseNullReference();
        return 0;
    }
    OzmirtObject* attribute = FirstAttribute(klass, DefaultExecutionOrder::s_Class, true);
    return attribute != nullptr ? reinterpret_cast<DefaultExecutionOrder*>(attribute)->m_Order : 0;
}
} // namespace VirelEngine

void DeclareAttributeClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* attribute = CorlibClass("System", "Attribute");
    OzmirtClass* typeClass = CorlibClass("System", "Type");

    NeedsComponentAttribute::s_Class = DeclareClass(image, "VirelEngine", "NeedsComponentAttribute", attribute,
                                                    sizeof(NeedsComponentAttribute));
    OzmirtClass* needs = NeedsComponentAttribute::s_Class;
    AddField(needs, "m_Type0", TypeOf(typeClass), offsetof(NeedsComponentAttribute, m_Type0));
    AddField(needs, "m_Type1", TypeOf(typeClass), offsetof(NeedsComponentAttribute, m_Type1));
    AddField(needs, "m_Type2", TypeOf(typeClass), offsetof(NeedsComponentAttribute, m_Type2));
    AddInstanceMethod<&ConstructNeeds>(needs, ".ctor");
    AddInstanceMethod<&ConstructNeedsTwo>(needs, ".ctor");
    AddInstanceMethod<&ConstructNeedsThree>(needs, ".ctor");
    SetAttributeUsage(needs, true, true);

    DefaultExecutionOrder::s_Class =
        DeclareClass(image, "VirelEngine", "DefaultExecutionOrder", attribute, sizeof(DefaultExecutionOrder));
    AddField(DefaultExecutionOrder::s_Class, "m_Order", TypeOf(CorlibClass("System", "Int32")),
             offsetof(DefaultExecutionOrder, m_Order), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructOrder>(DefaultExecutionOrder::s_Class, ".ctor");
    AddInstanceMethod<&GetOrder>(DefaultExecutionOrder::s_Class, "get_order");

    MenuPathAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "MenuPathAttribute", attribute, sizeof(MenuPathAttribute));
    AddField(MenuPathAttribute::s_Class, "m_Path", TypeOf(CorlibClass("System", "String")),
             offsetof(MenuPathAttribute, m_Path), kOzmirtFieldAttrPrivate);
    AddField(MenuPathAttribute::s_Class, "m_Order", TypeOf(CorlibClass("System", "Int32")),
             offsetof(MenuPathAttribute, m_Order), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructMenuPath>(MenuPathAttribute::s_Class, ".ctor");
    AddInstanceMethod<&ConstructMenuPathWithOrder>(MenuPathAttribute::s_Class, ".ctor");

    SingleInstanceComponentAttribute::s_Class = DeclareClass(image, "VirelEngine", "SingleInstanceComponentAttribute",
                                                             attribute, sizeof(SingleInstanceComponentAttribute));
    AddInstanceMethod<&ConstructPlainAttribute>(SingleInstanceComponentAttribute::s_Class, ".ctor");
    RunInEditorAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "RunInEditorAttribute", attribute, sizeof(RunInEditorAttribute));
    AddInstanceMethod<&ConstructPlainAttribute>(RunInEditorAttribute::s_Class, ".ctor");

    AttributeHelperEngine::s_Class = DeclareClass(image, "VirelEngine", "AttributeHelperEngine",
                                                  CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                                                  kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    OzmirtClass* helper = AttributeHelperEngine::s_Class;
    AddStaticMethod<&AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion>(
        helper, "GetParentTypeDisallowingMultipleInclusion", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::GetRequiredComponents>(helper, "GetRequiredComponents",
                                                                   kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::CheckIsEditorScript>(helper, "CheckIsEditorScript",
                                                                 kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::GetDefaultExecutionOrderFor>(helper, "GetDefaultExecutionOrderFor",
                                                                         kOzmirtMethodAttrPrivate);
}
