/*
 * Builds the managed image of the UI library and fills it with script classes. RegisterUIRecords
 * hooks AddDeclaration and RemoveDeclaration into runtime startup and cleanup, and the first of
 * them gives Declare to ManagedRuntime. Declare checks its prerequisites, creates the image and
 * passes it through a long fixed series of Declare functions. These share state through static
 * class pointers such as CanvasVisual::s_Class and Selectable::s_Class, so the order of the calls
 * matters: a pointer has to be filled before a later step reads it.
 */
#include "Managed/VirelEngine.UI/UIClasses.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine.UI/Controls/Dropdown.h"
#include "Managed/VirelEngine.UI/Controls/Navigation.h"
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/Controls/StandardControlFactory.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/FontRebuildWatcher.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshEffects.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"
#include "Managed/VirelEngine.UI/CoreGraphics/StateColorSet.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Layout/ArrangementGroup.h"
#include "Managed/VirelEngine.UI/Layout/AspectFitter.h"
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"
#include "Managed/VirelEngine.UI/Layout/GridArrangement.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/EventTriggerTable.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsHitTester.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/EventSystem/PointerInputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine.UI/EventSystem/TouchInputModule.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace VirelEngineUI
{

namespace
{
// Hands over the function pointer and declares no class itself. The unused argument is there to
// fit the callback type that RegisterRuntimeInitializeAndCleanup::Register takes.
void AddDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&Declare);
}
// Must name the same function as AddDeclaration, since the pointer is all that identifies the
// entry to take out.
void RemoveDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&Declare);
}
} // namespace

void Declare()
{
    using namespace ozmirt;
    using VirelEngine::MonoBehaviour;
    // Tested first, so a call that finds the image present stops before it can overwrite the
    // static class pointers the existing classes use.
    if (ozmirt_image_loaded(kAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the UI script classes are not declared.", kAssembly);
        return;
    }
    // Both guards come before ozmirt_image_create, so a refusal leaves no empty image behind.
    // MonoBehaviour and Sprite stand for the engine's classes as a whole; no other engine class is
    // tested here.
    if (MonoBehaviour::s_Class == nullptr || VirelEngine::Sprite::s_Class == nullptr)
    {
        ErrorStringMsg("The UI script classes need the engine's script classes, which are not declared.");
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kAssembly);
    if (image == nullptr)
        return;
    DeclareListBackedSet(image);
    DeclareRecyclingPools(image);
    DeclareTweenRecords(image);
    DeclareTweenPlayers(image);
    DeclareVertexHelper(image);
    DeclareMeshModifier(image);
    DeclareStateColorSet(image);
    DeclareCanvasRebuildQueue(image);
    DeclareLayoutContracts(image);
    DeclareLayoutRebuildTask(image);
    DeclareEventRecords(image);
    DeclareUIComponentBase(image);
    DeclareMaskTargetInterfaces(image);
    DeclareCanvasVisual(image);
    // A one-time copy of the pointer, placed between the two calls so that it follows
    // DeclareCanvasVisual and the graphic class is already set when DeclareCanvasGraphicIndex
    // runs. Moved higher up, it would copy whatever the pointer held before.
    CanvasGraphicIndex::s_GraphicClass = CanvasVisual::s_Class;
    DeclareCanvasGraphicIndex(image);
    DeclareLayoutHints(image);
    DeclareArrangementGroup(image);
    DeclareLinearArrangementGroups(image);
    DeclareGridArrangement(image);
    DeclareFitters(image);
    DeclareMeshEffects(image);
    DeclareCanvasSizeAdapter(image);
    DeclareUIEventDispatch(image);
    DeclareUIEventHubClasses(image);
    DeclareInputModuleBase(image);
    DeclareUIEventHub(image);
    // Second step for the event records: DeclareEventRecords ran before the component, hub and
    // input module classes, and the members follow once those calls are done.
    DeclareEventRecordMembers(image);
    DeclarePointerInputModuleBase(image);
    DeclareStandaloneInputModule(image);
    DeclarePhysicsQueryCache(image);
    DeclareGraphicHitTester(image);
    DeclareMaskMaterialCache(image);
    DeclareMaskQueries(image);
    DeclareClipperIndex(image);
    DeclareRectClipMask(image);
    DeclareMaskAwareGraphic(image);
    DeclareMask(image);
    DeclareImage(image);

    DeclareTextStyleData(image);
    DeclareText(image);
    DeclareFontRebuildWatcher(image);
    DeclareTextureImage(image);
    // Selectable is split in the same way: the class first, then DeclareNavigation, then
    // DeclareSelectable, so the navigation step runs with Selectable::s_Class already filled.
    DeclareSelectableClass(image);
    OzmirtClass* selectable = Selectable::s_Class;
    // Without the selectable class the remaining steps are skipped, including the touch module and
    // the physics hit testers, while the classes declared above stay in the image.
    if (selectable == nullptr)
        return;
    DeclareNavigation(image);
    DeclareSelectable(image);
    DeclareToggle(image);
    DeclareSlider(image);
    DeclareScrollbar(image);
    DeclareScrollArea(image);
    DeclareTextEntryField(image);
    DeclareButton(image);
    DeclareEventTriggerTable(image);
    DeclareTouchInputModule(image);
    DeclareDropdown(image);
    DeclareStandardControlFactory(image);
    DeclarePhysicsHitTesters(image);
}

void RegisterUIRecords()
{
    // After the engine's images (order 0), whose classes these derive from.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 1);
}
} // namespace VirelEngineUI
