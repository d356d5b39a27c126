/*
 * Keeps the runtime's metadata: images, their classes, and the fields, methods and types of those
 * classes. The Declare and Add functions build the records, and the exported C functions look them
 * up and read them. Both sides share one lazily created state whose lock guards the image and
 * class lists. Value types, enums and arrays take their parent from the corlib table, so its
 * entries have to be filled before such classes are declared if they are to have that parent.
 * DestroyMetadata frees the records, which ends the life of the class, type and name pointers
 * handed out before.
 */
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <gc/gc.h>

#include <cstdlib>
#include <cstring>

namespace
{
// Each class has one owning list: the classes of its image, nested ones included, or arrayClasses
// for array and inflated classes. DestroyMetadata relies on this to free a class exactly once.
struct MetadataState
{
    Mutex lock;
    Mutex classInitLock;
    dynamic_array<OzmirtImage*> images{kMemMono};
    OzmirtImage* corlib = nullptr;
    // Types that are not a class's own by-value or by-reference type (array element types).
    dynamic_array<OzmirtClass*> arrayClasses{kMemMono};
};

MetadataState* s_Metadata = nullptr;
// Filled through the reference that Corlib returns. An entry is null until then, and again after
// DestroyMetadata.
ozmirt::detail::CorlibClasses s_Corlib = {};

// A call after DestroyMetadata starts a new, empty state, whereas functions that test s_Metadata
// themselves treat a missing state as nothing loaded.
MetadataState& Metadata()
{
    // Created by the runtime start and by the kit's start-up record, whichever comes first.
    if (s_Metadata == nullptr)
        s_Metadata = VIREL_NEW(MetadataState, kMemMono)();
    return *s_Metadata;
}

// Whether `candidate` takes the parameters of `method`, a generic parameter of the latter
// standing for any type.
bool OverridesParameters(const OzmirtMethod* candidate, const OzmirtMethod* method)
{
    if (candidate->parameters.size() != method->parameters.size())
        return false;
    for (size_t i = 0; i < method->parameters.size(); ++i)
    {
        // Only the base side may be generic: a base Set(T) accepts a candidate Set(Int32), but a
        // base Set(Int32) does not accept a candidate Set(T).
        const OzmirtType* wanted = method->parameters[i];
        if (wanted != nullptr && (wanted->kind == kOzmirtTypeVar || wanted->kind == kOzmirtTypeMVar))
            continue;
        if (!ozmirt::detail::SameParameterType(candidate->parameters[i], wanted))
            return false;
    }
    return true;
}

// Whether the method's class declares another instance method of its name and arity. Asked only
// when no override of the same types was found, so a plain virtual call never walks the list.
bool HasOverloadOfSameArity(const OzmirtMethod* method)
{
    for (const OzmirtMethod* other : method->klass->methods)
        if (other != method && other->name == method->name && other->parameters.size() == method->parameters.size() &&
            (other->flags & kOzmirtMethodAttrStatic) == 0)
            return true;
    return false;
}

// An attribute also matches when it derives from attributeClass. Interfaces are not considered, so
// asking for an interface finds nothing that merely implements it.
bool HasAttributeIn(const dynamic_array<OzmirtClass*>& attributes, OzmirtClass* attributeClass)
{
    for (OzmirtClass* attribute : attributes)
        if (ozmirt_class_is_subclass_of(attribute, attributeClass, 0))
            return true;
    return false;
}

// The iterator is the next index stored in the pointer itself, so callers start with null and have
// nothing to free. For two elements it goes from 0 to 1 to 2, and further calls return null and
// leave it at 2. Because it is an index, appending to the list between calls does not invalidate
// it.
template <typename T> T* NextFrom(const dynamic_array<T*>& list, void** iter)
{
    uintptr_t index = reinterpret_cast<uintptr_t>(*iter);
    if (index >= list.size())
        return nullptr;
    *iter = reinterpret_cast<void*>(index + 1);
    return list[index];
}

// Builds the name from the outside in. A class Inner nested in Outer of namespace A.B gives
// A.B.Outer+Inner, and an array of it gives A.B.Outer+Inner[]. The namespace comes from the
// outermost class alone, so one set on a nested class is not printed.
void AppendTypeName(core::string& out, OzmirtClass* klass)
{
    if (klass->rank != 0)
    {
        AppendTypeName(out, klass->elementClass);
        out += "[]";
        return;
    }
    if (klass->declaringClass != nullptr)
    {
        AppendTypeName(out, klass->declaringClass);
        out += "+";
    }
    else if (!klass->nameSpace.empty())
    {
        out += klass->nameSpace;
        out += ".";
    }
    out += klass->name;
    ozmirt::detail::AppendGenericArguments(out, klass);
}
} // namespace

namespace ozmirt
{
namespace detail
{
CorlibClasses& Corlib()
{
    return s_Corlib;
}

// Takes the same lock as the lookups and declarations here. Each call needs a matching
// UnlockMetadata, or other threads stay blocked on their next class lookup.
void LockMetadata()
{
    Metadata().lock.Lock();
}

void UnlockMetadata()
{
    Metadata().lock.Unlock();
}

// Separate from the metadata lock, so holding it does not by itself stop other threads from
// looking classes up.
Mutex& ClassInitLock()
{
    return Metadata().classInitLock;
}

// Kinds without a single corlib class, such as a class, a value type or a generic instance, give
// null, and so does an entry not filled yet. For an array kind the result is the common array
// class, not the class of the particular array.
OzmirtClass* PrimitiveClassForKind(int kind)
{
    const CorlibClasses& c = s_Corlib;
    switch (kind)
    {
    case kOzmirtTypeVoid:
        return c.voidClass;
    case kOzmirtTypeBoolean:
        return c.boolean;
    case kOzmirtTypeChar:
        return c.charClass;
    case kOzmirtTypeI1:
        return c.sbyte;
    case kOzmirtTypeU1:
        return c.byte;
    case kOzmirtTypeI2:
        return c.int16;
    case kOzmirtTypeU2:
        return c.uint16;
    case kOzmirtTypeI4:
        return c.int32;
    case kOzmirtTypeU4:
        return c.uint32;
    case kOzmirtTypeI8:
        return c.int64;
    case kOzmirtTypeU8:
        return c.uint64;
    case kOzmirtTypeR4:
        return c.single;
    case kOzmirtTypeR8:
        return c.doubleClass;
    case kOzmirtTypeString:
        return c.string;
    case kOzmirtTypeObject:
        return c.object;
    case kOzmirtTypeI:
        return c.intPtr;
    case kOzmirtTypeU:
        return c.uintPtr;
    case kOzmirtTypeSzArray:
        return c.array;
    default:
        return nullptr;
    }
}

OzmirtClass* PrimitiveClass(int kind)
{
    return PrimitiveClassForKind(kind);
}

// The function runs with the metadata lock held and must not declare classes: DeclareClass appends
// to the list being iterated, which can move its storage. Nested classes are included because they
// are in the image's list too; array and inflated classes are not visited.
void ForEachDeclaredClass(void (*fn)(OzmirtClass* klass, void* userData), void* userData)
{
    if (s_Metadata == nullptr)
        return;
    s_Metadata->lock.Lock();
    for (OzmirtImage* image : s_Metadata->images)
        for (OzmirtClass* klass : image->classes)
            fn(klass, userData);
    s_Metadata->lock.Unlock();
}

void DestroyMetadata()
{
    if (s_Metadata == nullptr)
        return;
    MetadataState& state = *s_Metadata;
    // The by-value and by-reference types are members of the class record and go with it, so only
    // separately allocated records, handles and static data are released here.
    auto destroyClass = [](OzmirtClass* klass)
    {
        for (OzmirtField* field : klass->fields)
            VIREL_DELETE(field, kMemMono);
        for (OzmirtMethod* method : klass->methods)
            VIREL_DELETE(method, kMemMono);
        if (klass->typeObjectHandle != 0)
            ozmirt_gchandle_free(klass->typeObjectHandle);
        if (klass->initExceptionHandle != 0)
            ozmirt_gchandle_free(klass->initExceptionHandle);
        for (const OzmirtAttributeInstance& attribute : klass->attributeInstances)
            ozmirt_gchandle_free(attribute.handle);
        for (OzmirtType* parameter : klass->genericParameters)
            VIREL_DELETE(parameter, kMemMono);
        for (OzmirtType* parameter : klass->genericParameterArrays)
            VIREL_DELETE(parameter, kMemMono);
        // The block was allocated as uncollectable, so the collector will not reclaim it and it
        // has to be freed explicitly.
        if (klass->staticData != nullptr)
            GC_FREE(klass->staticData);
        VIREL_DELETE(klass, kMemMono);
    };
    for (OzmirtImage* image : state.images)
    {
        for (OzmirtClass* klass : image->classes)
            destroyClass(klass);
        VIREL_DELETE(image, kMemMono);
    }
    // These classes are in no image's list, so the loop above has not freed them.
    for (OzmirtClass* klass : state.arrayClasses)
        destroyClass(klass);
    VIREL_DELETE(s_Metadata, kMemMono);
    s_Metadata = nullptr;
    // The table points at classes just deleted. Clearing it keeps a later start from comparing
    // parents with stale pointers.
    s_Corlib = CorlibClasses();
}
} // namespace detail

// Registers a class in its image, and in its enclosing class if there is one. Bad input, a size
// below the parent's or a duplicate name is logged and gives null, with nothing added. The
// returned record belongs to the image.
OzmirtClass* DeclareClass(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* parent,
                          int32_t instanceSize, uint32_t flags, OzmirtClass* declaringClass)
{
    if (image == nullptr || name == nullptr || name[0] == '\0')
    {
        ErrorString("A managed class needs an image and a name.");
        return nullptr;
    }
    if (nameSpace == nullptr)
        nameSpace = "";
    // A child begins with its parent's fields, so it cannot be smaller. With a parent of 24 bytes,
    // 24 is accepted and 16 is refused.
    if (parent != nullptr && instanceSize < parent->instanceSize)
    {
        ErrorStringMsg("The managed class %s.%s is smaller than its parent %s.", nameSpace, name, parent->name.c_str());
        return nullptr;
    }
    MetadataState& state = Metadata();
    state.lock.Lock();
    // A nested class competes only with classes of the same enclosing class. The image's list
    // mixes top-level and nested classes, so the loop also compares declaringClass; a nested Node
    // does not block a top-level Node.
    const dynamic_array<OzmirtClass*>& siblings = declaringClass != nullptr ? declaringClass->nested : image->classes;
    for (OzmirtClass* existing : siblings)
    {
        if (existing->declaringClass == declaringClass && existing->name == name && existing->nameSpace == nameSpace)
        {
            // Unlocked before logging, so the log call does not run under the metadata lock.
            state.lock.Unlock();
            ErrorStringMsg("The managed class %s.%s is declared twice in %s.", nameSpace, name, image->name.c_str());
            return nullptr;
        }
    }
    OzmirtClass* klass = VIREL_NEW(OzmirtClass, kMemMono)();
    klass->name = name;
    klass->nameSpace = nameSpace;
    klass->image = image;
    klass->parent = parent;
    klass->declaringClass = declaringClass;
    klass->flags = flags;
    // A size below the object header, such as 0 for a class without fields, is raised to the
    // header size, as the object header is always part of an instance.
    klass->instanceSize = instanceSize < kOzmirtObjectHeaderSize ? int32_t(kOzmirtObjectHeaderSize) : instanceSize;
    // The null test matters while corlib itself is being declared: the valueType and enumClass
    // entries are still null then, and a class without a parent would otherwise compare equal to
    // them.
    klass->isValueType = parent != nullptr && (parent == s_Corlib.valueType || parent == s_Corlib.enumClass);
    // The kind starts as a class for everything declared here; DeclareValueType and DeclareEnum
    // change it afterwards.
    klass->byValue.kind = kOzmirtTypeClass;
    klass->byValue.klass = klass;
    // Copied after klass is set, so both types refer to this class and differ only in byRef.
    klass->byReference = klass->byValue;
    klass->byReference.byRef = true;
    // A nested class goes into both lists: the image's list for ownership and whole-image walks,
    // the enclosing class's for listing nested types.
    image->classes.push_back(klass);
    if (declaringClass != nullptr)
        declaringClass->nested.push_back(klass);
    state.lock.Unlock();
    return klass;
}

// valueSize is the size of the bare value. The class stores it with the header added, so 12 bytes
// are kept as header plus 12 and ozmirt_class_value_size gives 12 back.
OzmirtClass* DeclareValueType(OzmirtImage* image, const char* nameSpace, const char* name, int32_t valueSize,
                              OzmirtClass* declaringClass, uint32_t extraFlags)
{
    OzmirtClass* klass = DeclareClass(image, nameSpace, name, s_Corlib.valueType, kOzmirtObjectHeaderSize + valueSize,
                                      kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | extraFlags, declaringClass);
    if (klass != nullptr)
    {
        // Set explicitly because DeclareClass infers it from the parent, and that parent is null
        // if the corlib valueType entry is not filled yet.
        klass->isValueType = true;
        klass->byValue.kind = kOzmirtTypeValueType;
        klass->byReference.kind = kOzmirtTypeValueType;
    }
    return klass;
}

// An enum has the size of its underlying type, which is kept in elementClass, the member that
// holds the element type of an array. Its one field, value__, starts right after the header. Over
// a 4-byte integer the enum therefore has header plus 4 bytes and value__ covers those 4.
OzmirtClass* DeclareEnum(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* underlying,
                         OzmirtClass* declaringClass)
{
    if (underlying == nullptr || !underlying->isValueType)
    {
        ErrorStringMsg("The enum %s needs a primitive underlying type.", name != nullptr ? name : "");
        return nullptr;
    }
    const int32_t valueSize = underlying->instanceSize - kOzmirtObjectHeaderSize;
    OzmirtClass* klass = DeclareClass(image, nameSpace, name, s_Corlib.enumClass, kOzmirtObjectHeaderSize + valueSize,
                                      kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed, declaringClass);
    if (klass == nullptr)
        return nullptr;
    klass->isValueType = true;
    klass->isEnum = true;
    klass->elementClass = underlying;
    klass->byValue.kind = kOzmirtTypeValueType;
    klass->byReference.kind = kOzmirtTypeValueType;
    AddField(klass, "value__", TypeOf(underlying), kOzmirtObjectHeaderSize, kOzmirtFieldAttrPublic);
    return klass;
}

// An interface has no parent, so a parent walk from it ends at once and it does not count as a
// subclass of the corlib object class.
OzmirtClass* DeclareInterface(OzmirtImage* image, const char* nameSpace, const char* name)
{
    return DeclareClass(image, nameSpace, name, nullptr, kOzmirtObjectHeaderSize,
                        kOzmirtTypeAttrPublic | kOzmirtTypeAttrInterface | kOzmirtTypeAttrAbstract);
}

// Add the fields before calling InflateGeneric, which copies those present at that moment; later
// additions do not reach existing instances.
OzmirtClass* DeclareGenericDefinition(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* parent,
                                      int32_t instanceSize)
{
    OzmirtClass* klass = DeclareClass(image, nameSpace, name, parent, instanceSize);
    if (klass != nullptr)
        klass->isGenericDefinition = true;
    return klass;
}

// Nothing is cached: each call makes a new class, so two calls on one definition give two classes
// that do not compare equal. A caller that needs one identity has to keep the result.
OzmirtClass* InflateGeneric(OzmirtClass* definition)
{
    if (definition == nullptr || !definition->isGenericDefinition)
    {
        ErrorString("Only a generic type definition can be instantiated.");
        return nullptr;
    }
    return detail::NewInflatedClass(definition, true);
}

namespace detail
{
// Takes over the name, image, parent, flags, size and, with copyFields, the fields. Without
// copyFields the field list is left empty for the caller. The class is not added to the image's
// list, so ozmirt_class_from_name finds the definition and not the instance.
OzmirtClass* NewInflatedClass(OzmirtClass* definition, bool copyFields)
{
    MetadataState& state = Metadata();
    OzmirtClass* klass = VIREL_NEW(OzmirtClass, kMemMono)();
    klass->name = definition->name;
    klass->nameSpace = definition->nameSpace;
    klass->image = definition->image;
    klass->parent = definition->parent;
    klass->flags = definition->flags;
    klass->instanceSize = definition->instanceSize;
    klass->isValueType = definition->isValueType;
    klass->isInflated = true;
    klass->genericDefinition = definition;
    // The kind is the same for reference and value instances, so code that must tell them apart
    // has to look at the class's isValueType.
    klass->byValue.kind = kOzmirtTypeGenericInst;
    klass->byValue.klass = klass;
    klass->byReference = klass->byValue;
    klass->byReference.byRef = true;
    // The instance shares the definition's fields and methods: its own records, same layout.
    const size_t fieldCount = copyFields ? definition->fields.size() : 0;
    for (size_t i = 0; i < fieldCount; ++i)
    {
        const OzmirtField* field = definition->fields[i];
        // A field record names its owner and is deleted with it, so sharing the definition's
        // record would free it twice. The type pointer is shared, since field records do not own
        // their types.
        OzmirtField* copy = VIREL_NEW(OzmirtField, kMemMono)();
        copy->name = field->name;
        copy->type = field->type;
        copy->parent = klass;
        copy->offset = field->offset;
        copy->flags = field->flags;
        klass->fields.push_back(copy);
    }
    state.lock.Lock();
    // Listed here for ownership only: this is the list DestroyMetadata goes through after the
    // images.
    state.arrayClasses.push_back(klass);
    state.lock.Unlock();
    return klass;
}
} // namespace detail

// Lists only what the class itself implements; ozmirt_class_is_subclass_of finds inherited
// interfaces by walking parents and base interfaces. A null argument is ignored without a message.
// The append takes no lock and neither do the readers, so this belongs to the setup of a class
// before other threads use it.
void AddInterface(OzmirtClass* klass, OzmirtClass* interfaceClass)
{
    if (klass != nullptr && interfaceClass != nullptr)
        klass->interfaces.push_back(interfaceClass);
}

// Records the attribute's class for the has_attribute queries. Attribute objects are held apart,
// in attributeInstances.
void AddAttribute(OzmirtClass* klass, OzmirtClass* attributeClass)
{
    if (klass != nullptr && attributeClass != nullptr)
        klass->attributes.push_back(attributeClass);
}

void AddAttribute(OzmirtField* field, OzmirtClass* attributeClass)
{
    if (field != nullptr && attributeClass != nullptr)
        field->attributes.push_back(attributeClass);
}

void AddAttribute(OzmirtMethod* method, OzmirtClass* attributeClass)
{
    if (method != nullptr && attributeClass != nullptr)
        method->attributes.push_back(attributeClass);
}

// The field belongs to the class and is freed with it. Instance offsets count from the object
// header, while static offsets count from the start of the static data block.
OzmirtField* AddField(OzmirtClass* klass, const char* name, OzmirtType* type, int32_t offset, uint32_t flags)
{
    if (klass == nullptr || name == nullptr || type == nullptr)
    {
        ErrorString("A managed field needs a class, a name and a type.");
        return nullptr;
    }
    const bool isStatic = (flags & kOzmirtFieldAttrStatic) != 0;
    // An instance field has to start after the header and inside the instance. With a 16-byte
    // header and a size of 24, offsets 16 to 23 pass, while 8 and 24 are refused. Static offsets
    // are exempt because they do not refer to an instance.
    if (!isStatic && (offset < kOzmirtObjectHeaderSize || offset >= klass->instanceSize))
    {
        ErrorStringMsg("The field %s of %s has offset %d outside the instance (size %d).", name, klass->name.c_str(),
                       offset, klass->instanceSize);
        return nullptr;
    }
    OzmirtField* field = VIREL_NEW(OzmirtField, kMemMono)();
    field->name = name;
    field->type = type;
    field->parent = klass;
    field->offset = offset;
    field->flags = flags;
    klass->fields.push_back(field);
    return field;
}

void SetStaticDataSize(OzmirtClass* klass, int32_t size)
{
    // The first size stays. A second block would lose the stored values and leave addresses into
    // the first one out of date.
    if (klass == nullptr || size <= 0 || klass->staticData != nullptr)
        return;
    // Static fields are roots: the collector scans this block and never frees it.
    klass->staticData = GC_MALLOC_UNCOLLECTABLE(size_t(size));
}

// The list's storage may end with the caller's expression; AddMethodFromList copies the pointers
// out, so that does no harm.
OzmirtMethod* AddMethod(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                        std::initializer_list<OzmirtType*> parameters, uint32_t flags, OzmirtInvoker invoker)
{
    return detail::AddMethodFromList(klass, name, returnType, parameters.begin(), parameters.size(), flags, invoker);
}

namespace detail
{
OzmirtMethod* AddMethodFromList(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                                OzmirtType* const* parameters, size_t parameterCount, uint32_t flags,
                                OzmirtInvoker invoker, OzmirtUnboxedInvoker unboxedInvoker, size_t unboxedValueSize)
{
    // A longer list is refused whole: a method declared with fewer parameters than its body reads
    // would hand the body arguments that were never passed.
    if (klass == nullptr || name == nullptr || returnType == nullptr || parameterCount > kMaxMethodParameters)
    {
        ErrorString("A managed method needs a class, a name, a return type and at most 255 parameters.");
        return nullptr;
    }
    // All types are checked before anything is allocated, so a refusal has nothing to undo.
    for (size_t i = 0; i < parameterCount; ++i)
    {
        if (parameters[i] == nullptr)
        {
            ErrorStringMsg("Parameter %d of the managed method %s.%s has no type.", int(i), klass->name.c_str(), name);
            return nullptr;
        }
    }
    OzmirtMethod* method = VIREL_NEW(OzmirtMethod, kMemMono)();
    method->name = name;
    method->klass = klass;
    method->returnType = returnType;
    for (size_t i = 0; i < parameterCount; ++i)
        method->parameters.push_back(parameters[i]);
    method->flags = flags;
    method->invoker = invoker;
    // The boxed invoker boxes with the declared return class; where that class is not a value
    // type of the C++ result's size (a typed declaration), storing the bytes would disagree with
    // it, so the boxed one serves alone.
    const bool valueOfThatSize = returnType->klass != nullptr && returnType->klass->isValueType && !returnType->byRef &&
                                 size_t(returnType->klass->instanceSize - kOzmirtObjectHeaderSize) == unboxedValueSize;
    // A size of 0 skips the comparison with the return class. Without a boxed invoker the unboxed
    // one is not kept.
    if (invoker != nullptr && (unboxedValueSize == 0 || valueOfThatSize))
        method->unboxedInvoker = unboxedInvoker;
    klass->methods.push_back(method);
    // The test is on the name alone, whatever the class, flags or parameters.
    if (method->name == "Finalize")
        NoteFinalizeDeclared();
    return method;
}
} // namespace detail

// Points into the class record, so every call for a class gives the same pointer and it lasts as
// long as the class. Null passes through, which lets AddField and AddMethod report a class that
// failed to be declared.
OzmirtType* TypeOf(OzmirtClass* klass)
{
    return klass != nullptr ? &klass->byValue : nullptr;
}

OzmirtType* ByRefTypeOf(OzmirtClass* klass)
{
    return klass != nullptr ? &klass->byReference : nullptr;
}

// Gives null until an image named mscorlib.dll exists, because the lookup accepts a null image.
OzmirtClass* CorlibClass(const char* nameSpace, const char* name)
{
    return ozmirt_class_from_name(ozmirt_get_corlib(), nameSpace, name);
}
} // namespace ozmirt

extern "C"
{

    OzmirtImage* ozmirt_get_corlib(void)
    {
        return s_Metadata != nullptr ? s_Metadata->corlib : nullptr;
    }

    OzmirtImage* ozmirt_image_create(const char* assemblyName)
    {
        if (assemblyName == nullptr || assemblyName[0] == '\0')
        {
            ErrorString("An image needs an assembly name.");
            return nullptr;
        }
        MetadataState& state = Metadata();
        // Checked and added under one lock, so two threads creating the same assembly get one image.
        state.lock.Lock();
        // This call takes the same lock again on this thread, so the mutex has to be re-entrant.
        if (ozmirt_image_loaded(assemblyName) != nullptr)
        {
            state.lock.Unlock();
            ErrorStringMsg("The assembly %s is already loaded.", assemblyName);
            return nullptr;
        }
        OzmirtImage* image = VIREL_NEW(OzmirtImage, kMemMono)();
        image->name = assemblyName;
        state.images.push_back(image);
        // The first image with exactly this name becomes corlib; the extension is part of the
        // comparison.
        if (state.corlib == nullptr && image->name == "mscorlib.dll")
            state.corlib = image;
        state.lock.Unlock();
        return image;
    }

    OzmirtImage* ozmirt_image_loaded(const char* assemblyName)
    {
        if (s_Metadata == nullptr || assemblyName == nullptr)
            return nullptr;
        MetadataState& state = *s_Metadata;
        state.lock.Lock();
        OzmirtImage* found = nullptr;
        for (OzmirtImage* image : state.images)
        {
            if (image->name == assemblyName)
            {
                found = image;
                break;
            }
        }
        state.lock.Unlock();
        return found;
    }

    // Points into the image's own string, like the other get_name functions for classes, methods
    // and fields. Such a pointer must not go to ozmirt_free, unlike the result of
    // ozmirt_type_get_name.
    const char* ozmirt_image_get_name(OzmirtImage* image)
    {
        return image->name.c_str();
    }

    // The class lists of images and enclosing classes grow while other threads look classes up:
    // every read of them holds the metadata lock.
    int ozmirt_image_get_class_count(OzmirtImage* image)
    {
        ScopedMutexLock lock(Metadata().lock);
        return int(image->classes.size());
    }

    // DeclareClass appends, so an index keeps its class while others are being declared, and a
    // loop up to an earlier count stays valid.
    OzmirtClass* ozmirt_image_get_class(OzmirtImage* image, int index)
    {
        ScopedMutexLock lock(Metadata().lock);
        if (index < 0 || size_t(index) >= image->classes.size())
            return nullptr;
        return image->classes[index];
    }

    // A null namespace means the empty one. Nested classes are skipped, because their name is
    // unique only within the enclosing class; they are reached through
    // ozmirt_class_get_nested_types.
    OzmirtClass* ozmirt_class_from_name(OzmirtImage* image, const char* nameSpace, const char* name)
    {
        if (image == nullptr || name == nullptr)
            return nullptr;
        if (nameSpace == nullptr)
            nameSpace = "";
        ScopedMutexLock lock(Metadata().lock);
        for (OzmirtClass* klass : image->classes)
            if (klass->declaringClass == nullptr && klass->name == name && klass->nameSpace == nameSpace)
                return klass;
        return nullptr;
    }

    const char* ozmirt_class_get_name(OzmirtClass* klass)
    {
        return klass->name.c_str();
    }

    const char* ozmirt_class_get_namespace(OzmirtClass* klass)
    {
        return klass->nameSpace.c_str();
    }

    OzmirtImage* ozmirt_class_get_image(OzmirtClass* klass)
    {
        return klass->image;
    }

    OzmirtClass* ozmirt_class_get_parent(OzmirtClass* klass)
    {
        return klass->parent;
    }

    OzmirtClass* ozmirt_class_get_nesting_type(OzmirtClass* klass)
    {
        return klass->declaringClass;
    }

    OzmirtType* ozmirt_class_get_type(OzmirtClass* klass)
    {
        return &klass->byValue;
    }

    uint32_t ozmirt_class_get_flags(OzmirtClass* klass)
    {
        return klass->flags;
    }

    int32_t ozmirt_class_instance_size(OzmirtClass* klass)
    {
        return klass->instanceSize;
    }

    int ozmirt_class_is_valuetype(OzmirtClass* klass)
    {
        return klass->isValueType;
    }

    int ozmirt_class_is_enum(OzmirtClass* klass)
    {
        return klass->isEnum;
    }

    int ozmirt_class_is_generic(OzmirtClass* klass)
    {
        return klass->isGenericDefinition;
    }

    int ozmirt_class_is_inflated(OzmirtClass* klass)
    {
        return klass->isInflated;
    }

    OzmirtClass* ozmirt_class_get_generic_definition(OzmirtClass* klass)
    {
        return klass->genericDefinition;
    }

    // For an array this is the element type, for an enum its underlying integer type.
    OzmirtClass* ozmirt_class_get_element_class(OzmirtClass* klass)
    {
        return klass->elementClass;
    }

    // The bytes one field or array element of the class takes up. An enum defers to its underlying
    // type, another value type drops the header, so 28 bytes with a 16-byte header give 12, and a
    // reference takes a pointer, 8 bytes on a 64-bit platform.
    int32_t ozmirt_class_value_size(OzmirtClass* klass)
    {
        if (klass->isEnum)
            return ozmirt_class_value_size(klass->elementClass);
        if (klass->isValueType)
            return klass->instanceSize - kOzmirtObjectHeaderSize;
        return int32_t(sizeof(void*));
    }

    OzmirtClass* ozmirt_array_class_get(OzmirtClass* elementClass, uint32_t rank)
    {
        if (elementClass == nullptr || rank != 1)
            return nullptr; // only one-dimensional arrays exist here
        MetadataState& state = Metadata();
        state.lock.Lock();
        // Tested and stored under one lock, so an element class gets a single array class and
        // array types can be compared by pointer.
        if (elementClass->arrayClass == nullptr)
        {
            OzmirtClass* klass = VIREL_NEW(OzmirtClass, kMemMono)();
            klass->name = elementClass->name;
            klass->name += "[]";
            klass->nameSpace = elementClass->nameSpace;
            klass->image = elementClass->image;
            // Read once and then cached with the class, so the corlib array entry has to be filled
            // before the first array class is requested.
            klass->parent = s_Corlib.array;
            klass->flags = kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed;
            klass->instanceSize = kOzmirtArrayHeaderSize;
            klass->elementClass = elementClass;
            klass->rank = 1;
            // Fixed when the array class is created, so the element's size must be final by then.
            klass->arrayElementSize =
                elementClass->isValueType ? ozmirt_class_value_size(elementClass) : int32_t(sizeof(void*));
            klass->byValue.kind = kOzmirtTypeSzArray;
            klass->byValue.klass = klass;
            klass->byReference = klass->byValue;
            klass->byReference.byRef = true;
            state.arrayClasses.push_back(klass);
            elementClass->arrayClass = klass;
        }
        OzmirtClass* result = elementClass->arrayClass;
        state.lock.Unlock();
        return result;
    }

    int32_t ozmirt_array_element_size(OzmirtClass* arrayClass)
    {
        return arrayClass->arrayElementSize;
    }

    // A class counts as a subclass of itself. With checkInterfaces, the interfaces of each
    // ancestor are searched recursively, so a class whose parent implements an interface derived
    // from the wanted one also matches. A null on either side gives 0.
    int ozmirt_class_is_subclass_of(OzmirtClass* klass, OzmirtClass* parent, int checkInterfaces)
    {
        if (klass == nullptr || parent == nullptr)
            return 0;
        for (OzmirtClass* current = klass; current != nullptr; current = current->parent)
        {
            if (current == parent)
                return 1;
            if (checkInterfaces)
                for (OzmirtClass* implemented : current->interfaces)
                    if (ozmirt_class_is_subclass_of(implemented, parent, 1))
                        return 1;
        }
        return 0;
    }

    // Looks at the attributes of this class only; those of its parents are not searched.
    int ozmirt_class_has_attribute(OzmirtClass* klass, OzmirtClass* attributeClass)
    {
        return HasAttributeIn(klass->attributes, attributeClass);
    }

    // Covers the methods declared by this class, so a caller that wants inherited ones repeats the
    // walk for each parent. The iterator has to start as null.
    OzmirtMethod* ozmirt_class_get_methods(OzmirtClass* klass, void** iter)
    {
        return NextFrom(klass->methods, iter);
    }

    OzmirtField* ozmirt_class_get_fields(OzmirtClass* klass, void** iter)
    {
        return NextFrom(klass->fields, iter);
    }

    // Locked because DeclareClass can add nested classes meanwhile. The lock covers one step, and
    // the index in the iterator stays usable between steps.
    OzmirtClass* ozmirt_class_get_nested_types(OzmirtClass* klass, void** iter)
    {
        ScopedMutexLock lock(Metadata().lock);
        return NextFrom(klass->nested, iter);
    }

    OzmirtClass* ozmirt_class_get_interfaces(OzmirtClass* klass, void** iter)
    {
        return NextFrom(klass->interfaces, iter);
    }

    // Searches this class's own fields, static and instance alike; a field declared by a parent
    // gives null.
    OzmirtField* ozmirt_class_get_field_from_name(OzmirtClass* klass, const char* name)
    {
        for (OzmirtField* field : klass->fields)
            if (field->name == name)
                return field;
        return nullptr;
    }

    // The base that static field offsets count from. It is set by SetStaticDataSize, so fields
    // cannot be read through it before that.
    void* ozmirt_class_get_static_data(OzmirtClass* klass)
    {
        return klass->staticData;
    }

    int ozmirt_type_get_kind(OzmirtType* type)
    {
        return type->kind;
    }

    OzmirtClass* ozmirt_type_get_class(OzmirtType* type)
    {
        return type->klass;
    }

    int ozmirt_type_is_byref(OzmirtType* type)
    {
        return type->byRef;
    }

    // The caller owns the result and releases it with ozmirt_free. By-reference types end in an
    // ampersand, as in System.Int32&, and a type without a class gives an empty name apart from
    // that mark.
    char* ozmirt_type_get_name(OzmirtType* type)
    {
        core::string name(kMemMono);
        if (type->klass != nullptr)
            AppendTypeName(name, type->klass);
        if (type->byRef)
            name += "&";
        char* copy = static_cast<char*>(malloc(name.size() + 1));
        if (copy == nullptr)
            return nullptr;
        // Copies the terminating zero as well, which is why one byte more than the length was
        // allocated.
        memcpy(copy, name.c_str(), name.size() + 1);
        return copy;
    }

    // Pairs with the malloc in ozmirt_type_get_name, so the block is released by the same C
    // library that allocated it. Null is allowed.
    void ozmirt_free(void* memory)
    {
        free(memory);
    }

    const char* ozmirt_method_get_name(OzmirtMethod* method)
    {
        return method->name.c_str();
    }

    OzmirtClass* ozmirt_method_get_class(OzmirtMethod* method)
    {
        return method->klass;
    }

    OzmirtType* ozmirt_method_get_return_type(OzmirtMethod* method)
    {
        return method->returnType;
    }

    uint32_t ozmirt_method_get_param_count(OzmirtMethod* method)
    {
        return uint32_t(method->parameters.size());
    }

    OzmirtType* ozmirt_method_get_param_type(OzmirtMethod* method, uint32_t index)
    {
        return index < method->parameters.size() ? method->parameters[index] : nullptr;
    }

    uint32_t ozmirt_method_get_flags(OzmirtMethod* method)
    {
        return method->flags;
    }

    int ozmirt_method_is_generic(OzmirtMethod* method)
    {
        return method->isGeneric;
    }

    int ozmirt_method_is_inflated(OzmirtMethod* method)
    {
        return method->isInflated;
    }

    int ozmirt_method_has_attribute(OzmirtMethod* method, OzmirtClass* attributeClass)
    {
        return HasAttributeIn(method->attributes, attributeClass);
    }

    OzmirtMethod* ozmirt_object_get_virtual_method(OzmirtObject* object, OzmirtMethod* method)
    {
        if (object == nullptr || method == nullptr)
            return nullptr;
        const bool isInterfaceMethod = (method->klass->flags & kOzmirtTypeAttrInterface) != 0;
        // A non-virtual method cannot be overridden, so it is its own target whatever the object's
        // class.
        if (!isInterfaceMethod && (method->flags & kOzmirtMethodAttrVirtual) == 0)
            return method;
        // The most derived class declaring a method of the same name and parameter types
        // overrides it (a generic parameter of the base matching any type, since the override of
        // a generic base names the substituted one). Where the declaring class has no other
        // overload of that arity, a method of the same name and arity is taken as its override
        // even when its declared types differ (an enum declared as its integer); where it has,
        // only the same types count, so Write(char) and Write(string) are never mixed up.
        for (OzmirtClass* klass = object->klass; klass != nullptr; klass = klass->parent)
        {
            // Reaching the declaring class means that no class below it has an override, so the
            // method itself runs.
            if (klass == method->klass)
                return method;
            OzmirtMethod* sameArity = nullptr;
            for (OzmirtMethod* candidate : klass->methods)
            {
                // For an interface method the candidate need not be virtual, but for a class
                // method it must be. Static methods are passed over in both cases.
                if (candidate->name != method->name || candidate->parameters.size() != method->parameters.size() ||
                    (candidate->flags & kOzmirtMethodAttrStatic) != 0 ||
                    (!isInterfaceMethod && (candidate->flags & kOzmirtMethodAttrVirtual) == 0))
                    continue;
                if (OverridesParameters(candidate, method))
                    return candidate;
                // Only remembered for now, because an exact match later in the same list takes
                // precedence.
                if (sameArity == nullptr)
                    sameArity = candidate;
            }
            // If the base has just Set(Color) and this class has Set(Int32), that method is taken.
            // If the base also has Set(String), the near match is dropped and the search goes on
            // with the parent. An accepted near match here wins over an exact one further up.
            if (sameArity != nullptr && !HasOverloadOfSameArity(method))
                return sameArity;
        }
        // The walk ended without meeting the declaring class. For an interface method that means
        // no implementation was found; a class method falls back to itself.
        return isInterfaceMethod ? nullptr : method;
    }

    const char* ozmirt_field_get_name(OzmirtField* field)
    {
        return field->name.c_str();
    }

    OzmirtType* ozmirt_field_get_type(OzmirtField* field)
    {
        return field->type;
    }

    OzmirtClass* ozmirt_field_get_parent(OzmirtField* field)
    {
        return field->parent;
    }

    // Counts from the object header for an instance field and from the class's static data for a
    // static one, so check the flags before adding it to an address.
    int32_t ozmirt_field_get_offset(OzmirtField* field)
    {
        return field->offset;
    }

    uint32_t ozmirt_field_get_flags(OzmirtField* field)
    {
        return field->flags;
    }

    int ozmirt_field_has_attribute(OzmirtField* field, OzmirtClass* attributeClass)
    {
        return HasAttributeIn(field->attributes, attributeClass);
    }

} // extern "C"

namespace ozmirt
{
namespace detail
{
// The same pointer matches at once, two nulls included, while one null alone does not. Otherwise
// class, kind and byRef must agree, so Int32 and Int32& differ. Generic parameters are also
// compared by index, which keeps the first and second parameter apart when all else is equal.
bool SameParameterType(const OzmirtType* x, const OzmirtType* y)
{
    if (x == y)
        return true;
    return x != nullptr && y != nullptr && x->klass == y->klass && x->kind == y->kind && x->byRef == y->byRef &&
           ((x->kind != kOzmirtTypeVar && x->kind != kOzmirtTypeMVar) || x->index == y->index);
}

// Strict in both directions: a generic parameter matches only the same parameter, whereas
// OverridesParameters lets one on the base side stand for any type. Names and return types are not
// compared.
bool SameParameterTypes(const OzmirtMethod* a, const OzmirtMethod* b)
{
    if (a->parameters.size() != b->parameters.size())
        return false;
    for (size_t i = 0; i < a->parameters.size(); ++i)
        if (!SameParameterType(a->parameters[i], b->parameters[i]))
            return false;
    return true;
}
} // namespace detail
} // namespace ozmirt
