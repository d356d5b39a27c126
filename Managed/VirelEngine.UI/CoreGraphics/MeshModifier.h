#pragma once
// VirelEngine.UI.IMeshModifier: the interface of components (the mesh effects) that rewrite a
// graphic's mesh after the graphic on the same game object has built it and before the mesh is
// handed to the canvas renderer. ModifyMesh (VertexHelper) edits the vertex helper the graphic
// filled; ModifyMesh (Mesh) is the older form, still called on the mesh itself by graphics that
// fill their mesh the older way. Every component that implements it is called, enabled or not,
// in component order: each effect decides for itself whether it is active.
//
// Main thread only, under a managed-call boundary; a modifier's exception reaches the caller and
// the later modifiers do not run.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
struct Component;
struct Mesh;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct VertexHelper;

struct MeshModifier
{
    static inline OzmirtClass* s_Interface = nullptr;
    static inline OzmirtMethod* s_ModifyMesh = nullptr;         // (Mesh)
    static inline OzmirtMethod* s_ModifyVertexHelper = nullptr; // (VertexHelper)

    // Every IMeshModifier on the component's game object, in component order, on the helper.
    static void ModifyThroughComponents(VirelEngine::Component* component, VertexHelper* helper);
    // The same with the older form, on the mesh.
    static void ModifyThroughComponents(VirelEngine::Component* component, VirelEngine::Mesh* mesh);
};

void DeclareMeshModifier(OzmirtImage* image);
} // namespace VirelEngineUI
