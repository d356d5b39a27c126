// Custom attributes of classes as the class library reads them: each read makes new attribute
// objects (copies of the declared instances, whose fields the declarer set), with or without
// those of the base classes.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstring>

namespace
{
OzmirtObject* DeclaredInstance(OzmirtClass* klass, size_t index)
{
    for (const OzmirtAttributeInstance& instance : klass->attributeInstances)
        if (instance.index == index)
            return ozmirt_gchandle_get_target(instance.handle);
    return nullptr;
}

// A new object for the attribute at `index` of the class: a copy of the declared instance, or a
// fresh one of its class when the attribute was declared without data.
OzmirtObject* NewAttributeObject(OzmirtClass* klass, size_t index)
{
    OzmirtClass* attributeClass = klass->attributes[index];
    OzmirtObject* copy = ozmirt_object_new(attributeClass);
    OzmirtObject* declared = DeclaredInstance(klass, index);
    if (copy != nullptr && declared != nullptr)
        memcpy(reinterpret_cast<char*>(copy) + kOzmirtObjectHeaderSize,
               reinterpret_cast<char*>(declared) + kOzmirtObjectHeaderSize,
               size_t(attributeClass->instanceSize - kOzmirtObjectHeaderSize));
    return copy;
}

struct Found
{
    OzmirtClass* owner;
    size_t index;
};

// The attributes a read returns, most derived class first. From a base class, an attribute
// class declared not inherited is left out, and so is one that allows no second instance when
// a more derived class already gave one of that class.
void Collect(OzmirtClass* klass, OzmirtClass* filter, bool inherit, dynamic_array<Found>& out)
{
    for (OzmirtClass* current = klass; current != nullptr; current = inherit ? current->parent : nullptr)
    {
        const size_t fromDerived = out.size();
        for (size_t i = 0; i < current->attributes.size(); ++i)
        {
            OzmirtClass* attribute = current->attributes[i];
            if (!ozmirt_class_is_subclass_of(attribute, filter, 0))
                continue;
            if (current != klass)
            {
                if (!attribute->attributeInherited)
                    continue;
                bool seen = false;
                for (size_t j = 0; j < fromDerived && !attribute->attributeAllowMultiple; ++j)
                    seen |= out[j].owner->attributes[out[j].index] == attribute;
                if (seen)
                    continue;
            }
            out.push_back({current, i});
        }
    }
}
} // namespace

namespace ozmirt
{
OzmirtObject* AddAttributeInstance(OzmirtClass* klass, OzmirtClass* attributeClass)
{
    if (klass == nullptr || attributeClass == nullptr)
        return nullptr;
    OzmirtObject* instance = ozmirt_object_new(attributeClass);
    if (instance == nullptr)
        return nullptr;
    klass->attributeInstances.push_back({klass->attributes.size(), ozmirt_gchandle_new(instance, 0)});
    klass->attributes.push_back(attributeClass);
    return instance;
}

ObsoleteAttributeObject* MarkObsolete(OzmirtClass* klass, const char* message, bool error)
{
    OzmirtClass* obsolete = CorlibClass("System", "ObsoleteAttribute");
    auto* mark = reinterpret_cast<ObsoleteAttributeObject*>(AddAttributeInstance(klass, obsolete));
    if (mark == nullptr)
        return nullptr;
    mark->message = ozmirt_string_new(message);
    mark->error = error;
    return mark;
}

void SetAttributeUsage(OzmirtClass* attributeClass, bool allowMultiple, bool inherited)
{
    if (attributeClass == nullptr)
        return;
    attributeClass->attributeAllowMultiple = allowMultiple;
    attributeClass->attributeInherited = inherited;
}

OzmirtArray* GetCustomAttributes(OzmirtClass* klass, OzmirtClass* attributeClass, bool inherit)
{
    if (klass == nullptr || attributeClass == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(
            ozmirt_get_exception_argument_null(klass == nullptr ? "type" : "attributeType")));
        return nullptr;
    }
    dynamic_array<Found> found(kMemTempAlloc);
    Collect(klass, attributeClass, inherit, found);
    OzmirtArray* array = ozmirt_array_new(attributeClass, uint32_t(found.size()));
    if (array == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "An attribute array could not be allocated");
        return nullptr;
    }
    for (size_t i = 0; i < found.size(); ++i)
        *static_cast<OzmirtObject**>(ozmirt_array_addr(array, sizeof(void*), uint32_t(i))) =
            NewAttributeObject(found[i].owner, found[i].index);
    return array;
}

bool IsDefined(OzmirtClass* klass, OzmirtClass* attributeClass, bool inherit)
{
    if (klass == nullptr || attributeClass == nullptr)
        return false;
    dynamic_array<Found> found(kMemTempAlloc);
    Collect(klass, attributeClass, inherit, found);
    return !found.empty();
}
} // namespace ozmirt
