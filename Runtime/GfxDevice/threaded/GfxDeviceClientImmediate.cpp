// The client's immediate-mode slots.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/GfxDevice/threaded/GfxDeviceClientCommands.h"

// Immediate mode: recorded while serializing; the client's own immediate state stays unused.

void GfxDeviceClient::AddImmediateVertex(float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->AddImmediateVertex(x, y, z);
        return;
    }
    const float record[3] = {x, y, z};
    Record(kGfxCmdAddImmediateVertex, Rec(record));
}

void GfxDeviceClient::SetImmediateNormal(float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateNormal(x, y, z);
        return;
    }
    const float record[3] = {x, y, z};
    Record(kGfxCmdSetImmediateNormal, Rec(record));
}

void GfxDeviceClient::SetImmediateColor(float r, float g, float b, float a)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateColor(r, g, b, a);
        return;
    }
    const float record[4] = {r, g, b, a};
    Record(kGfxCmdSetImmediateColor, Rec(record));
}

void GfxDeviceClient::SetImmediateTexCoordAll(float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateTexCoordAll(x, y, z);
        return;
    }
    const float record[3] = {x, y, z};
    Record(kGfxCmdSetImmediateTexCoordAll, Rec(record));
}

void GfxDeviceClient::SetImmediateTexCoord(int unit, float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateTexCoord(unit, x, y, z);
        return;
    }
    struct
    {
        int32_t unit;
        float value[3];
    } record = {unit, {x, y, z}};
    Record(kGfxCmdSetImmediateTexCoord, Rec(record));
}

void GfxDeviceClient::BeginImmediate(int topology, int channelMask)
{
    if (!m_Serializing)
    {
        m_RealDevice->BeginImmediate(topology, channelMask);
        return;
    }
    const int32_t record[2] = {topology, channelMask};
    Record(kGfxCmdBeginImmediate, Rec(record));
}

void GfxDeviceClient::EndImmediate()
{
    BeforeDrawCall();
    if (m_Serializing)
        Record(kGfxCmdEndImmediate);
    else
        m_RealDevice->EndImmediate();
}
