#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/RenderNodes/BaseRenderer.h"

#include <algorithm>

SceneRendererRegistry::SceneRendererRegistry()
    : m_Nodes(kMemRenderer), m_WorldBounds(kMemRenderer), m_FreeNodes(kMemRenderer), m_PendingAdds(kMemRenderer)
{
}

SceneRendererRegistry::~SceneRendererRegistry() = default;

SceneHandle SceneRendererRegistry::AddRenderer(BaseRenderer* renderer, int32_t layer)
{
    if (renderer == nullptr)
        return kInvalidSceneHandle;
    if (IsIterating())
    {
        if (!IsAddPending(renderer))
            m_PendingAdds.push_back(renderer);
        return kInvalidSceneHandle;
    }
    SceneHandle handle;
    if (!m_FreeNodes.empty())
    {
        handle = m_FreeNodes.back();
        m_FreeNodes.pop_back();
    }
    else
    {
        handle = SceneHandle(m_Nodes.size());
        m_Nodes.push_back(SceneNode());
        m_WorldBounds.push_back(AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
    }
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    m_Nodes[size_t(handle)] = node;
    return handle;
}

bool SceneRendererRegistry::IsAddPending(const BaseRenderer* renderer) const
{
    return std::find(m_PendingAdds.begin(), m_PendingAdds.end(), renderer) != m_PendingAdds.end();
}

void SceneRendererRegistry::CancelPendingAdd(BaseRenderer* renderer)
{
    BaseRenderer** found = std::find(m_PendingAdds.begin(), m_PendingAdds.end(), renderer);
    if (found != m_PendingAdds.end())
        m_PendingAdds.erase(found);
}

void SceneRendererRegistry::RemoveRenderer(SceneHandle handle)
{
    if (!IsValid(handle))
    {
        ErrorString("Invalid SceneHandle");
        return;
    }
    m_Nodes[size_t(handle)] = SceneNode();
    m_FreeNodes.push_back(handle);
}

void SceneRendererRegistry::EndIteration()
{
    if (m_IterationDepth > 0)
        --m_IterationDepth;
}

void SceneRendererRegistry::ApplyPendingChanges()
{
    if (IsIterating())
        return;
    // ApplySettings may queue nothing now, but it may cancel or add others: take the list first.
    dynamic_array<BaseRenderer*> pending(kMemTempAlloc);
    pending.swap(m_PendingAdds);
    for (BaseRenderer* renderer : pending)
        renderer->ApplySettings();
}

SceneRendererRegistry& GetSceneRendererRegistry()
{
    static SceneRendererRegistry s_Registry;
    return s_Registry;
}
