#pragma once
// Converters for fields whose stored type differs from the type the reading class asks for.
// A converter reads the value of the checked read's current stored node, in the stored width
// and byte-swapped when the transfer says the data has the other byte order, and writes it
// converted into the destination, which must be a value of the field type it was registered
// for; it answers false, leaving the destination untouched, when the stored bytes lie outside
// the object's data. The process-wide table maps (stored type name, field type name), compared
// as strings, to a converter; it is created by the runtime start-up records, filled on the main
// thread during start-up (RegisterBuiltinFieldConverters once, classes may add their own) and
// only looked up afterwards, so nothing locks. Registering a pair again replaces its converter;
// null names or converters are refused with a logged error.
//
// The serialization layer lies below the object model, so the converters to "Type*" turn a
// class id into a type record through a resolver the object model installs with
// SetFieldConverterTypeResolver. Without one, every class id gives null.

#include <cstddef>
#include <cstdint>

class CheckedReadTransfer;
struct TypeRecord;

typedef bool (*FieldConverter)(void* destination, CheckedReadTransfer& transfer);
typedef const TypeRecord* (*ClassIdToTypeRecordFunction)(int32_t classId);

void RegisterFieldConverter(const char* storedTypeName, const char* fieldTypeName, FieldConverter converter);
// Null when no converter is registered for the pair.
FieldConverter FindFieldConverter(const char* storedTypeName, const char* fieldTypeName);
// The numeric, integer and class-id converters the engine's own classes rely on.
void RegisterBuiltinFieldConverters();
// Number of registered pairs.
size_t GetFieldConverterCount();

void SetFieldConverterTypeResolver(ClassIdToTypeRecordFunction resolver);
