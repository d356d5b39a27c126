// Delegates: a delegate binds a method to a target (null for a static method); a combination
// holds the single delegates it was combined from in order, and calling it calls them in that
// order. Delegates never change once made: combining and removing make new ones, so a field
// holding one is updated by compare-and-swap against the snapshot it was computed from.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"

namespace
{
using ozmirt::detail::DelegateObject;
using ozmirt::detail::MulticastDelegateObject;

struct DelegateClasses
{
    OzmirtClass* delegate = nullptr;
    OzmirtClass* multicast = nullptr;
};
DelegateClasses s_Delegates;

const char* const kCannotBind = "Cannot bind to the target method because its signature or security transparency is "
                                "not compatible with that of the delegate type.";

MulticastDelegateObject* AsDelegate(OzmirtObject* object)
{
    return reinterpret_cast<MulticastDelegateObject*>(object);
}

bool IsDelegateClass(OzmirtClass* klass)
{
    return klass != nullptr && klass != s_Delegates.multicast &&
           ozmirt_class_is_subclass_of(klass, s_Delegates.multicast, 0);
}

OzmirtMethod* InvokeMethodOf(OzmirtClass* delegateClass)
{
    for (OzmirtClass* klass = delegateClass; klass != nullptr; klass = klass->parent)
        for (OzmirtMethod* method : klass->methods)
            if (method->name == "Invoke" && (method->flags & kOzmirtMethodAttrStatic) == 0)
                return method;
    return nullptr;
}

// Does a method declared with `parameter` take what the delegate passes as `passed`: the same
// type, or for references a base class of it.
bool Accepts(const OzmirtType* parameter, const OzmirtType* passed)
{
    if (parameter->klass == passed->klass && parameter->byRef == passed->byRef)
        return true;
    if (parameter->byRef || passed->byRef || parameter->klass == nullptr || passed->klass == nullptr ||
        parameter->klass->isValueType || passed->klass->isValueType)
        return false;
    return ozmirt_class_is_subclass_of(passed->klass, parameter->klass, 1) != 0;
}

bool SignatureBinds(OzmirtMethod* invoke, OzmirtMethod* method)
{
    if (invoke == nullptr || invoke->parameters.size() != method->parameters.size())
        return false;
    for (size_t i = 0; i < method->parameters.size(); ++i)
        if (!Accepts(method->parameters[i], invoke->parameters[i]))
            return false;
    // The result the method gives must be one the delegate's callers take.
    return Accepts(invoke->returnType, method->returnType);
}

// The members of a delegate: its own list, or itself when single.
uint32_t MemberCount(MulticastDelegateObject* d)
{
    return d->delegates != nullptr ? ozmirt_array_length(d->delegates) : 1;
}

MulticastDelegateObject* Member(MulticastDelegateObject* d, uint32_t index)
{
    if (d->delegates == nullptr)
        return d;
    return *static_cast<MulticastDelegateObject**>(ozmirt_array_addr(d->delegates, sizeof(void*), index));
}

bool SameMember(MulticastDelegateObject* a, MulticastDelegateObject* b)
{
    return a->base.header.klass == b->base.header.klass && a->base.target == b->base.target &&
           a->base.method == b->base.method;
}

OzmirtObject* NewSingle(OzmirtClass* klass, OzmirtObject* target, OzmirtMethod* method)
{
    MulticastDelegateObject* d = AsDelegate(ozmirt_object_new(klass));
    if (d == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A delegate could not be allocated");
        return nullptr;
    }
    d->base.target = target;
    d->base.method = method;
    return &d->base.header;
}

// A delegate of the members [0, count) of `members`: null for none, the member itself for one.
OzmirtObject* FromMembers(OzmirtClass* klass, MulticastDelegateObject* const* members, uint32_t count)
{
    if (count == 0)
        return nullptr;
    if (count == 1)
        return &members[0]->base.header;
    OzmirtArray* list = ozmirt_array_new(s_Delegates.delegate, count);
    MulticastDelegateObject* d = AsDelegate(ozmirt_object_new(klass));
    if (list == nullptr || d == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A delegate could not be allocated");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
        *static_cast<MulticastDelegateObject**>(ozmirt_array_addr(list, sizeof(void*), i)) = members[i];
    // The combination's target and method are those of its last member.
    d->base.target = members[count - 1]->base.target;
    d->base.method = members[count - 1]->base.method;
    d->delegates = list;
    return &d->base.header;
}

void CollectMembers(MulticastDelegateObject* d, dynamic_array<MulticastDelegateObject*>& out)
{
    const uint32_t count = MemberCount(d);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(Member(d, i));
}

OzmirtObject* DelegateInvoke(OzmirtMethod*, void* instance, void** args)
{
    return ozmirt::InvokeDelegate(static_cast<OzmirtObject*>(instance), args);
}

bool CheckFieldClass(OzmirtObject* result, OzmirtClass* fieldClass)
{
    if (result == nullptr || fieldClass == nullptr || ozmirt_class_is_subclass_of(result->klass, fieldClass, 0))
        return true;
    ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
    return false;
}

// Publishes update(snapshot, value) with a compare-and-swap against the snapshot, computing it
// again from the new content until no other writer came between.
void UpdateDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass,
                         OzmirtObject* (*update)(OzmirtObject*, OzmirtObject*))
{
    OzmirtObject* snapshot = __atomic_load_n(field, __ATOMIC_ACQUIRE);
    for (;;)
    {
        OzmirtObject* result = update(snapshot, value);
        if (!CheckFieldClass(result, fieldClass))
            return;
        if (__atomic_compare_exchange_n(field, &snapshot, result, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareDelegateClasses(OzmirtImage* corlib)
{
    s_Delegates.delegate = ozmirt_class_from_name(corlib, "System", "Delegate");
    s_Delegates.multicast = ozmirt_class_from_name(corlib, "System", "MulticastDelegate");
}
} // namespace detail

OzmirtClass* DeclareDelegate(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtType* returnType,
                             std::initializer_list<OzmirtType*> parameters, OzmirtClass* declaringClass)
{
    OzmirtClass* klass = DeclareClass(
        image, nameSpace, name, s_Delegates.multicast, int32_t(sizeof(MulticastDelegateObject)),
        (declaringClass != nullptr ? kOzmirtTypeAttrNestedPublic : kOzmirtTypeAttrPublic) | kOzmirtTypeAttrSealed,
        declaringClass);
    if (klass == nullptr)
        return nullptr;
    if (AddMethod(klass, "Invoke", returnType, parameters, kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual,
                  &DelegateInvoke) == nullptr)
        return nullptr;
    return klass;
}

OzmirtObject* CreateDelegate(OzmirtClass* delegateClass, OzmirtObject* target, OzmirtMethod* method)
{
    if (delegateClass == nullptr || method == nullptr)
    {
        ozmirt_raise_exception(
            reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(method == nullptr ? "method" : "type")));
        return nullptr;
    }
    if (!IsDelegateClass(delegateClass))
    {
        RaiseManaged("System", "ArgumentException", "Type must derive from Delegate.");
        return nullptr;
    }
    const bool isStatic = (method->flags & kOzmirtMethodAttrStatic) != 0;
    const bool targetFits = isStatic
                                ? target == nullptr
                                : target != nullptr && ozmirt_class_is_subclass_of(target->klass, method->klass, 1);
    if (!targetFits || !SignatureBinds(InvokeMethodOf(delegateClass), method))
    {
        RaiseManaged("System", "ArgumentException", kCannotBind);
        return nullptr;
    }
    // A virtual method is bound to the target's own implementation.
    if (!isStatic)
        if (OzmirtMethod* implementation = ozmirt_object_get_virtual_method(target, method))
            method = implementation;
    return NewSingle(delegateClass, target, method);
}

OzmirtObject* DelegateCombine(OzmirtObject* a, OzmirtObject* b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    if (a->klass != b->klass)
    {
        RaiseManaged("System", "ArgumentException", "Delegates must be of the same type.");
        return nullptr;
    }
    dynamic_array<MulticastDelegateObject*> members(kMemTempAlloc);
    CollectMembers(AsDelegate(a), members);
    CollectMembers(AsDelegate(b), members);
    return FromMembers(a->klass, members.data(), uint32_t(members.size()));
}

OzmirtObject* DelegateRemove(OzmirtObject* source, OzmirtObject* value)
{
    if (source == nullptr || value == nullptr)
        return source;
    dynamic_array<MulticastDelegateObject*> members(kMemTempAlloc);
    dynamic_array<MulticastDelegateObject*> removed(kMemTempAlloc);
    CollectMembers(AsDelegate(source), members);
    CollectMembers(AsDelegate(value), removed);
    // The last place where value's whole list appears in a row is taken out.
    for (size_t start = members.size() >= removed.size() ? members.size() - removed.size() + 1 : 0; start-- > 0;)
    {
        bool match = true;
        for (size_t i = 0; i < removed.size() && match; ++i)
            match = SameMember(members[start + i], removed[i]);
        if (!match)
            continue;
        members.erase(members.begin() + start, members.begin() + start + removed.size());
        return FromMembers(source->klass, members.data(), uint32_t(members.size()));
    }
    return source;
}

bool DelegateEquals(OzmirtObject* a, OzmirtObject* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->klass != b->klass || MemberCount(AsDelegate(a)) != MemberCount(AsDelegate(b)))
        return false;
    for (uint32_t i = 0; i < MemberCount(AsDelegate(a)); ++i)
        if (!SameMember(Member(AsDelegate(a), i), Member(AsDelegate(b), i)))
            return false;
    return true;
}

OzmirtObject* DelegateGetTarget(OzmirtObject* d)
{
    return d != nullptr ? AsDelegate(d)->base.target : nullptr;
}

OzmirtMethod* DelegateGetMethod(OzmirtObject* d)
{
    return d != nullptr ? AsDelegate(d)->base.method : nullptr;
}

OzmirtArray* DelegateGetInvocationList(OzmirtObject* d)
{
    if (d == nullptr)
        return nullptr;
    const uint32_t count = MemberCount(AsDelegate(d));
    OzmirtArray* list = ozmirt_array_new(s_Delegates.delegate, count);
    if (list == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "A delegate list could not be allocated");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
        *static_cast<MulticastDelegateObject**>(ozmirt_array_addr(list, sizeof(void*), i)) = Member(AsDelegate(d), i);
    return list;
}

OzmirtObject* InvokeDelegate(OzmirtObject* d, void** args)
{
    if (d == nullptr)
    {
        RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object");
        return nullptr;
    }
    MulticastDelegateObject* self = AsDelegate(d);
    const uint32_t count = MemberCount(self);
    OzmirtObject* result = nullptr;
    for (uint32_t i = 0; i < count; ++i)
    {
        MulticastDelegateObject* member = Member(self, i);
        result = CallManaged(member->base.method, member->base.target, args);
    }
    return result;
}

OzmirtObject* CompareExchangeReference(OzmirtObject** location, OzmirtObject* value, OzmirtObject* comparand)
{
    __atomic_compare_exchange_n(location, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

void AddToDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass)
{
    UpdateDelegateField(field, value, fieldClass, &DelegateCombine);
}

void RemoveFromDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass)
{
    UpdateDelegateField(field, value, fieldClass, &DelegateRemove);
}
} // namespace ozmirt
