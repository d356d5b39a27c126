/*
 * Bridges native UI code and managed objects: it invokes methods through their runtime handles,
 * edits lists of value records in place, and declares fields, attributes and an interface on
 * classes. The call helpers first go through Override, which picks the receiver's implementation
 * or raises and yields null, then hand the argument pointers to the runtime. The list helpers work
 * directly on the list's items, size and version, so items must be an array even when the list is
 * empty. Menu paths sit in a native table, apart from the runtime's classes.
 */
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/AttributeHelperEngine.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace VirelEngineUI
{
namespace managed
{
namespace
{
// Capacity given to a list whose backing array has length zero; after that the capacity doubles.
constexpr int32_t kFirstCapacity = 4;

// The pointers belong to the initializer list's backing array, which lives until the caller's full
// expression ends. The result is good for the duration of the call and must not be kept.
void** ArgumentArray(std::initializer_list<void*> args)
{
    return const_cast<void**>(args.begin());
}

// The element class comes from the backing array and not from the list's class, so list->items
// must not be null.
OzmirtClass* ElementClassOf(ManagedList* list)
{
    return ozmirt_class_get_element_class(list->items->header.klass);
}

// Bytes from one element to the next in the backing array; all copying and clearing below is
// measured with it.
int32_t ElementSize(ManagedList* list)
{
    return ozmirt_array_element_size(list->items->header.klass);
}

// Looked up at each declaration: a restarted runtime declares its classes anew.
OzmirtClass* SerializeFieldClass()
{
    // While the core module is not loaded this gives null, and AddStoredField then declares the
    // field without the marker.
    OzmirtImage* core = ozmirt_image_loaded("VirelEngine.CoreModule.dll");
    return core != nullptr ? ozmirt_class_from_name(core, "VirelEngine", "SerializeField") : nullptr;
}
void NothingBeforeSerialize(OzmirtObject*) {}
} // namespace

// Null means an exception was raised, so the helpers below must test the result before they invoke
// anything.
OzmirtMethod* Override(void* self, OzmirtMethod* method)
{
    // Tested before the lookup, because finding the override needs the receiver's class.
    if (self == nullptr)
    {
        VirelEngine::RaiseNullReference();
        return nullptr;
    }
    OzmirtMethod* found = ozmirt_object_get_virtual_method(static_cast<OzmirtObject*>(self), method);
    if (found == nullptr)
        RaiseSystem("InvalidCastException", "Specified cast is not valid.");
    return found;
}

void CallVoid(OzmirtMethod* method, void* self, std::initializer_list<void*> args)
{
    if (OzmirtMethod* found = Override(self, method))
        ozmirt::CallManaged(found, self, ArgumentArray(args));
}

OzmirtObject* CallReference(OzmirtMethod* method, void* self, std::initializer_list<void*> args)
{
    OzmirtMethod* found = Override(self, method);
    return found != nullptr ? ozmirt::CallManaged(found, self, ArgumentArray(args)) : nullptr;
}

// Unlike the two helpers above, this one receives the exception as an out value and has to raise
// it again itself.
uint64_t CallValueBits(OzmirtMethod* method, void* self, std::initializer_list<void*> args)
{
    OzmirtMethod* found = Override(self, method);
    if (found == nullptr)
        return 0;
    // Starting from zero keeps the unused upper bytes defined: a 4-byte result fills four bytes
    // and the other four stay 0.
    uint64_t value = 0;
    OzmirtObject* exception = nullptr;
    OzmirtObject* boxed = ozmirt_runtime_invoke_unboxed(found, self, ArgumentArray(args), &value, &exception);
    if (exception != nullptr)
    {
        ozmirt_raise_exception(exception);
        return 0;
    }
    // The runtime may still hand back a box. Its payload is then copied over value, capped at 8
    // bytes so that a larger struct cannot write past the variable.
    if (boxed != nullptr)
        std::memcpy(&value, ozmirt_object_unbox(boxed),
                    size_t(std::min<int32_t>(ozmirt_class_value_size(ozmirt_object_get_class(boxed)), 8)));
    return value;
}

void RaiseSystem(const char* name, const char* message)
{
    ozmirt::RaiseManaged("System", name, message);
}

bool Require(const void* self)
{
    if (self != nullptr)
        return true;
    VirelEngine::RaiseNullReference();
    return false;
}

ManagedList* NewValueList(OzmirtClass* valueClass)
{
    return VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(valueClass));
}

// The pointer leads into the current backing array. An append that grows the list replaces that
// array, so fetch the pointer again afterwards.
void* ValueListAt(ManagedList* list, int32_t index)
{
    if (index < 0 || index >= list->size)
    {
        RaiseSystem("ArgumentOutOfRangeException", "Index was out of range. Must be non-negative and less than the "
                                                   "size of the collection.\nParameter name: index");
        return nullptr;
    }
    return ozmirt_array_addr(list->items, ElementSize(list), uint32_t(index));
}

// Changes neither size nor version, since the contents stay the same.
bool ValueListReserve(ManagedList* list, int32_t count)
{
    const int32_t size = ElementSize(list);
    const int32_t capacity = int32_t(ozmirt_array_length(list->items));
    if (count <= capacity)
        return true;
    // Capacity 0 with count 1 gives 4, capacity 4 with count 5 gives 8, and capacity 4 with count
    // 20 gives 20, because doubling alone would fall short.
    int32_t grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    if (grown < count)
        grown = count;
    OzmirtArray* items = ozmirt_array_new(ElementClassOf(list), uint32_t(grown));
    if (items == nullptr)
    {
        RaiseSystem("OutOfMemoryException", "Insufficient memory to continue the execution.");
        return false;
    }
    // Copies the occupied slots and not the whole old capacity; an empty list has nothing to copy.
    if (list->size > 0)
        std::memcpy(ozmirt_array_addr(items, size, 0), ozmirt_array_addr(list->items, size, 0),
                    size_t(list->size) * size_t(size));
    list->items = items;
    return true;
}

// value must point to at least one whole element, as the byte count comes from the list and not
// from the caller.
void ValueListAppend(ManagedList* list, const void* value)
{
    if (!ValueListReserve(list, list->size + 1))
        return;
    const int32_t size = ElementSize(list);
    // list->items is read after the reserve, which may have swapped in a new array. The old size
    // is the index of the first free slot.
    std::memcpy(ozmirt_array_addr(list->items, size, uint32_t(list->size)), value, size_t(size));
    ++list->size;
    ++list->version;
}

void ValueListClear(ManagedList* list)
{
    // Zeroing the used slots drops the object references inside the records, so the kept array
    // does not hold those objects alive. The capacity stays for reuse.
    if (list->size > 0)
        std::memset(ozmirt_array_addr(list->items, ElementSize(list), 0), 0,
                    size_t(list->size) * size_t(ElementSize(list)));
    list->size = 0;
    // Raised even when the list was already empty.
    ++list->version;
}

namespace
{
// One component class's place in the menu; className is the key that SetMenuPath and FindMenuPath
// compare.
struct MenuPathEntry
{
    std::string className;
    std::string path;
    int32_t order;
};
// Kept by class name, so that a runtime started again finds its classes' entries; lives for the
// program (tools read it when they list the components).
std::vector<MenuPathEntry>& MenuPaths()
{
    // Created on first use and never deleted, so no destructor runs on it at program exit.
    static std::vector<MenuPathEntry>* s_Entries = new std::vector<MenuPathEntry>();
    return *s_Entries;
}
} // namespace

void SetMenuPath(OzmirtClass* klass, const char* path, int32_t order)
{
    if (klass == nullptr || path == nullptr)
        return;
    const std::string name = ozmirt_class_get_name(klass);
    // Declaring a class name again overwrites its entry, so the table holds one entry per name and
    // does not grow when the runtime restarts.
    for (MenuPathEntry& entry : MenuPaths())
        if (entry.className == name)
        {
            entry.path = path;
            entry.order = order;
            return;
        }
    MenuPaths().push_back({name, path, order});
}

// Does nothing until the attribute's own class is known, so that class has to be declared before
// the components that use it.
void RequireComponents(OzmirtClass* klass, OzmirtClass* first, OzmirtClass* second)
{
    using VirelEngine::NeedsComponentAttribute;
    if (klass == nullptr || first == nullptr || NeedsComponentAttribute::s_Class == nullptr)
        return;
    auto* needs = reinterpret_cast<NeedsComponentAttribute*>(
        ozmirt::AddAttributeInstance(klass, NeedsComponentAttribute::s_Class));
    if (needs == nullptr)
        return;
    // The attribute stores the managed type objects, not the class handles. With no second class,
    // m_Type1 is left as the new instance had it.
    needs->m_Type0 = reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(first));
    if (second != nullptr)
        needs->m_Type1 = reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(second));
}

// When it answers false, path and order are left untouched.
bool FindMenuPath(const char* className, std::string* path, int32_t* order)
{
    for (const MenuPathEntry& entry : MenuPaths())
        if (className != nullptr && entry.className == className)
        {
            *path = entry.path;
            *order = entry.order;
            return true;
        }
    return false;
}

OzmirtField* AddStoredField(OzmirtClass* klass, const char* name, OzmirtType* type, int32_t offset,
                            std::initializer_list<const char*> formerNames)
{
    OzmirtField* field = ozmirt::AddField(klass, name, type, offset, kOzmirtFieldAttrPrivate);
    OzmirtClass* marker = SerializeFieldClass();
    if (field != nullptr && marker != nullptr)
        ozmirt::AddAttribute(field, marker);
    // Each former name is mapped to the current one under the class's name, so data saved under an
    // old field name can be matched to this field.
    for (const char* former : formerNames)
        if (former != nullptr)
            RegisterFieldRename(ozmirt_class_get_name(klass), former, name);
    return field;
}

// Differs from AddStoredField in leaving out the SerializeField marker and the renames.
OzmirtField* AddStateField(OzmirtClass* klass, const char* name, OzmirtType* type, int32_t offset)
{
    return ozmirt::AddField(klass, name, type, offset, kOzmirtFieldAttrPrivate);
}

OzmirtMethod* OwnMethod(OzmirtClass* klass, const char* name, int32_t parameterCount)
{
    // The runtime keeps its position in iterator: null starts the walk, and a null method ends it.
    void* iterator = nullptr;
    // Parameter types are not compared, so of two overloads with the same count the first one
    // listed is returned.
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        if (std::strcmp(ozmirt_method_get_name(method), name) == 0 &&
            int32_t(ozmirt_method_get_param_count(method)) == parameterCount)
            return method;
    return nullptr;
}
void AddSerializationReceiver(OzmirtClass* klass)
{
    using VirelEngine::Events::VirelEventBase;
    if (klass == nullptr || VirelEventBase::s_Class == nullptr)
        return;
    // The interface is looked up in the image that holds VirelEventBase. If it is not found there,
    // the class still gets the empty method below.
    if (OzmirtClass* receiver = ozmirt_class_from_name(ozmirt_class_get_image(VirelEventBase::s_Class), "VirelEngine",
                                                       "ISerializationCallbackReceiver"))
        ozmirt::AddInterface(klass, receiver);
    ozmirt::AddInstanceMethodTyped<&NothingBeforeSerialize>(
        klass, "OnBeforeSerialize", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")), {}, kVirtual);
}

} // namespace managed
} // namespace VirelEngineUI
