/*
 * Captures instanced drawing as plain data that a test can inspect after the calls. Property
 * sheets are flattened to float vectors: shared sheets become separate uploads, while ordinary
 * ones overwrite a running state keyed by name id. A draw then looks up the base instance id in
 * that state, so properties must be applied before the draw they belong to.
 */
#pragma once
// A host-buffer device that keeps what instanced drawing hands it: every shared-property
// upload (a copy of each array), the last value of every property it was given (as a real
// device's uniform state would hold it), and each draw with the base instance id in effect.

#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"

#include <map>
#include <vector>

class InstancingTestDevice : public HostBufferDevice
{
public:
    struct Upload
    {
        std::map<int32_t, std::vector<float>> arrays; // name -> every element's floats
    };
    struct InstancedDraw
    {
        uint32_t instanceCount;
        uint32_t baseInstance;
        float baseInstanceID;
    };

    void ApplyShaderProperties(const ShaderPropertySheet& properties) override
    {
        HostBufferDevice::ApplyShaderProperties(properties);
        // Replaces the whole earlier value of that name; names absent from this sheet keep theirs,
        // so state carries over between draws.
        for (int i = 0; i < properties.GetPropertyCount(); ++i)
            state[properties.GetNameID(i)] = Floats(properties, i);
    }
    void ApplySharedShaderProperties(const ShaderPropertySheet* properties) override
    {
        // A null sheet adds no upload but is still forwarded to the base.
        if (properties != nullptr)
        {
            Upload upload;
            for (int i = 0; i < properties->GetPropertyCount(); ++i)
                upload.arrays[properties->GetNameID(i)] = Floats(*properties, i);
            uploads.push_back(upload);
        }
        HostBufferDevice::ApplySharedShaderProperties(properties);
    }
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        HostBufferDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
        const int32_t baseName = GetInstancingBuiltinNames().baseInstanceID;
        // -1 marks a draw made before any base instance id was applied.
        const float baseID = state.count(baseName) != 0 ? state[baseName][0] : -1.0f;
        // One entry per range, so a call with three ranges adds three entries sharing one base id.
        for (int i = 0; i < rangeCount; ++i)
            instancedDraws.push_back(InstancedDraw{ranges[i].instanceCount, ranges[i].baseInstance, baseID});
    }

    static std::vector<float> Floats(const ShaderPropertySheet& sheet, int index)
    {
        int kind = kShaderPropFloat;
        // Properties are grouped by kind, so the first kind whose range end exceeds the index owns
        // it. With range ends 2, 2, 5, index 3 passes the first two and stops at the third. The
        // index must be that of an existing property.
        while (index >= sheet.GetRangeEnd(kind))
            ++kind;
        const uint32_t descriptor = sheet.GetDescriptor(index);
        // Bytes divided by four: an array of 3 elements of 16 bytes gives 12 floats.
        const uint32_t count =
            ShaderPropertySheet::GetArraySize(descriptor) * ShaderPropertySheet::GetElementSize(kind) / 4;
        const float* values =
            reinterpret_cast<const float*>(sheet.GetData() + ShaderPropertySheet::GetOffset(descriptor));
        // Kinds after the matrix kind yield an empty vector, so their names are recorded without
        // values.
        return kind <= kShaderPropMatrix ? std::vector<float>(values, values + count) : std::vector<float>();
    }

    std::map<int32_t, std::vector<float>> state;
    std::vector<Upload> uploads;
    std::vector<InstancedDraw> instancedDraws;
};
