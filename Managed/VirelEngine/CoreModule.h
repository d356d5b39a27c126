#pragma once
// The image "VirelEngine.CoreModule.dll": the engine's script-facing classes, written in C++
// against the managed runtime and declared into the image when the runtime starts, before the
// script manager loads its assemblies (the start-up record adds DeclareCoreModule to the
// runtime's image declarations). The scripting bridge then finds them by name exactly as it
// would find compiled script classes.
//
// A managed class is a struct in namespace VirelEngine named after the class, with
// `OzmirtObject header` first for a reference class and `static OzmirtClass* s_Class` set by its
// declaration (Kits/ozmirt/OzmirtDeclare.h).
//
// Adding classes: a source of this folder defines `void Declare<Area>Classes(OzmirtImage* image)`,
// which declares its classes with their fields, methods and attributes, and adds one line
// `AREA(<Area>)` to VIREL_CORE_MODULE_AREAS below, after every area whose classes it names
// (base classes, field, parameter and result types). DeclareCoreModule calls the functions in
// list order on the main thread. A declaration that fails is logged by the runtime and leaves
// that class out; the others are still declared.

#include <atomic>
#include <cstdint>

struct OzmirtImage;

// clang-format off
#define VIREL_CORE_MODULE_AREAS(AREA)                                                                                  \
    AREA(Object)                                                                                                       \
    AREA(Vector)                                                                                                       \
    AREA(Quaternion)                                                                                                   \
    AREA(Mathf)                                                                                                        \
    AREA(Matrix4x4)                                                                                                    \
    AREA(Bounds)                                                                                                       \
    AREA(Color)                                                                                                        \
    AREA(Rect)                                                                                                         \
    AREA(Plane)                                                                                                        \
    AREA(Touch)                                                                                                        \
    AREA(Input)                                                                                                        \
    AREA(Notification)                                                                                                 \
    AREA(PlayerPrefs)                                                                                                  \
    AREA(Random)                                                                                                       \
    AREA(AnimationCurve)                                                                                               \
    AREA(Coroutine)                                                                                                    \
    AREA(Time)                                                                                                         \
    AREA(SynchronizationContext)                                                                                       \
    AREA(SceneObject)                                                                                                  \
    AREA(Transform)                                                                                                    \
    AREA(Attribute)                                                                                                    \
    AREA(Logging)                                                                                                      \
    AREA(LogWriter)                                                                                                    \
    AREA(Application)                                                                                                  \
    AREA(Diagnostics)                                                                                                  \
    AREA(EngineEvent)                                                                                                  \
    AREA(EngineCallback)                                                                                               \
    AREA(CullingGroup)                                                                                                 \
    AREA(PlayerConnection)                                                                                             \
    AREA(Playables)                                                                                                    \
    AREA(PropertyName)                                                                                                 \
    AREA(RectTransform)                                                                                                \
    AREA(Resources)                                                                                                    \
    AREA(SceneManagement)                                                                                              \
    AREA(SpriteAndTexture)                                                                                             \
    AREA(Mesh)                                                                                                         \
    AREA(ScreenAndRendering)                                                                                           \
    AREA(Camera)                                                                                                       \
    AREA(SendMouseEvents)                                                                                              \
    AREA(RenderPipeline)                                                                                               \
    AREA(ParticleSystem)
// clang-format on

#define VIREL_DECLARE_CORE_MODULE_AREA(area) void Declare##area##Classes(OzmirtImage* image);
VIREL_CORE_MODULE_AREAS(VIREL_DECLARE_CORE_MODULE_AREA)
#undef VIREL_DECLARE_CORE_MODULE_AREA

// Creates the image and declares every area into it. When an image of that name already exists
// (declared by someone else) it logs an error and declares nothing.
void DeclareCoreModule();

// Counts the runs of DeclareCoreModule, one per start of the managed runtime, before any class is
// declared: what script code remembers of the runtime's classes (GenericAccess.h) is valid for
// one count only. Read with acquire order; written only by DeclareCoreModule.
extern std::atomic<uint32_t> g_CoreModuleGeneration;

// The start-up record that adds DeclareCoreModule to the runtime's image declarations.
void RegisterCoreModuleRecords();
