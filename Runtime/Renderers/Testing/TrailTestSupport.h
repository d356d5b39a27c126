#pragma once
// Test support for trails: a game clock the test moves (a time manager on a clock of its own,
// installed in the manager table for the test's duration), and the version-1 stored form of a
// trail renderer's own fields (widths and five colours in place of the line parameters). Main
// thread.

#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/TrailRenderer.h"

class TestGameClock
{
public:
    void Install()
    {
        m_Time = Object::Produce<TimeManager>();
        m_Time->Reset();
        m_Time->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Time->SetPlatformClock([](void* context) { return *static_cast<double*>(context); }, &m_Now);
        m_Time->ResetTime(true);
        m_Previous = GetManagerFromTableUnchecked(ManagerContext::kTimeManager);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
    }
    void Uninstall()
    {
        SetManagerInTable(ManagerContext::kTimeManager, m_Previous);
        m_Time->SetPlatformClock(nullptr, nullptr);
        Object::Delete(m_Time);
        m_Time = nullptr;
    }

    // One frame of the given real seconds (the game clock follows by the time scale).
    void Advance(double seconds)
    {
        m_Now += seconds;
        m_Time->UpdateFrameTime();
    }
    // Frames of at most 0.05 s until the game clock has moved on by at least the seconds.
    void AdvanceGameTime(double seconds)
    {
        const double target = m_Time->GetCurTime() + seconds;
        while (m_Time->GetCurTime() < target)
            Advance(0.05);
    }
    TimeManager& Time() { return *m_Time; }

private:
    TimeManager* m_Time = nullptr;
    GameManager* m_Previous = nullptr;
    double m_Now = 0.0;
};

// A trail renderer's fields as version 1 stored them (without the Renderer part).
struct StoredTrailVersion1
{
    float time = 0.0f;
    float startWidth = 0.0f;
    float endWidth = 0.0f;
    bool withColors = true;
    DeprecatedTrailColors colors;
    float minVertexDistance = 0.0f;
    bool autodestruct = false;
    static const char* GetTypeString() { return "TrailRenderer"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(time, "m_Time");
        transfer.Transfer(startWidth, "m_StartWidth");
        transfer.Transfer(endWidth, "m_EndWidth");
        if (withColors)
            transfer.Transfer(colors, "m_Colors");
        transfer.Transfer(minVertexDistance, "m_MinVertexDistance");
        transfer.Transfer(autodestruct, "m_Autodestruct");
    }
};
