#pragma once
// Test support for fonts: the DejaVu faces of fonts-dejavu-core read from disk, dynamic fonts
// made from them with an atlas texture (deleted with their pointer), and a recording device that
// keeps a CPU mirror of every texture's sub-rectangle uploads, so a test reads what the atlas
// holds. FontTestScope installs that device with capabilities of a 4096 texture limit and puts
// the previous device and capabilities back. Main thread.

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontFaces.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fonttest
{
inline const char* DejaVuPath(const char* file)
{
    static std::string path;
    path = std::string("/usr/share/fonts/truetype/dejavu/") + file;
    return path.c_str();
}

inline std::vector<uint8_t> ReadFileBytes(const char* path)
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path, "rb"))
    {
        uint8_t buffer[65536];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + read);
        std::fclose(file);
    }
    return bytes;
}

inline std::vector<uint8_t> DejaVuSans()
{
    return ReadFileBytes(DejaVuPath("DejaVuSans.ttf"));
}

struct ObjectDeleter
{
    void operator()(Object* object) const
    {
        if (object != nullptr)
            Object::Delete(object);
    }
};
typedef std::unique_ptr<TextRendering::Font, ObjectDeleter> FontPtr;
typedef std::unique_ptr<Texture2D, ObjectDeleter> TexturePtr;

// A font with its atlas texture; the texture goes with the font.
struct TestFont
{
    TexturePtr texture;
    FontPtr font;
    TextRendering::FontImpl& Impl() { return font->GetImpl(); }
};

// Makes the font a dynamic font over the bytes at the size, drawing into the atlas (none for
// null), its stored names the family (none for null), loaded with the after-load mode (1: from a
// file).
inline void SetUpDynamicFont(TextRendering::Font& font, Texture2D* atlas, const std::vector<uint8_t>& data,
                             int32_t size, const char* name, AwakeFromLoadMode mode = kDidLoadFromDisk,
                             const char* family = "DejaVu Sans")
{
    font.SetName(name);
    font.SetFontSize(size);
    if (atlas != nullptr)
        font.SetTexture(PPtr<Texture>(atlas));
    TextRendering::FontImpl& impl = font.GetImpl();
    impl.SetConvertCase(TextRendering::FontImpl::kDynamicFont);
    impl.SetFontData(data.data(), data.size());
    if (family != nullptr)
        impl.GetFontNames().push_back(core::string(family, kMemFont));
    font.AwakeFromLoad(mode);
}

// A new dynamic font as SetUpDynamicFont makes it, with its own atlas unless told otherwise.
inline TestFont MakeDynamicFont(const std::vector<uint8_t>& data, int32_t size, const char* name = "TestFont",
                                AwakeFromLoadMode mode = kDidLoadFromDisk, const char* family = "DejaVu Sans",
                                bool withTexture = true)
{
    TestFont made;
    if (withTexture)
        made.texture.reset(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    made.font.reset(Object::Produce<TextRendering::Font>());
    made.font->Reset();
    SetUpDynamicFont(*made.font, made.texture.get(), data, size, name, mode, family);
    return made;
}

// The built-in resource table with instance ids (a persistent manager made when there is none),
// so a test may stand an object at a built-in name: BuiltinFont() makes an empty font at
// "Arial.ttf". Loaded built-in objects are deleted at the end.
class BuiltinTableScope
{
public:
    BuiltinTableScope() : m_OwnsPersistentManager(GetPersistentManagerPtr() == nullptr)
    {
        if (m_OwnsPersistentManager)
            CreatePersistentManager();
        Reset();
    }
    ~BuiltinTableScope()
    {
        GetBuiltinResourceTable()->DeleteLoadedObjects();
        if (m_OwnsPersistentManager)
            DestroyPersistentManager();
        Reset();
    }
    BuiltinTableScope(const BuiltinTableScope&) = delete;
    BuiltinTableScope& operator=(const BuiltinTableScope&) = delete;

    // A font at the built-in font's id, reset; the table deletes it.
    TextRendering::Font* BuiltinFont()
    {
        const int32_t id = GetBuiltinResourceTable()->FindInstanceId(TextRendering::Font::GetTypeStatic(), "Arial.ttf");
        if (id == 0)
            return nullptr;
        TextRendering::Font* font = Object::Produce<TextRendering::Font>(id);
        font->Reset();
        return font;
    }

private:
    static void Reset()
    {
        BuiltinResourceTable& table = *GetBuiltinResourceTable();
        table.DeleteLoadedObjects();
        RegisterBuiltinResources(table);
    }
    bool m_OwnsPersistentManager;
};

// The texture test device (real texture ids, pixel blocks released) that also mirrors
// sub-rectangle uploads (8-bit texels) per texture id.
class AtlasMirrorDevice : public TextureTestDevice
{
public:
    struct SubUpload
    {
        uint32_t texture;
        int x, y, width, height, format, mip, bytes;
    };
    struct Mirror
    {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> texels;
    };

    void UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int usageMode) override
    {
        Mirror& mirror = mirrors[texture.m_ID];
        mirror.width = width;
        mirror.height = height;
        mirror.texels.assign(size_t(width) * size_t(height), 0xCD);
        TextureTestDevice::UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount,
                                           uploadFlags, usageMode);
    }

    void UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format) override
    {
        subUploads.push_back(SubUpload{texture.m_ID, x, y, width, height, format, mipLevel, dataSize});
        Mirror& mirror = mirrors[texture.m_ID];
        // Row by row: the texels of the rectangle that fall inside the mirror and the data. (A
        // loop per texel made this mirror most of what a fuzzed font input cost.)
        const int64_t firstColumn = std::max<int64_t>(0, -int64_t(x));
        for (int64_t row = std::max<int64_t>(0, -int64_t(y)); row < height && y + row < mirror.height; ++row)
        {
            const int64_t rowStart = row * int64_t(width);
            const int64_t endColumn =
                std::min<int64_t>({int64_t(width), int64_t(mirror.width) - int64_t(x), int64_t(dataSize) - rowStart});
            if (endColumn > firstColumn)
                std::memcpy(&mirror.texels[size_t(y + row) * size_t(mirror.width) + size_t(x + firstColumn)],
                            data + rowStart + firstColumn, size_t(endColumn - firstColumn));
        }
        TextureTestDevice::UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
    }

    const Mirror& MirrorOf(const Texture2D& texture) { return mirrors[texture.GetTextureID().m_ID]; }

    std::vector<SubUpload> subUploads;
    std::map<uint32_t, Mirror> mirrors;
};

class FontTestScope
{
public:
    FontTestScope() : m_SavedCaps(GetGraphicsCaps())
    {
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotSupport = 2;
        SetGfxDevice(&device);
        SetRealGfxDevice(&device);
    }
    ~FontTestScope()
    {
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
    }
    FontTestScope(const FontTestScope&) = delete;
    FontTestScope& operator=(const FontTestScope&) = delete;

    AtlasMirrorDevice device;

private:
    GraphicsCaps m_SavedCaps;
};
} // namespace fonttest
