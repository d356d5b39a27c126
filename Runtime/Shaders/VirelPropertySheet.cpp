/*
 * Moves values between a stored record, three maps keyed by property name id, and a
 * ShaderPropertySheet, and lists the record sorted by name. Going out, a value is written when the
 * sheet declares its name with the matching kind. Coming in, a value is inserted when the record
 * has no entry under that name, so existing entries win. A texture's scale and offset sit in its
 * slot here but in a separate vector in the sheet, so derived vectors are passed over and read
 * through their texture.
 */
#include "Runtime/Shaders/VirelPropertySheet.h"

#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertySheetTextures.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cstring>

namespace
{
// The maps are ordered by id, so the entries are copied out and sorted again by strcmp on the
// names, which is byte order: "_B" comes before "_a".
template <typename Map, typename Value>
void SortByNameText(const Map& map, dynamic_array<std::pair<int32_t, Value>>& out)
{
    out.clear();
    out.reserve(map.size());
    for (const auto& entry : map)
        out.push_back(std::pair<int32_t, Value>(entry.first, entry.second));
    std::sort(out.begin(), out.end(),
              [](const std::pair<int32_t, Value>& a, const std::pair<int32_t, Value>& b)
              { return std::strcmp(FastPropertyName::GetName(a.first), FastPropertyName::GetName(b.first)) < 0; });
}
} // namespace

void VirelPropertySheet::AssignToSheet(ShaderPropertySheet& sheet) const
{
    for (const auto& entry : m_Floats)
        if (sheet.FindPropertyIndex(entry.first, kShaderPropFloat) >= 0)
            sheet.SetFloat(entry.first, 0, entry.second);
    for (const auto& entry : m_Colors)
        if (sheet.FindPropertyIndex(entry.first, kShaderPropVector) >= 0)
        {
            const float value[4] = {entry.second.r, entry.second.g, entry.second.b, entry.second.a};
            sheet.SetVector(entry.first, value, 0);
        }
    for (const auto& entry : m_TexEnvs)
        if (sheet.FindPropertyIndex(entry.first, kShaderPropTexture) >= 0)
        {
            const Texture* texture = entry.second.m_Texture;
            const float scale[2] = {entry.second.m_Scale.x, entry.second.m_Scale.y};
            const float offset[2] = {entry.second.m_Offset.x, entry.second.m_Offset.y};
            SetSheetTextureWithScaleOffset(sheet, TexturePropertyNames(entry.first), texture, scale, offset);
        }
}

bool VirelPropertySheet::AddMissingFromSheet(const ShaderPropertySheet& sheet)
{
    bool added = false;
    // emplace leaves an existing entry alone and reports false for it, so added turns true on a
    // real insertion and stays true.
    for (int i = sheet.GetRangeBegin(kShaderPropFloat); i < sheet.GetRangeEnd(kShaderPropFloat); ++i)
        added |= m_Floats.emplace(sheet.GetNameID(i), sheet.GetFloat(i)).second;
    for (int i = sheet.GetRangeBegin(kShaderPropVector); i < sheet.GetRangeEnd(kShaderPropVector); ++i)
    {
        // A derived vector stored as a colour would duplicate what the texture slot already holds.
        if ((sheet.GetDescriptor(i) & ShaderPropertySheet::kDerivedFlag) || m_Colors.count(sheet.GetNameID(i)) != 0)
            continue;
        float value[4];
        sheet.GetVector(i, value);
        m_Colors.emplace(sheet.GetNameID(i), ColorRGBA(value[0], value[1], value[2], value[3]));
        added = true;
    }
    for (int i = sheet.GetRangeBegin(kShaderPropTexture); i < sheet.GetRangeEnd(kShaderPropTexture); ++i)
    {
        if (m_TexEnvs.count(sheet.GetNameID(i)) != 0)
            continue;
        // Without a scale and offset vector the slot keeps scale 1 and offset 0.
        VirelTexEnv slot;
        const ShaderPropertyTexture* entry = sheet.GetTextureValue(sheet.GetNameID(i));
        if (entry != nullptr && entry->scaleOffsetIndex >= 0)
        {
            float st[4];
            // scaleOffsetIndex counts from the start of the vector range: with vectors beginning
            // at 7, an index of 2 reads property 9.
            sheet.GetVector(sheet.GetRangeBegin(kShaderPropVector) + entry->scaleOffsetIndex, st);
            slot.m_Scale = Vector2f(st[0], st[1]);
            slot.m_Offset = Vector2f(st[2], st[3]);
        }
        m_TexEnvs.emplace(sheet.GetNameID(i), slot);
        added = true;
    }
    return added;
}

void VirelPropertySheet::AddMissing(const VirelPropertySheet& other)
{
    // Map insert skips keys already present, so this record's values win.
    m_TexEnvs.insert(other.m_TexEnvs.begin(), other.m_TexEnvs.end());
    m_Floats.insert(other.m_Floats.begin(), other.m_Floats.end());
    m_Colors.insert(other.m_Colors.begin(), other.m_Colors.end());
}

void VirelPropertySheet::SortedTexEnvs(dynamic_array<std::pair<int32_t, VirelTexEnv>>& out) const
{
    SortByNameText(m_TexEnvs, out);
}

void VirelPropertySheet::SortedFloats(dynamic_array<std::pair<int32_t, float>>& out) const
{
    SortByNameText(m_Floats, out);
}

void VirelPropertySheet::SortedColors(dynamic_array<std::pair<int32_t, ColorRGBA>>& out) const
{
    SortByNameText(m_Colors, out);
}
