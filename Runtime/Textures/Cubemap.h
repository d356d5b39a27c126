#pragma once
// Cubemap: the six-faced texture. A Texture2D whose pixel block always holds six square images
// of one size, one per face in the order the device's cube upload takes them (+X, -X, +Y, -Y,
// +Z, -Z), uploaded as one cube texture and always sampled with clamped wrapping. It also keeps
// the list of textures its faces were made from, stored and never read at run time.
//
// Stored form: the Texture2D fields, then "m_SourceTextures" (a list of references, any length,
// aligned after). A read refuses, logged and keeping no pixels, a stored cube whose images are not
// six square faces, besides what the Texture2D read refuses.
//
// Streamed cubes (pixels in a resource file) reach the device through the asynchronous upload
// queue: the six faces are read as one block and uploaded as one clamped cube.
//
// Threads: main thread, like every object; the counted pixel block handed to the device is
// released by it.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Textures/Texture2D.h"

class Cubemap : public Texture2D
{
    VIREL_DECLARE_OBJECT_CLASS(Cubemap, Texture2D)
    VIREL_DECLARE_SERIALIZE(Cubemap)
    static constexpr int32_t kPersistentTypeID = 89;
    static constexpr int kFaceCount = 6;

    Cubemap(MemoryLabel label, ObjectCreationMode mode);
    ~Cubemap() override;

    // Square faces only; a side that is not a power of two needs the device's restricted support
    // (full support with more than one mip). Always six images, whatever imageCount says.
    bool InitTexture(int width, int height, TextureFormat format, int flags, int imageCount, int mipCount = -1,
                     intptr_t nativeTexture = 0) override;
    // Uploads the six faces as one cube; wrapping becomes clamped on all three axes. Refused,
    // logged, without six square faces: the device would read six faces' bytes regardless.
    void UploadTexture() override;
    // Builds each face's mip chain from its top level (not for block formats).
    void RebuildMipMap() override;
    // Fills the queue's request for the six streamed faces, read as one block. Refused, logged,
    // without six square faces, as the direct upload is.
    bool PrepareAsyncUpload(AsyncUploadTextureRequest& request, int levelsToSkip) override;

    int GetDepth() const override { return kFaceCount; }
    int GetDimension() const override { return kTexDimCube; }

    dynamic_array<PPtr<Texture2D>>& GetSourceTextures() { return m_SourceTextures; }

private:
    bool HasSixSquareFaces() const;
    void CheckStoredFaces();

    dynamic_array<PPtr<Texture2D>> m_SourceTextures;
};

// A new cube map with a fresh instance id, reset to its defaults, after its after-load step with
// the mode (4: made from code).
Cubemap* CreateCubemapObject(AwakeFromLoadMode mode, MemoryLabel label);

void RegisterCubemapClass(TypeRegistry& registry);
