/*
 * Runs a script-written render pipeline: each render-loop call settles which asset is current,
 * gets a live pipeline from it and calls that pipeline's Render. DoRenderLoop_Internal passes the
 * asset through AcceptedAsset, then PreparePipeline, and reads the result back from the manager's
 * static fields. Those two fields live in the managed class's static data, so script accessors and
 * native code see the same values. Script objects are reached through interface methods that
 * DeclareRenderPipelineClasses stores, so it has to run before the other functions are used.
 */
#include "Managed/VirelEngine/RenderPipelineManager.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstddef>

namespace VirelEngine
{
namespace Rendering
{
namespace
{
constexpr const char kNamespace[] = "VirelEngine.Experimental.Rendering";

// Laid directly over the static data of the managed RenderPipelineManager class. The declared size
// and both field offsets are taken from this struct, so a new member also needs its own AddField.
struct ManagerStatics
{
    OzmirtObject* currentAsset;
    OzmirtObject* currentPipeline;
};

OzmirtClass* s_AssetInterface = nullptr;
// The last object refused as an asset, compared by address only, so that a settings file naming
// the wrong object is reported once rather than every frame.
const OzmirtObject* s_RefusedAsset = nullptr;
// Abstract interface methods without a native body. They serve only as keys: CallScript looks up
// the implementation in the target's own class.
OzmirtMethod* s_ReleasePipelines = nullptr;
OzmirtMethod* s_MakePipeline = nullptr;
OzmirtMethod* s_IsDisposed = nullptr;
OzmirtMethod* s_Render = nullptr;

ManagerStatics* Statics()
{
    // Initialization comes before the static data is fetched, since the pointer is used at once as
    // the live fields.
    ozmirt::EnsureClassInitialized(RenderPipelineManager::s_Class);
    return static_cast<ManagerStatics*>(ozmirt_class_get_static_data(RenderPipelineManager::s_Class));
}

// The script's implementation of the interface method on target.
OzmirtObject* CallScript(OzmirtObject* target, OzmirtMethod* interfaceMethod, void** arguments)
{
    return ozmirt::CallManaged(ozmirt_object_get_virtual_method(target, interfaceMethod), target, arguments);
}

// Brings both statics in line with the asset. With asset A and its pipeline current, passing A
// again keeps the pipeline unless it is disposed; passing B releases A's pipelines, stores B and
// makes a pipeline from it; passing null releases A's and leaves nothing current.
void PreparePipeline(OzmirtObject* asset)
{
    ManagerStatics* statics = Statics();
    if (asset != statics->currentAsset)
    {
        // Cleanup reads the current asset from the statics, so it runs before the new one is
        // stored; otherwise the new asset would be told to release pipelines that the old one
        // made.
        if (statics->currentAsset != nullptr)
            RenderPipelineManager::CleanupRenderPipeline();
        statics->currentAsset = asset;
    }
    if (statics->currentAsset == nullptr)
        return;
    if (statics->currentPipeline != nullptr)
    {
        // The script's bool comes back boxed. A null result is treated like true, so a new
        // pipeline is made.
        OzmirtObject* disposed = CallScript(statics->currentPipeline, s_IsDisposed, nullptr);
        if (disposed != nullptr && !*static_cast<bool*>(ozmirt_object_unbox(disposed)))
            return;
    }
    // If the asset returns null, the field stays null and the next render-loop call asks again.
    statics->currentPipeline = CallScript(statics->currentAsset, s_MakePipeline, nullptr);
}

// The graphics settings may name any script object; one that is not a pipeline asset lacks the
// asset's methods, and calling them would end the player. It is reported and taken as no asset.
OzmirtObject* AcceptedAsset(OzmirtObject* asset)
{
    // The final 1 makes the test count implemented interfaces as well as base classes. Null passes
    // through without an error because it simply means no asset.
    if (asset == nullptr || ozmirt_class_is_subclass_of(ozmirt_object_get_class(asset), s_AssetInterface, 1) != 0)
        return asset;
    if (asset != s_RefusedAsset)
    {
        // Just one address is remembered: refusing X, X, Y, X logs three errors, since Y displaces
        // X. An accepted asset in between does not reset it.
        s_RefusedAsset = asset;
        OzmirtClass* klass = ozmirt_object_get_class(asset);
        const core::string message = core::Format(
            "The render pipeline asset of class '%s.%s' is not an IScriptedPipelineAsset; nothing renders with it.",
            ozmirt_class_get_namespace(klass), ozmirt_class_get_name(klass));
        ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(message.c_str())), nullptr);
    }
    // To PreparePipeline this null is a change of asset, so a pipeline made by an earlier valid
    // asset is released.
    return nullptr;
}

void ConstructContext(ScriptableRenderContext* self, void* renderLoop)
{
    self->m_Ptr = renderLoop;
}
} // namespace

void RenderPipelineManager::DoRenderLoop_Internal(OzmirtObject* asset, OzmirtArray* cameras, void* renderLoop)
{
    PreparePipeline(AcceptedAsset(asset));
    // Read from the statics after PreparePipeline, because that call may have replaced or cleared
    // the pipeline.
    OzmirtObject* pipeline = Statics()->currentPipeline;
    if (pipeline == nullptr)
        return;
    // The context is a value type and goes into the argument array by address, while the camera
    // array is a reference and goes in as itself. The context lives on this stack frame, for the
    // length of the call.
    ScriptableRenderContext context{renderLoop};
    void* arguments[] = {&context, cameras};
    CallScript(pipeline, s_Render, arguments);
}

// Does nothing harmful when no asset is current. The fields are cleared after ReleasePipelines, so
// the script can still read the current pipeline while it releases.
void RenderPipelineManager::CleanupRenderPipeline()
{
    ManagerStatics* statics = Statics();
    if (statics->currentAsset != nullptr)
        CallScript(statics->currentAsset, s_ReleasePipelines, nullptr);
    statics->currentAsset = nullptr;
    statics->currentPipeline = nullptr;
}

OzmirtObject* RenderPipelineManager::GetCurrentPipeline()
{
    return Statics()->currentPipeline;
}

// Replaces the reference only; the previous pipeline is not told to release. While an asset is
// current, a null or disposed pipeline set here is replaced on the next render-loop call.
void RenderPipelineManager::SetCurrentPipeline(OzmirtObject* pipeline)
{
    Statics()->currentPipeline = pipeline;
}
} // namespace Rendering
} // namespace VirelEngine

void DeclareRenderPipelineClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine::Rendering;
    // The camera array type is built from this class, so Camera has to be declared first.
    if (VirelEngine::Camera::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
    OzmirtType* cameras = TypeOf(ozmirt_array_class_get(VirelEngine::Camera::s_Class, 1));
    const uint32_t kInterfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual;

    ScriptableRenderContext::s_Class =
        DeclareValueType(image, kNamespace, "ScriptableRenderContext", int32_t(sizeof(ScriptableRenderContext)));
    OzmirtClass* pipeline = DeclareInterface(image, kNamespace, "IScriptedPipeline");
    OzmirtClass* asset = DeclareInterface(image, kNamespace, "IScriptedPipelineAsset");
    if (ScriptableRenderContext::s_Class == nullptr || pipeline == nullptr || asset == nullptr)
        return;
    s_AssetInterface = asset;
    OzmirtClass* context = ScriptableRenderContext::s_Class;
    // Instance offsets of a value type count from the start of its boxed form, hence the added
    // header size. The manager's static offsets further down start at zero of the static block and
    // add nothing.
    AddField(context, "m_Ptr", intPtr, kOzmirtObjectHeaderSize + int32_t(offsetof(ScriptableRenderContext, m_Ptr)),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&ConstructContext>(context, ".ctor", voidType, {intPtr}, kOzmirtMethodAttrAssembly);

    s_IsDisposed =
        AddMethod(pipeline, "IsDisposed", TypeOf(CorlibClass("System", "Boolean")), {}, kInterfaceMethod, nullptr);
    s_Render = AddMethod(pipeline, "Render", voidType, {TypeOf(context), cameras}, kInterfaceMethod, nullptr);
    s_ReleasePipelines = AddMethod(asset, "ReleasePipelines", voidType, {}, kInterfaceMethod, nullptr);
    s_MakePipeline = AddMethod(asset, "MakePipeline", TypeOf(pipeline), {}, kInterfaceMethod, nullptr);

    // Sealed and abstract together are how the runtime represents a static class.
    RenderPipelineManager::s_Class =
        DeclareClass(image, kNamespace, "RenderPipelineManager", CorlibClass("System", "Object"),
                     kOzmirtObjectHeaderSize, kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | kOzmirtTypeAttrAbstract);
    OzmirtClass* manager = RenderPipelineManager::s_Class;
    if (manager == nullptr)
        return;
    // Statics() casts the static block to ManagerStatics, so the block must be at least that
    // large.
    SetStaticDataSize(manager, int32_t(sizeof(ManagerStatics)));
    const uint32_t kPrivateStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(manager, "currentAsset", TypeOf(asset), offsetof(ManagerStatics, currentAsset), kPrivateStatic);
    AddField(manager, "currentPipeline", TypeOf(pipeline), offsetof(ManagerStatics, currentPipeline), kPrivateStatic);
    AddStaticMethodTyped<&RenderPipelineManager::GetCurrentPipeline>(manager, "get_currentPipeline", TypeOf(pipeline),
                                                                     {});
    AddStaticMethodTyped<&RenderPipelineManager::SetCurrentPipeline>(manager, "set_currentPipeline", voidType,
                                                                     {TypeOf(pipeline)});
    AddStaticMethodTyped<&RenderPipelineManager::CleanupRenderPipeline>(manager, "CleanupRenderPipeline", voidType, {},
                                                                        kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&RenderPipelineManager::DoRenderLoop_Internal>(
        manager, "DoRenderLoop_Internal", voidType, {TypeOf(asset), cameras, intPtr}, kOzmirtMethodAttrAssembly);
}
