// Generic instances made at run time. An instance over reference types only is made on demand
// from the definition, sharing its method bodies, which work on object references; an instance
// with a value-type argument exists only when its declarer made it (its bodies are its own).
// Instances are made once per definition and arguments and live until shutdown.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The number of type parameters a definition's name gives ("Name`2").
int32_t ArityOf(const OzmirtClass* definition)
{
    // The last tick counts, and atoi stops at the first character that is not a digit, so "Pair`2"
    // gives 2; a name without a tick gives 0.
    const char* tick = strrchr(definition->name.c_str(), '`');
    return tick != nullptr ? atoi(tick + 1) : 0;
}

// Compares class pointers position by position, so the order of the arguments matters: an instance
// over (A, B) does not match (B, A).
bool SameArguments(const OzmirtClass* instance, OzmirtClass* const* arguments, int32_t count)
{
    if (instance->genericArguments.size() != size_t(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (instance->genericArguments[i] != arguments[i])
            return false;
    return true;
}

// A linear search of the definition's own list. Callers hold the metadata lock, because the same
// list grows when an instance is added.
OzmirtClass* FindInstance(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count)
{
    for (OzmirtClass* instance : definition->genericInstances)
        if (SameArguments(instance, arguments, count))
            return instance;
    return nullptr;
}

// Swaps a definition's type parameter for the argument at its index. With arguments (String,
// Object), a parameter of index 1 becomes Object. A null type, a type that is not a parameter, or
// an index outside the arguments comes back as the same pointer, shared with the definition.
OzmirtType* Substituted(OzmirtType* type, OzmirtClass* const* arguments, int32_t count)
{
    if (type == nullptr || (type->kind != kOzmirtTypeVar && !type->parameterArray) || type->index < 0 ||
        type->index >= count)
        return type;
    OzmirtClass* argument = arguments[type->index];
    // A parameter array carries the index of its element's parameter, so index 0 over String
    // becomes String[] here.
    if (type->parameterArray)
        argument = ozmirt_array_class_get(argument, 1);
    return type->byRef ? ozmirt::ByRefTypeOf(argument) : ozmirt::TypeOf(argument);
}

// Why the arguments cannot make an instance of the definition, or null when they can.
const char* Refusal(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count)
{
    // The order of the tests matters: ArityOf reads the definition, and the loop below reads the
    // arguments, so both must have been checked by then. MakeGenericType compares the returned
    // words to choose its exception, so they must change together.
    if (definition == nullptr || !definition->isGenericDefinition)
        return "not a definition";
    if (count != ArityOf(definition) || (count > 0 && arguments == nullptr))
        return "arity";
    for (int32_t i = 0; i < count; ++i)
        if (arguments[i] == nullptr)
            return "null";
    return nullptr;
}

// Finds the instance or makes it from the definition. The arguments must have passed Refusal,
// since nothing is checked again here. The result is null when no instance is listed and at least
// one argument is a value type.
OzmirtClass* Instance(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count)
{
    // The search and the adding happen under one hold of the lock; otherwise two threads could
    // both miss and list the same instance twice.
    ozmirt::detail::LockMetadata();
    OzmirtClass* instance = FindInstance(definition, arguments, count);
    bool shareable = instance == nullptr;
    // Skipped when an instance was found. For (String, Int32) the loop ends after index 1 with
    // shareable false, and nothing is made.
    for (int32_t i = 0; i < count && shareable; ++i)
        shareable = !arguments[i]->isValueType;
    if (shareable)
    {
        instance = ozmirt::detail::NewInflatedClass(definition, true);
        for (int32_t i = 0; i < count; ++i)
            instance->genericArguments.push_back(arguments[i]);
        // Fields are retyped in place, so they have to be the instance's own by now; writing
        // through a field of the definition would change it for other instances.
        for (OzmirtField* field : instance->fields)
            field->type = Substituted(field->type, arguments, count);
        for (OzmirtMethod* method : definition->methods)
        {
            // Each method gets its own record, because its class and signature differ per
            // instance, while the invokers are the definition's and so run the same body.
            OzmirtMethod* copy = VIREL_NEW(OzmirtMethod, kMemMono)();
            copy->name = method->name;
            copy->klass = instance;
            copy->returnType = Substituted(method->returnType, arguments, count);
            for (OzmirtType* parameter : method->parameters)
                copy->parameters.push_back(Substituted(parameter, arguments, count));
            copy->flags = method->flags;
            copy->isGeneric = method->isGeneric;
            copy->isInflated = true;
            copy->invoker = method->invoker;
            copy->unboxedInvoker = method->unboxedInvoker;
            copy->attributes = method->attributes;
            instance->methods.push_back(copy);
        }
        instance->interfaces = definition->interfaces;
        // The definition's attributes, the declared instances shared through handles of their own.
        instance->attributes = definition->attributes;
        // A new handle on the same target lets the instance and its definition hold the attribute
        // object independently.
        for (const OzmirtAttributeInstance& attribute : definition->attributeInstances)
            instance->attributeInstances.push_back(
                {attribute.index, ozmirt_gchandle_new(ozmirt_gchandle_get_target(attribute.handle), 0)});
        // Listed last, when the instance is complete, because from here on FindInstance hands it
        // out for these arguments.
        definition->genericInstances.push_back(instance);
    }
    ozmirt::detail::UnlockMetadata();
    return instance;
}
} // namespace

namespace ozmirt
{
namespace detail
{
// Writes the arguments as "[[A],[B]]" and adds nothing for a class without any. Assembly-qualified
// names contain commas themselves, so each one needs brackets of its own.
void AppendGenericArguments(core::string& out, OzmirtClass* klass)
{
    if (klass->genericArguments.empty())
        return;
    out += "[";
    for (size_t i = 0; i < klass->genericArguments.size(); ++i)
    {
        out += i == 0 ? "[" : ",[";
        // The name belongs to this function, which frees it once it has been copied into the
        // output.
        char* name = ozmirt_type_get_assembly_qualified_name(&klass->genericArguments[i]->byValue);
        out += name != nullptr ? name : "";
        ozmirt_free(name);
        out += "]";
    }
    out += "]";
}
} // namespace detail

// Gives the same type object for the same index each time, so declarers can use it in signatures
// and Substituted can recognise it by kind and index.
OzmirtType* GenericParameter(OzmirtClass* definition, int32_t index)
{
    if (definition == nullptr || !definition->isGenericDefinition || index < 0 || index >= ArityOf(definition))
    {
        ErrorString("A generic parameter needs a generic definition and an index below its arity.");
        return nullptr;
    }
    detail::LockMetadata();
    // The list position must equal the parameter's index, so gaps are filled first: asking for
    // index 1 on an empty list makes 0 and then 1.
    while (definition->genericParameters.size() <= size_t(index))
    {
        OzmirtType* parameter = VIREL_NEW(OzmirtType, kMemMono)();
        parameter->kind = kOzmirtTypeVar;
        parameter->index = int32_t(definition->genericParameters.size());
        definition->genericParameters.push_back(parameter);
    }
    OzmirtType* parameter = definition->genericParameters[index];
    detail::UnlockMetadata();
    return parameter;
}

OzmirtType* GenericParameterArray(OzmirtClass* definition, int32_t index)
{
    // Called for its checks and its error message; the parameter itself is not used.
    if (GenericParameter(definition, index) == nullptr)
        return nullptr;
    OzmirtClass* objects = ozmirt_array_class_get(detail::Corlib().object, 1);
    if (objects == nullptr)
        return nullptr;
    detail::LockMetadata();
    OzmirtType* found = nullptr;
    // This list is in order of first request, not of index, so it has to be searched.
    for (OzmirtType* type : definition->genericParameterArrays)
        if (type->index == index)
            found = type;
    if (found == nullptr)
    {
        // A copy of the object[] type, which is what the shared bodies see. The index and the flag
        // mark it for Substituted, which puts the argument's real array class in its place.
        found = VIREL_NEW(OzmirtType, kMemMono)();
        *found = objects->byValue;
        found->index = index;
        found->parameterArray = true;
        definition->genericParameterArrays.push_back(found);
    }
    detail::UnlockMetadata();
    return found;
}

// Registers an instance whose fields and size come from the declarer, which is how value-type
// arguments become possible. An instance over the same arguments that Instance has already made on
// demand counts as a duplicate too, so declare before the first use.
OzmirtClass* DeclareGenericInstance(OzmirtClass* definition, std::initializer_list<OzmirtClass*> arguments,
                                    int32_t instanceSize)
{
    const int32_t count = int32_t(arguments.size());
    if (Refusal(definition, arguments.begin(), count) != nullptr || instanceSize < kOzmirtObjectHeaderSize)
    {
        ErrorString("A generic instance needs its definition, one class per type parameter and a size.");
        return nullptr;
    }
    detail::LockMetadata();
    OzmirtClass* instance = nullptr;
    // On a duplicate the instance stays null, which the code after the unlock reads as the sign to
    // report it.
    if (FindInstance(definition, arguments.begin(), count) == nullptr)
    {
        // The declarer gives the fields, at its layout.
        instance = detail::NewInflatedClass(definition, false);
        instance->instanceSize = instanceSize;
        for (OzmirtClass* argument : arguments)
            instance->genericArguments.push_back(argument);
        definition->genericInstances.push_back(instance);
    }
    detail::UnlockMetadata();
    if (instance == nullptr)
        ErrorStringMsg("The generic instance of %s is declared twice.", definition->name.c_str());
    return instance;
}

// Makes the instance for managed callers, turning each refusal into a managed exception and
// returning null after raising it. ozmirt_class_make_generic does the same work but raises nothing
// for a refusal.
OzmirtClass* MakeGenericType(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count)
{
    const char* refusal = Refusal(definition, arguments, count);
    char message[600];
    if (refusal == nullptr)
    {
        // The arguments have passed Refusal, so null can only mean an undeclared instance with a
        // value-type argument.
        if (OzmirtClass* instance = Instance(definition, arguments, count))
            return instance;
        snprintf(message, sizeof(message), "The generic type %s has no instance over these value types.",
                 definition->name.c_str());
        RaiseManaged("System", "NotSupportedException", message);
        return nullptr;
    }
    // Refusal calls a null definition "not a definition" and a null argument list "arity", so both
    // are picked out here before those words are compared.
    if (definition == nullptr || (count > 0 && arguments == nullptr) || strcmp(refusal, "null") == 0)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(
            ozmirt_get_exception_argument_null(definition == nullptr ? "type" : "typeArguments")));
        return nullptr;
    }
    if (strcmp(refusal, "arity") == 0)
    {
        RaiseManaged(
            "System", "ArgumentException",
            "The number of generic arguments provided doesn't equal the arity of the generic type definition.");
        return nullptr;
    }
    // What remains is a class that is not a generic definition; it is not null, so its name can be
    // read.
    char* name = ozmirt_type_get_name(&definition->byValue);
    snprintf(message, sizeof(message),
             "%s is not a GenericTypeDefinition. MakeGenericType may only be called on a type for which "
             "Type.IsGenericTypeDefinition is true.",
             name != nullptr ? name : "");
    ozmirt_free(name);
    RaiseManaged("System", "InvalidOperationException", message);
    return nullptr;
}

// Allocates the object, then runs the constructor on it. An exception from the constructor reaches
// the caller wrapped in a TargetInvocationException, with the original as its inner exception.
OzmirtObject* ConstructObject(OzmirtMethod* constructor, void** args)
{
    if (constructor == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("constructor")));
        return nullptr;
    }
    OzmirtClass* klass = ozmirt_method_get_class(constructor);
    OzmirtObject* object = ozmirt_object_new(klass);
    if (object == nullptr)
    {
        RaiseManaged("System", "MemberAccessException", "Cannot create an instance of an abstract class.");
        return nullptr;
    }
    OzmirtObject* raised = nullptr;
    // A value type's constructor works on the data inside the box, so what it writes is in the
    // object returned below.
    ozmirt_runtime_invoke(constructor, klass->isValueType ? ozmirt_object_unbox(object) : object, args, &raised);
    if (raised != nullptr)
    {
        OzmirtException* wrapper =
            ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System.Reflection", "TargetInvocationException",
                                           "Exception has been thrown by the target of an invocation.");
        if (wrapper != nullptr)
            wrapper->innerException = raised;
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(wrapper));
        return nullptr;
    }
    return object;
}

namespace detail
{
// Declares the exceptions that ConstructObject raises by name, so it must run before them. The
// base classes, Exception and SystemException, must already be declared in the corlib.
void DeclareGenericsClasses(OzmirtImage* corlib)
{
    // Both classes use the plain exception layout, which lets ConstructObject set innerException
    // on the wrapper.
    const int32_t exceptionSize = int32_t(sizeof(OzmirtException));
    DeclareClass(corlib, "System.Reflection", "TargetInvocationException", Corlib().exception, exceptionSize,
                 kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    DeclareClass(corlib, "System", "MemberAccessException", ozmirt_class_from_name(corlib, "System", "SystemException"),
                 exceptionSize);
}
} // namespace detail
} // namespace ozmirt

extern "C"
{

    // Null covers both a refusal and a value-type instance that was not declared; the caller
    // cannot tell them apart.
    OzmirtClass* ozmirt_class_make_generic(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count)
    {
        if (Refusal(definition, arguments, count) != nullptr)
            return nullptr;
        return Instance(definition, arguments, count);
    }

    int32_t ozmirt_class_get_generic_argument_count(OzmirtClass* klass)
    {
        return klass != nullptr ? int32_t(klass->genericArguments.size()) : 0;
    }

    OzmirtClass* ozmirt_class_get_generic_argument(OzmirtClass* klass, int32_t index)
    {
        // The negative test has to come before the cast, which would turn -1 into a huge unsigned
        // value.
        if (klass == nullptr || index < 0 || size_t(index) >= klass->genericArguments.size())
            return nullptr;
        return klass->genericArguments[index];
    }

} // extern "C"
