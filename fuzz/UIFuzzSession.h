#pragma once

// What the UI component fields fuzz target and its seed tool share: the engine started with its
// native classes (canvases and canvas renderers among them) and the player's script side (the
// managed runtime with the engine's and the UI library's images, the registered bindings, a
// script manager, the input manager and a time manager on a clock the target advances), a
// screen-space canvas for graphics to draw into, the UI component classes whose stored fields
// are read, each with its current stored form, and making a component of a class on a game
// object. The classes are the library's by name and a plain graphic (the graphic base with
// nothing of its own, filling its mesh through the shared vertex helper). Texts draw with a
// dynamic font of DejaVu Sans (fonts-dejavu-core) made at start. Main thread; the session lives
// until the process ends.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"
#include "fuzz/FuzzSupport.h"

#include <string>
#include <vector>

namespace uifuzz
{
// The UI component classes whose stored fields are read, by name in the UI library's image;
// later UI classes join the list as they come.
inline const char* const kClasses[] = {"UIEventHub",
                                       "StandaloneInputModule",
                                       "UIInputSource",
                                       "LayoutHints",
                                       "Image",
                                       "Text",
                                       "TextureImage",
                                       "CanvasSizeAdapter",
                                       "Button",
                                       "Toggle",
                                       "ToggleSet",
                                       "Dropdown",
                                       "Mask",
                                       "RectClipMask",
                                       "HorizontalArrangement",
                                       "VerticalArrangement",
                                       "GridArrangement",
                                       "AspectFitter",
                                       "ContentFitter",
                                       "Shadow",
                                       "Outline",
                                       "UV1FromPosition",
                                       "ScrollArea",
                                       "EventTriggerTable",
                                       "TouchInputModule",
                                       "PhysicsHitTester",
                                       "Physics2DHitTester"};

struct Session
{
    std::vector<OzmirtClass*> classes;
    std::vector<TypeTree*> trees; // each class's current stored form
    OzmirtClass* hub = nullptr;
    OzmirtClass* graphic = nullptr;     // the plain graphic
    Texture2D* spriteTexture = nullptr; // under the images' sprites made from the input
    fonttest::TestFont font;            // the texts' font
    GameObject* canvas = nullptr;
    TimeManager* time = nullptr;
    double clock = 0.0;
    std::vector<MonoScriptCache*> keptCaches; // see KeepScriptCache
};

// Whether components of the class sit on a rect transform below the canvas.
// The controls, which show their state on a graphic of their object.
inline bool IsControl(OzmirtClass* klass)
{
    const std::string name = ozmirt_class_get_name(klass);
    return name == "Button" || name == "Toggle" || name == "Dropdown";
}

// The components that act on a graphic of their object: the stencil mask and the mesh effects.
inline bool NeedsGraphic(OzmirtClass* klass)
{
    const std::string name = ozmirt_class_get_name(klass);
    return name == "Mask" || name == "Shadow" || name == "Outline" || name == "UV1FromPosition";
}

// The components that act on the rects below them: the rect clip mask and the arrangement groups.
inline bool HasChildren(OzmirtClass* klass)
{
    const std::string name = ozmirt_class_get_name(klass);
    return name == "RectClipMask" || name == "HorizontalArrangement" || name == "VerticalArrangement" ||
           name == "GridArrangement";
}

inline bool IsCanvasElement(const Session& session, OzmirtClass* klass)
{
    const std::string name = ozmirt_class_get_name(klass);
    return klass == session.graphic || name == "LayoutHints" || name == "Image" || name == "Text" ||
           name == "TextureImage" || IsControl(klass) || NeedsGraphic(klass) || HasChildren(klass) ||
           name == "AspectFitter" || name == "ContentFitter" || name == "ScrollArea";
}

inline void ConstructPlainGraphic(VirelEngineUI::CanvasVisual* self)
{
    VirelEngineUI::CanvasVisual::Construct(self);
    self->m_UseLegacyMeshPath = false;
}

inline OzmirtClass* DeclarePlainGraphic()
{
    OzmirtImage* image = ozmirt_image_create("UIFuzzGraphics.dll");
    FuzzCheck(image != nullptr && VirelEngineUI::CanvasVisual::s_Class != nullptr);
    OzmirtClass* klass = ozmirt::DeclareClass(image, "UIFuzz", "PlainGraphic", VirelEngineUI::CanvasVisual::s_Class,
                                              sizeof(VirelEngineUI::CanvasVisual));
    FuzzCheck(klass != nullptr);
    ozmirt::AddInstanceMethod<&ConstructPlainGraphic>(klass, ".ctor", kOzmirtMethodAttrPublic);
    return klass;
}

inline Session& Get()
{
    static Session* s_Session = new Session();
    return *s_Session;
}

inline double ReadClock(void* context)
{
    return *static_cast<double*>(context);
}

inline MonoBehaviour* AddComponent(GameObject& go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(klass);
    go.AddComponentInternal(behaviour);
    return behaviour;
}

// Holds a reference to the class's script record for the rest of the run. The record goes when
// its class's last component does, and a component then made builds it again (its method table
// and its fields' read and write commands): a third of what each input cost, the same for every
// input. A scene that keeps components of a class alive keeps its record the same way.
inline void KeepScriptCache(OzmirtClass* klass)
{
    MonoScriptCache* cache = MonoScriptCache::Acquire(klass, 0);
    FuzzCheck(cache != nullptr);
    Get().keptCaches.push_back(cache);
}

// The stored form of a class's fresh component.
inline TypeTree* TreeOf(GameObject& go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = AddComponent(go, klass);
    TypeTree* tree = new TypeTree();
    if (ScriptingObjectPtr instance = behaviour->GetInstance())
    {
        TypeTreeTransfer describe(*tree, 0);
        describe.BeginTransfer("Base", ManagedRuntime::GetClassName(klass), nullptr, 0);
        TransferScriptFields(describe, instance, klass, nullptr);
        describe.EndTransfer();
    }
    return tree;
}

inline GameObject* NewGameObject(const char* name)
{
    GameObject* go = Object::Produce<GameObject>();
    go->SetName(name);
    go->AddComponentInternal(Object::Produce<Transform>());
    return go;
}

// The records the script wrappers of destroyed components keep (a group's padding) go only when
// the collector finalizes the wrappers and the main thread runs the releases their finalizers
// hand it, as the frame loop does; done here, what one input made is gone before the next, and
// the leak checker sees only what nothing frees.
inline void ReleaseDestroyedWrappers()
{
    for (int i = 0; i < 3; ++i)
    {
        ozmirt_gc_collect();
        RunPendingMainThreadReleases();
    }
}

// For LLVMFuzzerInitialize and the seed tool's main.
inline void Start(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    FuzzCheck(InitializeEngine());
    FuzzCheck(InitializeEngineGraphics());
    if (!ozmirt_is_running())
        FuzzCheck(ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr));
    RegisterAllInternalCalls();
    ManagedRuntime::InstallManagedWrapperHooks();
    MonoManager* scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    names.push_back(core::string(kUmbrellaAssembly));
    names.push_back(core::string(kCoreModuleAssembly));
    names.push_back(core::string(kUIModuleAssembly));
    names.push_back(core::string(VirelEngineUI::kAssembly));
    scripts->SetAssemblyNames(names);
    scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    InstallScriptManagerHooks();
    SetManagerInTable(ManagerContext::kInputManager, Object::Produce<InputManager>());

    Session& session = Get();
    session.time = Object::Produce<TimeManager>();
    SetManagerInTable(ManagerContext::kTimeManager, session.time);
    session.time->SetPlatformClock(&ReadClock, &session.clock);
    session.time->ResetTime(true);
    OzmirtImage* image = ozmirt_image_loaded(VirelEngineUI::kAssembly);
    FuzzCheck(image != nullptr);
    session.hub = ozmirt_class_from_name(image, VirelEngineUI::kNamespace, "UIEventHub");
    FuzzCheck(session.hub != nullptr);
    GameObject* describer = NewGameObject("Describer");
    for (const char* name : kClasses)
    {
        OzmirtClass* klass = ozmirt_class_from_name(image, VirelEngineUI::kNamespace, name);
        FuzzCheck(klass != nullptr);
        KeepScriptCache(klass);
        session.classes.push_back(klass);
        session.trees.push_back(TreeOf(*describer, klass));
    }
    session.graphic = DeclarePlainGraphic();
    KeepScriptCache(session.graphic);
    session.classes.push_back(session.graphic);
    session.trees.push_back(TreeOf(*describer, session.graphic));
    DestroyObjectImmediate(describer);
    ReleaseDestroyedWrappers();

    session.canvas = CreateGameObject("Canvas", {"RectTransform", "Canvas"});
    FuzzCheck(session.canvas != nullptr && session.canvas->QueryComponent<UI::Canvas>() != nullptr);
    session.canvas->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(640, 480));
    session.canvas->QueryComponent<UI::Canvas>()->SetOwnRenderMode(0);
    session.spriteTexture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(session.spriteTexture != nullptr && session.spriteTexture->InitTexture(16, 16, kTexFormatRGBA32, 0, 1));
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    FuzzCheck(!dejaVu.empty());
    session.font = fonttest::MakeDynamicFont(dejaVu, 16, "DejaVu Sans");
    FuzzCheck(session.font.font != nullptr && session.font.font->GetImpl().IsDynamic());
}
} // namespace uifuzz
