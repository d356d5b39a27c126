/*
 * Registers the navigation value record and its mode enumeration with the managed runtime and
 * supplies the functions behind them. DeclareNavigation creates both classes, adds the five stored
 * fields under their former names too, then binds the accessors, the default factory and the
 * equality. The property accessors are instances of one getter and one setter template, so they
 * touch a single field and have no side effect. Selectable has to be declared first, because the
 * neighbour fields are of its type.
 */
#include "Managed/VirelEngine.UI/Controls/Navigation.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
// Stored inline in its owner with the scene.
constexpr uint32_t kSerializable = 0x2000;

// The member pointer is a template argument, so each property becomes a separate plain function
// whose address the declaration can bind.
template <typename V, V Navigation::*Member> V Get(Navigation* self)
{
    return self->*Member;
}
template <typename V, V Navigation::*Member> void Set(Navigation* self, V value)
{
    self->*Member = value;
}
} // namespace

Navigation Navigation::DefaultNavigation()
{
    // Zero initialisation makes the four neighbours null; only the mode then needs a value.
    Navigation navigation = {};
    navigation.m_Mode = kNavigationAutomatic;
    return navigation;
}

// The modes are compared first, so records of different modes answer false without an engine
// comparison. The neighbours count whatever the mode is: two automatic records that differ only in
// m_SelectOnUp are unequal.
bool Navigation::EqualsRecord(Navigation* self, Navigation other)
{
    using VirelEngine::Object;
    return self->m_Mode == other.m_Mode && Object::Equal(self->m_SelectOnUp, other.m_SelectOnUp) &&
           Object::Equal(self->m_SelectOnDown, other.m_SelectOnDown) &&
           Object::Equal(self->m_SelectOnLeft, other.m_SelectOnLeft) &&
           Object::Equal(self->m_SelectOnRight, other.m_SelectOnRight);
}

void DeclareNavigation(OzmirtImage* image)
{
    using namespace ozmirt;
    if (Selectable::s_Class == nullptr)
        return;
    // The size given is that of the bare native struct, without an object header.
    OzmirtClass* k = Navigation::s_Class =
        DeclareValueType(image, kNamespace, "Navigation", int32_t(sizeof(Navigation)), nullptr, kSerializable);
    if (k == nullptr)
        return;
    OzmirtClass* mode = Navigation::s_ModeClass =
        DeclareEnum(image, kNamespace, "NavigationMode", CorlibClass("System", "Int32"));
    if (mode == nullptr)
        return;
    // offsetof counts from the start of the bare record, but the fields are registered as offsets
    // from a boxed object, so the header size is added to each. With a header of 16 bytes, m_Mode
    // at 0 would be registered at 16.
    const int32_t header = kOzmirtObjectHeaderSize;
    OzmirtType* modeType = TypeOf(mode);
    OzmirtType* selectableType = TypeOf(Selectable::s_Class);
    struct Row
    {
        const char* name;
        OzmirtType* type;
        size_t offset;
        const char* former;
    };
    const Row rows[] = {
        {"m_Mode", modeType, offsetof(Navigation, m_Mode), "mode"},
        {"m_SelectOnUp", selectableType, offsetof(Navigation, m_SelectOnUp), "selectOnUp"},
        {"m_SelectOnDown", selectableType, offsetof(Navigation, m_SelectOnDown), "selectOnDown"},
        {"m_SelectOnLeft", selectableType, offsetof(Navigation, m_SelectOnLeft), "selectOnLeft"},
        {"m_SelectOnRight", selectableType, offsetof(Navigation, m_SelectOnRight), "selectOnRight"},
    };
    // Stored with the selectable, so a scene and a copy keep how move input leaves it.
    for (const Row& row : rows)
        managed::AddStoredField(k, row.name, row.type, header + int32_t(row.offset), {row.former});
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    // The mode is an int32_t natively, so its accessors name the enumeration type explicitly.
    AddInstanceMethodTyped<&Get<int32_t, &Navigation::m_Mode>>(k, "get_mode", modeType, {});
    AddInstanceMethodTyped<&Set<int32_t, &Navigation::m_Mode>>(k, "set_mode", voidType, {modeType});
    AddInstanceMethod<&Get<Selectable*, &Navigation::m_SelectOnUp>>(k, "get_selectOnUp");
    AddInstanceMethod<&Set<Selectable*, &Navigation::m_SelectOnUp>>(k, "set_selectOnUp");
    AddInstanceMethod<&Get<Selectable*, &Navigation::m_SelectOnDown>>(k, "get_selectOnDown");
    AddInstanceMethod<&Set<Selectable*, &Navigation::m_SelectOnDown>>(k, "set_selectOnDown");
    AddInstanceMethod<&Get<Selectable*, &Navigation::m_SelectOnLeft>>(k, "get_selectOnLeft");
    AddInstanceMethod<&Set<Selectable*, &Navigation::m_SelectOnLeft>>(k, "set_selectOnLeft");
    AddInstanceMethod<&Get<Selectable*, &Navigation::m_SelectOnRight>>(k, "get_selectOnRight");
    AddInstanceMethod<&Set<Selectable*, &Navigation::m_SelectOnRight>>(k, "set_selectOnRight");
    AddStaticMethod<&Navigation::DefaultNavigation>(k, "get_DefaultNavigation");
    AddInstanceMethodTyped<&Navigation::EqualsRecord>(k, "Equals", TypeOf(CorlibClass("System", "Boolean")),
                                                      {TypeOf(k)});
}
} // namespace VirelEngineUI
