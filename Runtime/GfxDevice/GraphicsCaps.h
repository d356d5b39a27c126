#pragma once
// GraphicsCaps: the one process-wide record of what the active graphics device can do. It is
// created with conservative defaults when the runtime initialises, filled once by the device
// back end when the device is created, completed by ResolveRenderingPathSupport right after
// (InitializeGfxDeviceFromOptions), and read without locking by every rendering subsystem
// afterwards. GetGraphicsCaps answers it; it is null-free once the runtime is up (before, and
// in executables that never start the runtime, the first call creates it). Written on the main
// thread only, before rendering starts; device destruction frees its strings
// (ReleaseGraphicsCapsStrings).
//
// The record also answers the player's GPU check (CheckRequirements: one error text, empty
// when the device can run the project) and the per-format questions of formatUsageBits, whose
// fallback search follows the graphics-format table's fallback chain and never takes more steps
// than the table has rows, so a chain that loops ends with no format.
//
// Near its end the record holds the OpenGL ES block (from glContextLevel to glMinorVersion):
// fields that only the OpenGL ES device fills and reads, all zero until it does. The Metal block
// follows it: flags only the Metal device fills, false until it does.
//
// The same module registers the built-in constant-buffer names as property-name ids at start-up
// (GetBuiltinConstantBufferId), which GPU program setup compares constant buffers against.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxFormat.h"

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
    bool hasTexture2DArrays;
    bool hasCubemapArrays;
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
    // The dynamic VBO packs a frame's chunks into shared buffers of at least its minimum sizes;
    // without it every chunk gets a buffer of its own (the OpenGL ES device leaves it clear).
    bool packsDynamicVBOChunks;
    // Render-target clears: whether the device's clear keeps to the viewport, and whether every
    // clear must draw the clear quad instead.
    bool deviceClearHonoursViewport;
    bool forcesQuadClears;
    // Texture sampling: whether block-compressed textures must have power-of-two sides on a
    // device without full non-power-of-two support, and which kinds of texture filter linearly.
    bool compressedTexturesNeedPowerOfTwo;
    bool canFilterHalfFloatTextures;
    bool canFilterFloatTextures;
    bool canFilterDepthTextures;
    // Render textures: which descriptors Create may make as they are. Random-write formats are
    // restricted when only supportsRenderTextureFormatAlt's formats take random writes.
    bool randomWriteFormatsRestricted;
    bool hasCubeRenderTextures;
    bool hasVolumeRenderTextures;
    bool hasVolumeRenderTexturesWithoutRandomWrite;
    bool hasRenderTextureMipmaps;
    bool noVolumeRenderTextureMipmaps;
    bool hasNativeDepthTextures;
    bool hasNativeShadowMaps;
    bool hasMultisampledArrayRenderTargets;
    bool samplesMultisampledTextures;
    bool samplesMultisampledArrays;
    bool hasMemorylessMultisampling;
    bool renderTargetsNeverFlipped;
    // Shadow maps: comparison sampling of every shadow map whatever its light, the depth bias of
    // casters doubled, point-light maps in the ARGB32 colour format (else a float format), soft
    // screen-space filtering available, and soft filtering ruled out on this device.
    bool forcesShadowComparisonSampling;
    bool doublesShadowDepthBias;
    bool pointShadowsInARGB32;
    bool hasSoftShadowFiltering;
    bool rulesOutSoftShadows;
    bool hasThreadedRenderJobs;

    // The OpenGL ES device's strings, then its block.
    core::string driverVersion;
    core::string driverBuild;
    int32_t glContextLevel;
    int32_t glesVersionFromString;
    bool forceClamped;
    uint64_t deviceIdPair;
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
    int32_t glslProgramTypes[kMaxGLSLProgramTypes];
    int32_t glslProgramTypeCount;
    int32_t glMajorVersion;
    int32_t glMinorVersion;

    // The Metal block.
    bool isGPUFamily2; // the device supports iOS GPU family 2
    bool hasStoreAndMultisampleResolve;
    bool hasDeferredStoreActions;
    bool msaaReloadOnTargetChange;
    bool hasMSAADepthResolve;
    bool hasIndirectArguments;
    bool swapsStencilFacesForFlip;
    bool hasBufferOffsetRebind;     // setVertexBufferOffset:atIndex: exists
    bool hasTextureViewsWithLevels; // views of chosen levels and slices exist
    bool hasTextureUsage;           // texture descriptors have a usage
    bool isAMDGPU;
    bool isAppleGPU;
    bool isIntelGPU;
    bool isNvidiaGPU;

    // Zeroes the OpenGL ES block and empties the OpenGL ES device's strings.
    void ClearGLESBlock();
    // The five strings above the OpenGL ES block become empty and give their memory back.
    void ReleaseStrings();

    // Empty when the device can run the project, else why not. The renderer type is the real
    // device's (kGfxRendererNull without one) and the colour space the player settings'
    // (gamma without them).
    core::string CheckRequirements() const;
    // The same for a renderer type (GfxRendererType) and an active colour space (1 linear).
    core::string CheckRequirements(int rendererType, int activeColorSpace) const;

    // Sets supportsDeferredLighting and supportsDeferredShading from the capabilities, the
    // physical memory (the platform layer's answer through GfxDeviceHooks, 0 when unknown) and
    // the real device's renderer type, then tells the listeners of initializedGfxDevice.
    void ResolveRenderingPathSupport();
    // The same for a renderer type and a physical memory size in MB (0: unknown, counted as
    // enough).
    void ResolveRenderingPathSupport(int rendererType, int physicalMemoryMB);

    // Format questions over formatUsageBits. A usage bit is a bit number: 1 sampling, 2 the
    // source of supportsRenderTextureFormatAlt, 3 to 6 the render usages 0 to 3.
    // The format when it has the bit, else the first format along its fallback chain that has
    // it; kGfxFormatNone for none, for kGfxFormatNone and for codes outside the table.
    GfxFormat FindSupportedFormat(GfxFormat format, int usageBit) const;
    GfxFormat FindSupportedSampleFormat(GfxFormat format) const { return FindSupportedFormat(format, 1); }
    // The search with the fallback of each format given by fallbackOf in place of the format
    // table's; at most kGraphicsFormatCount formats are looked at.
    typedef GfxFormat (*FallbackFunction)(GfxFormat format);
    GfxFormat FindSupportedFormat(GfxFormat format, int usageBit, FallbackFunction fallbackOf) const;
    // Fallback mode 0 asks about the format itself; 1 also accepts a format along its fallback
    // chain; any other mode asks about the format itself and answers false without searching.
    bool SupportsSampling(GfxFormat format, int fallbackMode) const;
    bool SupportsRenderTextureAlt(GfxFormat format, int fallbackMode) const;
    // Render usage 0 to 3 (bits 3 to 6); false for any other usage.
    bool SupportsUsage(GfxFormat format, int usage, int fallbackMode) const;
    // The same question for any usage bit number 0 to 31 (false outside).
    bool SupportsUsageBit(GfxFormat format, int usageBit, int fallbackMode) const;
};

GraphicsCaps& GetGraphicsCaps();
// ReleaseStrings of the global record, when it exists.
void ReleaseGraphicsCapsStrings();

// The player's GPU check (PlayerStartupHooks::checkGpuSupport): CheckRequirements of the global
// record, kept in a buffer of this module until the next call (cut at 1023 characters); empty
// when the device can run the project. Main thread.
const char* CheckGraphicsRequirementsForPlayer();

// The constant buffers the engine fills itself, in the order their names are registered.
enum BuiltinConstantBuffer : int
{
    kBuiltinCBStereoGlobals = 0,         // "VirelStereoGlobals"
    kBuiltinCBStereoGlobalsLeftRight,    // "VirelStereoGlobals_LeftRight"
    kBuiltinCBStereoEyeIndex,            // "VirelStereoEyeIndex"
    kBuiltinCBEyeIndexLeft,              // "VirelEyeIndex_Left"
    kBuiltinCBEyeIndexRight,             // "VirelEyeIndex_Right"
    kBuiltinCBStereoEyeIndices,          // "VirelStereoEyeIndices"
    kBuiltinCBStereoEyeIndicesLeftRight, // "VirelStereoEyeIndices_LeftRight"
    kBuiltinCBDrawCallInfo,              // "VirelDrawCallInfo"
    kBuiltinConstantBufferCount
};
// The property-name id of the buffer's name: -1 until the start-up registry has run (and after
// its cleanup), and for a value outside the enumeration. Any thread once set.
int32_t GetBuiltinConstantBufferId(int buffer);
// The buffer's name; null outside the enumeration.
const char* GetBuiltinConstantBufferName(int buffer);

// Adds the record's start-up and cleanup, and the registration of the built-in constant-buffer
// names, to the start-up registry.
void RegisterGraphicsCapsRecords();
