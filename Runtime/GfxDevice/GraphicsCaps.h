#pragma once
// GraphicsCaps: the one process-wide record of what the active graphics device can do. It is
// created with conservative defaults when the runtime initialises, filled once by the device
// back end when the device is created, and read without locking by every rendering subsystem
// afterwards. GetGraphicsCaps answers it; it is null-free once the runtime is up (before, and
// in executables that never start the runtime, the first call creates it).
//
// The record ends with the OpenGL ES block (from glContextLevel to glMinorVersion): fields
// that only the OpenGL ES device fills and reads, all zero until it does.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

struct GraphicsCaps
{
    GraphicsCaps();

    enum
    {
        kGraphicsFormatCount = 146,
        kTextureFormatCount = 64,
        kRenderTextureFormatCount = 28,
        kVertexFormatCount = 13,
        kMaxGLSLProgramTypes = 16,
    };

    core::string rendererName;
    core::string vendorName;
    core::string apiVersionText;
    core::string apiDescription;
    core::string driverVersionText;
    uint64_t hardwareIds;
    uint32_t shaderCapabilityBits;
    int32_t shaderHardwareTier; // also the active tier the device is told of
    uint32_t suppliedVertexChannels;
    float videoMemoryMB;
    bool usesMinusOneToOneDepth; // clip-space depth -1..1
    bool usesReversedDepth;
    int32_t deviceFilledMarker;
    int32_t maxAnisotropy;
    uint32_t maxTextureUnits;
    uint32_t maxTextureSize;
    uint32_t maxCubemapSize;
    uint32_t maxRenderTextureSize;
    uint32_t maxTextureArraySlices;
    int32_t maxRenderTargets;
    uint32_t maxRandomWriteTargets;
    bool hasAnisotropicFiltering;
    bool hasDesktopGLLevel;
    bool hasTextureMaxLevel;
    bool hasMultisampledRenderTargets;
    bool isOS10OrLater;
    bool renderTextureSetupFlag;
    bool supportsIndependentBlend;
    bool supportsBlendMinMax;
    bool supportsBlendLogicOps;
    bool supportsAdvancedBlendModes;
    bool spareCapsFlag;
    bool hasTimerQueries;
    bool renderTextureFlag;
    uint32_t formatUsageBits[kGraphicsFormatCount];
    bool supportsTextureFormat[kTextureFormatCount];
    bool supportsRenderTextureFormat[kRenderTextureFormatCount];
    bool supportsRenderTextureFormatAlt[kRenderTextureFormatCount]; // random write (load/store)
    uint64_t renderTextureSampleCounts[kRenderTextureFormatCount];
    uint64_t renderTextureSampleCountsAlt[kRenderTextureFormatCount];
    uint64_t depthSampleCounts[3];
    bool addressModeFlags[4];
    bool has3DTextures;
    uint32_t npotSupport;
    uint32_t npotRenderTargetSupport;
    bool hasSRGBTextures;
    bool supportsWideColor;
    bool clearTargetFlag;
    bool shadowFlagA;
    bool volumeRenderFlag;
    bool hasShadowComparison;
    bool shadowComparisonCopy;
    bool hasDepthTextures;
    bool hasFullDepthTextures;
    bool shadowFlagB;
    bool cameraClearFlag;
    bool renderLoopFlag;
    bool renderLoopFlagB;
    bool glesFlag;
    bool meshComputeFlag;
    uint32_t vertexFormatDimensions[kVertexFormatCount];
    bool vertexLayoutFlag;
    bool spareMetalFlag;
    bool supportsRenderPasses;
    bool supportsDeferredLighting;
    bool supportsDeferredShading;
    uint32_t cameraModeValue;
    uint32_t copyTextureSupport;
    bool noShadowCascades;
    float depthBiasScale;
    // Render loops may split their nodes over the job workers.
    bool hasNativeQuads; // quads drawn as they are; without it the dynamic VBO makes triangles
    bool hasThreadedRenderJobs;

    // The OpenGL ES device's strings, then its block.
    core::string driverVersion;
    core::string driverBuild;
    int32_t glContextLevel;
    int32_t glesVersionFromString;
    bool forceClamped;
    uint64_t deviceIdPair;
    uint32_t shaderRequirementMask;
    bool isRecentDeviceGeneration;
    uint32_t supportedVertexChannels;
    bool textureCoordsNeverFlipped;
    bool isVideoCore;
    bool isPowerVR;
    bool isMali;
    bool isAdreno;
    bool isTegra;
    bool isIntel;
    bool isNVIDIA;
    bool isAMD;
    bool isVivante;
    bool isLegacyES2Gpu;
    bool adrenoWorkarounds;
    bool powerVROrMali;
    bool vivanteWorkarounds;
    bool uploadThroughBufferTarget;
    bool hasVertexTextures;
    uint32_t maxCubeMapSize;
    uint32_t maxRenderbufferSize;
    uint32_t maxTextureArrayLayers;
    uint32_t maxVertexAttributes;
    uint32_t maxSamples;
    uint32_t maxVertexUniformComponents;
    uint32_t maxUniformBlockSize;
    uint32_t maxUniformBufferBindings;
    uint32_t maxStorageBufferBindings;
    uint32_t maxAtomicCounterBufferBindings;
    uint32_t maxTransformFeedbackBuffers;
    uint32_t minBufferSize;
    uint32_t defaultBackBufferFormatCode;
    uint32_t stereoRenderingMode;
    bool hasQuadBufferStereo;
    bool isDesktopGL;
    bool isESLevel;
    bool isES20;
    bool isNotESContext;
    bool desktopFeatureLevel;
    bool hasTextureBaseLevel;
    bool hasDebugLabel;
    bool hasKHRDebug;
    bool hasNVDepthNonlinear;
    bool hasNVCoverageSample;
    bool hasDrawIndirect;
    bool hasBaseVertexDraws;
    uint32_t bufferCopyTarget;
    bool hasSRGBDecode;
    bool hasSRGBWriteControl;
    bool hasTextureViews;
    bool hasTextureMaxLevelES2;
    uint32_t npotSupportRenderTextures;
    bool hasMirrorClampToEdge;
    bool hasTextureStorage;
    bool hasES2TextureStorage;
    bool hasSparseTextures;
    bool hasTextureBuffers;
    bool hasTextureSwizzle;
    bool hasRenderTo3DAndArrays;
    bool hasDirectStateAccess;
    uint32_t copyImageSupport;
    bool hasHalfFloatLinearFilter;
    bool hasFloatLinearFilter;
    bool enableSeamlessCubeMaps;
    bool hasSamplerObjects;
    bool hasInternalFormatQuery;
    bool adrenoES2DepthWorkaround;
    bool hasPackedDepthStencil;
    bool hasDepthStencilTextures;
    bool hasDepth24;
    bool hasInvalidateFramebuffer;
    bool hasBlitFramebuffer;
    bool hasReadDrawFramebuffers;
    bool hasBlitScaledResolve;
    bool hasMultisampleRenderToTexture;
    bool hasMultisampleFramebuffer;
    uint32_t framebufferAttachTarget;
    bool hasDrawBuffers;
    bool desktopCompatibilityWorkaround;
    bool hasES2CompatFormats;
    bool hasClearDepthf;
    bool hasShadowComparisonCopy;
    bool hasShadowSamplers;
    bool hasMapBuffer;
    bool hasMapBufferRange;
    bool hasCopyBuffer;
    bool hasVertexArrayObjects;
    bool hasES3Compatibility;
    bool hasES31Compatibility;
    bool fragmentHighPrecision;
    bool hasShaderTextureLod;
    bool hasFenceSync;
    bool hasMultiview;
    bool hasMultiviewMultisample;
    bool hasRenderTargetArrays;
    bool hasProgramPointSize;
    bool hasUniformBuffers;
    bool hasPerTargetBlend;
    bool hasBlendMinMax;
    bool hasAdvancedBlend;
    bool hasAdvancedBlendCoherent;
    bool hasPolygonMode;
    bool hasTimerQuery;
    bool hasDisjointTimerQuery;
    bool hasClipDistance;
    bool hasDepthClamp;
    bool hasRenderToMipLevels;
    bool renderTargetStoreFlag;
    bool deferredPathFlag;
    bool forceDeviceClear;
    bool hasGPUSkinning;
    bool programBinaryCache;
    bool programBinaryRetrievable;
    bool textureCubeLodWorkaround;
    uint32_t formatUsage[kGraphicsFormatCount];
    int32_t glslProgramTypes[kMaxGLSLProgramTypes];
    int32_t glslProgramTypeCount;
    int32_t glMajorVersion;
    int32_t glMinorVersion;

    // Zeroes the OpenGL ES block and empties the OpenGL ES device's strings.
    void ClearGLESBlock();
};

GraphicsCaps& GetGraphicsCaps();

// Adds the record's start-up and cleanup to the start-up registry.
void RegisterGraphicsCapsRecords();
