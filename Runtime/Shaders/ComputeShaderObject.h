#pragma once
// ComputeShaderObject: the engine object that makes a ComputeShader reachable by instance id, as
// the command buffers' compute records name one. The class is registered but has no stored form:
// nothing loads one from files; code (or a test) makes it, fills its shader's variants and creates
// the kernels. The shader is made on first use and lives as long as the object. Main thread only,
// like the ComputeShader it owns.

#include "Runtime/Objects/NamedObject.h"

#include <cstdint>

class ComputeShader;

class ComputeShaderObject : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(ComputeShaderObject, NamedObject)

public:
    static constexpr int32_t kPersistentTypeID = 72;

    explicit ComputeShaderObject(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~ComputeShaderObject() override;

    // The shader, which names this object's instance id in its log entries.
    ComputeShader& GetShader();

private:
    ComputeShader* m_Shader = nullptr;
};

// The compute shader of a live ComputeShaderObject with that instance id (loaded when it must be),
// or null for 0, an id no object has or an object of another class.
ComputeShader* ResolveComputeShader(int32_t instanceID);
