#pragma once
// SoundManager: the owner of the sounds the audio system loads and of their channel instances.
// The audio manager makes one at the end of every start-up, on the system it started, and
// deletes it before the system closes. It holds no sounds yet; clips bring them. Main thread.

namespace FMOD
{
class System;
}

class SoundManager
{
public:
    explicit SoundManager(FMOD::System* system) : m_System(system) {}
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    FMOD::System* GetSystem() const { return m_System; }

private:
    FMOD::System* m_System;
};
