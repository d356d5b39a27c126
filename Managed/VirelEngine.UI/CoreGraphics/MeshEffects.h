#pragma once
// The mesh effects: components that rewrite the mesh of the graphic on their object after the
// graphic built it (MeshModifier.h calls every IMeshModifier on the object, in component order).
//
// VirelEngine.UI.BaseMeshEffect (abstract): its target is the first canvas visual on its object,
// looked up again while missing; enabling, disabling and an animation's change of its fields mark
// that graphic's geometry dirty, so the mesh is rebuilt with or without the effect. The older
// ModifyMesh (Mesh) reads the mesh into a vertex helper, runs the helper form and writes it back.
//
// VirelEngine.UI.Shadow, "UI/Effects/Shadow" (14): an offset copy of the mesh beneath it in the
// shadow colour, its alpha times the vertex's (in 8-bit integer arithmetic) unless
// multiplyGraphicAlpha is off. The offset's components are kept within -600..600; an offset equal
// to the one held (approximately) marks nothing. VirelEngine.UI.Outline, "UI/Effects/Outline"
// (15): four such copies, one per diagonal (+x+y, +x-y, -x+y, -x-y), then the source: five times
// the vertices. Both leave the mesh alone while not active. VirelEngine.UI.UV1FromPosition, "UI/
// Effects/Position As UV1" (16): each vertex's x and y into its second texture coordinates,
// active or not.
//
// The vertex lists come from the shared pool and are grown once to their final size, so a warm
// rebuild allocates nothing. Main thread only; members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Mesh;
}

namespace VirelEngineUI
{
struct CanvasVisual;
struct VertexHelper;

struct BaseMeshEffect : UIComponentBase
{
    CanvasVisual* m_Graphic;

    static inline OzmirtClass* s_Class = nullptr;
    static inline OzmirtMethod* s_ModifyVertexHelper = nullptr;

    static CanvasVisual* GetEffectTarget(BaseMeshEffect* self);
    static void MarkTargetDirty(BaseMeshEffect* self);
    static void ModifyMesh(BaseMeshEffect* self, VirelEngine::Mesh* mesh);
};

struct Shadow : BaseMeshEffect
{
    VirelEngine::Color m_EffectColor;
    VirelEngine::Vector2 m_EffectDistance;
    bool m_UseGraphicAlpha;

    static inline OzmirtClass* s_Class = nullptr;
    static constexpr float kMaxOffset = 600.0f;

    static void Construct(Shadow* self);
    static void SetShadowColor(Shadow* self, VirelEngine::Color color);
    static void SetShadowOffset(Shadow* self, VirelEngine::Vector2 offset);
    static void SetMultiplyGraphicAlpha(Shadow* self, bool multiply);
    // Copies [start, end) of the vertex list to its end, in order, and turns the block into the
    // shadows: offset by (dx, dy) and recoloured.
    static void AppendShadowCopies(Shadow* self, VirelEngine::Events::ManagedList* vertices, VirelEngine::Color32 color,
                                   int32_t start, int32_t end, float dx, float dy);
    static void ModifyVertexHelper(Shadow* self, VertexHelper* helper);
};

struct Outline : Shadow
{
    static inline OzmirtClass* s_Class = nullptr;
    static void ModifyVertexHelper(Outline* self, VertexHelper* helper);
};

struct UV1FromPosition : BaseMeshEffect
{
    static inline OzmirtClass* s_Class = nullptr;
    static void ModifyVertexHelper(UV1FromPosition* self, VertexHelper* helper);
};

void DeclareMeshEffects(OzmirtImage* image);
} // namespace VirelEngineUI
