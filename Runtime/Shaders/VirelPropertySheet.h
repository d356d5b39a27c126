#pragma once
// VirelPropertySheet: a material's saved property values, keyed by property name id: textures
// with their scale and offset, floats and colours, each in an ordered map. It converts to and
// from a ShaderPropertySheet: AssignToSheet writes the saved values the sheet declares,
// AddMissingFromSheet takes the sheet's values the record lacks (never the derived texture
// vectors). The stored form belongs to the material; Sorted* give the entries in the order it
// writes them, by name text. Used by the material's owner thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>
#include <utility>

class ShaderPropertySheet;
class Texture;

struct VirelTexEnv
{
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);
    PPtr<Texture> m_Texture;
};

class VirelPropertySheet
{
public:
    typedef core::map<int32_t, VirelTexEnv, std::less<int32_t>, kMemMaterial> TexEnvMap;
    typedef core::map<int32_t, float, std::less<int32_t>, kMemMaterial> FloatMap;
    typedef core::map<int32_t, ColorRGBA, std::less<int32_t>, kMemMaterial> ColorMap;

    TexEnvMap m_TexEnvs;
    FloatMap m_Floats;
    ColorMap m_Colors;

    // Writes every saved value whose name the sheet declares with the same kind; the rest are
    // ignored. Texture references are resolved (and may load).
    void AssignToSheet(ShaderPropertySheet& sheet) const;
    // Inserts the sheet's floats, vectors (not derived ones) and textures (no texture, the
    // scale and offset of their "_ST" vector) that the record lacks; whether any was inserted.
    bool AddMissingFromSheet(const ShaderPropertySheet& sheet);
    // Inserts the other record's entries whose names this one lacks.
    void AddMissing(const VirelPropertySheet& other);

    VirelTexEnv& GetOrAddTexEnv(int32_t name) { return m_TexEnvs[name]; }
    float& GetOrAddFloat(int32_t name) { return m_Floats.emplace(name, 0.0f).first->second; }
    ColorRGBA& GetOrAddColor(int32_t name) { return m_Colors[name]; }

    void SortedTexEnvs(dynamic_array<std::pair<int32_t, VirelTexEnv>>& out) const;
    void SortedFloats(dynamic_array<std::pair<int32_t, float>>& out) const;
    void SortedColors(dynamic_array<std::pair<int32_t, ColorRGBA>>& out) const;
};
