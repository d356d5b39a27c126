/*
 * Gives media loader tests a loader joined to a playback object and to records of its callbacks.
 * SetUp builds the loader over m_Priv, which points at m_Playback, and Register hands it static
 * functions with the fixture as their context. OpenScripted scripts a movie, opens it and pumps,
 * so errors, ready and end events are already in the fixture's members when it returns. TearDown
 * closes the loader before it clears the scripts.
 */
#pragma once
// A media loader over the scripted media kit, with its callbacks recorded and a pump that lets
// the kit's threads and the main queue run until both rest.

#include "Kits/AVFoundation/AVScript.h"
#include "Kits/Foundation/MainQueue.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/iOS/AVFoundationMediaLoader.h"
#include "Runtime/iOS/AVFoundationVideoPlayback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class MediaLoaderTest : public testing::Test
{
protected:
    static constexpr const char* kMovieURL = "file:///movies/clip.mp4";

    void SetUp() override
    {
        // A file system that exists already belongs to someone else, so TearDown destroys it just
        // when this flag is set.
        m_OwnFileSystem = GetFileSystem() == nullptr;
        if (m_OwnFileSystem)
            CreateFileSystem();
        m_Priv = PlayerPriv{nullptr, &m_Playback, false, PixelBufferBlitter{0, {}, nullptr}};
        m_Loader = AVFoundationMediaLoader::Create(&m_Priv, false);
        Register();
    }

    void TearDown() override
    {
        // Closing can leave work queued, so the pump runs while the loader and the fixture, the
        // callbacks' context, still exist.
        m_Loader->StopOutput();
        m_Loader->Close();
        Pump();
        m_Loader.Reset();
        m_Playback.ReleaseAudioSinks();
        AVScriptClear();
        if (m_OwnFileSystem)
            DestroyFileSystem();
    }

    void Register()
    {
        m_Loader->SetErrorCallback(&OnError, this);
        m_Loader->SetReadyCallback(&OnReady, this);
        m_Loader->SetReachedEndCallback(&OnEnd, this);
    }

    static AVScriptedMedia Movie(double seconds = 10.0)
    {
        AVScriptedMedia media;
        AVScriptedTrack video;
        video.naturalSize = CGSize{640.0, 360.0};
        video.width = 640;
        video.height = 360;
        video.naturalTimeScale = 600;
        video.durationSeconds = seconds;
        video.nominalFrameRate = 25.0f;
        media.tracks.push_back(video);
        media.durationSeconds = seconds;
        return media;
    }

    static AVScriptedTrack AudioTrack(uint32_t channels = 2)
    {
        AVScriptedTrack audio;
        audio.mediaType = AVMediaTypeAudio;
        audio.mediaSubType = kAudioFormatMPEG4AAC;
        audio.channels = channels;
        audio.sampleRate = 44100.0;
        audio.durationSeconds = 10.0;
        return audio;
    }

    // Lets the kit's threads and the main queue run until neither has anything left.
    static void Pump()
    {
        for (int i = 0; i < 100; ++i)
        {
            AVKitWaitIdle();
            // Main queue work can wake kit threads that queue more, so an empty queue is checked
            // again after another idle wait. The loop ends after 100 rounds at the latest.
            if (DrainMainQueue() == 0 && GetMainQueuePendingCount() == 0)
            {
                AVKitWaitIdle();
                if (GetMainQueuePendingCount() == 0)
                    return;
            }
        }
    }

    bool OpenScripted(const AVScriptedMedia& media, const char* path = "/movies/clip.mp4")
    {
        AVScriptRegister((std::string("file://") + path).c_str(), media);
        const bool opened = m_Loader->OpenWithURL(path);
        Pump();
        return opened;
    }

    static void OnError(void* self, const core::string& message)
    {
        static_cast<MediaLoaderTest*>(self)->m_Errors.push_back(message.c_str());
    }
    static void OnReady(void* self) { ++static_cast<MediaLoaderTest*>(self)->m_Ready; }
    static void OnEnd(void* self) { ++static_cast<MediaLoaderTest*>(self)->m_Ends; }
    static void OnSeek(void* self) { ++static_cast<MediaLoaderTest*>(self)->m_Seeks; }

    bool m_OwnFileSystem = false;
    AVFoundationVideoPlayback m_Playback;
    // The loader holds on to this address, so it is declared before m_Loader and destroyed after
    // it.
    PlayerPriv m_Priv = {};
    AVRef<AVFoundationMediaLoader> m_Loader;
    std::vector<std::string> m_Errors;
    int m_Ready = 0;
    int m_Ends = 0;
    int m_Seeks = 0;
};
