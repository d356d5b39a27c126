// Render textures as scripts reach them: creation (marked as made by a script), size, depth
// buffer bits, colour format and sRGB mode. The descriptor setters log and change nothing for a
// value out of range or a texture that already has surfaces.
#include "Runtime/Textures/RenderTexture.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Creation builds a native texture and ties it to the script object passed as self; the other
// calls look that texture up from self again and, but for the power-of-two flag, read or forward
// one value. Without a native texture the getters answer 0 and the setters do nothing, so creation
// has to come first. All state lives in the RenderTexture.
void RenderTextureInternalCreate(ScriptingObjectPtr self)
{
    // Tested before anything is produced, so a null self leaves no native texture behind without a
    // script object.
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    RenderTexture* texture = Object::Produce<RenderTexture>(0, kMemBaseObject);
    if (texture == nullptr)
        return;
    // Or-ed in to keep the flags the new object already has.
    texture->SetFlags(texture->GetFlags() | RenderTexture::kFlagCreatedFromScript);
    texture->Reset();
    ManagedRuntime::BindManagedObject(self, texture);
    // Comes last, so the texture is flagged, reset and bound to its script object by the time it
    // awakes.
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

int32_t RenderTextureGetWidth(ScriptingObjectPtr self)
{
    RenderTexture* texture = Bindings::GetNative<RenderTexture>(self);
    return texture != nullptr ? texture->GetWidth() : 0;
}

int32_t RenderTextureGetHeight(ScriptingObjectPtr self)
{
    RenderTexture* texture = Bindings::GetNative<RenderTexture>(self);
    return texture != nullptr ? texture->GetHeight() : 0;
}

void RenderTextureSetWidth(ScriptingObjectPtr self, int32_t width)
{
    if (RenderTexture* texture = Bindings::GetNative<RenderTexture>(self))
        texture->SetWidth(width);
}

void RenderTextureSetHeight(ScriptingObjectPtr self, int32_t height)
{
    if (RenderTexture* texture = Bindings::GetNative<RenderTexture>(self))
        texture->SetHeight(height);
}

void RenderTextureSetSRGBReadWrite(ScriptingObjectPtr self, bool sRGB)
{
    if (RenderTexture* texture = Bindings::GetNative<RenderTexture>(self))
        texture->SetSRGBReadWrite(sRGB);
}

void RenderTextureSetDepth(ScriptingObjectPtr self, int32_t bits)
{
    // Bits become a format index: 0 or less gives 0 (no depth), 1 to 16 give 1, and more gives 2,
    // so 24 and 32 end up the same.
    if (RenderTexture* texture = Bindings::GetNative<RenderTexture>(self))
        texture->SetDepthFormat(bits <= 0 ? 0 : bits <= 16 ? 1 : 2);
}

void RenderTextureSetFormat(ScriptingObjectPtr self, int32_t format)
{
    // Unlike the depth bits, the format number is passed on unmapped; the texture itself judges
    // its range.
    if (RenderTexture* texture = Bindings::GetNative<RenderTexture>(self))
        texture->SetColorFormat(format);
}

// Every size is allowed where the device allows it; the flag only remains for old scripts.
void RenderTextureSetIsPowerOfTwo(ScriptingObjectPtr self, bool)
{
    // The result is dropped: the lookup only gives a bad self the same treatment as in the other
    // setters.
    Bindings::GetNative<RenderTexture>(self);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_STATIC_BINDING("VirelEngine.RenderTexture::Internal_CreateRenderTexture", RenderTextureInternalCreate),
    VIREL_BINDING("VirelEngine.RenderTexture::Internal_GetWidth", RenderTextureGetWidth),
    VIREL_BINDING("VirelEngine.RenderTexture::Internal_GetHeight", RenderTextureGetHeight),
    VIREL_BINDING("VirelEngine.RenderTexture::Internal_SetWidth", RenderTextureSetWidth),
    VIREL_BINDING("VirelEngine.RenderTexture::Internal_SetHeight", RenderTextureSetHeight),
    VIREL_BINDING("VirelEngine.RenderTexture::Internal_SetSRGBReadWrite", RenderTextureSetSRGBReadWrite),
    VIREL_BINDING("VirelEngine.RenderTexture::set_depth", RenderTextureSetDepth),
    VIREL_BINDING("VirelEngine.RenderTexture::set_format", RenderTextureSetFormat),
    VIREL_BINDING("VirelEngine.RenderTexture::set_isPowerOfTwo", RenderTextureSetIsPowerOfTwo),
};
} // namespace

void RegisterRenderTextureBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
