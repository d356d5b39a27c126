#pragma once
// The stored fields a Shader asset owns after its NamedObject fields: the parsed form, the
// compiled programs of the running platform (decompressed from the stored blobs when read), the
// shaders it depends on and the baked flag. Shader::Transfer runs the NamedObject fields and
// then ShaderAssetFields::Transfer on the same transfer.
//
// Stored order: "m_ParsedForm" (SerializedShader), the parallel blob arrays "platforms",
// "offsets", "compressedLengths", "decompressedLengths" (vectors of unsigned int) and
// "compressedBlob" (vector of UInt8), each aligned, then "m_Dependencies" (vector of
// PPtr<Shader>, aligned) and "m_ShaderIsBaked" (bool, aligned). The blob arrays are never kept:
// a read takes them into temporaries and, when "platforms" holds entries, decompresses only the
// blob of the real graphics device's renderer (the null renderer when no device exists) into
// m_ProgramBlob; a write stores them empty and the flag as 1, so program blobs are never
// written back. The remap visits the dependencies only (the parsed form holds no references).
//
// The record belongs to the thread that reads or writes the shader; the registries the parsed
// form goes through lock for themselves. A corrupt stream fails the read through the transfer's
// error state (HasError), is logged, and no blob is decompressed from it.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderReference.h"

#include <cstdint>

struct ShaderAssetFields
{
    SerializedShader m_ParsedForm;
    ShaderProgramBlobBytes m_ProgramBlob;
    core::vector<PPtr<Shader>, kMemShader> m_Dependencies;
    bool m_ShaderIsBaked = false;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// The same stored layout as a shader compiler writes it, with the blob arrays filled in: the
// form in which the tools that write shaders (and tests) store one. Reading a shader back goes
// through ShaderAssetFields.
struct ShaderAssetFieldsWithBlobs
{
    SerializedShader m_ParsedForm;
    core::vector<uint32_t, kMemShader> platforms;
    core::vector<uint32_t, kMemShader> offsets;
    core::vector<uint32_t, kMemShader> compressedLengths;
    core::vector<uint32_t, kMemShader> decompressedLengths;
    core::vector<uint8_t, kMemShader> compressedBlob;
    core::vector<PPtr<Shader>, kMemShader> m_Dependencies;
    bool m_ShaderIsBaked = false;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParsedForm, "m_ParsedForm");
        transfer.Transfer(platforms, "platforms");
        transfer.Align();
        transfer.Transfer(offsets, "offsets");
        transfer.Align();
        transfer.Transfer(compressedLengths, "compressedLengths");
        transfer.Align();
        transfer.Transfer(decompressedLengths, "decompressedLengths");
        transfer.Align();
        transfer.Transfer(compressedBlob, "compressedBlob");
        transfer.Align();
        transfer.Transfer(m_Dependencies, "m_Dependencies");
        transfer.Align();
        transfer.Transfer(m_ShaderIsBaked, "m_ShaderIsBaked");
        transfer.Align();
    }
};

// The renderer type whose platform blob a shader read decompresses: the real device's, or the
// null renderer's when no device exists.
int GetShaderBlobRendererType();
