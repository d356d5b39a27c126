#pragma once
// Writes a serialized file in the newest format version that SerializedFile reads, little-endian,
// for this platform's build target, with the type trees of its types when they are enabled.
// The caller describes the file with records (types, objects with their bytes already
// serialized, script references, externals) and Write lays out header, metadata and data.
// Records are checked when written: objects out of local-id order or naming a missing type, a
// script type index without a script reference, a missing type tree or a file past 4 GB log an
// error and Write answers false with the output unchanged. The writer copies object bytes and
// strings; type trees are referenced and must outlive Write. One thread at a time; nothing
// throws.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/SerializedFile.h"

#include <cstdint>

class ByteWriter;

class SerializedFileWriter
{
public:
    explicit SerializedFileWriter(MemoryLabel label = kMemSerialization);

    // The engine's version string by default.
    void SetVersionString(const char* version) { m_VersionString = version; }
    void SetTypeTreesEnabled(bool enabled) { m_TypeTreesEnabled = enabled; }
    void SetUserInformation(const char* text) { m_UserInformation = text; }

    // Answers the type index. The type's tree (when not null) is referenced, not copied.
    uint32_t AddType(const SerializedType& type);
    void AddObject(int64_t localId, uint32_t typeIndex, const void* data, uint32_t size);
    void AddScriptType(const LocalSerializedObjectIdentifier& script) { m_ScriptTypes.push_back(script); }
    void AddExternal(const FileIdentifier& external) { m_Externals.push_back(external); }

    // Replaces out with the whole file.
    bool Write(dynamic_array<uint8_t>& out) const;

private:
    struct Object
    {
        int64_t localId;
        uint32_t typeIndex;
        uint32_t dataStart; // into m_Data
        uint32_t size;
    };

    bool Check() const;
    bool WriteMetadata(ByteWriter& metadata, const dynamic_array<uint32_t>& starts) const;

    MemoryLabel m_Label;
    core::string m_VersionString;
    core::string m_UserInformation;
    bool m_TypeTreesEnabled;
    dynamic_array<SerializedType> m_Types;
    dynamic_array<Object> m_Objects;
    dynamic_array<uint8_t> m_Data;
    dynamic_array<LocalSerializedObjectIdentifier> m_ScriptTypes;
    dynamic_array<FileIdentifier> m_Externals;
};
