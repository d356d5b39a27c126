#pragma once
// LODManager: the engine-wide level-of-detail settings: the bias that scales every group's
// switch distances (1.0 by default) and the highest level of detail that may be drawn (0, the
// most detailed, by default). The quality level sets both when it is applied; the LOD group
// registry reads them here. One manager per runtime, made by the library's runtime-initialise
// record; GetLODManager answers null outside a runtime. Main thread; nothing fails.

#include <cstdint>

class LODManager
{
public:
    float GetLODBias() const { return m_LODBias; }
    void SetLODBias(float bias) { m_LODBias = bias; }
    int32_t GetMaximumLODLevel() const { return m_MaximumLODLevel; }
    void SetMaximumLODLevel(int32_t level) { m_MaximumLODLevel = level; }

private:
    float m_LODBias = 1.0f;
    int32_t m_MaximumLODLevel = 0;
};

LODManager* GetLODManager();

// Adds the record that makes the manager and installs the quality settings' LOD hooks.
void RegisterLODManagerRecords();
