/*
 * Ties a compute shader's lifetime to an engine object: the shader is made the first time it is
 * asked for, by the object's owner or by an id lookup, and freed with the object.
 */
#include "Runtime/Shaders/ComputeShaderObject.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Shaders/ComputeShader.h"

VIREL_IMPLEMENT_OBJECT_CLASS(ComputeShaderObject, "", ComputeShaderObject::kPersistentTypeID)

ComputeShaderObject::ComputeShaderObject(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

ComputeShaderObject::~ComputeShaderObject()
{
    VIREL_DELETE(m_Shader, kMemShader);
}

ComputeShader& ComputeShaderObject::GetShader()
{
    // The instance id is given once the object is made, after its constructor ran.
    if (m_Shader == nullptr)
        m_Shader = VIREL_NEW(ComputeShader, kMemShader)(GetInstanceID());
    return *m_Shader;
}

ComputeShader* ResolveComputeShader(int32_t instanceID)
{
    Object* object = instanceID != 0 ? Object::ResolveWithThreadedLoad(instanceID, false) : nullptr;
    // The class check must come before the cast, since an id can name any object. A match goes
    // through GetShader, so even an object never used before yields a shader, though one without
    // kernels.
    return object != nullptr && object->Is<ComputeShaderObject>()
               ? &static_cast<ComputeShaderObject*>(object)->GetShader()
               : nullptr;
}
