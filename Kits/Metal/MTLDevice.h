#pragma once
// MTLDevice: the Metal device of the kit, over Vulkan 1.3 on Mesa's lavapipe. It always takes
// the CPU device, so what it renders is the same on every machine, and it runs headless.
// MTLCreateSystemDefaultDevice answers a new device (owned by the caller) or null, logged,
// where Vulkan has no such device.
//
// The device answers Metal's queries from what the kit draws over lavapipe: its name is
// lavapipe's; its feature sets are the iOS GPU family 1 and 2 sets and the first family 3 set
// (family 2's ASTC textures are stored decoded through the decoder the device layer installs,
// MTLTexture.h; the later family 3 sets' extended-range formats the kit lacks), sample counts
// 1 and 4, and it answers the sample-count query.
// Tests may set each answer (Set... below) before the device is used.
//
// Any thread may make objects on a device; each object keeps the device alive.

#include "Kits/Metal/MTLCallLog.h"
#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"

#include <string>

class MTLBuffer;
class MTLCommandQueue;
class MTLCompileError;
class MTLCompileOptions;
class MTLComputePipelineDescriptor;
class MTLComputePipelineState;
class MTLDepthStencilDescriptor;
class MTLDepthStencilState;
class MTLLibrary;
class MTLRenderPipelineDescriptor;
class MTLRenderPipelineState;
class MTLSamplerDescriptor;
class MTLSamplerState;
class MTLTexture;
class MTLTextureDescriptor;
struct VulkanContext;

// Buffer storage options (MTLResourceOptions): only the storage mode is read; every buffer is
// shared memory the CPU reaches through its contents.
enum MTLResourceOptions : uint32_t
{
    MTLResourceStorageModeShared = 0,
    MTLResourceStorageModeManaged = 16,
    MTLResourceStorageModePrivate = 32,
};

class MTLDevice : public MTLObject
{
public:
    const char* GetName() const { return m_Name.c_str(); }
    bool SupportsFeatureSet(int featureSet) const;
    // Whether the device answers supportsTextureSampleCount: at all.
    bool RespondsToSupportsTextureSampleCount() const { return m_AnswersSampleCountQuery; }
    bool SupportsTextureSampleCount(int count) const;
    // Whether textures of the type can be made: every type, cube arrays only where Vulkan has
    // cube-array images.
    bool SupportsTextureType(MTLTextureType type) const;

    // New objects, owned by the caller; null, logged, when Vulkan refuses them.
    MTLCommandQueue* NewCommandQueue();
    MTLBuffer* NewBuffer(size_t length, uint32_t options);
    MTLBuffer* NewBuffer(const void* bytes, size_t length, uint32_t options);
    MTLTexture* NewTexture(const MTLTextureDescriptor* descriptor);
    MTLSamplerState* NewSamplerState(const MTLSamplerDescriptor* descriptor);
    // newLibraryWithSource:options:error:, the source in the form MTLLibrary.h gives; see there
    // for what comes back.
    MTLLibrary* NewLibraryWithSource(const char* source, size_t length, const MTLCompileOptions* options,
                                     MTLCompileError** error);
    MTLDepthStencilState* NewDepthStencilState(const MTLDepthStencilDescriptor* descriptor);
    // Null with an error object (owned by the caller) when the pipeline cannot be made.
    MTLRenderPipelineState* NewRenderPipelineState(const MTLRenderPipelineDescriptor* descriptor,
                                                   MTLCompileError** error);
    MTLComputePipelineState* NewComputePipelineState(const MTLComputePipelineDescriptor* descriptor,
                                                     MTLCompileError** error);

    // The recording back end of this device and of every object made on it.
    MTLCallLog& GetCallLog() { return m_CallLog; }

    // Test settings: the answers of the queries above. Feature sets are a bit mask of the
    // MTLFeatureSet values; sample counts a mask with bit n for count n.
    void SetName(const char* name) { m_Name = name; }
    void SetFeatureSets(uint64_t mask) { m_FeatureSets = mask; }
    uint64_t GetFeatureSets() const { return m_FeatureSets; }
    void SetSampleCounts(uint64_t mask) { m_SampleCounts = mask; }
    void SetAnswersSampleCountQuery(bool answers) { m_AnswersSampleCountQuery = answers; }

    VulkanContext* GetVulkan() const { return m_Vulkan; }

private:
    friend MTLDevice* MTLCreateSystemDefaultDevice();
    explicit MTLDevice(VulkanContext* vulkan);
    ~MTLDevice() override;

    VulkanContext* m_Vulkan;
    std::string m_Name;
    uint64_t m_FeatureSets = 0;
    uint64_t m_SampleCounts = 0;
    bool m_AnswersSampleCountQuery = true;
    MTLCallLog m_CallLog;
};

MTLDevice* MTLCreateSystemDefaultDevice();
