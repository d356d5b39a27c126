/*
 * Takes one or two textures from the pool on Allocate, remembers only their instance ids, and
 * hands them back on Release or destruction. Each GetEye or IsNull looks the ids up again, so an
 * answer can turn null while the object still counts as allocated.
 */
#include "Runtime/Textures/StereoRenderTexture.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

namespace
{
RenderTexture* Resolve(int32_t instanceID)
{
    Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
    return object != nullptr && object->Is<RenderTexture>() ? static_cast<RenderTexture*>(object) : nullptr;
}

int32_t AcquireFromPool(const RenderTextureDesc& desc)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    RenderTexture* texture = pool != nullptr ? pool->AcquireDesc(desc) : nullptr;
    return texture != nullptr ? texture->GetInstanceID() : 0;
}
} // namespace

StereoRenderTexture::~StereoRenderTexture()
{
    if (m_Allocated)
        Release();
}

void StereoRenderTexture::Allocate(const RenderTextureDesc& desc)
{
    if (m_Allocated)
    {
        ErrorString("StereoRenderTexture already allocated.");
        return;
    }
    // Set before asking the pool, so an Allocate that got no texture still needs a Release before
    // the next one.
    m_Allocated = true;
    m_Left = AcquireFromPool(desc);
    if (desc.eyeUsage == 1)
    {
        const RenderTextureDesc right = desc;
        // The left texture is in use by now, so the pool cannot answer the equal description with
        // the same one.
        m_Right = AcquireFromPool(right);
    }
}

void StereoRenderTexture::Release()
{
    if (!m_Allocated)
    {
        ErrorString("Can't release a temp StereoRenderTexture that is not allocated.");
        return;
    }
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
    {
        pool->Release(Resolve(m_Left));
        pool->Release(Resolve(m_Right));
    }
    m_Left = m_Right = 0;
    m_Allocated = false;
}

RenderTexture* StereoRenderTexture::GetEye(int eye) const
{
    // A right texture destroyed meanwhile gives null here, not the left one.
    if (m_Right != 0 && eye == 1)
        return Resolve(m_Right);
    return Resolve(m_Left);
}

bool StereoRenderTexture::IsNull() const
{
    return Resolve(m_Left) == nullptr;
}
