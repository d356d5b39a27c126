#pragma once
// The common part of every transfer kind (streamed read and write, checked read, reference
// remap, type-tree generation). A class describes its stored form once, in a template
// `Transfer(TransferFunction&)` that calls `transfer.Transfer(field, "name")` per field; each
// transfer kind derives from TransferBase<Kind> (CRTP) and this base sorts every field into one
// of five primitives the kind implements:
//   TransferBasicData(T& value, const char* name, uint32_t metaFlags)   arithmetic values;
//   TransferString(core::string& value, const char* name, uint32_t metaFlags);
//   TransferArray(Container& value, const char* name, uint32_t metaFlags)
//       dynamic_array<E> and core::vector<E> (and std::vector) of any transferable element;
//   TransferReference(R& reference, const char* name, uint32_t metaFlags)
//       a reference: anything with GetInstanceID/SetInstanceID(int32_t), such as PPtr<T>;
//       TransferTraits::ReferencedClass<R>::Name() names the referenced class;
//   TransferClass(T& value, const char* name, const char* typeName, uint32_t metaFlags)
//       any other type with a Transfer template; typeName comes from T::GetTypeString() or
//       the class's type record.
// Enums travel as their underlying integer. A kind overrides the query functions below by
// declaring its own with the same name (the base answers for a kind that ignores them).
// TransferStreamingInfo(info, name) transfers a StreamingInfo, the reference to bytes kept outside
// the file; the checked read's own version accepts the stored field under any type name.
// A transfer belongs to one thread and one object at a time. Nothing here throws: failures are
// logged by the kinds and show through their own error queries.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>
#include <type_traits>
#include <vector>

struct StreamingInfo;

// The transfer flags word (bits of TransferBase::GetFlags).
constexpr uint32_t kTransferNone = 0;
// The data comes from or goes to a serialized file: references are (file id, path id)
// pairs converted through the persistent manager.
constexpr uint32_t kTransferFileData = 0x1;
// Fields whose meta flags hold kTypeTreeNoFieldIndex take no running index.
constexpr uint32_t kTransferSkipNoIndexFields = 0x20;
// No serialization callback of a script object runs.
constexpr uint32_t kTransferNoScriptCallbacks = 0x80;
// Set on every opened serialized file.
constexpr uint32_t kTransferOpenedFile = 0x100;
// The stored data has the other byte order.
constexpr uint32_t kTransferOtherByteOrder = 0x200;
// A type tree built only for a layout comparison.
constexpr uint32_t kTransferLayoutComparison = 0x2000;
// Component links ("m_Component", "m_GameObject", "m_Children", "m_Father") are left out.
constexpr uint32_t kTransferNoComponentLinks = 0x4000;
// The write makes a player's data folder, as a build does: the fields a player only reads (the
// build's baked settings) are written too. A player's own writes leave them out.
constexpr uint32_t kTransferBuildingPlayerData = 0x40000;
// The read runs on a loading thread: references resolve without loading on the main thread.
constexpr uint32_t kTransferLoadingThread = 0x800000;
// The file is a built-in resource file.
constexpr uint32_t kTransferBuiltinResourceFile = 0x1000000;

namespace TransferTraits
{
template <typename T, typename = void> struct IsReference : std::false_type
{
};
template <typename T>
struct IsReference<T, std::void_t<decltype(std::declval<const T&>().GetInstanceID()),
                                  decltype(std::declval<T&>().SetInstanceID(int32_t()))>> : std::true_type
{
};

template <typename T> struct IsArray : std::false_type
{
};
template <typename E, size_t A> struct IsArray<dynamic_array<E, A>> : std::true_type
{
};
template <typename E, typename Alloc> struct IsArray<std::vector<E, Alloc>> : std::true_type
{
};

template <typename T> struct IsString : std::false_type
{
};
template <typename C, typename S> struct IsString<core::basic_string<C, S>> : std::true_type
{
};

template <typename T, typename = void> struct HasTypeString : std::false_type
{
};
template <typename T> struct HasTypeString<T, std::void_t<decltype(T::GetTypeString())>> : std::true_type
{
};
template <typename T, typename = void> struct HasTypeRecord : std::false_type
{
};
template <typename T> struct HasTypeRecord<T, std::void_t<decltype(T::GetTypeStatic()->className)>> : std::true_type
{
};

// A class may declare `static constexpr bool kStoredAsInMemory = true;` when its Transfer (and
// that of every record it holds) does nothing but transfer its own arithmetic fields, in the
// order they lie in memory without gaps or alignment: then its stored bytes are its memory (in
// the file's byte order), and a checked read whose stored element tree matches reads an array
// of it in one pass. The read checks the field offsets against that order and falls back to
// fields one by one when they disagree.
template <typename T, typename = void> struct IsStoredAsInMemory : std::false_type
{
};
template <typename T> struct IsStoredAsInMemory<T, std::enable_if_t<T::kStoredAsInMemory>> : std::true_type
{
};

// The stored type name of a class field.
template <typename T> const char* ClassTypeName()
{
    if constexpr (HasTypeString<T>::value)
        return T::GetTypeString();
    else if constexpr (HasTypeRecord<T>::value)
        return T::GetTypeStatic()->className;
    else
        return "Generic";
}

// The class a reference type R<U> points at; "Object" when it cannot be told.
template <typename T> struct ReferencedClass
{
    static const char* Name() { return "Object"; }
};
template <template <typename> class R, typename U> struct ReferencedClass<R<U>>
{
    static const char* Name() { return ClassTypeName<U>(); }
};

// The stored type name of an arithmetic value.
template <typename T> const char* BasicTypeName()
{
    if constexpr (std::is_same<T, bool>::value)
        return "bool";
    else if constexpr (std::is_same<T, char>::value)
        return "char";
    else if constexpr (std::is_same<T, float>::value)
        return "float";
    else if constexpr (std::is_same<T, double>::value)
        return "double";
    else if constexpr (std::is_integral<T>::value && sizeof(T) == 1)
        return std::is_signed<T>::value ? "SInt8" : "UInt8";
    else if constexpr (std::is_integral<T>::value && sizeof(T) == 2)
        return std::is_signed<T>::value ? "SInt16" : "UInt16";
    else if constexpr (std::is_integral<T>::value && sizeof(T) == 4)
        return std::is_signed<T>::value ? "int" : "unsigned int";
    else if constexpr (std::is_integral<T>::value && sizeof(T) == 8)
        return std::is_signed<T>::value ? "SInt64" : "UInt64";
    else
    {
        static_assert(sizeof(T) == 0, "no stored form for this arithmetic type");
        return nullptr;
    }
}
} // namespace TransferTraits

template <typename Derived> class TransferBase
{
public:
    explicit TransferBase(uint32_t flags = 0) : m_Flags(flags), m_UserData(nullptr) {}

    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    void AddFlags(uint32_t flags) { m_Flags |= flags; }
    bool IsForSerializedFile() const { return (m_Flags & kTransferFileData) != 0; }
    bool HasOtherByteOrder() const { return (m_Flags & kTransferOtherByteOrder) != 0; }
    bool RunsScriptCallbacks() const { return (m_Flags & kTransferNoScriptCallbacks) == 0; }

    // Which kind this is; each kind answers its own.
    bool IsReading() const { return false; }
    bool IsWriting() const { return false; }
    bool IsRemapping() const { return false; }
    bool IsGeneratingTypeTree() const { return false; }

    // Versions: streamed kinds read data of the running version, so no version is old.
    void SetVersion(int /*version*/) {}
    bool IsVersionOlderOrSame(int /*version*/) const { return false; }
    bool IsOldVersion(int /*version*/) const { return false; }
    // Whether the last field asked for was present in the data; streamed reads always find it.
    bool DidReadLastProperty() const { return true; }
    void Align() {}

    // An opaque value the caller may attach (for example the object being read).
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }

    template <typename T> void Transfer(T& value, const char* name, uint32_t metaFlags = 0)
    {
        Derived& self = static_cast<Derived&>(*this);
        if constexpr (std::is_enum<T>::value)
        {
            typedef typename std::underlying_type<T>::type Underlying;
            Underlying raw = static_cast<Underlying>(value);
            self.TransferBasicData(raw, name, metaFlags);
            value = static_cast<T>(raw);
        }
        else if constexpr (std::is_arithmetic<T>::value)
            self.TransferBasicData(value, name, metaFlags);
        else if constexpr (TransferTraits::IsString<T>::value)
            self.TransferString(value, name, metaFlags);
        else if constexpr (TransferTraits::IsArray<T>::value)
            self.TransferArray(value, name, metaFlags);
        else if constexpr (TransferTraits::IsReference<T>::value)
            self.TransferReference(value, name, metaFlags);
        else
            self.TransferClass(value, name, TransferTraits::ClassTypeName<T>(), metaFlags);
    }

    // A reference to bytes kept outside the serialized file (StreamingInfo.h, which the caller
    // includes). Every kind but the checked read stores and describes it as the class it is.
    void TransferStreamingInfo(StreamingInfo& info, const char* name)
    {
        static_cast<Derived&>(*this).Transfer(info, name);
    }

protected:
    uint32_t m_Flags;
    void* m_UserData;
};
