/*
 * Drives the player: start, pause, stop, seek, step, loop and rate. Callers use asset time, while
 * the player runs on a composition shortened by a power-of-two multiplier, so positions are
 * divided by it going in and multiplied coming out. SetEffectivePlayerRate splits a rate between
 * multiplier and player rate, then returns to the same asset time through SeekTo. When a seek
 * completes, a main-queue block clears the pending time and, after a multiplier change, applies
 * the latest stored rate.
 */
#include "Runtime/iOS/AVFoundationMediaLoader.h"

#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cmath>
#include <cstdlib>

void AVFoundationMediaLoader::Play()
{
    if (IsReady())
    {
        // A rate of 0 would leave the player paused, so Play falls back to normal speed.
        if (m_PlaybackRate == 0.0f)
            m_PlaybackRate = 1.0f;
        SetEffectivePlayerRate(m_PlaybackRate);
    }
    // Set even when the clip is not ready; SetPlaybackRate checks it so that a rate change does
    // not start a paused clip.
    m_ShouldStartPlaying = true;
}

void AVFoundationMediaLoader::Pause()
{
    if (m_Player)
        m_Player->Pause();
    m_ShouldStartPlaying = false;
}

void AVFoundationMediaLoader::Stop()
{
    if (IsReady())
    {
        m_Player->Pause();
        // Passing true with a null completion also removes a callback left by an earlier seek, so
        // that one is not called.
        SeekTo(kCMTimeZero, true, nullptr, nullptr, kCMTimeZero, kCMTimeZero);
    }
    m_ShouldStartPlaying = false;
}

bool AVFoundationMediaLoader::IsPlaying() const
{
    return IsReady() && m_Player->GetRate() != 0.0f && m_ShouldStartPlaying;
}

void AVFoundationMediaLoader::SeekTo(CMTime time)
{
    SeekTo(time, false, nullptr, nullptr, kCMTimeZero, kCMTimeZero);
}

void AVFoundationMediaLoader::SeekTo(CMTime time, bool doCallbacks, VideoCallback completion, void* completionTarget,
                                     CMTime toleranceBefore, CMTime toleranceAfter)
{
    if (!m_Player)
        return;
    if (doCallbacks)
    {
        m_SeekCompletedCallback = completion;
        m_SeekCompletedCallbackTarget = completionTarget;
    }
    m_PendingSeekTime = time;
    AVRef<AVFoundationMediaLoader> self(this);
    // Before the tracks are known the composition is not scaled yet: asset time is its time.
    m_Player->SeekToTime(CMTimeMultiplyByRatio(time, 1, GetTimeMultiplier()), toleranceBefore, toleranceAfter,
                         [self, doCallbacks](bool finished)
                         {
                             // A seek cut off by a newer one leaves the pending time for the newer
                             // one to clear.
                             if (!finished)
                                 return;
                             DispatchMainAsync(
                                 [self, doCallbacks]
                                 {
                                     if (self->IsTerminated())
                                         return;
                                     self->m_PendingSeekTime = kCMTimeInvalid;
                                     // The multiplier is frozen while this flag is set; clearing
                                     // it first lets the call choose a new one if the rate changed
                                     // during the seek.
                                     if (self->m_ChangingCompositionRateMultiplier)
                                     {
                                         self->m_ChangingCompositionRateMultiplier = false;
                                         self->SetEffectivePlayerRate(self->m_PlaybackRate);
                                     }
                                     if (doCallbacks && self->m_SeekCompletedCallback != nullptr)
                                         self->m_SeekCompletedCallback(self->m_SeekCompletedCallbackTarget);
                                 });
                         });
}

bool AVFoundationMediaLoader::CanStep() const
{
    return m_PlayerItem && m_PlayerItem->CanStepForward();
}

void AVFoundationMediaLoader::StepForwards()
{
    if (CanStep())
        m_PlayerItem->StepByCount(1);
}

namespace
{
// The largest composition multiplier: 2^30 still fits the 32-bit multiplier and every
// time-scale product made from it. Larger rates run the player faster instead.
const int kMaxRateExponent = 30;

// A rate that is not a number or infinite cannot be played; it is refused (logged) and the
// rate in use stays.
bool RefuseNonfiniteRate(float rate, float current)
{
    if (std::isfinite(rate))
        return false;
    WarningStringMsg("Video playback rate %f is not a finite number; the playback rate stays %f.",
                     static_cast<double>(rate), static_cast<double>(current));
    return true;
}
} // namespace

void AVFoundationMediaLoader::SetPlaybackRate(float rate)
{
    if (RefuseNonfiniteRate(rate, m_PlaybackRate))
        return;
    m_PlaybackRate = rate;
    if (IsReady() && m_ShouldStartPlaying)
        SetEffectivePlayerRate(rate);
}

void AVFoundationMediaLoader::SetEffectivePlayerRate(float rate)
{
    if (!m_Player || RefuseNonfiniteRate(rate, m_PlaybackRate))
        return;
    // The multiplier changes only for rates above twice its value or at most half of it, so small
    // changes do not rescale. From 1, rate 2 keeps it and plays at 2, while rate 3 moves to 4 and
    // plays at 0.75. From 4, rate 2.5 keeps it and rate 2 moves to 2.
    const int32_t current = m_CompositionRateMultiplier;
    const float magnitude = std::fabs(rate);
    int32_t multiplier = current;
    if (!m_ChangingCompositionRateMultiplier && ((current >= 2 && magnitude <= static_cast<float>(current / 2)) ||
                                                 magnitude > 2.0f * static_cast<float>(current)))
    {
        // Rounds to the nearest exponent: log2(3) is about 1.58 and gives 2. The lower limit of 0
        // covers rates below 1 and the minus infinity of rate 0, so both get multiplier 1.
        const double exponent = std::floor(std::fmax(std::log2(static_cast<double>(magnitude)), 0.0) + 0.5);
        multiplier = int32_t(1) << static_cast<int>(std::fmin(exponent, double(kMaxRateExponent)));
    }
    // Before the tracks are known there is no multiplier yet; rates are taken as they are.
    const int32_t divisor = multiplier > 0 ? multiplier : 1;
    const float playerRate = rate / static_cast<float>(divisor);
    if (multiplier == current && m_Player->GetRate() == playerRate)
        return;

    m_Player->Pause();
    // Must be read before the multiplier changes, as item time still has the old scale: 2 s at
    // multiplier 4 is asset time 8 s. A target already pending is kept.
    if (CMTIME_IS_INVALID(m_PendingSeekTime))
        m_PendingSeekTime =
            m_PlayerItem ? CMTimeMultiply(m_PlayerItem->GetCurrentTime(), GetTimeMultiplier()) : kCMTimeZero;
    if (multiplier != current)
    {
        m_CompositionRateMultiplier = multiplier;
        m_ChangingCompositionRateMultiplier = true;
        // The new length comes from the asset, not the composition, so rounding does not build up
        // over repeated changes. A 60 s clip at multiplier 4 becomes 15 s and, at player rate
        // 0.75, lasts 20 s, as rate 3 demands.
        if (m_Composition && m_Asset)
            m_Composition->ScaleTimeRange(CMTimeRangeMake(kCMTimeZero, m_Composition->GetDuration()),
                                          CMTimeMultiplyByRatio(m_Asset->GetDuration(), 1, divisor));
        if (m_PlayerItem)
        {
            m_PlayerItem->SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmVarispeed);
            m_PlayerItem->SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmTimeDomain);
        }
    }
    // A tolerance longer than the clip allows any frame; capping it there keeps the time of a
    // huge rate within what a media time can hold.
    double toleranceSeconds = magnitude * 0.5 / divisor;
    if (m_Asset)
        toleranceSeconds = std::fmin(toleranceSeconds, CMTimeGetSeconds(m_Asset->GetDuration()));
    const CMTime tolerance = CMTimeMakeWithSeconds(toleranceSeconds, GetTimeScale());
    // Forward play may land only later and reverse only earlier, never against the direction. Rate
    // 3 with multiplier 4 allows 0.375 s of composition time.
    SeekTo(m_PendingSeekTime, false, nullptr, nullptr, rate > 0.0f ? kCMTimeZero : tolerance,
           rate < 0.0f ? kCMTimeZero : tolerance);
    m_Player->SetRate(playerRate);
}

CMTime AVFoundationMediaLoader::GetCurrentTime() const
{
    if (!IsReady())
        return kCMTimeZero;
    // Until the seek lands, item time and multiplier can belong to different scales, so the target
    // is reported instead.
    if (m_ChangingCompositionRateMultiplier)
        return m_PendingSeekTime;
    return m_PlayerItem ? CMTimeMultiply(m_PlayerItem->GetCurrentTime(), GetTimeMultiplier()) : kCMTimeZero;
}

void AVFoundationMediaLoader::SetLoop(bool loop)
{
    if (!IsReady())
        return;
    // When looping, the player must not pause at the end, or the seek to zero in PlayerReachedEnd
    // would leave it standing there.
    m_Looping = loop;
    m_Player->SetActionAtItemEnd(loop ? AVPlayerActionAtItemEndNone : AVPlayerActionAtItemEndPause);
}

void AVFoundationMediaLoader::PlayerReachedEnd()
{
    // Shortening the composition can put the old position past the new end, so a notice during the
    // change is not taken as the clip's end.
    if (m_ChangingCompositionRateMultiplier)
        return;
    if (m_Looping)
        SeekTo(kCMTimeZero);
    AVRef<AVFoundationMediaLoader> self(this);
    DispatchMainAsync(
        [self]
        {
            if (!self->IsTerminated() && self->m_ReachedEndCallback != nullptr)
                self->m_ReachedEndCallback(self->m_ReachedEndCallbackTarget);
        });
}

void AVFoundationMediaLoader::HandleStallNotification()
{
    const CMTime time = GetCurrentTime();
    WarningStringMsg(
        "Video playback stalled at %.2fs. Forcing resume.\n\nUnable to maintain real-time playback of clip.",
        CMTimeGetSeconds(time));
    // GetCurrentTime gives asset time, which is what SeekTo expects.
    SeekTo(time);
}
