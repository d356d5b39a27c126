/*
 * Declares nine records of managed class and method handles from macro lists, so that one list
 * line yields both a struct field here and the lookup that fills it in the source file. Each list
 * takes two macro names, CLASS and METHOD, and is expanded with different pairs: one for members,
 * one for counting, one for filling. A caller asks the getter for the const record, reads an m_
 * field and tests it for null. The getter also enrols the module in the two callback lists,
 * through which reload and cleanup reach the record.
 */
#pragma once
// Per-module records of the managed engine classes and methods that native code calls or
// tests against, looked up once by (assembly, namespace, class, method) instead of by name at
// every use. Each getter builds its record on first use and registers the module's builder and
// release function; RunClassCacheBuilders rebuilds every record built so far once the script
// manager has loaded the assemblies. Building and rebuilding happen on the main thread; other
// threads may read the current record without a lock once the script manager has loaded. A
// required entry missing from the loaded assemblies logs the runtime's "Unable to find ..."
// message each time its record is built and stays null; an optional one stays null silently.
// Every user tests an entry for null before using it. A record replaced by a rebuild is freed,
// so callers re-read the getter instead of keeping the record pointer across a script reload.

#include "Runtime/Scripting/ManagedRuntime.h"

// Used by 160 of the 161 core entries; the remaining one, Tile, names the tilemap assembly. The
// entries cover many namespaces, so the assembly name alone says little about where a class sits:
// the namespace argument has to be exact too. Nested names are not used, but one generic class is:
// ExposedReference`1 carries the runtime's arity suffix, meaning one type parameter, and would not
// be found without it. The core record is by far the largest, so its first getter call does 161
// lookups at once; a caller that cares about timing should trigger it early.
inline constexpr const char kCoreModuleAssembly[] = "VirelEngine.CoreModule.dll";
// The umbrella assembly: the name the engine's own lookups use for any of its classes, which
// live in the module assemblies; an image of its own that declares nothing.
inline constexpr const char kUmbrellaAssembly[] = "VirelEngine.dll";
// Has no list or record of its own: its single user is the Tile entry at the end of the core list.
// The record a handle belongs to is thus decided by the list it stands in, not by its assembly,
// and native code reads this one as GetCoreModuleClassCache()->m_Tile. Tile is a required entry,
// so building the core record while the tilemap assembly is not loaded logs one message and leaves
// m_Tile null, even when every core class was found.
inline constexpr const char kTilemapModuleAssembly[] = "VirelEngine.TilemapModule.dll";
// Named by the 11 physics entries: nine classes and two methods, all in the VirelEngine namespace.
// ContactPoint and RaycastHit are optional, the other nine required, so a build without this
// assembly leaves 11 nulls and logs 9 messages. Raycast and RaycastAll are searched by name alone;
// the entry has no place for a signature. If the class has several overloads of such a name, the
// list does not say which one the handle stands for, so code that calls it must not take a certain
// parameter list for granted.
inline constexpr const char kPhysicsModuleAssembly[] = "VirelEngine.PhysicsModule.dll";
// Named by the 17 animation entries, which are all classes, so the METHOD argument of that list
// goes unused. They are split over two namespaces: the five playables and the playable output are
// in VirelEngine.Animations, the other 11 in VirelEngine. A new entry copied from its neighbour
// with the wrong namespace still compiles, and shows only as a null handle at run time. Four
// entries are optional (AnimationState, Animator, AnimatorClipInfo, AnimatorControllerParameter),
// so a build without this assembly logs 13 messages and leaves 17 nulls.
inline constexpr const char kAnimationModuleAssembly[] = "VirelEngine.AnimationModule.dll";
// Named by the six text entries: five optional classes and one required method,
// InvokeTextureRebuilt_Internal of Font. A build without this assembly therefore logs a single
// message, about that method, although all six handles are null; the absence of further messages
// does not show that the classes were found. The Font class itself has no entry. Its method is
// still resolved, because a METHOD entry carries the class name and does its own search.
inline constexpr const char kTextRenderingModuleAssembly[] = "VirelEngine.TextRenderingModule.dll";
// Named by one entry, the required method SendWillRenderCanvases of Canvas, so the whole record is
// one pointer. The module still gets a full record, getter, builder and release function, since
// the macros know no shorter form, and its count check compares against 1. The CLASS argument of
// the list is unused. Code that needs the Canvas class for a type test will not find it here; that
// would take a CLASS entry and a count of 2 in the source file.
inline constexpr const char kUIModuleAssembly[] = "VirelEngine.UIModule.dll";
// Named by the 13 immediate-mode GUI entries: ten methods and three classes, of which only
// StylePainter is optional. The functions in IMGUIProxy use five of the methods:
// Internal_MakeMasterEventCurrent, CallWindowDelegate, EndGUIFromException, BeginGUI and EndGUI.
// They read the members by name, so renaming a list member breaks them at compile time, while a
// wrong managed name compiles and turns the proxy into a call that does nothing. Member names drop
// the underscore: Internal_MakeMasterEventCurrent of Event is read as
// m_EventInternalMakeMasterEventCurrent.
inline constexpr const char kIMGUIModuleAssembly[] = "VirelEngine.IMGUIModule.dll";
// Named by the six web request entries. The four DownloadHandler methods and the async operation
// class are optional and sit in VirelEngine.Networking; RedirectTo is the one required entry and
// sits in VirelEngineInternal, with no dot between the two words. A build without this assembly
// logs one message, for RedirectTo. A missing DownloadHandler method leaves no trace in the log,
// so code that calls one must cope with a null handle on its own. The file name repeats the
// product prefix, VirelWebRequestModule, unlike the other module assemblies here.
inline constexpr const char kWebRequestModuleAssembly[] = "VirelEngine.VirelWebRequestModule.dll";
// Named by the nine audio entries: three required playable classes, five required methods and the
// optional class WebCamDevice. AudioProxy calls the three AudioSettings methods; the two AudioClip
// methods have no proxy in that namespace. Eight messages are logged when the record is built
// without this assembly, and the audio proxies then return without calling anything. The playable
// classes are in VirelEngine.Audio, the rest in VirelEngine, so a new entry needs its namespace
// chosen by class and not by module.
inline constexpr const char kAudioModuleAssembly[] = "VirelEngine.AudioModule.dll";
// Named by the 26 Game Center entries, all required and all in the namespace
// VirelEngine.SocialPlatforms.GameCenter. Building that record without this assembly logs 26
// messages, and again 26 at each rebuild while the assembly stays absent. Since the record is
// built only when its getter is first called, and rebuilt only after that, a program that never
// asks for it pays nothing and logs nothing. Calling the getter just to see whether the module
// exists is therefore not free of side effects.
inline constexpr const char kGameCenterModuleAssembly[] = "VirelEngine.GameCenterModule.dll";

// The entry lists, in record order. CLASS(member, lookup, assembly, namespace, class) and
// METHOD(member, lookup, assembly, namespace, class, method); lookup is Required or Optional.
// A method entry accepts any parameter count and also finds the method in a base class.
// SendMouseEvents' two methods are optional: the player loop's mouse phase and the immediate-mode
// GUI skip their calls while a core module without them is loaded.
// clang-format off
#define VIREL_CORE_MODULE_CLASS_CACHE(CLASS, METHOD)                                                                   \
    CLASS(InternalAndroidJNIHelper, Optional, kCoreModuleAssembly, "VirelEngine", "_AndroidJNIHelper")                 \
    CLASS(AndroidJNIHelper, Optional, kCoreModuleAssembly, "VirelEngine", "AndroidJNIHelper")                          \
    CLASS(AnimationCurve, Required, kCoreModuleAssembly, "VirelEngine", "AnimationCurve")                              \
    METHOD(ApplicationCallLogCallback, Required, kCoreModuleAssembly, "VirelEngine", "Application", "CallLogCallback") \
    METHOD(ApplicationCallLowMemory, Required, kCoreModuleAssembly, "VirelEngine", "Application", "CallLowMemory")     \
    METHOD(ApplicationInvokeOnBeforeRender, Required, kCoreModuleAssembly, "VirelEngine", "Application",               \
           "InvokeOnBeforeRender")                                                                                     \
    CLASS(AssemblyIsEditorAssembly, Required, kCoreModuleAssembly, "VirelEngine", "AssemblyIsEditorAssembly")          \
    CLASS(AssetBundleCreateRequest, Required, kCoreModuleAssembly, "VirelEngine", "AssetBundleCreateRequest")          \
    CLASS(AssetBundleRequest, Required, kCoreModuleAssembly, "VirelEngine", "AssetBundleRequest")                      \
    CLASS(AsyncOperation, Required, kCoreModuleAssembly, "VirelEngine", "AsyncOperation")                              \
    METHOD(AsyncOperationInvokeCompletionEvent, Required, kCoreModuleAssembly, "VirelEngine", "AsyncOperation",        \
           "InvokeCompletionEvent")                                                                                    \
    CLASS(AtomicSafetyHandle, Optional, kCoreModuleAssembly, "VirelEngine", "AtomicSafetyHandle")                      \
    METHOD(AttributeHelperEngineCheckIsEditorScript, Required, kCoreModuleAssembly, "VirelEngine",                     \
           "AttributeHelperEngine", "CheckIsEditorScript")                                                             \
    METHOD(AttributeHelperEngineGetDefaultExecutionOrderFor, Required, kCoreModuleAssembly, "VirelEngine",             \
           "AttributeHelperEngine", "GetDefaultExecutionOrderFor")                                                     \
    METHOD(AttributeHelperEngineGetParentTypeDisallowingMultipleInclusion, Required, kCoreModuleAssembly,              \
           "VirelEngine", "AttributeHelperEngine", "GetParentTypeDisallowingMultipleInclusion")                        \
    METHOD(AttributeHelperEngineGetRequiredComponents, Required, kCoreModuleAssembly, "VirelEngine",                   \
           "AttributeHelperEngine", "GetRequiredComponents")                                                           \
    CLASS(Behaviour, Optional, kCoreModuleAssembly, "VirelEngine", "Behaviour")                                        \
    CLASS(BitStream, Optional, kCoreModuleAssembly, "VirelEngine", "BitStream")                                        \
    CLASS(BoneWeight, Optional, kCoreModuleAssembly, "VirelEngine", "BoneWeight")                                      \
    CLASS(Bounds, Optional, kCoreModuleAssembly, "VirelEngine", "Bounds")                                              \
    CLASS(BoundsInt, Optional, kCoreModuleAssembly, "VirelEngine", "BoundsInt")                                        \
    CLASS(CachedAssetBundle, Optional, kCoreModuleAssembly, "VirelEngine", "CachedAssetBundle")                        \
    CLASS(CacheIndex, Optional, kCoreModuleAssembly, "VirelEngine", "CacheIndex")                                      \
    CLASS(Camera, Optional, kCoreModuleAssembly, "VirelEngine", "Camera")                                              \
    METHOD(CameraFireOnPostRender, Required, kCoreModuleAssembly, "VirelEngine", "Camera", "FireOnPostRender")         \
    METHOD(CameraFireOnPreCull, Required, kCoreModuleAssembly, "VirelEngine", "Camera", "FireOnPreCull")               \
    METHOD(CameraFireOnPreRender, Required, kCoreModuleAssembly, "VirelEngine", "Camera", "FireOnPreRender")           \
    METHOD(ClassLibraryInitializerInit, Required, kCoreModuleAssembly, "VirelEngine", "ClassLibraryInitializer",       \
           "Init")                                                                                                     \
    CLASS(CollectionsAllocator, Optional, kCoreModuleAssembly, "VirelEngine.Collections", "Allocator")                 \
    CLASS(DeallocateOnJobCompletionAttribute, Required, kCoreModuleAssembly, "VirelEngine.Collections",                \
          "DeallocateOnJobCompletionAttribute")                                                                        \
    CLASS(NativeContainerAttribute, Required, kCoreModuleAssembly, "VirelEngine.Collections",                          \
          "NativeContainerAttribute")                                                                                  \
    CLASS(NativeContainerSupportsAtomicWriteAttribute, Required, kCoreModuleAssembly, "VirelEngine.Collections",       \
          "NativeContainerSupportsAtomicWriteAttribute")                                                               \
    CLASS(NativeContainerSupportsMinMaxWriteRestrictionAttribute, Required, kCoreModuleAssembly,                       \
          "VirelEngine.Collections", "NativeContainerSupportsMinMaxWriteRestrictionAttribute")                         \
    CLASS(ReadOnlyAttribute, Required, kCoreModuleAssembly, "VirelEngine.Collections", "ReadOnlyAttribute")            \
    CLASS(ReadWriteAttribute, Required, kCoreModuleAssembly, "VirelEngine.Collections", "ReadWriteAttribute")          \
    CLASS(WriteOnlyAttribute, Required, kCoreModuleAssembly, "VirelEngine.Collections", "WriteOnlyAttribute")          \
    CLASS(Color, Optional, kCoreModuleAssembly, "VirelEngine", "Color")                                                \
    CLASS(Color32, Optional, kCoreModuleAssembly, "VirelEngine", "Color32")                                            \
    CLASS(ColorGamut, Optional, kCoreModuleAssembly, "VirelEngine", "ColorGamut")                                      \
    CLASS(Component, Required, kCoreModuleAssembly, "VirelEngine", "Component")                                        \
    CLASS(ContextMenu, Required, kCoreModuleAssembly, "VirelEngine", "ContextMenu")                                    \
    CLASS(Coroutine, Required, kCoreModuleAssembly, "VirelEngine", "Coroutine")                                        \
    METHOD(CSSNodeMeasureInvoke, Required, kCoreModuleAssembly, "VirelEngine.CSSLayout", "Native",                     \
           "CSSNodeMeasureInvoke")                                                                                     \
    METHOD(CullingGroupSendEvents, Required, kCoreModuleAssembly, "VirelEngine", "CullingGroup", "SendEvents")         \
    CLASS(CustomRenderTexture, Optional, kCoreModuleAssembly, "VirelEngine", "CustomRenderTexture")                    \
    CLASS(CustomRenderTextureUpdateZone, Optional, kCoreModuleAssembly, "VirelEngine",                                 \
          "CustomRenderTextureUpdateZone")                                                                             \
    CLASS(DefaultExecutionOrder, Optional, kCoreModuleAssembly, "VirelEngine", "DefaultExecutionOrder")                \
    CLASS(DiagnosticSwitch, Optional, kCoreModuleAssembly, "VirelEngine", "DiagnosticSwitch")                          \
    METHOD(DiagnosticSwitchAppendDiagnosticSwitchToList, Optional, kCoreModuleAssembly, "VirelEngine",                 \
           "DiagnosticSwitch", "AppendDiagnosticSwitchToList")                                                         \
    CLASS(Display, Optional, kCoreModuleAssembly, "VirelEngine", "Display")                                            \
    METHOD(DisplayFireDisplaysUpdated, Required, kCoreModuleAssembly, "VirelEngine", "Display", "FireDisplaysUpdated") \
    METHOD(DisplayRecreateDisplayList, Required, kCoreModuleAssembly, "VirelEngine", "Display", "RecreateDisplayList") \
    METHOD(EnumInfoCreateEnumInfoFromNativeEnum, Optional, kCoreModuleAssembly, "VirelEngine", "EnumInfo",             \
           "CreateEnumInfoFromNativeEnum")                                                                             \
    CLASS(VirelEventBase, Optional, kCoreModuleAssembly, "VirelEngine.Events", "VirelEventBase")                       \
    CLASS(CameraProperties, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering", "CameraProperties")   \
    CLASS(CoreCameraValues, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering", "CoreCameraValues")   \
    CLASS(CullResults, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering", "CullResults")             \
    CLASS(DrawShadowsSettings, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering",                    \
          "DrawShadowsSettings")                                                                                       \
    METHOD(RenderPipelineManagerCleanupRenderPipeline, Required, kCoreModuleAssembly,                                  \
           "VirelEngine.Experimental.Rendering", "RenderPipelineManager", "CleanupRenderPipeline")                     \
    METHOD(RenderPipelineManagerDoRenderLoopInternal, Required, kCoreModuleAssembly,                                   \
           "VirelEngine.Experimental.Rendering", "RenderPipelineManager", "DoRenderLoop_Internal")                     \
    CLASS(ScriptableCullingParameters, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering",            \
          "ScriptableCullingParameters")                                                                               \
    CLASS(ShadowSplitData, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering", "ShadowSplitData")     \
    CLASS(VisibleLight, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering", "VisibleLight")           \
    CLASS(VisibleReflectionProbe, Optional, kCoreModuleAssembly, "VirelEngine.Experimental.Rendering",                 \
          "VisibleReflectionProbe")                                                                                    \
    CLASS(ExposedReference, Optional, kCoreModuleAssembly, "VirelEngine", "ExposedReference`1")                        \
    CLASS(FailedToLoadScriptObject, Required, kCoreModuleAssembly, "VirelEngine", "FailedToLoadScriptObject")          \
    CLASS(Gradient, Required, kCoreModuleAssembly, "VirelEngine", "Gradient")                                          \
    CLASS(GradientAlphaKey, Optional, kCoreModuleAssembly, "VirelEngine", "GradientAlphaKey")                          \
    CLASS(GradientColorKey, Optional, kCoreModuleAssembly, "VirelEngine", "GradientColorKey")                          \
    CLASS(Hash128, Optional, kCoreModuleAssembly, "VirelEngine", "Hash128")                                            \
    CLASS(HelpURLAttribute, Optional, kCoreModuleAssembly, "VirelEngine", "HelpURLAttribute")                          \
    CLASS(HideInInspector, Optional, kCoreModuleAssembly, "VirelEngine", "HideInInspector")                            \
    CLASS(HostData, Optional, kCoreModuleAssembly, "VirelEngine", "HostData")                                          \
    CLASS(ImageEffectOpaque, Optional, kCoreModuleAssembly, "VirelEngine", "ImageEffectOpaque")                        \
    CLASS(ImageEffectTransformsToLDR, Optional, kCoreModuleAssembly, "VirelEngine", "ImageEffectTransformsToLDR")      \
    CLASS(LocalNotification, Required, kCoreModuleAssembly, "VirelEngine.iOS", "LocalNotification")                    \
    CLASS(OnDemandResourcesRequest, Optional, kCoreModuleAssembly, "VirelEngine.iOS", "OnDemandResourcesRequest")      \
    CLASS(RemoteNotification, Required, kCoreModuleAssembly, "VirelEngine.iOS", "RemoteNotification")                  \
    CLASS(ISerializationCallbackReceiver, Required, kCoreModuleAssembly, "VirelEngine",                                \
          "ISerializationCallbackReceiver")                                                                            \
    METHOD(ISerializationCallbackReceiverOnAfterDeserialize, Required, kCoreModuleAssembly, "VirelEngine",             \
           "ISerializationCallbackReceiver", "OnAfterDeserialize")                                                     \
    METHOD(ISerializationCallbackReceiverOnBeforeSerialize, Required, kCoreModuleAssembly, "VirelEngine",              \
           "ISerializationCallbackReceiver", "OnBeforeSerialize")                                                      \
    CLASS(Keyframe, Required, kCoreModuleAssembly, "VirelEngine", "Keyframe")                                          \
    CLASS(LayerMask, Optional, kCoreModuleAssembly, "VirelEngine", "LayerMask")                                        \
    CLASS(LightmapData, Optional, kCoreModuleAssembly, "VirelEngine", "LightmapData")                                  \
    CLASS(LOD, Optional, kCoreModuleAssembly, "VirelEngine", "LOD")                                                    \
    METHOD(ManagedStreamHelpersManagedStreamLength, Required, kCoreModuleAssembly, "VirelEngine",                      \
           "ManagedStreamHelpers", "ManagedStreamLength")                                                              \
    METHOD(ManagedStreamHelpersManagedStreamRead, Required, kCoreModuleAssembly, "VirelEngine",                        \
           "ManagedStreamHelpers", "ManagedStreamRead")                                                                \
    METHOD(ManagedStreamHelpersManagedStreamSeek, Required, kCoreModuleAssembly, "VirelEngine",                        \
           "ManagedStreamHelpers", "ManagedStreamSeek")                                                                \
    CLASS(Matrix4x4, Optional, kCoreModuleAssembly, "VirelEngine", "Matrix4x4")                                        \
    CLASS(MonoBehaviour, Required, kCoreModuleAssembly, "VirelEngine", "MonoBehaviour")                                \
    METHOD(PlayerConnectionConnectedCallbackInternal, Required, kCoreModuleAssembly,                                   \
           "VirelEngine.Networking.PlayerConnection", "PlayerConnection", "ConnectedCallbackInternal")                 \
    METHOD(PlayerConnectionDisconnectedCallback, Required, kCoreModuleAssembly,                                        \
           "VirelEngine.Networking.PlayerConnection", "PlayerConnection", "DisconnectedCallback")                      \
    METHOD(PlayerConnectionMessageCallbackInternal, Required, kCoreModuleAssembly,                                     \
           "VirelEngine.Networking.PlayerConnection", "PlayerConnection", "MessageCallbackInternal")                   \
    CLASS(NetworkMessageInfo, Optional, kCoreModuleAssembly, "VirelEngine", "NetworkMessageInfo")                      \
    CLASS(NetworkPlayer, Optional, kCoreModuleAssembly, "VirelEngine", "NetworkPlayer")                                \
    CLASS(NetworkViewID, Optional, kCoreModuleAssembly, "VirelEngine", "NetworkViewID")                                \
    CLASS(Object, Required, kCoreModuleAssembly, "VirelEngine", "Object")                                              \
    CLASS(Plane, Optional, kCoreModuleAssembly, "VirelEngine", "Plane")                                                \
    CLASS(Playable, Required, kCoreModuleAssembly, "VirelEngine.Playables", "Playable")                                \
    CLASS(PlayableAsset, Required, kCoreModuleAssembly, "VirelEngine.Playables", "PlayableAsset")                      \
    METHOD(PlayableAssetInternalCreatePlayable, Required, kCoreModuleAssembly, "VirelEngine.Playables",                \
           "PlayableAsset", "Internal_CreatePlayable")                                                                 \
    METHOD(PlayableAssetInternalGetPlayableAssetDuration, Required, kCoreModuleAssembly, "VirelEngine.Playables",      \
           "PlayableAsset", "Internal_GetPlayableAssetDuration")                                                       \
    CLASS(PlayableBehaviour, Required, kCoreModuleAssembly, "VirelEngine.Playables", "PlayableBehaviour")              \
    CLASS(PlayableGraph, Optional, kCoreModuleAssembly, "VirelEngine.Playables", "PlayableGraph")                      \
    CLASS(PlayableHandle, Optional, kCoreModuleAssembly, "VirelEngine.Playables", "PlayableHandle")                    \
    CLASS(PlayableOutput, Required, kCoreModuleAssembly, "VirelEngine.Playables", "PlayableOutput")                    \
    CLASS(PlayableOutputHandle, Optional, kCoreModuleAssembly, "VirelEngine.Playables", "PlayableOutputHandle")        \
    CLASS(ScriptPlayableOutput, Required, kCoreModuleAssembly, "VirelEngine.Playables", "ScriptPlayableOutput")        \
    CLASS(PreferBinarySerialization, Required, kCoreModuleAssembly, "VirelEngine", "PreferBinarySerialization")        \
    CLASS(ProceduralPropertyDescription, Optional, kCoreModuleAssembly, "VirelEngine",                                 \
          "ProceduralPropertyDescription")                                                                             \
    CLASS(CustomSampler, Optional, kCoreModuleAssembly, "VirelEngine.Profiling", "CustomSampler")                      \
    CLASS(Recorder, Optional, kCoreModuleAssembly, "VirelEngine.Profiling", "Recorder")                                \
    CLASS(Sampler, Optional, kCoreModuleAssembly, "VirelEngine.Profiling", "Sampler")                                  \
    CLASS(PropertyName, Optional, kCoreModuleAssembly, "VirelEngine", "PropertyName")                                  \
    CLASS(Quaternion, Optional, kCoreModuleAssembly, "VirelEngine", "Quaternion")                                      \
    CLASS(Rect, Optional, kCoreModuleAssembly, "VirelEngine", "Rect")                                                  \
    CLASS(RectInt, Optional, kCoreModuleAssembly, "VirelEngine", "RectInt")                                            \
    CLASS(RectOffset, Optional, kCoreModuleAssembly, "VirelEngine", "RectOffset")                                      \
    METHOD(RectTransformSendReapplyDrivenProperties, Required, kCoreModuleAssembly, "VirelEngine", "RectTransform",    \
           "SendReapplyDrivenProperties")                                                                              \
    CLASS(CommandBuffer, Optional, kCoreModuleAssembly, "VirelEngine.Rendering", "CommandBuffer")                      \
    CLASS(GraphicsDeviceType, Optional, kCoreModuleAssembly, "VirelEngine.Rendering", "GraphicsDeviceType")            \
    CLASS(ReflectionProbeBlendInfo, Optional, kCoreModuleAssembly, "VirelEngine.Rendering",                            \
          "ReflectionProbeBlendInfo")                                                                                  \
    CLASS(SphericalHarmonicsL2, Optional, kCoreModuleAssembly, "VirelEngine.Rendering", "SphericalHarmonicsL2")        \
    CLASS(RenderTexture, Optional, kCoreModuleAssembly, "VirelEngine", "RenderTexture")                                \
    CLASS(Resolution, Optional, kCoreModuleAssembly, "VirelEngine", "Resolution")                                      \
    CLASS(ResourceRequest, Required, kCoreModuleAssembly, "VirelEngine", "ResourceRequest")                            \
    CLASS(RPC, Optional, kCoreModuleAssembly, "VirelEngine", "RPC")                                                    \
    CLASS(SceneManager, Required, kCoreModuleAssembly, "VirelEngine.SceneManagement", "SceneManager")                  \
    METHOD(SceneManagerInternalActiveSceneChanged, Required, kCoreModuleAssembly, "VirelEngine.SceneManagement",       \
           "SceneManager", "Internal_ActiveSceneChanged")                                                              \
    METHOD(SceneManagerInternalSceneLoaded, Required, kCoreModuleAssembly, "VirelEngine.SceneManagement",              \
           "SceneManager", "Internal_SceneLoaded")                                                                     \
    METHOD(SceneManagerInternalSceneUnloaded, Required, kCoreModuleAssembly, "VirelEngine.SceneManagement",            \
           "SceneManager", "Internal_SceneUnloaded")                                                                   \
    CLASS(ScriptableObject, Required, kCoreModuleAssembly, "VirelEngine", "ScriptableObject")                          \
    METHOD(SendMouseEventsDoSendMouseEvents, Optional, kCoreModuleAssembly, "VirelEngine", "SendMouseEvents",          \
           "DoSendMouseEvents")                                                                                        \
    METHOD(SendMouseEventsSetMouseMoved, Optional, kCoreModuleAssembly, "VirelEngine", "SendMouseEvents",              \
           "SetMouseMoved")                                                                                            \
    CLASS(FormerlySerializedAsAttribute, Required, kCoreModuleAssembly, "VirelEngine.Serialization",                   \
          "FormerlySerializedAsAttribute")                                                                             \
    CLASS(SerializeField, Required, kCoreModuleAssembly, "VirelEngine", "SerializeField")                              \
    CLASS(SerializePrivateVariables, Required, kCoreModuleAssembly, "VirelEngine", "SerializePrivateVariables")        \
    CLASS(SetupCoroutine, Required, kCoreModuleAssembly, "VirelEngine", "SetupCoroutine")                              \
    METHOD(SetupCoroutineInvokeMember, Required, kCoreModuleAssembly, "VirelEngine", "SetupCoroutine", "InvokeMember") \
    METHOD(SetupCoroutineInvokeMoveNext, Required, kCoreModuleAssembly, "VirelEngine", "SetupCoroutine",               \
           "InvokeMoveNext")                                                                                           \
    METHOD(StackTraceUtilityExtractStackTrace, Required, kCoreModuleAssembly, "VirelEngine", "StackTraceUtility",      \
           "ExtractStackTrace")                                                                                        \
    METHOD(StackTraceUtilityPostprocessStacktrace, Required, kCoreModuleAssembly, "VirelEngine", "StackTraceUtility",  \
           "PostprocessStacktrace")                                                                                    \
    METHOD(StackTraceUtilityExtractStringFromExceptionInternal, Required, kCoreModuleAssembly, "VirelEngine",          \
           "StackTraceUtility", "ExtractStringFromExceptionInternal")                                                  \
    METHOD(StackTraceUtilitySetProjectFolder, Required, kCoreModuleAssembly, "VirelEngine", "StackTraceUtility",       \
           "SetProjectFolder")                                                                                         \
    CLASS(Texture, Optional, kCoreModuleAssembly, "VirelEngine", "Texture")                                            \
    CLASS(TrackedReference, Optional, kCoreModuleAssembly, "VirelEngine", "TrackedReference")                          \
    METHOD(SpriteAtlasManagerRequestAtlas, Required, kCoreModuleAssembly, "VirelEngine.U2D", "SpriteAtlasManager",     \
           "RequestAtlas")                                                                                             \
    METHOD(UnhandledExceptionHandlerRegisterUECatcher, Required, kCoreModuleAssembly, "VirelEngine",                   \
           "UnhandledExceptionHandler", "RegisterUECatcher")                                                           \
    CLASS(VirelException, Required, kCoreModuleAssembly, "VirelEngine", "VirelException")                              \
    METHOD(VirelSynchronizationContextExecuteTasks, Required, kCoreModuleAssembly, "VirelEngine",                      \
           "VirelSynchronizationContext", "ExecuteTasks")                                                              \
    METHOD(VirelSynchronizationContextInitializeSynchronizationContext, Required, kCoreModuleAssembly, "VirelEngine",  \
           "VirelSynchronizationContext", "InitializeSynchronizationContext")                                          \
    CLASS(Vector2, Optional, kCoreModuleAssembly, "VirelEngine", "Vector2")                                            \
    CLASS(Vector2Int, Optional, kCoreModuleAssembly, "VirelEngine", "Vector2Int")                                      \
    CLASS(Vector3, Optional, kCoreModuleAssembly, "VirelEngine", "Vector3")                                            \
    CLASS(Vector3Int, Optional, kCoreModuleAssembly, "VirelEngine", "Vector3Int")                                      \
    CLASS(Vector4, Optional, kCoreModuleAssembly, "VirelEngine", "Vector4")                                            \
    CLASS(WaitForEndOfFrame, Required, kCoreModuleAssembly, "VirelEngine", "WaitForEndOfFrame")                        \
    CLASS(WaitForFixedUpdate, Required, kCoreModuleAssembly, "VirelEngine", "WaitForFixedUpdate")                      \
    CLASS(WaitForSeconds, Required, kCoreModuleAssembly, "VirelEngine", "WaitForSeconds")                              \
    CLASS(YieldInstruction, Optional, kCoreModuleAssembly, "VirelEngine", "YieldInstruction")                          \
    CLASS(Tile, Required, kTilemapModuleAssembly, "VirelEngine.Tilemaps", "Tile")
// clang-format on

// clang-format off
#define VIREL_PHYSICS_MODULE_CLASS_CACHE(CLASS, METHOD)                                                                \
    CLASS(BoxCollider, Required, kPhysicsModuleAssembly, "VirelEngine", "BoxCollider")                                 \
    CLASS(CapsuleCollider, Required, kPhysicsModuleAssembly, "VirelEngine", "CapsuleCollider")                         \
    CLASS(Collider, Required, kPhysicsModuleAssembly, "VirelEngine", "Collider")                                       \
    CLASS(Collision, Required, kPhysicsModuleAssembly, "VirelEngine", "Collision")                                     \
    CLASS(ContactPoint, Optional, kPhysicsModuleAssembly, "VirelEngine", "ContactPoint")                               \
    CLASS(ControllerColliderHit, Required, kPhysicsModuleAssembly, "VirelEngine", "ControllerColliderHit")             \
    CLASS(MeshCollider, Required, kPhysicsModuleAssembly, "VirelEngine", "MeshCollider")                               \
    METHOD(PhysicsRaycast, Required, kPhysicsModuleAssembly, "VirelEngine", "Physics", "Raycast")                      \
    METHOD(PhysicsRaycastAll, Required, kPhysicsModuleAssembly, "VirelEngine", "Physics", "RaycastAll")                \
    CLASS(RaycastHit, Optional, kPhysicsModuleAssembly, "VirelEngine", "RaycastHit")                                   \
    CLASS(SphereCollider, Required, kPhysicsModuleAssembly, "VirelEngine", "SphereCollider")
// clang-format on

// clang-format off
#define VIREL_ANIMATION_MODULE_CLASS_CACHE(CLASS, METHOD)                                                              \
    CLASS(AnimationEvent, Required, kAnimationModuleAssembly, "VirelEngine", "AnimationEvent")                         \
    CLASS(AnimationClipPlayable, Required, kAnimationModuleAssembly, "VirelEngine.Animations",                         \
          "AnimationClipPlayable")                                                                                     \
    CLASS(AnimationLayerMixerPlayable, Required, kAnimationModuleAssembly, "VirelEngine.Animations",                   \
          "AnimationLayerMixerPlayable")                                                                               \
    CLASS(AnimationMixerPlayable, Required, kAnimationModuleAssembly, "VirelEngine.Animations",                        \
          "AnimationMixerPlayable")                                                                                    \
    CLASS(AnimationOffsetPlayable, Required, kAnimationModuleAssembly, "VirelEngine.Animations",                       \
          "AnimationOffsetPlayable")                                                                                   \
    CLASS(AnimationPlayableOutput, Required, kAnimationModuleAssembly, "VirelEngine.Animations",                       \
          "AnimationPlayableOutput")                                                                                   \
    CLASS(AnimatorControllerPlayable, Required, kAnimationModuleAssembly, "VirelEngine.Animations",                    \
          "AnimatorControllerPlayable")                                                                                \
    CLASS(AnimationState, Optional, kAnimationModuleAssembly, "VirelEngine", "AnimationState")                         \
    CLASS(Animator, Optional, kAnimationModuleAssembly, "VirelEngine", "Animator")                                     \
    CLASS(AnimatorClipInfo, Optional, kAnimationModuleAssembly, "VirelEngine", "AnimatorClipInfo")                     \
    CLASS(AnimatorControllerParameter, Optional, kAnimationModuleAssembly, "VirelEngine",                              \
          "AnimatorControllerParameter")                                                                               \
    CLASS(AnimatorStateInfo, Required, kAnimationModuleAssembly, "VirelEngine", "AnimatorStateInfo")                   \
    CLASS(AnimatorTransitionInfo, Required, kAnimationModuleAssembly, "VirelEngine", "AnimatorTransitionInfo")         \
    CLASS(HumanBone, Required, kAnimationModuleAssembly, "VirelEngine", "HumanBone")                                   \
    CLASS(SharedBetweenAnimatorsAttribute, Required, kAnimationModuleAssembly, "VirelEngine",                          \
          "SharedBetweenAnimatorsAttribute")                                                                           \
    CLASS(SkeletonBone, Required, kAnimationModuleAssembly, "VirelEngine", "SkeletonBone")                             \
    CLASS(StateMachineBehaviour, Required, kAnimationModuleAssembly, "VirelEngine", "StateMachineBehaviour")
// clang-format on

// clang-format off
#define VIREL_TEXT_RENDERING_MODULE_CLASS_CACHE(CLASS, METHOD)                                                         \
    CLASS(CharacterInfo, Optional, kTextRenderingModuleAssembly, "VirelEngine", "CharacterInfo")                       \
    METHOD(FontInvokeTextureRebuiltInternal, Required, kTextRenderingModuleAssembly, "VirelEngine", "Font",            \
           "InvokeTextureRebuilt_Internal")                                                                            \
    CLASS(TextGenerator, Optional, kTextRenderingModuleAssembly, "VirelEngine", "TextGenerator")                       \
    CLASS(UICharInfo, Optional, kTextRenderingModuleAssembly, "VirelEngine", "UICharInfo")                             \
    CLASS(UILineInfo, Optional, kTextRenderingModuleAssembly, "VirelEngine", "UILineInfo")                             \
    CLASS(UIVertex, Optional, kTextRenderingModuleAssembly, "VirelEngine", "UIVertex")
// clang-format on

#define VIREL_UI_MODULE_CLASS_CACHE(CLASS, METHOD)                                                                     \
    METHOD(CanvasSendWillRenderCanvases, Required, kUIModuleAssembly, "VirelEngine", "Canvas", "SendWillRenderCanvases")

// clang-format off
#define VIREL_IMGUI_MODULE_CLASS_CACHE(CLASS, METHOD)                                                                  \
    METHOD(EventInternalMakeMasterEventCurrent, Required, kIMGUIModuleAssembly, "VirelEngine", "Event",                \
           "Internal_MakeMasterEventCurrent")                                                                          \
    METHOD(GUICallWindowDelegate, Required, kIMGUIModuleAssembly, "VirelEngine", "GUI", "CallWindowDelegate")          \
    CLASS(GUISkin, Required, kIMGUIModuleAssembly, "VirelEngine", "GUISkin")                                           \
    CLASS(GUIStyle, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIStyle")                                         \
    METHOD(GUITargetAttributeGetGUITargetAttrValue, Required, kIMGUIModuleAssembly, "VirelEngine",                     \
           "GUITargetAttribute", "GetGUITargetAttrValue")                                                              \
    METHOD(GUIUtilityEndContainerGUIFromException, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility",        \
           "EndContainerGUIFromException")                                                                             \
    METHOD(GUIUtilityEndGUIFromException, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility",                 \
           "EndGUIFromException")                                                                                      \
    METHOD(GUIUtilityProcessEvent, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility", "ProcessEvent")        \
    METHOD(GUIUtilityBeginGUI, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility", "BeginGUI")                \
    METHOD(GUIUtilityEndGUI, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility", "EndGUI")                    \
    METHOD(GUIUtilityRemoveCapture, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility", "RemoveCapture")      \
    METHOD(GUIUtilityTakeCapture, Required, kIMGUIModuleAssembly, "VirelEngine", "GUIUtility", "TakeCapture")          \
    CLASS(StylePainter, Optional, kIMGUIModuleAssembly, "VirelEngine", "StylePainter")
// clang-format on

// clang-format off
#define VIREL_WEB_REQUEST_MODULE_CLASS_CACHE(CLASS, METHOD)                                                            \
    METHOD(DownloadHandlerReceiveData, Optional, kWebRequestModuleAssembly, "VirelEngine.Networking",                  \
           "DownloadHandler", "ReceiveData")                                                                           \
    METHOD(DownloadHandlerGetProgress, Optional, kWebRequestModuleAssembly, "VirelEngine.Networking",                  \
           "DownloadHandler", "GetProgress")                                                                           \
    METHOD(DownloadHandlerCompleteContent, Optional, kWebRequestModuleAssembly, "VirelEngine.Networking",              \
           "DownloadHandler", "CompleteContent")                                                                       \
    METHOD(DownloadHandlerReceiveContentLength, Optional, kWebRequestModuleAssembly, "VirelEngine.Networking",         \
           "DownloadHandler", "ReceiveContentLength")                                                                  \
    CLASS(VirelWebRequestAsyncOperation, Optional, kWebRequestModuleAssembly, "VirelEngine.Networking",                \
          "VirelWebRequestAsyncOperation")                                                                             \
    METHOD(WebRequestUtilsRedirectTo, Required, kWebRequestModuleAssembly, "VirelEngineInternal", "WebRequestUtils",   \
           "RedirectTo")
// clang-format on

// clang-format off
#define VIREL_AUDIO_MODULE_CLASS_CACHE(CLASS, METHOD)                                                                  \
    CLASS(AudioClipPlayable, Required, kAudioModuleAssembly, "VirelEngine.Audio", "AudioClipPlayable")                 \
    CLASS(AudioMixerPlayable, Required, kAudioModuleAssembly, "VirelEngine.Audio", "AudioMixerPlayable")               \
    CLASS(AudioPlayableOutput, Required, kAudioModuleAssembly, "VirelEngine.Audio", "AudioPlayableOutput")             \
    METHOD(AudioClipInvokePCMReaderCallbackInternal, Required, kAudioModuleAssembly, "VirelEngine", "AudioClip",       \
           "InvokePCMReaderCallback_Internal")                                                                         \
    METHOD(AudioClipInvokePCMSetPositionCallbackInternal, Required, kAudioModuleAssembly, "VirelEngine", "AudioClip",  \
           "InvokePCMSetPositionCallback_Internal")                                                                    \
    METHOD(AudioSettingsInvokeOnAudioConfigurationChanged, Required, kAudioModuleAssembly, "VirelEngine",              \
           "AudioSettings", "InvokeOnAudioConfigurationChanged")                                                       \
    METHOD(AudioSettingsInvokeOnAudioManagerUpdate, Required, kAudioModuleAssembly, "VirelEngine", "AudioSettings",    \
           "InvokeOnAudioManagerUpdate")                                                                               \
    METHOD(AudioSettingsInvokeOnAudioSourcePlay, Required, kAudioModuleAssembly, "VirelEngine", "AudioSettings",       \
           "InvokeOnAudioSourcePlay")                                                                                  \
    CLASS(WebCamDevice, Optional, kAudioModuleAssembly, "VirelEngine", "WebCamDevice")
// clang-format on

#define VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, name)                                                                \
    METHOD(GameCenterPlatform##name, Required, kGameCenterModuleAssembly, "VirelEngine.SocialPlatforms.GameCenter",    \
           "GameCenterPlatform", #name)
// One class, 21 methods of that class and four data classes give the 26 entries. The methods go
// through the helper macro, which pastes the name into the member and turns it into the string:
// ClearUsers becomes member GameCenterPlatformClearUsers with method name "ClearUsers", so the two
// cannot drift apart. METHOD has to be handed on as an argument, because the helper sees only its
// own parameters. The helper marks its methods Required without a choice; an optional method would
// need a plain METHOD line. A method whose managed name should differ from its member suffix needs
// one too.
#define VIREL_GAME_CENTER_MODULE_CLASS_CACHE(CLASS, METHOD)                                                            \
    CLASS(GameCenterPlatform, Required, kGameCenterModuleAssembly, "VirelEngine.SocialPlatforms.GameCenter",           \
          "GameCenterPlatform")                                                                                        \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, AchievementCallbackWrapper)                                              \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, AuthenticateCallbackWrapper)                                             \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, ClearAchievementDescriptions)                                            \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, ClearFriends)                                                            \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, ClearUsers)                                                              \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, LeaderboardCallbackWrapper)                                              \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, PopulateLocalUser)                                                       \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, ProgressCallbackWrapper)                                                 \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SafeSetUserImage)                                                        \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, ScoreCallbackWrapper)                                                    \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, ScoreLoaderCallbackWrapper)                                              \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SetAchievementDescription)                                               \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SetAchievementDescriptionImage)                                          \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SetFriendImage)                                                          \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SetFriends)                                                              \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SetUser)                                                                 \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, SetUserImage)                                                            \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, TriggerAchievementDescriptionCallback)                                   \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, TriggerFriendsCallbackWrapper)                                           \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, TriggerResetAchievementCallback)                                         \
    VIREL_GAME_CENTER_PLATFORM_METHOD(METHOD, TriggerUsersCallbackWrapper)                                             \
    CLASS(GcAchievementData, Required, kGameCenterModuleAssembly, "VirelEngine.SocialPlatforms.GameCenter",            \
          "GcAchievementData")                                                                                         \
    CLASS(GcAchievementDescriptionData, Required, kGameCenterModuleAssembly, "VirelEngine.SocialPlatforms.GameCenter", \
          "GcAchievementDescriptionData")                                                                              \
    CLASS(GcScoreData, Required, kGameCenterModuleAssembly, "VirelEngine.SocialPlatforms.GameCenter", "GcScoreData")   \
    CLASS(GcUserProfileData, Required, kGameCenterModuleAssembly, "VirelEngine.SocialPlatforms.GameCenter",            \
          "GcUserProfileData")

// Uses the member name alone and drops the lookup kind and the three names, which matter only when
// the record is filled. CLASS(GUISkin, ...) becomes ScriptingClassPtr m_GUISkin; and the semicolon
// is part of the macro because list entries follow each other with no separator. Fields come out
// in list order, so inserting an entry shifts the later ones, and all code that includes this
// header must be rebuilt. Two entries with the same member name in one list do not compile,
// whether they are classes or methods.
#define VIREL_CLASS_CACHE_CLASS_MEMBER(member, lookup, assembly, nameSpace, className) ScriptingClassPtr m_##member;
// The method form, with one more argument to drop. METHOD(GUICallWindowDelegate, ...) becomes
// ScriptingMethodPtr m_GUICallWindowDelegate; next to the class handles in the same struct. By
// habit the member joins class and method name, but nothing checks this: CSSNodeMeasureInvoke
// belongs to a class called Native. The struct declares no initial values for either kind of
// field; nulls come from the zeroed memory the builder allocates, so a record made in another way
// would start with undefined handles.
#define VIREL_CLASS_CACHE_METHOD_MEMBER(member, lookup, assembly, nameSpace, className, methodName)                    \
    ScriptingMethodPtr m_##member;

// Declares the record, its getter, builder and release function of one module.
#define VIREL_DECLARE_MODULE_CLASS_CACHE(Module, LIST)                                                                 \
    struct Module##ClassCache                                                                                          \
    {                                                                                                                  \
        LIST(VIREL_CLASS_CACHE_CLASS_MEMBER, VIREL_CLASS_CACHE_METHOD_MEMBER)                                          \
    };                                                                                                                 \
    const Module##ClassCache* Get##Module##ClassCache();                                                               \
    void Build##Module##ClassCache();                                                                                  \
    void Release##Module##ClassCache();

// Each line here needs a matching definition line with the same module and list in the source
// file, where the entry count is given as well. A new module takes four steps: an assembly name, a
// list, a line here and a line there. No central table has to be extended, because the first
// getter call registers the module. Builder and release functions are declared for that
// registration; calling a builder directly makes a record but registers nothing, so later reloads
// would not refresh it. The getter hands out a const record, since only the builder may write
// handles.
VIREL_DECLARE_MODULE_CLASS_CACHE(CoreModule, VIREL_CORE_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(PhysicsModule, VIREL_PHYSICS_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(AnimationModule, VIREL_ANIMATION_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(TextRenderingModule, VIREL_TEXT_RENDERING_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(UIModule, VIREL_UI_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(IMGUIModule, VIREL_IMGUI_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(WebRequestModule, VIREL_WEB_REQUEST_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(AudioModule, VIREL_AUDIO_MODULE_CLASS_CACHE)
VIREL_DECLARE_MODULE_CLASS_CACHE(GameCenterModule, VIREL_GAME_CENTER_MODULE_CLASS_CACHE)

typedef void (*ClassCacheCallback)();

// Adds the builder to the builder list and the release function to the release list, each
// unless it is there already; a full list refuses with a logged error.
void RegisterClassCacheCallbacks(ClassCacheCallback builder, ClassCacheCallback release);
// Runs every registered builder in registration order: the script manager calls it once it
// has loaded the assemblies, so that records built too early are filled again.
void RunClassCacheBuilders();
// Runs every registered release function (at runtime cleanup; records are rebuilt on next use).
void RunClassCacheReleases();
// Looks at the builder list alone and says nothing about the release list or about whether a
// record exists now. After a release run the answer is still true although the record is gone.
// During a module's first build it is still false, since the getter registers after building, and
// it also stays false when a builder was called directly or when the full list refused it. In that
// last case the getter keeps serving the record it built, but RunClassCacheBuilders does not
// refresh it.
bool IsClassCacheBuilderRegistered(ClassCacheCallback builder);
