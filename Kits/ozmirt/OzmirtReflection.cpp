// Reflection over the declared metadata: methods by name, binding flags and parameter types
// (the class library's default binder), types by name, assembly-qualified names.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{
// Finds methods, constructors, fields and types from what managed code asks for, and writes type
// names back out. A method lookup first collects the visible candidates from the class up through
// its bases, then drops those whose parameters do not accept the given types and picks the most
// specific one left. Type names are read by a recursive parser that resolves each generic argument
// before the type that uses it. The functions in the ozmirt namespace raise managed exceptions for
// null arguments and ambiguous matches, while the C functions at the end report failure by
// returning null.
const char* const kAssemblyDetails = ", Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

// Covers instance and static constructors, both of which a lookup by method name leaves out.
bool IsConstructorName(const core::string& name)
{
    return name == ".ctor" || name == ".cctor";
}

// The class library's widening conversions between primitive types, which its binder accepts.
bool WidensTo(int from, int to)
{
    // Tells whether the target kind is in the list of kinds that the source kind may widen to.
    auto in = [to](std::initializer_list<int> kinds)
    {
        for (int kind : kinds)
            if (kind == to)
                return true;
        return false;
    };
    // Equal kinds are not listed, because ClassAccepts settles identity before it asks. The table
    // is not symmetric: U2 goes to Char but I2 does not, and U4 goes to I8 but not to I4. Kinds
    // without a case, such as Boolean, widen to nothing.
    switch (from)
    {
    case kOzmirtTypeChar:
        return in(
            {kOzmirtTypeU2, kOzmirtTypeU4, kOzmirtTypeI4, kOzmirtTypeU8, kOzmirtTypeI8, kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeU1:
        return in({kOzmirtTypeChar, kOzmirtTypeU2, kOzmirtTypeI2, kOzmirtTypeU4, kOzmirtTypeI4, kOzmirtTypeU8,
                   kOzmirtTypeI8, kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeI1:
        return in({kOzmirtTypeI2, kOzmirtTypeI4, kOzmirtTypeI8, kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeU2:
        return in({kOzmirtTypeChar, kOzmirtTypeU4, kOzmirtTypeI4, kOzmirtTypeU8, kOzmirtTypeI8, kOzmirtTypeR4,
                   kOzmirtTypeR8});
    case kOzmirtTypeI2:
        return in({kOzmirtTypeI4, kOzmirtTypeI8, kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeU4:
        return in({kOzmirtTypeU8, kOzmirtTypeI8, kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeI4:
        return in({kOzmirtTypeI8, kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeU8:
    case kOzmirtTypeI8:
        return in({kOzmirtTypeR4, kOzmirtTypeR8});
    case kOzmirtTypeR4:
        return to == kOzmirtTypeR8;
    default:
        return false;
    }
}

bool IsPrimitiveKind(int kind)
{
    // A range test, so it depends on the order of the kind constants: those from Boolean to R8
    // must stay together.
    return kind >= kOzmirtTypeBoolean && kind <= kOzmirtTypeR8;
}

// Can a value of class `from` be passed where `to` is declared: identity, a base class or
// implemented interface (a value type by boxing), or a widening between primitives.
bool ClassAccepts(OzmirtClass* to, OzmirtClass* from)
{
    if (to == from)
        return true;
    if (to == nullptr || from == nullptr)
        return false;
    // Between two primitives the table alone decides, so I8 given for I4 is refused here without
    // asking about base classes. A primitive given for a class that is not primitive, such as
    // object, goes on to the subclass test.
    if (IsPrimitiveKind(to->byValue.kind) && IsPrimitiveKind(from->byValue.kind))
        return WidensTo(from->byValue.kind, to->byValue.kind);
    return ozmirt_class_is_subclass_of(from, to, 1) != 0;
}

bool ParameterAccepts(const OzmirtType* parameter, const OzmirtType* given)
{
    if (parameter->byRef != given->byRef)
        return false;
    // The callee may write through a reference, so the classes must be identical: an I4 variable
    // cannot stand in for a by-reference I8.
    if (parameter->byRef)
        return parameter->klass == given->klass;
    return ClassAccepts(parameter->klass, given->klass);
}

// 1 when p1 fits the given type better than p2, 2 when p2 does, 0 when neither.
int MoreSpecificType(OzmirtClass* p1, OzmirtClass* p2, OzmirtClass* given)
{
    // Both parameters are expected to accept the given type already; this only ranks them. An
    // exact match wins at once.
    if (p1 == p2)
        return 0;
    if (p1 == given)
        return 1;
    if (p2 == given)
        return 2;
    // The narrower parameter is the one that converts to the other but not back. For a given I2,
    // I4 beats I8, since I4 widens to I8 only. For a given U4, U8 and I8 do not convert to each
    // other, so neither wins.
    const bool oneToTwo = ClassAccepts(p2, p1);
    const bool twoToOne = ClassAccepts(p1, p2);
    if (oneToTwo && !twoToOne)
        return 1;
    if (twoToOne && !oneToTwo)
        return 2;
    return 0;
}

// Both methods must have as many parameters as there are types; Candidates ensures this by
// filtering on the count. A method wins when it is better in at least one position and worse in
// none.
int MoreSpecificMethod(const OzmirtMethod* m1, const OzmirtMethod* m2, OzmirtType* const* types)
{
    bool oneBetter = false;
    bool twoBetter = false;
    for (size_t i = 0; i < m1->parameters.size(); ++i)
    {
        const int result = MoreSpecificType(m1->parameters[i]->klass, m2->parameters[i]->klass, types[i]->klass);
        oneBetter |= result == 1;
        twoBetter |= result == 2;
    }
    // Equal flags mean no difference at all or wins on both sides. For given types (I4, I4), the
    // parameters (I4, I8) and (I8, I4) each win one position, so the result is 0.
    if (oneBetter == twoBetter)
        return 0;
    return oneBetter ? 1 : 2;
}

bool Visible(const OzmirtMethod* method, OzmirtClass* declaredOn, OzmirtClass* asked, uint32_t flags)
{
    const bool isStatic = (method->flags & kOzmirtMethodAttrStatic) != 0;
    const uint32_t access = method->flags & kOzmirtMethodAttrAccessMask;
    // The caller must ask for static or instance members and also for public or non-public ones;
    // flags that leave out either choice match nothing.
    if ((flags & (isStatic ? kOzmirtBindingStatic : kOzmirtBindingInstance)) == 0)
        return false;
    // Every access level other than public counts as non-public here, so protected and internal
    // methods need the non-public flag too.
    if ((flags & (access == kOzmirtMethodAttrPublic ? kOzmirtBindingPublic : kOzmirtBindingNonPublic)) == 0)
        return false;
    if (declaredOn != asked)
    {
        // Private members of base classes are never seen; their statics only when flattened.
        if (access == kOzmirtMethodAttrPrivate)
            return false;
        // A public static method of a base class is found with Public and Static only when
        // FlattenHierarchy is added; on the asked class itself the first two are enough.
        if (isStatic && (flags & kOzmirtBindingFlattenHierarchy) == 0)
            return false;
    }
    return true;
}

bool NameMatches(const core::string& declared, const char* name, uint32_t flags)
{
    return (flags & kOzmirtBindingIgnoreCase) != 0 ? strcasecmp(declared.c_str(), name) == 0 : declared == name;
}

// Chooses what one shared walk looks for. A constructor lookup ignores the name, so it may be
// null, and looks at the asked class only.
enum LookupKind
{
    kLookupMethod,
    kLookupConstructor,
};

// Collects the visible methods of the name (and parameter count when count >= 0), a method
// hidden by one of the same signature in a more derived class left out.
void Candidates(OzmirtClass* klass, const char* name, uint32_t flags, int32_t count, LookupKind kind,
                dynamic_array<OzmirtMethod*>& out)
{
    // Goes from the most derived class upwards, so whatever could hide a method is already in the
    // output when that method is reached.
    for (OzmirtClass* current = klass; current != nullptr; current = current->parent)
    {
        for (OzmirtMethod* method : current->methods)
        {
            // A constructor lookup accepts only ".ctor", so a static constructor is not returned
            // by either kind of lookup.
            if (kind == kLookupConstructor ? method->name != ".ctor" : IsConstructorName(method->name))
                continue;
            if (kind == kLookupMethod && !NameMatches(method->name, name, flags))
                continue;
            if (count >= 0 && method->parameters.size() != size_t(count))
                continue;
            if (!Visible(method, current, klass, flags))
                continue;
            // Only methods that passed the visibility test are in the output, so a derived method
            // that the flags exclude does not hide a base one. Methods of the same class do not
            // hide each other, and the names must match exactly even when the lookup ignores case.
            bool hidden = false;
            for (OzmirtMethod* derived : out)
                hidden |= derived->klass != current && derived->name == method->name &&
                          ozmirt::detail::SameParameterTypes(derived, method);
            if (!hidden)
                out.push_back(method);
        }
        // Constructors are never inherited; a declared-only lookup stops at the class.
        if (kind == kLookupConstructor || (flags & kOzmirtBindingDeclaredOnly) != 0)
            break;
    }
}

OzmirtMethod* Select(const dynamic_array<OzmirtMethod*>& candidates, OzmirtType* const* types, int32_t count,
                     int* ambiguous)
{
    // Without a parameter count there are no types to rank by, so the name alone must leave
    // exactly one candidate; two overloads are already ambiguous.
    if (count < 0)
    {
        if (candidates.size() > 1)
            *ambiguous = 1;
        return candidates.size() == 1 ? candidates[0] : nullptr;
    }
    // Keeps the best candidate so far and whether another one equalled it. A later candidate that
    // beats the best also clears the tie.
    OzmirtMethod* best = nullptr;
    bool tie = false;
    for (OzmirtMethod* method : candidates)
    {
        bool applicable = true;
        // Indexing by count is valid because Candidates kept only methods with exactly that many
        // parameters.
        for (int32_t i = 0; i < count && applicable; ++i)
            applicable = ParameterAccepts(method->parameters[i], types[i]);
        if (!applicable)
            continue;
        if (best == nullptr)
        {
            best = method;
            continue;
        }
        // With no parameters nothing can be ranked, so the result is 0: a lookup of "run" that
        // ignores case and finds parameterless "Run" and "RUN" ends as a tie.
        const int better = MoreSpecificMethod(best, method, types);
        if (better == 2)
        {
            best = method;
            tie = false;
        }
        else if (better == 0)
            tie = true;
    }
    if (tie)
    {
        *ambiguous = 1;
        return nullptr;
    }
    return best;
}

OzmirtMethod* Lookup(OzmirtClass* klass, const char* name, uint32_t flags, OzmirtType* const* types, int32_t count,
                     LookupKind kind, int* ambiguous)
{
    // Callers that do not care about ambiguity pass null; pointing at a local lets the rest write
    // the flag without testing.
    int ignored = 0;
    if (ambiguous == nullptr)
        ambiguous = &ignored;
    *ambiguous = 0;
    // The types may be null when the count is zero or negative, as they are not read then.
    if (klass == nullptr || (kind == kLookupMethod && name == nullptr) || (count > 0 && types == nullptr))
        return nullptr;
    // Select dereferences each given type, so a null entry ends the lookup with no match.
    for (int32_t i = 0; i < count; ++i)
        if (types[i] == nullptr)
            return nullptr;
    dynamic_array<OzmirtMethod*> candidates(kMemTempAlloc);
    Candidates(klass, name, flags, count, kind, candidates);
    return Select(candidates, types, count, ambiguous);
}

// The name is a slice of a longer text and not terminated, so it is copied into a buffer before
// the image is looked up.
OzmirtImage* ImageOfAssembly(const char* name, size_t length)
{
    while (length > 0 && name[length - 1] == ' ')
        --length;
    char buffer[512];
    // The 5 bytes are ".dll" with its terminator, which limits the name to 507 bytes; a longer one
    // finds no image.
    if (length == 0 || length + 5 > sizeof(buffer))
        return nullptr;
    memcpy(buffer, name, length);
    memcpy(buffer + length, ".dll", 5);
    if (OzmirtImage* image = ozmirt_image_loaded(buffer))
        return image;
    // Cuts the suffix off again for a second try with the name as written. "Game" is tried as
    // "Game.dll" and then "Game"; "Game.dll" is tried as "Game.dll.dll" and then as itself.
    buffer[length] = '\0';
    return ozmirt_image_loaded(buffer);
}

// Looks at the directly nested classes only; ClassInImage calls it once for each '+' to go deeper.
// The name is a slice, so its length is compared before its bytes.
OzmirtClass* NestedNamed(OzmirtClass* outer, const char* name, size_t length)
{
    void* iter = nullptr;
    while (OzmirtClass* nested = ozmirt_class_get_nested_types(outer, &iter))
        if (nested->name.size() == length && memcmp(nested->name.c_str(), name, length) == 0)
            return nested;
    return nullptr;
}

// The class named by text[0, length) (no assembly part) in the image.
OzmirtClass* ClassInImage(OzmirtImage* image, const char* text, size_t length)
{
    if (image == nullptr)
        return nullptr;
    size_t arrays = 0;
    while (length >= 2 && text[length - 2] == '[' && text[length - 1] == ']')
    {
        length -= 2;
        ++arrays;
    }
    const char* plus = static_cast<const char*>(memchr(text, '+', length));
    const size_t outerLength = plus != nullptr ? size_t(plus - text) : length;
    const char* dot = nullptr;
    // The last dot before the first '+' ends the namespace: "A.B.Outer+Inner" gives the namespace
    // "A.B" and the class "Outer". Without a dot the namespace is empty.
    for (const char* c = text; c < text + outerLength; ++c)
        if (*c == '.')
            dot = c;
    core::string nameSpace(text, dot != nullptr ? size_t(dot - text) : 0, kMemTempAlloc);
    const char* nameStart = dot != nullptr ? dot + 1 : text;
    core::string name(nameStart, size_t(text + outerLength - nameStart), kMemTempAlloc);
    // Reached by texts such as "A.B." or "+Inner", which have nothing where the outer class should
    // be.
    if (name.empty())
        return nullptr;
    OzmirtClass* klass = ozmirt_class_from_name(image, nameSpace.c_str(), name.c_str());
    const char* rest = plus;
    // Each round takes the text between one '+' and the next, or the end, and looks it up inside
    // the class found so far; the first name not found ends the walk with null.
    while (klass != nullptr && rest != nullptr)
    {
        const char* start = rest + 1;
        const char* next = static_cast<const char*>(memchr(start, '+', size_t(text + length - start)));
        const char* end = next != nullptr ? next : text + length;
        klass = NestedNamed(klass, start, size_t(end - start));
        rest = next;
    }
    for (size_t i = 0; i < arrays && klass != nullptr; ++i)
        klass = ozmirt_array_class_get(klass, 1);
    return klass;
}

// Reads a type name: "Namespace.Outer+Inner", then generic arguments in brackets (each a
// plain name or, in brackets of its own, an assembly-qualified one), "[]" per array rank, and
// an optional ", Assembly[, Version=...]" that ends the name (at the closing bracket of a
// bracketed argument).
struct TypeNameParser
{
    // The text is borrowed and must outlive the parser. Nested calls to Parse share the position,
    // so each one carries on where the last one stopped.
    const char* text;
    size_t length;
    size_t position;
    OzmirtImage* callingImage;

    bool At(char c) const { return position < length && text[position] == c; }
    void SkipBlanks()
    {
        while (At(' '))
            ++position;
    }

    enum Place
    {
        kWhole,         // the whole text, which may end with the assembly
        kBracketed,     // a generic argument in brackets of its own, which may carry its assembly
        kPlainArgument, // a generic argument without brackets: a comma ends it
    };

    // Resolves one type name from the current position and leaves the position just after it. On
    // null the position may be anywhere, so a caller must give up rather than continue.
    OzmirtClass* Parse(Place place)
    {
        SkipBlanks();
        const size_t start = position;
        while (position < length && text[position] != '[' && text[position] != ',' && text[position] != ']')
            ++position;
        size_t end = position;
        while (end > start && text[end - 1] == ' ')
            --end;
        if (end == start)
            return nullptr;
        OzmirtClass* arguments[16];
        int32_t count = 0;
        // A bracket closed at once is an array suffix and is left for the loop below; any other
        // opens the argument list. "[,]" is therefore read as a list with an empty first argument
        // and fails.
        if (At('[') && !(position + 1 < length && text[position + 1] == ']'))
        {
            ++position;
            for (;;)
            {
                SkipBlanks();
                const bool inBrackets = At('[');
                if (inBrackets)
                    ++position;
                // In "Queue`1[[System.Int32, Game]]" the inner bracket makes the argument a
                // bracketed one, so its comma starts an assembly name. In "Pair`2[A,B]" the comma
                // ends the argument A instead.
                OzmirtClass* argument = Parse(inBrackets ? kBracketed : kPlainArgument);
                // The count is tested before the store below, so a seventeenth argument fails
                // instead of running past the array.
                if (argument == nullptr || count == 16 || (inBrackets && !At(']')))
                    return nullptr;
                if (inBrackets)
                    ++position;
                arguments[count++] = argument;
                SkipBlanks();
                if (At(','))
                {
                    ++position;
                    continue;
                }
                if (!At(']'))
                    return nullptr;
                ++position;
                break;
            }
        }
        int arrays = 0;
        while (At('[') && position + 1 < length && text[position + 1] == ']')
        {
            position += 2;
            ++arrays;
        }
        SkipBlanks();
        OzmirtClass* klass = nullptr;
        // A comma after a plain argument belongs to the enclosing list, so it is left in place for
        // the caller's loop.
        if (At(',') && place != kPlainArgument)
        {
            ++position;
            SkipBlanks();
            const size_t assembly = position;
            while (position < length && text[position] != ',' && text[position] != ']')
                ++position;
            // A named assembly is the only place searched; if it is not loaded the image is null
            // and the type is not found.
            OzmirtImage* image = ImageOfAssembly(text + assembly, position - assembly);
            // The version, culture and key parts are not compared.
            while (position < length && text[position] != ']')
                ++position;
            klass = ClassInImage(image, text + start, end - start);
        }
        else
        {
            // Without an assembly the calling image comes first, so its own class wins over a core
            // library class of the same name. A null calling image goes straight to the core
            // library.
            klass = ClassInImage(callingImage, text + start, end - start);
            if (klass == nullptr)
                klass = ClassInImage(ozmirt_get_corlib(), text + start, end - start);
        }
        // The arguments are applied before the array suffixes, so "Queue`1[[System.Int32]][]" is
        // an array of queues. Without arguments the definition itself is returned.
        if (klass != nullptr && count > 0)
            klass = ozmirt_class_make_generic(klass, arguments, count);
        // Each "[]" wraps the class in one more single-rank array: "System.Int32[][]" is an array
        // of Int32 arrays.
        for (int i = 0; i < arrays && klass != nullptr; ++i)
            klass = ozmirt_array_class_get(klass, 1);
        return klass;
    }
};

void AppendAssemblyQualifiedName(core::string& out, OzmirtClass* klass)
{
    char* name = ozmirt_type_get_name(&klass->byValue);
    out += name != nullptr ? name : "";
    ozmirt_free(name);
    const core::string& image = klass->image->name;
    out += ", ";
    // The assembly name is the image name without ".dll": a class A.B in "Game.dll" gives "A.B,
    // Game" followed by the fixed details, which the parser above skips when it reads a name. An
    // image called just ".dll" keeps its name.
    if (image.size() > 4 && strcmp(image.c_str() + image.size() - 4, ".dll") == 0)
        out.append(image.c_str(), image.size() - 4);
    else
        out += image;
    out += kAssemblyDetails;
}
} // namespace

namespace ozmirt
{
OzmirtMethod* GetMethod(OzmirtClass* klass, const char* name, uint32_t bindingFlags, OzmirtType* const* parameterTypes,
                        int32_t parameterCount)
{
    if (klass == nullptr || name == nullptr)
    {
        ozmirt_raise_exception(
            reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(klass == nullptr ? "type" : "name")));
        return nullptr;
    }
    int ambiguous = 0;
    OzmirtMethod* method = Lookup(klass, name, bindingFlags, parameterTypes, parameterCount, kLookupMethod, &ambiguous);
    // Raised only once Lookup has returned, so its temporary candidate list is already released.
    if (ambiguous)
        RaiseManaged("System.Reflection", "AmbiguousMatchException", "Ambiguous match found.");
    return method;
}

OzmirtField* GetField(OzmirtClass* klass, const char* name, uint32_t bindingFlags)
{
    if (klass == nullptr || name == nullptr)
    {
        ozmirt_raise_exception(
            reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(klass == nullptr ? "type" : "name")));
        return nullptr;
    }
    // Applies the same visibility rules as methods, but the first match is returned. A field of a
    // derived class therefore hides a base field of the same name, and there is no ambiguity to
    // report.
    for (OzmirtClass* current = klass; current != nullptr; current = current->parent)
    {
        void* iterator = nullptr;
        while (OzmirtField* field = ozmirt_class_get_fields(current, &iterator))
        {
            if (!NameMatches(field->name, name, bindingFlags))
                continue;
            const bool isStatic = (field->flags & kOzmirtFieldAttrStatic) != 0;
            const uint32_t access = field->flags & kOzmirtMethodAttrAccessMask;
            if ((bindingFlags & (isStatic ? kOzmirtBindingStatic : kOzmirtBindingInstance)) == 0)
                continue;
            if ((bindingFlags & (access == kOzmirtFieldAttrPublic ? kOzmirtBindingPublic : kOzmirtBindingNonPublic)) ==
                0)
                continue;
            if (current != klass && (access == kOzmirtFieldAttrPrivate ||
                                     (isStatic && (bindingFlags & kOzmirtBindingFlattenHierarchy) == 0)))
                continue;
            return field;
        }
        if ((bindingFlags & kOzmirtBindingDeclaredOnly) != 0)
            break;
    }
    return nullptr;
}

OzmirtObject* GetFieldValue(OzmirtField* field, OzmirtObject* instance)
{
    if (field == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("field")));
        return nullptr;
    }
    const char* storage = nullptr;
    if ((field->flags & kOzmirtFieldAttrStatic) != 0)
    {
        // Runs before the storage is read, so that the value seen is the one the class initialiser
        // gave the field.
        EnsureClassInitialized(field->parent);
        storage = static_cast<const char*>(ozmirt_class_get_static_data(field->parent));
    }
    else
    {
        if (instance == nullptr)
        {
            RaiseManaged("System", "ArgumentException", "Non-static field requires a target.");
            return nullptr;
        }
        // The offset is only meaningful in an object that contains the field, so an instance of an
        // unrelated class is refused before its memory is read.
        if (!ozmirt_class_is_subclass_of(ozmirt_object_get_class(instance), field->parent, 0))
        {
            RaiseManaged("System", "ArgumentException", "Field is not defined on the target object's type.");
            return nullptr;
        }
        // Instance offsets count from the start of the object, header included, while static ones
        // count from the class's static data.
        storage = reinterpret_cast<const char*>(instance);
    }
    if (storage == nullptr)
        return nullptr;
    const char* value = storage + field->offset;
    OzmirtClass* valueClass = ozmirt_type_get_class(field->type);
    // A value type's bytes lie in the field itself and are boxed into an object; for other fields
    // the slot holds the reference, which is returned as it is.
    if (valueClass != nullptr && ozmirt_class_is_valuetype(valueClass))
        return ozmirt_value_box(valueClass, value);
    OzmirtObject* reference = nullptr;
    memcpy(&reference, value, sizeof(reference));
    return reference;
}

OzmirtClass* GetType(OzmirtString* typeName, bool throwOnError, OzmirtImage* callingImage)
{
    // A null name raises even when throwOnError is false; that flag only covers names that do not
    // resolve.
    if (typeName == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("typeName")));
        return nullptr;
    }
    char* utf8 = ozmirt_string_to_utf8(typeName);
    OzmirtClass* klass = ozmirt_class_from_type_name(utf8, callingImage);
    if (klass == nullptr && throwOnError)
    {
        // The name is copied into a local buffer so that the UTF-8 string can be freed before the
        // raise, which may not return here. A long name is cut to fit.
        char message[700];
        snprintf(message, sizeof(message), "Could not load type '%s'.", utf8 != nullptr ? utf8 : "");
        ozmirt_free(utf8);
        RaiseManaged("System", "TypeLoadException", message);
        return nullptr;
    }
    ozmirt_free(utf8);
    return klass;
}

namespace detail
{
void DeclareReflectionClasses(OzmirtImage* corlib)
{
    const int32_t exceptionSize = int32_t(sizeof(OzmirtException));
    // The base class is looked up by name, so SystemException must be declared in the core library
    // before this runs.
    OzmirtClass* system = ozmirt_class_from_name(corlib, "System", "SystemException");
    DeclareClass(corlib, "System.Reflection", "AmbiguousMatchException", system, exceptionSize,
                 kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    DeclareClass(corlib, "System", "TypeLoadException", system, exceptionSize);
}
} // namespace detail
} // namespace ozmirt

extern "C"
{

    // Unlike GetMethod it raises nothing: an ambiguous match returns null and sets the flag, if
    // one was passed. A negative parameter count matches by name alone.
    OzmirtMethod* ozmirt_class_get_method_by_signature(OzmirtClass* klass, const char* name, uint32_t bindingFlags,
                                                       OzmirtType* const* parameterTypes, int32_t parameterCount,
                                                       int* ambiguous)
    {
        return Lookup(klass, name, bindingFlags, parameterTypes, parameterCount, kLookupMethod, ambiguous);
    }

    // Passes no ambiguity flag, so null means either that no constructor fits or that several fit
    // equally well.
    OzmirtMethod* ozmirt_class_get_constructor(OzmirtClass* klass, uint32_t bindingFlags,
                                               OzmirtType* const* parameterTypes, int32_t parameterCount)
    {
        return Lookup(klass, nullptr, bindingFlags, parameterTypes, parameterCount, kLookupConstructor, nullptr);
    }

    OzmirtClass* ozmirt_class_from_type_name(const char* typeName, OzmirtImage* callingImage)
    {
        if (typeName == nullptr)
            return nullptr;
        TypeNameParser parser{typeName, strlen(typeName), 0, callingImage};
        OzmirtClass* klass = parser.Parse(TypeNameParser::kWhole);
        parser.SkipBlanks();
        // The whole text must have been read: "System.Int32]" resolves its first part but leaves a
        // bracket over, so the result is null.
        return parser.position == parser.length ? klass : nullptr;
    }

    char* ozmirt_type_get_assembly_qualified_name(OzmirtType* type)
    {
        if (type == nullptr || type->klass == nullptr)
            return nullptr;
        core::string name(kMemMono);
        // Works from the class alone, so a by-reference type gets the same name as the type it
        // refers to.
        AppendAssemblyQualifiedName(name, type->klass);
        // The caller owns the copy. The extra byte is for the terminator, and null is returned
        // when the allocation fails.
        char* copy = static_cast<char*>(malloc(name.size() + 1));
        if (copy != nullptr)
            memcpy(copy, name.c_str(), name.size() + 1);
        return copy;
    }

} // extern "C"
