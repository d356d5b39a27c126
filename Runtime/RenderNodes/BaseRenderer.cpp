#include "Runtime/RenderNodes/BaseRenderer.h"

BaseRenderer::BaseRenderer(int rendererType)
{
    SetSetting(kRendererType, uint32_t(rendererType));
    SetSetting(kCastShadows, 1);
    SetSetting(kReceiveShadows, 1);
    SetSetting(kMotionVectors, 1);
    SetSetting(kDynamicOccludee, 1);
}

BaseRenderer::~BaseRenderer() = default;

void BaseRenderer::SetSetting(SettingsBits bits, uint32_t value)
{
    const uint32_t mask = ((1u << bits.width) - 1u) << bits.shift;
    m_Settings = (m_Settings & ~mask) | ((value << bits.shift) & mask);
}

uint32_t BaseRenderer::GetSortingGroupID(int /*slot*/) const
{
    return m_SortingGroupWord >> 12;
}

void BaseRenderer::SetSortingGroupID(int /*slot*/, uint32_t groupId)
{
    m_SortingGroupWord = (m_SortingGroupWord & 0xFFFu) | ((groupId & kNoSortingGroup) << 12);
}

uint32_t BaseRenderer::GetSortingGroupOrder(int /*slot*/) const
{
    return m_SortingGroupWord & 0xFFFu;
}

void BaseRenderer::SetSortingGroupOrder(int /*slot*/, uint32_t order)
{
    m_SortingGroupWord = (m_SortingGroupWord & ~0xFFFu) | (order & 0xFFFu);
}

uint64_t BaseRenderer::GetPackedSortingData(int /*slot*/) const
{
    return (uint64_t(m_SortingKey) << 32) | m_SortingGroupWord;
}

void BaseRenderer::SetPackedSortingData(int /*slot*/, uint64_t packed)
{
    m_SortingKey = uint32_t(packed >> 32);
    m_SortingGroupWord = uint32_t(packed);
}
