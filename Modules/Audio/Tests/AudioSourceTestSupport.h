#pragma once
// Test support for audio sources: a running manager on the WAV writer in the manager table, a
// time manager and a physics manager, game objects made by name that the fixture destroys, and
// clips of small PCM16 containers written into the data folder. Main thread.

#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace AudioTesting
{
class AudioSourceFixture : public SoundManagerFixture
{
protected:
    void SetUp() override
    {
        SoundManagerFixture::SetUp();
        m_Time = Object::Produce<TimeManager>();
        m_Time->Reset();
        m_Time->ResetTime(true);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
        m_Physics = Object::Produce<PhysicsManager>();
        m_Physics->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Physics);
        m_Physics->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_SavedPlayMode = IsPlayModeActive();
        SetPlayModeActive(false);
    }

    void TearDown() override
    {
        SetPlayModeActive(m_SavedPlayMode);
        for (size_t i = m_Objects.size(); i-- > 0;)
        {
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        }
        for (AudioClip* clip : m_Clips)
            Object::Delete(clip);
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Physics);
        SetManagerInTable(ManagerContext::kTimeManager, nullptr);
        Object::Delete(m_Time);
        SoundManagerFixture::TearDown();
    }

    GameObject& Make(const char* name, std::initializer_list<const char*> components,
                     const Vector3f& position = Vector3f::zero)
    {
        GameObject* go = CreateGameObject(name, {"Transform"});
        m_Objects.push_back(go->GetInstanceID());
        go->QueryComponent<Transform>()->SetPosition(position);
        AddComponentsByName(*go, components);
        return *go;
    }

    // A source on a game object of its own, its play on awake off unless asked for.
    AudioSource& MakeSource(const Vector3f& position = Vector3f::zero)
    {
        GameObject& go = Make("Source", {"AudioSource"}, position);
        return *go.QueryComponent<AudioSource>();
    }

    static Transform& TransformOf(Virel::Component& component)
    {
        return *component.GetGameObjectPtr()->QueryComponent<Transform>();
    }

    // A clip of a mono PCM16 ramp of the frames, decompressed on load.
    AudioClip& Clip(int frames = 48000)
    {
        const std::string name =
            WriteContainer(("clip" + std::to_string(m_Clips.size()) + ".clip").c_str(), {RampEntry(frames)});
        AudioClip* clip = Object::Produce<AudioClip>();
        m_Clips.push_back(clip);
        clip->SetResource(Resource(name));
        clip->SetChannelCount(1);
        clip->SetFrequency(48000);
        clip->SetLength(frames / 48000.0f);
        clip->SetLegacy3D(true);
        return *clip;
    }

    // The manager's frame update, then the sound manager's, as the audio module runs them.
    void AudioFrame()
    {
        m_Manager->UpdateFrame();
        Sounds().Update();
    }

    TimeManager* m_Time = nullptr;
    PhysicsManager* m_Physics = nullptr;
    std::vector<int32_t> m_Objects;
    std::vector<AudioClip*> m_Clips;
    bool m_SavedPlayMode = false;
};
} // namespace AudioTesting
