/*
 * Replaces the engine's object model with maps and vectors held in a LayoutScene, so layout code
 * can run without a native engine. The fixture's SetUp registers the Scene functions in place of
 * the internal calls and makes its scene current; those functions then find the node of whatever
 * object they are given. Tests build the hierarchy with Rect, attach components with Add and
 * simulate destruction with Destroy. The scene belongs to one test, while the test classes are
 * declared on first use and shared by all later tests.
 */
#pragma once
// The layout tests' scene, stood in: rect transforms with game objects, parents, children and
// components, answered through the engine's internal calls, and test components implementing the
// layout contracts, each recording what the layout asked of it ("name:operation").

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Tests/ScriptLogRecorder.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace uitest
{
// A test component: its hints (min, preferred, flexible width, then height), its priority and
// whether it is enabled. Which contracts it keeps is its class's.
struct LayoutComponent : VirelEngine::MonoBehaviour
{
    // Indices 0 to 2 are the widths and 3 to 5 the heights. A value of -1 means that the component
    // has no such hint.
    float hints[6];
    int32_t priority;
    // Key into LayoutScene::names. The name itself stays outside because this object is allocated
    // by the managed runtime, which would not run the constructor or destructor of a std::string.
    int32_t id;
};

struct LayoutScene
{
    // One rect with its game object. The order of children gives the child indices, and the order
    // of components is the order in which a component query lists them.
    struct Node
    {
        std::string name;
        VirelEngine::RectTransform* rect = nullptr;
        VirelEngine::GameObject* gameObject = nullptr;
        VirelEngine::RectTransform* parent = nullptr;
        std::vector<VirelEngine::RectTransform*> children;
        std::vector<OzmirtObject*> components;
    };
    std::map<const void*, Node*> byObject; // rects, game objects and components to their node
    // Owns the nodes, which TearDown deletes; the pointers in byObject only refer to them.
    std::vector<Node*> nodes;
    std::map<const OzmirtObject*, bool> enabled;
    std::map<int32_t, std::string> names;
    std::vector<std::string> log;
    // The scene's C++ containers are not seen by the garbage collector, so each managed object
    // needs a handle to stay alive during the test.
    std::vector<uint32_t> handles;

    static LayoutScene*& Current()
    {
        static LayoutScene* s_Scene = nullptr;
        return s_Scene;
    }
};

// Only its address matters: a non-null m_NativeObject makes an engine object count as alive. All
// objects share it, and its value is never read.
inline int g_LiveStandIn = 0;

// The test component classes, declared once.
struct LayoutClasses
{
    OzmirtClass* source = nullptr;      // a behaviour source
    OzmirtClass* plainSource = nullptr; // a source that is a component, not a behaviour
    OzmirtClass* group = nullptr;       // a group driver that is also a source
    OzmirtClass* bareGroup = nullptr;   // a group driver only
    OzmirtClass* self = nullptr;        // a self driver
    OzmirtClass* driver = nullptr;      // a plain driver
};

inline void Record(OzmirtObject* component, const char* operation)
{
    // Needs a current scene and a component made from one of the classes below, since the id is
    // read at its place in LayoutComponent.
    LayoutScene* scene = LayoutScene::Current();
    const int32_t id = reinterpret_cast<LayoutComponent*>(component)->id;
    scene->log.push_back(scene->names[id] + ":" + operation);
}

inline void HorizontalInputs(LayoutComponent* self)
{
    Record(reinterpret_cast<OzmirtObject*>(self), "inputs-h");
}
inline void VerticalInputs(LayoutComponent* self)
{
    Record(reinterpret_cast<OzmirtObject*>(self), "inputs-v");
}
inline void ApplyHorizontal(LayoutComponent* self)
{
    Record(reinterpret_cast<OzmirtObject*>(self), "apply-h");
}
inline void ApplyVertical(LayoutComponent* self)
{
    Record(reinterpret_cast<OzmirtObject*>(self), "apply-v");
}
// The index is a template argument because each getter is registered as a function of its own and
// has nowhere else to carry it.
template <int Hint> float HintOf(LayoutComponent* self)
{
    return self->hints[Hint];
}
inline int32_t PriorityOf(LayoutComponent* self)
{
    return self->priority;
}

inline const LayoutClasses& GetLayoutClasses()
{
    static LayoutClasses s_Classes;
    // A non-null source marks the classes as declared. Declaring them once lets every test in the
    // process share the same class pointers.
    if (s_Classes.source != nullptr)
        return s_Classes;
    using namespace ozmirt;
    using VirelEngineUI::LayoutDriver;
    using VirelEngineUI::LayoutSource;
    OzmirtImage* image = ozmirt_image_create("LayoutTests.dll");
    // Methods that implement an interface must be virtual to be reachable through it.
    const uint32_t kImplementation = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    auto addSource = [&](OzmirtClass* k)
    {
        AddInterface(k, LayoutSource::s_Interface);
        AddInstanceMethod<&HorizontalInputs>(k, "ComputeHorizontalInputs", kImplementation);
        AddInstanceMethod<&VerticalInputs>(k, "ComputeVerticalInputs", kImplementation);
        AddInstanceMethod<&HintOf<0>>(k, "get_MinWidth", kImplementation);
        AddInstanceMethod<&HintOf<1>>(k, "get_PreferredWidth", kImplementation);
        AddInstanceMethod<&HintOf<2>>(k, "get_FlexibleWidth", kImplementation);
        AddInstanceMethod<&HintOf<3>>(k, "get_MinHeight", kImplementation);
        AddInstanceMethod<&HintOf<4>>(k, "get_PreferredHeight", kImplementation);
        AddInstanceMethod<&HintOf<5>>(k, "get_FlexibleHeight", kImplementation);
        AddInstanceMethod<&PriorityOf>(k, "get_LayoutPriority", kImplementation);
    };
    // Registers the specific contract, group or self, together with the general driver contract
    // that carries the apply methods, so the component can be found under either.
    auto addDriver = [&](OzmirtClass* k, OzmirtClass* kind)
    {
        AddInterface(k, kind);
        AddInterface(k, LayoutDriver::s_Interface);
        AddInstanceMethod<&ApplyHorizontal>(k, "ApplyHorizontalLayout", kImplementation);
        AddInstanceMethod<&ApplyVertical>(k, "ApplyVerticalLayout", kImplementation);
    };
    // Every class gets the full size, even the one derived from Component, because Add and the
    // getters treat each instance as a LayoutComponent and would otherwise write past its end.
    const int32_t size = int32_t(sizeof(LayoutComponent));
    OzmirtClass* behaviour = VirelEngine::MonoBehaviour::s_Class;
    s_Classes.source = DeclareClass(image, "UITests", "TestSource", behaviour, size);
    addSource(s_Classes.source);
    // Derives from Component rather than a behaviour, so it has no enabled state for the layout to
    // ask about.
    s_Classes.plainSource = DeclareClass(image, "UITests", "TestPlainSource", VirelEngine::Component::s_Class, size);
    addSource(s_Classes.plainSource);
    s_Classes.group = DeclareClass(image, "UITests", "TestGroup", behaviour, size);
    addSource(s_Classes.group);
    addDriver(s_Classes.group, LayoutDriver::s_GroupInterface);
    s_Classes.bareGroup = DeclareClass(image, "UITests", "TestBareGroup", behaviour, size);
    addDriver(s_Classes.bareGroup, LayoutDriver::s_GroupInterface);
    s_Classes.self = DeclareClass(image, "UITests", "TestSelfDriver", behaviour, size);
    addDriver(s_Classes.self, LayoutDriver::s_SelfInterface);
    s_Classes.driver = DeclareClass(image, "UITests", "TestDriver", behaviour, size);
    addDriver(s_Classes.driver, LayoutDriver::s_Interface);
    return s_Classes;
}

inline LayoutScene::Node* NodeOf(const void* object)
{
    // Uses find rather than the index operator, so looking up an unknown object, or null, gives
    // null without adding an entry.
    auto found = LayoutScene::Current()->byObject.find(object);
    return found != LayoutScene::Current()->byObject.end() ? found->second : nullptr;
}

inline VirelEngine::GameObject* SceneGameObject(VirelEngine::Component* component)
{
    LayoutScene::Node* node = NodeOf(component);
    return node != nullptr ? node->gameObject : nullptr;
}
inline VirelEngine::Transform* SceneTransform(VirelEngine::Component* component)
{
    LayoutScene::Node* node = NodeOf(component);
    // A node's rect is its transform, and since the rect is registered too, asking a rect for its
    // transform gives the rect itself.
    return node != nullptr ? node->rect : nullptr;
}
inline void SceneComponents(VirelEngine::Component* self, OzmirtObject* type, OzmirtObject* listObject)
{
    auto* list = reinterpret_cast<VirelEngine::Events::ManagedList*>(listObject);
    LayoutScene::Node* node = NodeOf(self);
    OzmirtClass* wanted = ozmirt_type_object_get_class(type);
    // An object outside the scene leaves the caller's list as it was.
    if (node == nullptr)
        return;
    // Appends without clearing, in the order the components were added, with the rect itself first
    // in line.
    for (OzmirtObject* component : node->components)
        if (ozmirt_class_is_subclass_of(ozmirt_object_get_class(component), wanted, 1))
            VirelEngine::Events::ManagedListAppend(list, component);
}
inline bool SceneActiveAndEnabled(VirelEngine::Behaviour* behaviour)
{
    // The index operator gives false for a behaviour that was never registered, so such a
    // behaviour counts as disabled.
    return LayoutScene::Current()->enabled[reinterpret_cast<OzmirtObject*>(behaviour)];
}
inline VirelEngine::Transform* SceneParent(VirelEngine::Transform* transform)
{
    LayoutScene::Node* node = NodeOf(transform);
    return node != nullptr ? node->parent : nullptr;
}
inline int32_t SceneChildCount(VirelEngine::Transform* transform)
{
    LayoutScene::Node* node = NodeOf(transform);
    return node != nullptr ? int32_t(node->children.size()) : 0;
}
inline VirelEngine::Transform* SceneChild(VirelEngine::Transform* transform, int32_t index)
{
    // The transform must belong to the scene and the index must lie between 0 and SceneChildCount
    // minus 1; nothing is checked here.
    return NodeOf(transform)->children[size_t(index)];
}

class LayoutSceneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        using virelenginetest::StandInFunction;
        // The keys are full signatures, with parameter types included, and must match the internal
        // calls letter for letter to take their place.
        virelenginetest::AddStandIns({
            {"VirelEngine.Component::get_gameObject()", StandInFunction<&SceneGameObject>()},
            {"VirelEngine.Component::get_transform()", StandInFunction<&SceneTransform>()},
            {"VirelEngine.Component::GetComponentsForListInternal(System.Type,System.Object)",
             StandInFunction<&SceneComponents>()},
            {"VirelEngine.Behaviour::get_isActiveAndEnabled()", StandInFunction<&SceneActiveAndEnabled>()},
            {"VirelEngine.Transform::get_parentInternal()", StandInFunction<&SceneParent>()},
            {"VirelEngine.Transform::get_childCount()", StandInFunction<&SceneChildCount>()},
            {"VirelEngine.Transform::GetChild(System.Int32)", StandInFunction<&SceneChild>()},
        });
        StartLogRecording();
        LayoutScene::Current() = &m_Scene;
        classes = GetLayoutClasses();
    }
    void TearDown() override
    {
        // Releases the managed objects first, then the nodes that point to them. A derived fixture
        // that still needs the scene must do its work before calling this.
        for (uint32_t handle : m_Scene.handles)
            ozmirt_gchandle_free(handle);
        for (LayoutScene::Node* node : m_Scene.nodes)
            delete node;
        LayoutScene::Current() = nullptr;
    }
    OzmirtObject* Keep(OzmirtObject* object)
    {
        // Returns its argument so an allocation can be wrapped in place, leaving no gap in which
        // the new object is held by nothing.
        m_Scene.handles.push_back(ozmirt_gchandle_new(object, 0));
        return object;
    }
    // A rect under the parent (none: a root).
    VirelEngine::RectTransform* Rect(const char* name, VirelEngine::RectTransform* parent = nullptr)
    {
        LayoutScene::Node* node = new LayoutScene::Node();
        node->name = name;
        node->rect =
            reinterpret_cast<VirelEngine::RectTransform*>(Keep(ozmirt_object_new(VirelEngine::RectTransform::s_Class)));
        node->rect->m_NativeObject = &g_LiveStandIn;
        node->gameObject =
            reinterpret_cast<VirelEngine::GameObject*>(Keep(ozmirt_object_new(VirelEngine::GameObject::s_Class)));
        node->gameObject->m_NativeObject = &g_LiveStandIn;
        node->parent = parent;
        // A rect transform is itself a component, so component queries must be able to find it.
        node->components.push_back(reinterpret_cast<OzmirtObject*>(node->rect));
        m_Scene.nodes.push_back(node);
        // The rect and the game object lead to the same node, so a lookup may start from either.
        m_Scene.byObject[node->rect] = node;
        m_Scene.byObject[node->gameObject] = node;
        // Links the parent to the child as well, so walks work in both directions. Child indices
        // follow the order of creation, and the parent must come from an earlier Rect call in the
        // same test.
        if (parent != nullptr)
            NodeOf(parent)->children.push_back(node->rect);
        return node->rect;
    }
    // A component of the class on the rect, named for the log, enabled unless told otherwise.
    LayoutComponent* Add(VirelEngine::RectTransform* rect, OzmirtClass* klass, const char* name, bool enabled = true)
    {
        LayoutComponent* component = reinterpret_cast<LayoutComponent*>(Keep(ozmirt_object_new(klass)));
        component->m_NativeObject = &g_LiveStandIn;
        // Clears all six to the value for no hint, so a test sets only those it cares about. The
        // priority is not set here, so a test that depends on it assigns its own.
        for (float& hint : component->hints)
            hint = -1.0f;
        // Taken before the name is inserted, so the ids run 1, 2, 3 and so on. Names are never
        // removed, so no id comes up twice.
        component->id = int32_t(m_Scene.names.size()) + 1;
        m_Scene.names[component->id] = name;
        NodeOf(rect)->components.push_back(reinterpret_cast<OzmirtObject*>(component));
        m_Scene.byObject[component] = NodeOf(rect);
        // Recorded for every class, although a plain source is never asked for it.
        m_Scene.enabled[reinterpret_cast<OzmirtObject*>(component)] = enabled;
        return component;
    }
    // Clears only the native pointer, which is how engine objects show that they are destroyed.
    // The managed object, its node and its components remain, so a test may still pass the dead
    // rect around and compare it.
    void Destroy(VirelEngine::Object* object) { object->m_NativeObject = nullptr; }

    LayoutScene m_Scene;
    LayoutClasses classes;
};
} // namespace uitest
