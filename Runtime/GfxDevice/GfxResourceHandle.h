#pragma once
// The ids the graphics device hands out for its textures and compute buffers. Each kind of id
// is a type of its own, made from the raw id only explicitly and never converted to the other
// kind, so a compute buffer cannot be passed where a texture is meant. An id is a trivially
// copyable four-byte value laid out as the raw 32-bit id it holds, so command streams, records
// and stored data carry it byte for byte. 0 means none; ids are never reused. Plain values: any
// thread copies and compares them.

#include "Runtime/Core/Containers/HashFunctions.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

template <typename Kind> struct GfxResourceHandle
{
    uint32_t m_ID;

    // Uninitialised, like the integer it holds; TextureHandle() and TextureHandle{} are none.
    GfxResourceHandle() = default;
    constexpr explicit GfxResourceHandle(uint32_t id) : m_ID(id) {}

    constexpr bool IsValid() const { return m_ID != 0; }

    friend constexpr bool operator==(GfxResourceHandle a, GfxResourceHandle b) { return a.m_ID == b.m_ID; }
    friend constexpr bool operator!=(GfxResourceHandle a, GfxResourceHandle b) { return a.m_ID != b.m_ID; }
    friend constexpr bool operator<(GfxResourceHandle a, GfxResourceHandle b) { return a.m_ID < b.m_ID; }
};

// Whether T is one of the id types, for code that carries ids as raw integers (command items,
// call records).
template <typename T> struct IsGfxResourceHandle : std::false_type
{
};
template <typename Kind> struct IsGfxResourceHandle<GfxResourceHandle<Kind>> : std::true_type
{
};

struct TextureHandleKind
{
    static constexpr const char* kName = "texture";
};
struct ComputeBufferHandleKind
{
    static constexpr const char* kName = "compute buffer";
};

typedef GfxResourceHandle<TextureHandleKind> TextureHandle;
typedef GfxResourceHandle<ComputeBufferHandleKind> ComputeBufferHandle;

static_assert(sizeof(TextureHandle) == 4 && alignof(TextureHandle) == 4 &&
                  std::is_trivially_copyable<TextureHandle>::value && std::is_trivial<TextureHandle>::value,
              "a texture id is its raw 32-bit id");
static_assert(sizeof(ComputeBufferHandle) == 4 && alignof(ComputeBufferHandle) == 4 &&
                  std::is_trivially_copyable<ComputeBufferHandle>::value && std::is_trivial<ComputeBufferHandle>::value,
              "a compute-buffer id is its raw 32-bit id");

namespace core
{
// The same mix as the raw id's, so maps keyed by ids spread them as before.
template <typename Kind> struct hash<GfxResourceHandle<Kind>, void>
{
    size_t operator()(GfxResourceHandle<Kind> handle) const { return HashInteger32(handle.m_ID); }
};
} // namespace core

// How test failures show an id: its kind and number.
void PrintGfxResourceHandle(const char* kind, uint32_t id, std::ostream* out);
template <typename Kind> void PrintTo(GfxResourceHandle<Kind> handle, std::ostream* out)
{
    PrintGfxResourceHandle(Kind::kName, handle.m_ID, out);
}
