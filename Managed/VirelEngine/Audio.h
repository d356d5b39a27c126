#pragma once
// VirelEngine.AudioClip and VirelEngine.AudioSource as far as the game uses them, silent: a
// source keeps its clip and volume (both stored with the scene), plays from the start, stops,
// takes one-shots over whatever plays, and counts as playing until its clip's length has passed
// in real time. Nothing is mixed or heard; the counters below are what a test sees of the calls.
// The audio system replaces the bodies, keeping the names and the stored fields.
//
// A clip is a script object of its own (name and length in seconds); AudioClip::Create makes one.
// A native audio clip reaches scripts as this class too, bound to the native clip; until its
// internal call exists, such a clip answers the length 0.
// Main thread only, as every script call.

#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{
struct AudioClip : Object
{
    OzmirtString* m_ClipName;
    float m_Length;

    static OzmirtClass* s_Class;
    // A new clip of that name (may be null) and length (negative lengths count as 0).
    static AudioClip* Create(OzmirtString* name, float seconds);
    static float GetLength(AudioClip* self);
};

struct AudioSource : MonoBehaviour
{
    // Stored.
    AudioClip* m_Clip;
    float m_Volume;
    // Run time: when the clip started (real seconds), whether Play was the last of Play and Stop.
    double m_StartedAt;
    bool m_Started;
    // What the calls did, for tests: Play, Stop and PlayOneShot counts and the last one-shot clip.
    int32_t m_PlayCount;
    int32_t m_StopCount;
    int32_t m_OneShotCount;
    AudioClip* m_LastOneShot;
    float m_LastOneShotScale;

    static OzmirtClass* s_Class;

    static void Construct(AudioSource* self);
    static AudioClip* GetClip(AudioSource* self);
    static void SetClip(AudioSource* self, AudioClip* clip);
    static float GetVolume(AudioSource* self);
    // Held to 0..1.
    static void SetVolume(AudioSource* self, float volume);
    static void Play(AudioSource* self);
    static void Stop(AudioSource* self);
    // Over what plays; a null clip is logged and ignored.
    static void PlayOneShot(AudioSource* self, AudioClip* clip, float volumeScale);
    static void PlayOneShot(AudioSource* self, AudioClip* clip);
    static bool GetIsPlaying(AudioSource* self);
};
} // namespace VirelEngine
