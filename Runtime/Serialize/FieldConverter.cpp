/*
 * Finds and runs the functions that turn a stored value of one type into a field of another.
 * Registration fills a map keyed by the two type names, and a lookup gives back a plain function
 * pointer to be called with the destination and the transfer. The built-in converters are template
 * instances that read the full stored value first and write only after that read has succeeded.
 * Converters to a type record also depend on the resolver kept in a second global, which cleanup
 * clears together with the map.
 */
#include "Runtime/Serialize/FieldConverter.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/SerializeLibrary.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace
{
typedef std::pair<core::string, core::string> ConverterKey;
typedef core::map<ConverterKey, FieldConverter, std::less<ConverterKey>, kMemSerialization> ConverterMap;

ConverterMap* s_FieldConverters = nullptr;
ClassIdToTypeRecordFunction s_TypeResolver = nullptr;

ConverterMap& GetConverters()
{
    // Created on demand, so a converter registered before the start-up callback is kept: the
    // callback then finds the map and leaves its entries alone.
    if (s_FieldConverters == nullptr)
        s_FieldConverters = VIREL_NEW(ConverterMap, kMemSerialization)();
    return *s_FieldConverters;
}

void InitializeFieldConverters(void*)
{
    GetConverters();
}

void CleanupFieldConverters(void*)
{
    if (s_FieldConverters != nullptr)
        VIREL_DELETE(s_FieldConverters, kMemSerialization);
    // With the pointer back at null, later lookups find nothing and a later registration builds a
    // new map instead of reaching into the deleted one.
    s_FieldConverters = nullptr;
    s_TypeResolver = nullptr;
}

// False, with the value untouched, when the stored bytes lie outside the object's data.
template <typename Source> bool ReadStored(CheckedReadTransfer& transfer, Source& value)
{
    return transfer.ReadStoredValue(&value, sizeof(value));
}

template <typename Destination> void Store(void* destination, Destination value)
{
    // The destination is untyped, so the width written is that of the template argument: with
    // int64_t it is 8 bytes, whatever the field's real size. The type name in the registration
    // must therefore match that argument.
    std::memcpy(destination, &value, sizeof(value));
}

template <typename Source, typename Destination> bool ConvertNumber(void* destination, CheckedReadTransfer& transfer)
{
    Source value;
    if (!ReadStored(transfer, value))
        return false;
    // Rounds where the field type cannot hold the value exactly: a stored int of 16777217 becomes
    // the float 16777216.
    Store(destination, static_cast<Destination>(value));
    return true;
}

// Integers keep the low bits of the value, widened by the stored type's signedness; a bool
// field becomes true for any non-zero value.
template <typename Source, typename Destination> bool ConvertInteger(void* destination, CheckedReadTransfer& transfer)
{
    Source value;
    if (!ReadStored(transfer, value))
        return false;
    // A stored SInt8 of -1 becomes 65535 in a UInt16 field. A stored UInt16 of 258 becomes 2 in a
    // UInt8 field, but true in a bool field.
    if constexpr (std::is_same<Destination, bool>::value)
        Store(destination, value != 0);
    else
        Store(destination, static_cast<Destination>(value));
    return true;
}

// A stored class id; all bits set (-1 in the stored width) means no type.
template <typename Source> bool ConvertClassIdToType(void* destination, CheckedReadTransfer& transfer)
{
    Source value;
    if (!ReadStored(transfer, value))
        return false;
    const TypeRecord* type = nullptr;
    // The marker depends on the stored width: 65535 in a UInt16 means no type, while 65535 in an
    // int is passed to the resolver. A null result is still a successful conversion, so the field
    // is overwritten with null and the caller gets true.
    if (value != static_cast<Source>(-1) && s_TypeResolver != nullptr)
        type = s_TypeResolver(static_cast<int32_t>(value));
    Store(destination, type);
    return true;
}

// Pairs one stored type with nine field types. The name and the template argument must describe
// the same width, because the argument decides how many stored bytes are read.
template <typename Source> void RegisterIntegerSource(const char* source)
{
    RegisterFieldConverter(source, "UInt64", &ConvertInteger<Source, uint64_t>);
    RegisterFieldConverter(source, "SInt64", &ConvertInteger<Source, int64_t>);
    RegisterFieldConverter(source, "int", &ConvertInteger<Source, int32_t>);
    RegisterFieldConverter(source, "unsigned int", &ConvertInteger<Source, uint32_t>);
    RegisterFieldConverter(source, "UInt16", &ConvertInteger<Source, uint16_t>);
    RegisterFieldConverter(source, "SInt16", &ConvertInteger<Source, int16_t>);
    RegisterFieldConverter(source, "UInt8", &ConvertInteger<Source, uint8_t>);
    RegisterFieldConverter(source, "SInt8", &ConvertInteger<Source, int8_t>);
    RegisterFieldConverter(source, "bool", &ConvertInteger<Source, bool>);
}
} // namespace

void RegisterFieldConverter(const char* storedTypeName, const char* fieldTypeName, FieldConverter converter)
{
    if (storedTypeName == nullptr || fieldTypeName == nullptr || converter == nullptr)
    {
        ErrorString(
            "RegisterFieldConverter: the stored type name, the field type name and the converter must all be given");
        return;
    }
    // Indexing adds the pair when it is new and assigns in either case; a plain insert would keep
    // the earlier converter.
    GetConverters()[ConverterKey(core::string(storedTypeName, kMemSerialization),
                                 core::string(fieldTypeName, kMemSerialization))] = converter;
}

FieldConverter FindFieldConverter(const char* storedTypeName, const char* fieldTypeName)
{
    // Looks at the pointer itself rather than calling GetConverters, so a lookup never creates the
    // map.
    if (storedTypeName == nullptr || fieldTypeName == nullptr || s_FieldConverters == nullptr)
        return nullptr;
    auto found = s_FieldConverters->find(ConverterKey(core::string(storedTypeName), core::string(fieldTypeName)));
    return found == s_FieldConverters->end() ? nullptr : found->second;
}

size_t GetFieldConverterCount()
{
    return s_FieldConverters == nullptr ? 0 : s_FieldConverters->size();
}

// Registers 79 pairs: 3 numeric ones, 8 integer sources times 9 field types, and 4 class-id ones.
// A second call overwrites the same keys, so the count does not grow.
void RegisterBuiltinFieldConverters()
{
    RegisterFieldConverter("float", "double", &ConvertNumber<float, double>);
    RegisterFieldConverter("double", "float", &ConvertNumber<double, float>);
    RegisterFieldConverter("int", "float", &ConvertNumber<int32_t, float>);

    RegisterIntegerSource<uint64_t>("UInt64");
    RegisterIntegerSource<int32_t>("int");
    RegisterIntegerSource<uint32_t>("unsigned int");
    RegisterIntegerSource<uint16_t>("UInt16");
    RegisterIntegerSource<int16_t>("SInt16");
    RegisterIntegerSource<uint8_t>("UInt8");
    RegisterIntegerSource<int8_t>("SInt8");
    // A stored bool is one byte; any non-zero byte counts as true.
    RegisterIntegerSource<uint8_t>("bool");

    RegisterFieldConverter("SInt16", "Type*", &ConvertClassIdToType<int16_t>);
    RegisterFieldConverter("UInt16", "Type*", &ConvertClassIdToType<uint16_t>);
    RegisterFieldConverter("int", "Type*", &ConvertClassIdToType<int32_t>);
    RegisterFieldConverter("unsigned int", "Type*", &ConvertClassIdToType<uint32_t>);
}

void SetFieldConverterTypeResolver(ClassIdToTypeRecordFunction resolver)
{
    // Read at each conversion, so a change affects only the fields converted after it.
    s_TypeResolver = resolver;
}

void RegisterFieldConverterRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeFieldConverters, CleanupFieldConverters, 0);
}
