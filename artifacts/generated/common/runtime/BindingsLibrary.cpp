// Adding an area: write <Area>Bindings.cpp in this folder with a table of its calls and
//   void Register<Area>Bindings() { Bindings::RegisterInternalCalls(kCalls); }
// then add X(<Area>) to VIREL_BINDING_AREAS below and the names of its calls to the table of
// Tests/RegisteredNamesTests.cpp. Any order of areas and rows gives the same map. A row whose
// first parameter is an object is a call on that object, which Tests/ReceiverRulesTests.cpp
// makes without it; a static call whose first argument is an ordinary object is a
// VIREL_STATIC_BINDING row.
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include "Runtime/IMGUI/IMGUILibrary.h"
#include "Runtime/Animation/AnimationLibrary.h"
#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Networking/NetworkingLibrary.h"
#include "Runtime/Physics/PhysicsLibrary.h"
#include "Runtime/Renderers/RenderersLibrary.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Text/TextLibrary.h"
#include "Runtime/iOS/IOSLibrary.h"
#include "artifacts/generated/common/runtime/BuiltinComponentRequirements.h"
#include "artifacts/generated/common/runtime/ObjectBindings.h"

// clang-format off
#define VIREL_BINDING_AREAS(X)                                                                                         \
    X(Animator)                                                                                                        \
    X(Application)                                                                                                     \
    X(Audio)                                                                                                           \
    X(Camera)                                                                                                          \
    X(Canvas)                                                                                                          \
    X(Coroutine)                                                                                                       \
    X(Debug)                                                                                                           \
    X(GameCenter)                                                                                                      \
    X(GameObject)                                                                                                      \
    X(IMGUI)                                                                                                           \
    X(ImageConversion)                                                                                                 \
    X(Input)                                                                                                           \
    X(Keyboard)                                                                                                        \
    X(Math)                                                                                                            \
    X(Mesh)                                                                                                            \
    X(MonoBehaviour)                                                                                                   \
    X(NativeRecord)                                                                                                    \
    X(Object)                                                                                                          \
    X(Physics)                                                                                                         \
    X(Playable)                                                                                                        \
    X(PlayerPrefs)                                                                                                     \
    X(PropertyName)                                                                                                    \
    X(QualitySettings)                                                                                                 \
    X(RectTransformUtility)                                                                                            \
    X(RenderTexture)                                                                                                   \
    X(Renderer)                                                                                                        \
    X(Resources)                                                                                                       \
    X(SceneLoad)                                                                                                       \
    X(Screen)                                                                                                          \
    X(Sprite)                                                                                                          \
    X(Text)                                                                                                            \
    X(Texture)                                                                                                         \
    X(Time)                                                                                                            \
    X(Transform)                                                                                                       \
    X(WebRequest)
// clang-format on

#define VIREL_DECLARE_AREA(area) void Register##area##Bindings();
// Expands to one declaration per area, so X(Audio) becomes void RegisterAudioBindings();. The
// declarations are at global scope, so each definition must also stand outside the anonymous
// namespace of its own source file. A name in the list without a matching definition shows up as a
// link error, whereas an area left out of the list is simply not called from here.
VIREL_BINDING_AREAS(VIREL_DECLARE_AREA)
#undef VIREL_DECLARE_AREA

void RegisterAllInternalCalls()
{
// Ends in a semicolon because the area list puts nothing between its entries; each one must become
// a whole statement by itself.
#define VIREL_REGISTER_AREA(area) Register##area##Bindings();
    // Uses the same list as the declarations, so the two cannot drift apart. Animator comes first
    // and WebRequest last, and each call passes that area's table to
    // Bindings::RegisterInternalCalls. Nothing here guards against a second run, which would hand
    // over every row again.
    VIREL_BINDING_AREAS(VIREL_REGISTER_AREA)
#undef VIREL_REGISTER_AREA
}

namespace
{
// Adds no rows itself. The unnamed parameter is there only to fit the callback type that the
// startup registration takes.
void InstallAtStartup(void*)
{
    // Passes the function's address instead of calling it, which leaves the moment when the rows
    // are added to the managed runtime.
    ManagedRuntime::SetInternalCallRegistrationStep(&RegisterAllInternalCalls);
    // Comes after the step is installed and its result is not used here, so the check does not
    // choose whether the step is set.
    Bindings::CheckInstanceIdOffset(Bindings::kInstanceIdOffset);
}

// The counterpart of InstallAtStartup. It withdraws the step but does not remove rows that were
// already added, and a later startup callback would install the step again.
void UninstallAtCleanup(void*)
{
    // Null stands for no step, so the runtime is not left with a pointer to
    // RegisterAllInternalCalls after cleanup.
    ManagedRuntime::SetInternalCallRegistrationStep(nullptr);
}

// Takes no arguments so that it can stand in the list in RegisterBindingsLibrary beside the engine
// libraries' own functions.
void RegisterBindingsRecords()
{
    // Registers both callbacks as a pair, so whatever startup installs has its removal recorded at
    // the same time. Only their addresses are passed on at this point.
    RegisterRuntimeInitializeAndCleanup::Register(&InstallAtStartup, &UninstallAtCleanup, 0);
}
} // namespace

// The first link of a chain: this call leads to RegisterBindingsRecords, which records the startup
// callback; that callback installs the registration step, and the step finally runs through the
// areas. A program that leaves this call out gets no internal calls by this route, even with every
// area linked in.
void RegisterBindingsLibrary()
{
    // Static so that the flag outlives the call; an ordinary local would be false again each time,
    // and every call would look like the first.
    static bool s_Registered = false;
    // Names the engine libraries first, then this library's own startup record and the built-in
    // component requirements. A new binding area does not belong here but in VIREL_BINDING_AREAS;
    // this list changes only when another library or set of records has to be registered along
    // with the bindings.
    RegisterLibraryOnce(s_Registered, {&RegisterIOSLibrary, &RegisterAnimationLibrary, &RegisterPhysicsLibrary,
                                       &RegisterNetworkingLibrary, &RegisterRenderersLibrary, &RegisterCameraLibrary,
                                       &RegisterTextLibrary, &RegisterIMGUILibrary, &RegisterBindingsRecords,
                                       &RegisterBuiltinComponentRequirementRecords});
}
