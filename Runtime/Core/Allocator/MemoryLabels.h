/*
 * Expands a single list of identifier and name pairs into the label enum here and, through another
 * macro, into the table behind GetMemoryLabelName, so a label's number and name come from the same
 * row. A row's position decides its value: inserting, removing or moving a row renumbers the rows
 * after it, and the numbers in the row comments enforce nothing. Custom labels are not listed; the
 * manager finds their slot by subtracting kMemFirstCustomLabel.
 */
#pragma once
// Memory labels name the purpose of every allocation and select the allocator that
// serves it. 0..142 are the built-in labels below (their order is fixed: the value is the
// label); values from 143 up are custom labels served by allocators registered at run time.

#include <cstdint>

// Signed, so that a negative value can stand for no label, like the -1 AddCustomLabel returns on
// failure. Code that indexes a table by label therefore has to check both ends of the range.
typedef int32_t MemoryLabel;

// X(identifier, name in the out-of-memory report)
// clang-format off
#define VIREL_BUILTIN_MEMORY_LABELS(X) \
    X(TempLabels, "TempLabels") /* 0 */ \
    X(TempAlloc, "TempAlloc") /* 1 */ \
    X(TempJobAlloc, "TempJobAlloc") /* 2 */ \
    X(TempOverflow, "TempOverflow") /* 3 */ \
    X(TempBackgroundJobAlloc, "TempBackgroundJobAlloc") /* 4 */ \
    X(RegularLabels, "RegularLabels") /* 5 */ \
    X(Default, "Default") /* 6 */ \
    X(Permanent, "Permanent") /* 7 */ \
    X(Log, "Log") /* 8 */ \
    X(NewDelete, "NewDelete") /* 9 */ \
    X(MallocFree, "MallocFree") /* 10 */ \
    X(Thread, "Thread") /* 11 */ \
    X(PVS, "PVS") /* 12 */ \
    X(Manager, "Manager") /* 13 */ \
    X(DynamicGeometry, "DynamicGeometry") /* 14 */ \
    X(VertexData, "VertexData") /* 15 */ \
    X(ImmediateGeometry, "ImmediateGeometry") /* 16 */ \
    X(Geometry, "Geometry") /* 17 */ \
    X(BatchedGeometry, "BatchedGeometry") /* 18 */ \
    X(Particles, "Particles") /* 19 */ \
    X(Texture, "Texture") /* 20 */ \
    X(Shader, "Shader") /* 21 */ \
    X(Material, "Material") /* 22 */ \
    X(TextureCache, "TextureCache") /* 23 */ \
    X(GfxDevice, "GfxDevice") /* 24 */ \
    X(GfxThread, "GfxThread") /* 25 */ \
    X(Animation, "Animation") /* 26 */ \
    X(Audio, "Audio") /* 27 */ \
    X(AudioData, "AudioData") /* 28 */ \
    X(AudioProcessing, "AudioProcessing") /* 29 */ \
    X(AudioTemp, "AudioTemp") /* 30 */ \
    X(FMOD, "FMOD") /* 31 */ \
    X(FMODStream, "FMODStream") /* 32 */ \
    X(FMODSample, "FMODSample") /* 33 */ \
    X(FMODExtraDSP, "FMODExtraDSP") /* 34 */ \
    X(Font, "Font") /* 35 */ \
    X(Physics, "Physics") /* 36 */ \
    X(Physics2D, "Physics2D") /* 37 */ \
    X(Serialization, "Serialization") /* 38 */ \
    X(Input, "Input") /* 39 */ \
    X(IO, "IO") /* 40 */ \
    X(IO2, "IO2") /* 41 */ \
    X(ThreadStack, "ThreadStack") /* 42 */ \
    X(JobScheduler, "JobScheduler") /* 43 */ \
    X(TextAsset, "TextAsset") /* 44 */ \
    X(GarbageCollector, "GarbageCollector") /* 45 */ \
    X(GLib, "GLib") /* 46 */ \
    X(GLibImage, "GLibImage") /* 47 */ \
    X(Mono, "Mono") /* 48 */ \
    X(MonoCode, "MonoCode") /* 49 */ \
    X(ScriptingNativeRuntime, "ScriptingNativeRuntime") /* 50 */ \
    X(BaseObject, "BaseObject") /* 51 */ \
    X(Resource, "Resource") /* 52 */ \
    X(Renderer, "Renderer") /* 53 */ \
    X(Transform, "Transform") /* 54 */ \
    X(File, "File") /* 55 */ \
    X(Network, "Network") /* 56 */ \
    X(WebCam, "WebCam") /* 57 */ \
    X(Profiler, "Profiler") /* 58 */ \
    X(MemoryProfiler, "MemoryProfiler") /* 59 */ \
    X(MemoryProfilerString, "MemoryProfilerString") /* 60 */ \
    X(Culling, "Culling") /* 61 */ \
    X(Skinning, "Skinning") /* 62 */ \
    X(Terrain, "Terrain") /* 63 */ \
    X(TerrainPhysics, "TerrainPhysics") /* 64 */ \
    X(Wind, "Wind") /* 65 */ \
    X(Shadow, "Shadow") /* 66 */ \
    X(STL, "STL") /* 67 */ \
    X(String, "String") /* 68 */ \
    X(StaticString, "StaticString") /* 69 */ \
    X(DynamicArray, "DynamicArray") /* 70 */ \
    X(HashMap, "HashMap") /* 71 */ \
    X(UTF16String, "UTF16String") /* 72 */ \
    X(Utility, "Utility") /* 73 */ \
    X(Curl, "Curl") /* 74 */ \
    X(PoolAlloc, "PoolAlloc") /* 75 */ \
    X(AI, "AI") /* 76 */ \
    X(TypeTree, "TypeTree") /* 77 */ \
    X(ScriptManager, "ScriptManager") /* 78 */ \
    X(Substance, "Substance") /* 79 */ \
    X(Sprites, "Sprites") /* 80 */ \
    X(SpriteAtlas, "SpriteAtlas") /* 81 */ \
    X(GI, "GI") /* 82 */ \
    X(Reserved83, "(reserved)") /* 83, unused here */ \
    X(ClusterRenderer, "ClusterRenderer") /* 84 */ \
    X(ClusterInput, "ClusterInput") /* 85 */ \
    X(Director, "Director") /* 86 */ \
    X(GPUMemory, "GPUMemory") /* 87 */ \
    X(Reserved88, "(reserved)") /* 88, unused here */ \
    X(WebRequest, "WebRequest") /* 89 */ \
    X(VR, "VR") /* 90 */ \
    X(AR, "AR") /* 91 */ \
    X(SceneManager, "SceneManager") /* 92 */ \
    X(Video, "Video") /* 93 */ \
    X(LazyScriptCache, "LazyScriptCache") /* 94 */ \
    X(Tilemap, "Tilemap") /* 95 */ \
    X(Speech, "Speech") /* 96 */ \
    X(SceneLoad, "SceneLoad") /* 97 */ \
    X(ManagedAttributeManager, "ManagedAttributeManager") /* 98 */ \
    X(iOSReplayKit, "iOSReplayKit") /* 99 */ \
    X(NativeArray, "NativeArray") /* 100 */ \
    X(ScreenCapture, "ScreenCapture") /* 101 */ \
    X(Camera, "Camera") /* 102 */ \
    X(Test, "Test") /* 103 */ \
    X(EditorGui, "EditorGui") /* 104 */ \
    X(EditorUtility, "EditorUtility") /* 105 */ \
    X(VersionControl, "VersionControl") /* 106 */ \
    X(UndoBuffer, "UndoBuffer") /* 107 */ \
    X(Undo, "Undo") /* 108 */ \
    X(AssetDatabase, "AssetDatabase") /* 109 */ \
    X(AssetUsage, "AssetUsage") /* 110 */ \
    X(StreamingManager, "StreamingManager") /* 111 */ \
    X(PreviewImage, "PreviewImage") /* 112 */ \
    X(AssetImporter, "AssetImporter") /* 113 */ \
    X(RestService, "RestService") /* 114 */ \
    X(FBXImporter, "FBXImporter") /* 115 */ \
    X(EditorGi, "EditorGi") /* 116 */ \
    X(Yaml, "Yaml") /* 117 */ \
    X(Reserved118, "(reserved)") /* 118, unused here */ \
    X(Reserved119, "(reserved)") /* 119, unused here */ \
    X(WebViewCallback, "WebViewCallback") /* 120 */ \
    X(Reserved121, "(reserved)") /* 121, unused here */ \
    X(Reserved122, "(reserved)") /* 122, unused here */ \
    X(DrivenProperties, "DrivenProperties") /* 123 */ \
    X(Reserved124, "(reserved)") /* 124, unused here */ \
    X(WebSocketClient, "WebSocketClient") /* 125 */ \
    X(Bootstrap, "Bootstrap") /* 126 */ \
    X(PSP2GXMBuffers, "PSP2GXMBuffers") /* 127 */ \
    X(PSP2GXMVertexData, "PSP2GXMVertexData") /* 128 */ \
    X(PS4ShaderUcode, "PS4ShaderUcode") /* 129 */ \
    X(WinRTTLS, "WinRTTLS") /* 130 */ \
    X(XboxOneGpuOnionMemory, "XboxOneGpuOnionMemory") /* 131 */ \
    X(XboxOneGpuGarlicMemory, "XboxOneGpuGarlicMemory") /* 132 */ \
    X(WiiUMP4, "WiiUMP4") /* 133 */ \
    X(CafeOSDynLoad, "CafeOSDynLoad") /* 134 */ \
    X(InvalidAlloc, "InvalidAlloc") /* 135 */ \
    X(SketchUp, "SketchUp") /* 136 */ \
    X(SpatialMapping, "SpatialMapping") /* 137 */ \
    X(GestureRecognition, "GestureRecognition") /* 138 */ \
    X(HolographicPersistence, "HolographicPersistence") /* 139 */ \
    X(HolographicSharing, "HolographicSharing") /* 140 */ \
    X(HolographicAnchors, "HolographicAnchors") /* 141 */ \
    X(AssetReference, "AssetReference") /* 142 */

// clang-format on
enum : MemoryLabel
{
// Keeps the identifier of a row and drops its name, so the Texture row becomes kMemTexture with
// the value 20. The comma belongs to the expansion, which lets kMemLabelCount follow the last row
// directly.
#define VIREL_DECLARE_MEMORY_LABEL(id, name) kMem##id,
    // No row gets an explicit value, so counting starts at 0 and rises by one per row. The
    // reserved rows have to stay for that reason: without Reserved83, ClusterRenderer would drop
    // from 84 to 83 and the labels after it would shift too.
    VIREL_BUILTIN_MEMORY_LABELS(VIREL_DECLARE_MEMORY_LABEL)
#undef VIREL_DECLARE_MEMORY_LABEL
        kMemLabelCount, // 143 built-in labels
    // Custom labels start right after the last built-in one, so for a non-negative label one
    // comparison with kMemLabelCount tells the two kinds apart. Slot 0 is label 143 and slot 511
    // is label 654.
    kMemFirstCustomLabel = kMemLabelCount,
    // A count, not a label, although its value also falls inside the custom range. The manager
    // uses the same number to end its free list of slots and to tell a list link from an allocator
    // pointer.
    kMemCustomLabelSlots = 512, // custom labels 143..654
};
// Stops the build when a row is added or lost by accident. It checks the count only: two swapped
// rows still give 143 while both labels change value.
static_assert(kMemLabelCount == 143, "the built-in label table has 143 rows");

// Labels 0..4 are served by the temporary allocators.
inline bool IsTemporaryLabel(MemoryLabel label)
{
    // Relies on the temporary labels being the first five rows, with TempBackgroundJobAlloc the
    // last of them. Negative labels, custom labels and RegularLabels (5) give false. The fast path
    // of MemoryManager::Deallocate uses the same border, so the two have to agree.
    return label >= 0 && label <= kMemTempBackgroundJobAlloc;
}

// The name of a built-in label, "Custom" above them, nullptr for a negative value.
const char* GetMemoryLabelName(MemoryLabel label);
