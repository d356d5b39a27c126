#pragma once
// The layout contracts of the UI and the size queries over them.
//
// ILayoutSource reports size hints: ComputeHorizontalInputs and ComputeVerticalInputs prepare
// them, then MinWidth, PreferredWidth, FlexibleWidth, MinHeight, PreferredHeight and
// FlexibleHeight (negative: no hint) and LayoutPriority. ILayoutDriver sets rect sizes or
// positions (ApplyHorizontalLayout, ApplyVerticalLayout); ILayoutGroupDriver lays out its
// children and ILayoutSelfDriver its own rect, both drivers without operations of their own.
// ILayoutExclusion asks to be left out of the parent's layout (ExcludedFromLayout).
//
// LayoutQuery resolves one hint of an element from every enabled ILayoutSource on it (sources
// that are not behaviours always take part): the highest priority among sources with a
// non-negative hint decides, and among those the largest hint; with no such source the
// fallback. A null or destroyed rect answers 0 whatever the fallback. A preferred size is never
// below the minimum, the two halves resolved independently. Axis 0 is horizontal, any other
// value vertical. The component list comes from the shared list pool, so a query allocates
// nothing once warm.
//
// Main thread only; members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEvent.h"

#include <cstdint>

namespace VirelEngine
{
struct Component;
struct RectTransform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct LayoutSource
{
    static inline OzmirtClass* s_Interface = nullptr;
    static inline OzmirtMethod* s_ComputeHorizontalInputs = nullptr;
    static inline OzmirtMethod* s_ComputeVerticalInputs = nullptr;
    // The hint getters, the selectors of the queries.
    static inline OzmirtMethod* s_MinWidth = nullptr;
    static inline OzmirtMethod* s_PreferredWidth = nullptr;
    static inline OzmirtMethod* s_FlexibleWidth = nullptr;
    static inline OzmirtMethod* s_MinHeight = nullptr;
    static inline OzmirtMethod* s_PreferredHeight = nullptr;
    static inline OzmirtMethod* s_FlexibleHeight = nullptr;
    static inline OzmirtMethod* s_LayoutPriority = nullptr;
};

struct LayoutDriver
{
    static inline OzmirtClass* s_Interface = nullptr;
    static inline OzmirtMethod* s_ApplyHorizontalLayout = nullptr;
    static inline OzmirtMethod* s_ApplyVerticalLayout = nullptr;
    static inline OzmirtClass* s_GroupInterface = nullptr;
    static inline OzmirtClass* s_SelfInterface = nullptr;
};

struct LayoutExclusion
{
    static inline OzmirtClass* s_Interface = nullptr;
    static inline OzmirtMethod* s_ExcludedFromLayout = nullptr;
};

// Calls an interface operation on a component that implements it (InvalidCastException when it
// does not).
void CallLayoutOperation(OzmirtObject* component, OzmirtMethod* operation);
float CallLayoutHint(OzmirtObject* component, OzmirtMethod* hint);
int32_t CallLayoutPriority(OzmirtObject* component);

// The components of the element's game object that implement the interface, in component order,
// into the list (emptied first).
void FillLayoutComponents(VirelEngine::Component* element, OzmirtClass* interfaceClass,
                          VirelEngine::Events::ManagedList* list);
// A behaviour that is not active and enabled; any other component is never disabled.
bool IsDisabledBehaviour(OzmirtObject* component);
// Whether the rect is a live engine object.
bool IsLiveRect(VirelEngine::RectTransform* rect);

struct LayoutQuery
{
    static inline OzmirtClass* s_Class = nullptr;

    static float QueryMinSize(VirelEngine::RectTransform* rect, int32_t axis);
    static float QueryPreferredSize(VirelEngine::RectTransform* rect, int32_t axis);
    static float QueryFlexibleSize(VirelEngine::RectTransform* rect, int32_t axis);
    static float QueryMinWidth(VirelEngine::RectTransform* rect);
    static float QueryPreferredWidth(VirelEngine::RectTransform* rect);
    static float QueryFlexibleWidth(VirelEngine::RectTransform* rect);
    static float QueryMinHeight(VirelEngine::RectTransform* rect);
    static float QueryPreferredHeight(VirelEngine::RectTransform* rect);
    static float QueryFlexibleHeight(VirelEngine::RectTransform* rect);
    // hint: one of LayoutSource's hint getters. winner (may be null) receives the source that
    // supplied the value, null when none did.
    static float ResolveLayoutValue(VirelEngine::RectTransform* rect, OzmirtMethod* hint, float fallback,
                                    OzmirtObject** winner = nullptr);
};

void DeclareLayoutContracts(OzmirtImage* image);
} // namespace VirelEngineUI
