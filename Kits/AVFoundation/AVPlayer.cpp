/*
 * Plays scripted media without decoding: items, players and video outputs answer from the script
 * of the asset, while media with no script ends in a failed status. Giving a player an item makes
 * it current, or holds it back if the script says so, and queues one status report per item on the
 * kit queue. A seek is recorded, stays pending, and is completed by a queued block or a call to
 * CompletePendingSeek. Changes of status and current item reach observers under the kit's lock;
 * the end of an item goes out as a notification.
 */
#include "Kits/AVFoundation/AVFoundation.h"

#include "Kits/AVFoundation/AVKitInternal.h"
#include "Kits/AVFoundation/AVScript.h"
#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <algorithm>

void AVPlayerItemTrack::SetEnabled(bool enabled)
{
    ScopedMutexLock lock(AVKitLock());
    m_Enabled = enabled;
}

bool AVPlayerItemTrack::IsEnabled() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Enabled;
}

AVRef<AVMutableAudioMixInputParameters>
AVMutableAudioMixInputParameters::AudioMixInputParametersWithTrack(AVAssetTrack* track)
{
    // The new object already has one reference, which Adopt takes over; the plain AVRef
    // constructor would add a second that nothing releases.
    AVRef<AVMutableAudioMixInputParameters> parameters =
        AVRef<AVMutableAudioMixInputParameters>::Adopt(new AVMutableAudioMixInputParameters());
    parameters->m_Track = AVRef<AVAssetTrack>(track);
    parameters->m_TrackID = track != nullptr ? track->trackID : 0;
    return parameters;
}

// The time argument is unused, so only the latest volume is kept. m_HasVolume tells a volume set
// to 0 from one never set.
void AVMutableAudioMixInputParameters::SetVolume(float volume, CMTime)
{
    m_Volume = volume;
    m_HasVolume = true;
}

void AVMutableAudioMixInputParameters::SetAudioTapProcessor(MTAudioProcessingTapRef tap)
{
    m_Tap = AVRef<MTAudioProcessingTap>(tap);
}

AVRef<AVMutableAudioMix> AVMutableAudioMix::AudioMix()
{
    return AVRef<AVMutableAudioMix>::Adopt(new AVMutableAudioMix());
}

AVRef<AVPlayerItemVideoOutput> AVPlayerItemVideoOutput::Create(const AVPixelBufferAttributes& attributes)
{
    if (AVKitVideoOutputsFail())
        return AVRef<AVPlayerItemVideoOutput>();
    AVRef<AVPlayerItemVideoOutput> output = AVRef<AVPlayerItemVideoOutput>::Adopt(new AVPlayerItemVideoOutput());
    output->m_Attributes = attributes;
    return output;
}

namespace
{
// The first video track of a scripted item's asset, or null (real media has no frames).
AVRef<AVAssetTrack> FrameTrack(AVPlayerItem* item)
{
    if (item == nullptr || item->GetAsset() == nullptr || !item->GetAsset()->GetScript())
        return AVRef<AVAssetTrack>();
    std::vector<AVRef<AVAssetTrack>> video = item->GetAsset()->GetTracksWithMediaType(AVMediaTypeVideo);
    return video.empty() ? AVRef<AVAssetTrack>() : video[0];
}
} // namespace

// New means a time other than the one last copied, earlier or later: after a copy at 1 s, 1 s
// gives false and 0.5 s gives true. Times below zero or past the item's duration give false.
bool AVPlayerItemVideoOutput::HasNewPixelBufferForItemTime(CMTime itemTime)
{
    ScopedMutexLock lock(AVKitLock());
    if (!FrameTrack(m_Item) || CMTIME_IS_INVALID(itemTime) || CMTimeCompare(itemTime, kCMTimeZero) < 0 ||
        CMTimeCompare(itemTime, m_Item->GetDuration()) > 0)
        return false;
    return CMTIME_IS_INVALID(m_LastCopied) || CMTimeCompare(itemTime, m_LastCopied) != 0;
}

CVPixelBufferRef AVPlayerItemVideoOutput::CopyPixelBufferForItemTime(CMTime itemTime, CMTime* displayTime)
{
    ScopedMutexLock lock(AVKitLock());
    if (displayTime != nullptr)
        *displayTime = kCMTimeInvalid;
    AVRef<AVAssetTrack> track = FrameTrack(m_Item);
    if (!track || CMTIME_IS_INVALID(itemTime))
        return nullptr;
    m_LastCopied = itemTime;
    if (displayTime != nullptr)
        *displayTime = itemTime;
    // The caller owns the new buffer's one reference and must release it. The size is the track's,
    // cut to whole pixels.
    return new CVPixelBuffer(static_cast<int>(track->naturalSize.width), static_cast<int>(track->naturalSize.height),
                             track->frameColour);
}

AVRef<AVPlayerItem> AVPlayerItem::PlayerItemWithAsset(AVAsset* asset)
{
    // An item made here thus has an asset, which GetDuration, CanStepForward and the status report
    // use without a check.
    if (asset == nullptr)
        return AVRef<AVPlayerItem>();
    AVRef<AVPlayerItem> item = AVRef<AVPlayerItem>::Adopt(new AVPlayerItem());
    item->m_Asset = AVRef<AVAsset>(asset);
    for (const AVRef<AVAssetTrack>& track : asset->GetTracks())
    {
        AVRef<AVPlayerItemTrack> itemTrack = AVRef<AVPlayerItemTrack>::Adopt(new AVPlayerItemTrack());
        itemTrack->assetTrack = track;
        item->m_Tracks.push_back(itemTrack);
    }
    return item;
}

// Outputs are shared and may outlive the item, and their m_Item is a plain pointer, so it is
// cleared here; FrameTrack then finds no item and the output gives no frames.
AVPlayerItem::~AVPlayerItem()
{
    for (const AVRef<AVPlayerItemOutput>& output : m_Outputs)
        output->m_Item = nullptr;
}

AVPlayerItemStatus AVPlayerItem::GetStatus() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Status;
}

NSError AVPlayerItem::GetError() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Error;
}

std::vector<AVRef<AVPlayerItemTrack>> AVPlayerItem::GetTracks() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Tracks;
}

CMTime AVPlayerItem::GetCurrentTime() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_CurrentTime;
}

// Invalid until the status is ready to play, whatever the asset already knows.
CMTime AVPlayerItem::GetDuration() const
{
    ScopedMutexLock lock(AVKitLock());
    if (m_Status != AVPlayerItemStatusReadyToPlay)
        return kCMTimeInvalid;
    return m_Asset->GetDuration();
}

void AVPlayerItem::SetAudioTimePitchAlgorithm(const char* algorithm)
{
    ScopedMutexLock lock(AVKitLock());
    m_PitchAlgorithm = algorithm != nullptr ? algorithm : "";
    m_PitchHistory.push_back(m_PitchAlgorithm);
}

const char* AVPlayerItem::GetAudioTimePitchAlgorithm() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_PitchAlgorithm.c_str();
}

std::vector<core::string> AVPlayerItem::GetAudioTimePitchAlgorithmHistory() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_PitchHistory;
}

// The item holds a strong reference to the output and the output only a plain pointer back, so the
// two form no cycle. Adding the same output twice keeps one entry.
void AVPlayerItem::AddOutput(AVPlayerItemOutput* output)
{
    if (output == nullptr)
        return;
    ScopedMutexLock lock(AVKitLock());
    for (const AVRef<AVPlayerItemOutput>& existing : m_Outputs)
        if (existing.Get() == output)
            return;
    m_Outputs.push_back(AVRef<AVPlayerItemOutput>(output));
    output->m_Item = this;
}

void AVPlayerItem::RemoveOutput(AVPlayerItemOutput* output)
{
    ScopedMutexLock lock(AVKitLock());
    for (size_t i = 0; i < m_Outputs.size(); ++i)
    {
        if (m_Outputs[i].Get() != output)
            continue;
        // Cleared before the erase, which may drop the last reference and destroy the output.
        output->m_Item = nullptr;
        m_Outputs.erase(m_Outputs.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

std::vector<AVRef<AVPlayerItemOutput>> AVPlayerItem::GetOutputs() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Outputs;
}

void AVPlayerItem::SetAudioMix(const AVRef<AVMutableAudioMix>& mix)
{
    // Declared outside the block so that it outlives the lock scope; its reference keeps the
    // assignment below from freeing the old mix inside that scope.
    AVRef<AVMutableAudioMix> old;
    {
        ScopedMutexLock lock(AVKitLock());
        old = m_AudioMix;
        m_AudioMix = mix;
        ++m_AudioMixChanges;
    }
    // The previous mix (and the taps it holds) goes outside the lock.
}

AVRef<AVMutableAudioMix> AVPlayerItem::GetAudioMix() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_AudioMix;
}

int AVPlayerItem::GetAudioMixChangeCount() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_AudioMixChanges;
}

bool AVPlayerItem::CanStepForward() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Status == AVPlayerItemStatusReadyToPlay && m_Asset->GetScript() && m_Asset->GetScript()->canStepForward;
}

// Moves the time by count frames: at 25 frames per second one step is 1 / 25 = 0.04 s, or 24000
// units of the 600000 timescale. A negative count steps back, and m_Steps is a net sum, so +1 and
// -1 leave 0. Without a script, video track or frame rate only the sum changes.
void AVPlayerItem::StepByCount(int count)
{
    ScopedMutexLock lock(AVKitLock());
    m_Steps += count;
    AVRef<AVAssetTrack> track = FrameTrack(this);
    if (track && track->nominalFrameRate > 0.0f)
        m_CurrentTime = CMTimeAdd(m_CurrentTime,
                                  CMTimeMakeWithSeconds(count / static_cast<double>(track->nominalFrameRate), 600000));
}

int AVPlayerItem::GetStepCount() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Steps;
}

bool AVPlayerItem::GetValueForKeyPath(const char* keyPath, AVChange& change) const
{
    if (std::string(keyPath) != "status")
        return false;
    change = AVChange();
    change.newValue = m_Status;
    return true;
}

void AVPlayerItem::ReportStatus(AVPlayerItemStatus status, const NSError& error)
{
    ScopedMutexLock lock(AVKitLock());
    // Both fields are stored before the observers run, so an observer that reads the status or the
    // error gets the new ones.
    m_Status = status;
    m_Error = error;
    AVChange change;
    change.newValue = status;
    AVNotifyObservers(this, "status", change);
}

void AVPlayerItem::SetCurrentTime(CMTime time)
{
    ScopedMutexLock lock(AVKitLock());
    // A seek to an invalid time leaves the position as it was.
    if (CMTIME_IS_VALID(time))
        m_CurrentTime = time;
}

namespace
{
// Reports the status an item reaches once a player holds it: the script's, or for real media
// the failure of a missing decoder. Then attaches a late current item.
void ScheduleStatus(AVPlayerItem* item, AVPlayer* player, bool attachLate)
{
    // The block captures these references, so item and player live until it has run even if their
    // owners let go.
    AVRef<AVPlayerItem> kept(item);
    AVRef<AVPlayer> keptPlayer(player);
    DispatchAsync(AVKitQueue(),
                  [kept, keptPlayer, attachLate]
                  {
                      const std::shared_ptr<const AVScriptedMedia>& script = kept->GetAsset()->GetScript();
                      if (!script)
                      {
                          kept->ReportStatus(AVPlayerItemStatusFailed, AVKitNoDecoderError());
                          return;
                      }
                      // With an unknown status nothing is reported, and this block leaves a late
                      // item unattached.
                      if (script->itemStatus == AVPlayerItemStatusUnknown)
                          return;
                      NSError error;
                      if (script->itemStatus == AVPlayerItemStatusFailed)
                      {
                          error.domain = AVFoundationErrorDomain;
                          error.code = AVErrorDecodeFailed;
                          error.localizedDescription = script->itemError.c_str();
                      }
                      kept->ReportStatus(script->itemStatus, error);
                      if (attachLate)
                          AVScriptAttachCurrentItem(keptPlayer.Get());
                  });
}
} // namespace

AVRef<AVPlayer> AVPlayer::PlayerWithPlayerItem(AVPlayerItem* item)
{
    AVRef<AVPlayer> player = AVRef<AVPlayer>::Adopt(new AVPlayer());
    if (item != nullptr)
        player->AttachItem(item);
    return player;
}

AVPlayer::~AVPlayer() = default;

// The item must not be null; both callers check. A late item waits in m_ItemToAttach, and
// observers of currentItem hear of it only once it is attached. The scheduled flag belongs to the
// item, so attaching it again queues no second report.
void AVPlayer::AttachItem(AVPlayerItem* item)
{
    ScopedMutexLock lock(AVKitLock());
    const std::shared_ptr<const AVScriptedMedia>& script = item->GetAsset()->GetScript();
    const bool late = script && script->currentItemLate;
    if (late)
        m_ItemToAttach = AVRef<AVPlayerItem>(item);
    else
        SetCurrentItemNow(item);
    if (!item->m_StatusScheduled)
    {
        item->m_StatusScheduled = true;
        ScheduleStatus(item, this, late);
    }
}

void AVPlayer::SetCurrentItemNow(AVPlayerItem* item)
{
    ScopedMutexLock lock(AVKitLock());
    // Taken before m_ItemToAttach lets go, so the item keeps a reference throughout. The observers
    // run last and find the new item in GetCurrentItem.
    m_CurrentItem = AVRef<AVPlayerItem>(item);
    if (m_ItemToAttach.Get() == item)
        m_ItemToAttach.Reset();
    AVChange change;
    change.newObject = item;
    change.newIsNull = item == nullptr;
    AVNotifyObservers(this, "currentItem", change);
}

bool AVPlayer::AttachLateItem()
{
    ScopedMutexLock lock(AVKitLock());
    if (!m_ItemToAttach)
        return false;
    // SetCurrentItemNow resets m_ItemToAttach, and its observers may replace the item; this copy
    // keeps it alive until the call is over.
    AVRef<AVPlayerItem> item = m_ItemToAttach;
    SetCurrentItemNow(item.Get());
    return true;
}

AVPlayerItem* AVPlayer::GetCurrentItem() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_CurrentItem.Get();
}

// An item that is already current or waiting is left as is, and no observer is called. Null drops
// a waiting item too, but reports a change only if there was a current item.
void AVPlayer::ReplaceCurrentItemWithPlayerItem(AVPlayerItem* item)
{
    ScopedMutexLock lock(AVKitLock());
    if (item != nullptr && (item == m_CurrentItem.Get() || item == m_ItemToAttach.Get()))
        return;
    if (item == nullptr)
    {
        m_ItemToAttach.Reset();
        if (m_CurrentItem)
            SetCurrentItemNow(nullptr);
        return;
    }
    AttachItem(item);
}

void AVPlayer::Play()
{
    SetRate(1.0f);
}

// Sets the rate directly, so it counts as a pause and not as a rate change: Play, Pause, Play
// gives one pause and two rate changes.
void AVPlayer::Pause()
{
    ScopedMutexLock lock(AVKitLock());
    ++m_Pauses;
    m_Rate = 0.0f;
}

float AVPlayer::GetRate() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Rate;
}

void AVPlayer::SetRate(float rate)
{
    ScopedMutexLock lock(AVKitLock());
    ++m_RateChanges;
    m_Rate = rate;
}

void AVPlayer::SeekToTime(CMTime time)
{
    SeekToTime(time, kCMTimeInvalid, kCMTimeInvalid, nullptr);
}

// Each seek replaces the one pending: the replaced completion is queued with false, and the new
// one gets true when its seek completes. If the script holds seeks, no block is queued and the
// seek waits for CompletePendingSeek or a later seek.
void AVPlayer::SeekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter, SeekCompletion completion)
{
    ScopedMutexLock lock(AVKitLock());
    m_Seeks.push_back(AVSeekRecord{time, toleranceBefore, toleranceAfter, static_cast<bool>(completion)});
    if (m_SeekPending && m_PendingCompletion)
    {
        SeekCompletion interrupted = std::move(m_PendingCompletion);
        DispatchAsync(AVKitQueue(), [interrupted] { interrupted(false); });
    }
    m_SeekPending = true;
    m_PendingSeekTime = time;
    m_PendingCompletion = std::move(completion);
    const std::shared_ptr<const AVScriptedMedia> script =
        m_CurrentItem ? m_CurrentItem->GetAsset()->GetScript() : std::shared_ptr<const AVScriptedMedia>();
    if (script && script->holdSeeks)
        return;
    AVRef<AVPlayer> self(this);
    // The length of the history numbers the seek. If seeks 1 and 2 are made before the blocks run,
    // block 1 sees 2 entries and does nothing, and block 2 completes seek 2.
    const size_t seekNumber = m_Seeks.size();
    DispatchAsync(AVKitQueue(),
                  [self, seekNumber]
                  {
                      ScopedMutexLock innerLock(AVKitLock());
                      if (self->m_Seeks.size() == seekNumber)
                          self->CompletePendingSeek();
                  });
}

bool AVPlayer::CompletePendingSeek()
{
    SeekCompletion completion;
    {
        ScopedMutexLock lock(AVKitLock());
        if (!m_SeekPending)
            return false;
        // The pending state is cleared and the completion moved out before it is called, so it can
        // start a new seek that this call does not overwrite.
        m_SeekPending = false;
        if (m_CurrentItem)
            m_CurrentItem->SetCurrentTime(m_PendingSeekTime);
        completion = std::move(m_PendingCompletion);
        m_PendingCompletion = nullptr;
    }
    if (completion)
        completion(true);
    return true;
}

bool AVPlayer::HasPendingSeek() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_SeekPending;
}

void AVPlayer::SetActionAtItemEnd(AVPlayerActionAtItemEnd action)
{
    ScopedMutexLock lock(AVKitLock());
    m_ActionAtEnd = action;
}

AVPlayerActionAtItemEnd AVPlayer::GetActionAtItemEnd() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_ActionAtEnd;
}

void AVPlayer::SetAllowsExternalPlayback(bool allows)
{
    ScopedMutexLock lock(AVKitLock());
    m_AllowsExternalPlayback = allows;
}

bool AVPlayer::GetAllowsExternalPlayback() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_AllowsExternalPlayback;
}

int AVPlayer::GetPauseCount() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Pauses;
}

int AVPlayer::GetRateChangeCount() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_RateChanges;
}

std::vector<AVSeekRecord> AVPlayer::GetSeeks() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Seeks;
}

bool AVPlayer::GetValueForKeyPath(const char* keyPath, AVChange& change) const
{
    if (std::string(keyPath) != "currentItem")
        return false;
    change = AVChange();
    change.newObject = m_CurrentItem.Get();
    // With no current item the method still returns true and reports null, so an initial observer
    // is called either way.
    change.newIsNull = !m_CurrentItem;
    return true;
}

void AVPlayer::ItemReachedEnd(AVPlayerItem* item)
{
    {
        ScopedMutexLock lock(AVKitLock());
        if (m_ActionAtEnd == AVPlayerActionAtItemEndPause)
            m_Rate = 0.0f;
        if (item != nullptr)
            item->SetCurrentTime(item->GetAsset()->GetDuration());
    }
    // Posted after the rate and time are set, so observers read the final state. With a null item,
    // only observers registered for any sender are called.
    AVPostNotification(AVPlayerItemDidPlayToEndTimeNotification, item);
}

AVAudioSession* AVAudioSession::SharedInstance()
{
    static AVAudioSession* s_Session = new AVAudioSession();
    return s_Session;
}

// Succeeds on every call; a given error is reset to its default, so no earlier error stays in it.
bool AVAudioSession::SetActive(bool active, NSError* error)
{
    if (error != nullptr)
        *error = NSError();
    m_Active = active;
    return true;
}
