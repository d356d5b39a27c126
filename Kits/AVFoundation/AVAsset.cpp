/*
 * Loads assets, answers questions about them and builds compositions, with the shared asset state
 * under AVKitLock. A load request marks its keys as loading and queues work on the kit's thread.
 * That work takes the asset's script, asks the resource loader's delegate or tries the file, then
 * publishes contents and key results together before the handler runs. A new URL asset has no
 * tracks and zero duration, so callers wait for the handler and check the key status first.
 * Compositions copy the tracks an asset has at the time of insertion.
 */
#include "Kits/AVFoundation/AVFoundation.h"

#include "Kits/AVFoundation/AVKitInternal.h"
#include "Kits/AVFoundation/AVScript.h"
#include "Kits/Foundation/Dispatch.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
// The first request asks for the content information and two bytes, the second for a first
// byte range of at most this size.
constexpr int64_t kFirstRangeLength = 1 << 20;

bool IsNetworkScheme(const core::string& scheme)
{
    return EqualsIgnoringASCIICase(scheme.c_str(), "http") || EqualsIgnoringASCIICase(scheme.c_str(), "https");
}

NSError MakeError(int64_t code, const char* description, const char* reason)
{
    NSError error;
    error.domain = AVFoundationErrorDomain;
    error.code = code;
    error.localizedDescription = description;
    error.localizedFailureReason = reason;
    return error;
}
} // namespace

const char* const AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
const char* const AVPlayerItemPlaybackStalledNotification = "AVPlayerItemPlaybackStalledNotification";
const char* const AVPlayerItemFailedToPlayToEndTimeNotification = "AVPlayerItemFailedToPlayToEndTimeNotification";
const char* const AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
const char* const AVAudioTimePitchAlgorithmTimeDomain = "TimeDomain";
const char* const AVAudioTimePitchAlgorithmVarispeed = "Varispeed";
const char* const AVAudioTimePitchAlgorithmSpectral = "Spectral";
const char* const AVFoundationErrorDomain = "AVFoundationErrorDomain";

NSError AVKitNoDecoderError()
{
    return MakeError(AVErrorDecodeFailed, "Cannot Decode: no decoder exists here for this media.",
                     "This system has no movie decoder, so the media cannot be played.");
}

// The object keeps the caller's pointer, so the bytes must stay valid as long as the object lives.
AVRef<NSData> NSData::DataWithBytesNoCopy(void* bytes, size_t length, Deallocator deallocator)
{
    AVRef<NSData> data = AVRef<NSData>::Adopt(new NSData());
    data->m_Bytes = bytes;
    data->m_Length = length;
    data->m_Deallocator = std::move(deallocator);
    return data;
}

NSData::~NSData()
{
    if (m_Deallocator)
        m_Deallocator(m_Bytes, m_Length);
}

// Returns a copy of the list, so callers can walk it while a load replaces m_Tracks.
std::vector<AVRef<AVAssetTrack>> AVAsset::GetTracks() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Tracks;
}

std::vector<AVRef<AVAssetTrack>> AVAsset::GetTracksWithMediaType(FourCharCode mediaType) const
{
    ScopedMutexLock lock(AVKitLock());
    std::vector<AVRef<AVAssetTrack>> tracks;
    for (const AVRef<AVAssetTrack>& track : m_Tracks)
        if (track->mediaType == mediaType)
            tracks.push_back(track);
    return tracks;
}

CMTime AVAsset::GetDuration() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Duration;
}

bool AVAsset::IsPlayable() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Playable;
}

void AVAsset::SetContents(std::vector<AVRef<AVAssetTrack>> tracks, CMTime duration, bool playable)
{
    ScopedMutexLock lock(AVKitLock());
    m_Tracks = std::move(tracks);
    m_Duration = duration;
    m_Playable = playable;
}

// Takes m_CallMutex before AVKitLock, the same order as AskDelegate. The delegate must not call
// this from its own callback: AskDelegate holds m_CallMutex until the callback returns, so the two
// would wait for each other.
void AVAssetResourceLoader::SetDelegate(AVAssetResourceLoaderDelegate* delegate, DispatchQueue* queue)
{
    std::lock_guard<std::mutex> waitForCall(m_CallMutex);
    ScopedMutexLock lock(AVKitLock());
    m_Delegate = delegate;
    m_Queue = queue;
}

AVAssetResourceLoaderDelegate* AVAssetResourceLoader::GetDelegate() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Delegate;
}

DispatchQueue* AVAssetResourceLoader::GetDelegateQueue() const
{
    ScopedMutexLock lock(AVKitLock());
    return m_Queue;
}

// m_CallMutex is held from reading the delegate until its callback returns, so SetDelegate cannot
// detach it in between. AVKitLock is taken only inside the getters and is free again before the
// callback starts.
bool AVAssetResourceLoader::AskDelegate(AVAssetResourceLoadingRequest* request)
{
    std::lock_guard<std::mutex> call(m_CallMutex);
    AVAssetResourceLoaderDelegate* delegate = GetDelegate();
    if (delegate == nullptr)
        return false;
    bool waits = false;
    DispatchSync(GetDelegateQueue(),
                 [&] { waits = delegate->ResourceLoaderShouldWaitForLoadingOfRequestedResource(this, request); });
    return waits;
}

AVAssetResourceLoadingRequest::AVAssetResourceLoadingRequest(const NSURL& url, bool wantsContentInformation,
                                                             bool wantsData, int64_t offset, int64_t length)
    : m_URL(url), m_HasInformation(wantsContentInformation), m_HasData(wantsData)
{
    m_Data.requestedOffset = offset;
    m_Data.requestedLength = length;
    m_Data.currentOffset = offset;
}

AVAssetResourceLoadingContentInformationRequest* AVAssetResourceLoadingRequest::GetContentInformationRequest()
{
    return m_HasInformation ? &m_Information : nullptr;
}

AVAssetResourceLoadingDataRequest* AVAssetResourceLoadingRequest::GetDataRequest()
{
    return m_HasData ? &m_Data : nullptr;
}

// Appends one response in arrival order. A request at offset 100 answered with 40 and then 60
// bytes ends with lengths 40 and 60, 100 received bytes and currentOffset 200. Null data is
// ignored, while empty data still logs a length of 0.
void AVAssetResourceLoadingRequest::RespondWithData(const AVRef<NSData>& data)
{
    if (!data)
        return;
    m_ResponseLengths.push_back(data->GetLength());
    const uint8_t* bytes = static_cast<const uint8_t*>(data->GetBytes());
    if (data->GetLength() > 0)
        m_Received.insert(m_Received.end(), bytes, bytes + data->GetLength());
    m_Data.currentOffset += static_cast<int64_t>(data->GetLength());
}

// Has to be called before the delegate's callback returns: LoadOnKitThread reads the flag right
// after AskDelegate and takes an unfinished request as a failure.
void AVAssetResourceLoadingRequest::FinishLoading()
{
    m_Finished = true;
}

AVRef<AVURLAsset> AVURLAsset::URLAssetWithURL(const NSURL& url, bool preferPreciseTiming)
{
    if (!url.IsValid())
        return AVRef<AVURLAsset>();
    AVRef<AVURLAsset> asset = AVRef<AVURLAsset>::Adopt(new AVURLAsset());
    asset->m_URL = url;
    asset->m_PreciseTiming = preferPreciseTiming;
    return asset;
}

// Lists new keys as loading before the work is queued, so a status query after this call no longer
// finds them unknown. A key asked for before keeps its status until the new load overwrites it.
void AVURLAsset::LoadValuesAsynchronouslyForKeys(const std::vector<core::string>& keys, std::function<void()> handler)
{
    // This reference, captured by the queued work, keeps the asset alive until the load and the
    // handler are done.
    AVRef<AVURLAsset> self(this);
    {
        ScopedMutexLock lock(AVKitLock());
        for (const core::string& key : keys)
        {
            if (std::find(m_LoadedKeys.begin(), m_LoadedKeys.end(), key) != m_LoadedKeys.end())
                continue;
            // The three vectors share one index for a key, its status and its error, so they must
            // grow together.
            m_LoadedKeys.push_back(key);
            m_KeyStatus.push_back(AVKeyValueStatusLoading);
            m_KeyErrors.push_back(NSError());
        }
    }
    DispatchAsync(AVKitQueue(),
                  [self, keys, handler]
                  {
                      self->LoadOnKitThread(keys);
                      if (handler)
                          handler();
                  });
}

// Gathers its results in locals and takes AVKitLock only to publish them, so this method does not
// hold the lock during file access or the delegate's callback.
void AVURLAsset::LoadOnKitThread(const std::vector<core::string>& keys)
{
    const core::string scheme = m_URL.GetScheme();
    int loadNumber = 0;
    std::shared_ptr<const AVScriptedMedia> script = AVKitTakeScriptForLoad(m_URL.GetAbsoluteString(), &loadNumber);
    NSError failure;
    bool failed = false;

    // A custom scheme is read through the resource loader's delegate, as the platform does.
    if (!scheme.empty() && !m_URL.IsFileURL() && !IsNetworkScheme(scheme))
    {
        AVRef<AVAssetResourceLoadingRequest> first =
            AVRef<AVAssetResourceLoadingRequest>::Adopt(new AVAssetResourceLoadingRequest(m_URL, true, true, 0, 2));
        bool answered = m_ResourceLoader.AskDelegate(first.Get()) && first->IsFinished();
        const int64_t length = first->GetContentInformationRequest()->contentLength;
        if (answered && length > 2)
        {
            // A length of 5000000 asks for 1048576 bytes, a length of 700 asks for 700.
            const int64_t rangeLength = length < kFirstRangeLength ? length : kFirstRangeLength;
            AVRef<AVAssetResourceLoadingRequest> range = AVRef<AVAssetResourceLoadingRequest>::Adopt(
                new AVAssetResourceLoadingRequest(m_URL, false, true, 0, rangeLength));
            answered = m_ResourceLoader.AskDelegate(range.Get()) && range->IsFinished();
        }
        if (!answered)
        {
            failed = true;
            failure = MakeError(AVErrorResourceUnavailable, "Cannot Open",
                                "The resource loader did not provide the media's data.");
        }
    }
    else if (!script && m_URL.IsFileURL())
    {
        // Opened only to learn whether the file can be read. A scripted file URL skips this check.
        std::FILE* file = std::fopen(m_URL.GetPath().c_str(), "rb");
        if (file == nullptr)
        {
            failed = true;
            failure = MakeError(AVErrorFileFailedToParse, "The file could not be opened.",
                                "No readable file exists at this path.");
        }
        else
            std::fclose(file);
    }

    std::vector<AVRef<AVAssetTrack>> tracks;
    CMTime duration = kCMTimeZero;
    bool playable = false;
    if (script)
    {
        for (const AVScriptedTrack& scripted : script->tracks)
        {
            AVRef<AVAssetTrack> track = AVRef<AVAssetTrack>::Adopt(new AVAssetTrack());
            track->trackID = static_cast<int32_t>(tracks.size() + 1);
            track->mediaType = scripted.mediaType;
            track->naturalSize = scripted.naturalSize;
            track->naturalTimeScale = scripted.naturalTimeScale;
            // With a timescale of 600000, 1.5 seconds becomes the value 900000. Each track has its
            // own length, apart from the asset's duration below.
            track->timeRange = CMTimeRangeMake(kCMTimeZero, CMTimeMakeWithSeconds(scripted.durationSeconds, 600000));
            track->nominalFrameRate = scripted.nominalFrameRate;
            track->languageCode = scripted.languageCode.c_str();
            track->frameColour = scripted.frameColour;
            if (scripted.hasFormatDescription)
            {
                AVRef<CMFormatDescription> description = AVRef<CMFormatDescription>::Adopt(new CMFormatDescription());
                description->mediaType = scripted.mediaType;
                description->mediaSubType = scripted.mediaSubType;
                description->width = scripted.width;
                description->height = scripted.height;
                description->depthExtension = scripted.depthExtension;
                description->audioFormat.mSampleRate = scripted.sampleRate;
                description->audioFormat.mFormatID = kAudioFormatLinearPCM;
                description->audioFormat.mChannelsPerFrame = scripted.channels;
                description->audioFormat.mBitsPerChannel = 32;
                track->formatDescriptions.push_back(description);
            }
            tracks.push_back(track);
        }
        duration = CMTimeMakeWithSeconds(script->durationSeconds, 600000);
        playable = script->playable;
    }

    // Held to the end of the method, so a caller that sees a key as loaded also finds the new
    // contents. The script's contents are published even after a failure or a cancel; only the key
    // status tells of that.
    ScopedMutexLock lock(AVKitLock());
    m_Script = script;
    m_Tracks = tracks;
    m_Duration = duration;
    m_Playable = playable;
    for (const core::string& key : keys)
    {
        const size_t index =
            static_cast<size_t>(std::find(m_LoadedKeys.begin(), m_LoadedKeys.end(), key) - m_LoadedKeys.begin());
        if (index >= m_LoadedKeys.size())
            continue;
        // Cancelling outranks a failed open, which outranks the script's own failures. With none
        // of them the key is loaded, even when there is no script and so no tracks.
        AVKeyValueStatus status = AVKeyValueStatusLoaded;
        NSError error;
        if (m_Cancelled)
            status = AVKeyValueStatusCancelled;
        else if (failed)
        {
            status = AVKeyValueStatusFailed;
            error = failure;
        }
        else if (script)
        {
            // With tracksFailures at 2, load numbers 1 and 2 fail the tracks key and 3 lets it
            // load, unless failingKeys lists it.
            const bool tracksFail = key == "tracks" && loadNumber <= script->tracksFailures;
            const bool alwaysFails = std::find(script->failingKeys.begin(), script->failingKeys.end(),
                                               std::string(key.c_str())) != script->failingKeys.end();
            if (tracksFail || alwaysFails)
            {
                status = AVKeyValueStatusFailed;
                error =
                    MakeError(AVErrorFileFailedToParse, "The key could not be loaded.", "The script fails this key.");
            }
        }
        m_KeyStatus[index] = status;
        m_KeyErrors[index] = error;
    }
}

// For a key that was asked for, error is overwritten even when the key did not fail, then with an
// empty NSError. A key never asked for returns unknown and leaves error untouched.
AVKeyValueStatus AVURLAsset::StatusOfValueForKey(const char* key, NSError* error) const
{
    ScopedMutexLock lock(AVKitLock());
    for (size_t i = 0; i < m_LoadedKeys.size(); ++i)
    {
        if (m_LoadedKeys[i] != key)
            continue;
        if (error != nullptr)
            *error = m_KeyErrors[i];
        return m_KeyStatus[i];
    }
    return AVKeyValueStatusUnknown;
}

// Takes effect when a load publishes its results; a delegate call in progress still runs. Nothing
// clears the flag, so later loads end cancelled too.
void AVURLAsset::CancelLoading()
{
    ScopedMutexLock lock(AVKitLock());
    m_Cancelled = true;
}

AVRef<AVMutableComposition> AVMutableComposition::Composition()
{
    AVRef<AVMutableComposition> composition = AVRef<AVMutableComposition>::Adopt(new AVMutableComposition());
    composition->m_Playable = true;
    return composition;
}

bool AVMutableComposition::InsertTimeRange(CMTimeRange range, AVAsset* asset, CMTime at, NSError* error)
{
    if (asset == nullptr || CMTIME_IS_INVALID(range.start) || CMTIME_IS_INVALID(range.duration) ||
        CMTimeCompare(range.duration, kCMTimeZero) <= 0 || CMTIME_IS_INVALID(at))
    {
        if (error != nullptr)
            *error =
                MakeError(AVErrorFileFailedToParse, "The time range could not be inserted.", "The range is empty.");
        return false;
    }
    // GetTracks and IsPlayable take AVKitLock again while it is held here, so the lock has to be
    // recursive.
    ScopedMutexLock lock(AVKitLock());
    for (const AVRef<AVAssetTrack>& source : asset->GetTracks())
    {
        AVRef<AVAssetTrack> track = AVRef<AVAssetTrack>::Adopt(new AVAssetTrack());
        track->trackID = source->trackID;
        track->mediaType = source->mediaType;
        track->naturalSize = source->naturalSize;
        track->naturalTimeScale = source->naturalTimeScale;
        track->timeRange = CMTimeRangeMake(at, range.duration);
        track->nominalFrameRate = source->nominalFrameRate;
        track->formatDescriptions = source->formatDescriptions;
        track->languageCode = source->languageCode;
        track->frameColour = source->frameColour;
        m_Tracks.push_back(track);
    }
    // Inserting 5 seconds at 3 ends at 8: that lifts a duration of 4 to 8 and leaves one of 10
    // alone.
    const CMTime end = CMTimeAdd(at, range.duration);
    if (CMTimeCompare(end, m_Duration) > 0)
        m_Duration = end;
    // The asset inserted last decides playability and script for the whole composition.
    m_Playable = asset->IsPlayable();
    m_Script = asset->GetScript();
    return true;
}

void AVMutableComposition::ScaleTimeRange(CMTimeRange range, CMTime duration)
{
    ScopedMutexLock lock(AVKitLock());
    if (CMTIME_IS_INVALID(duration) || CMTIME_IS_INVALID(range.duration))
        return;
    // Swaps the old length of the range for the new one: 10 seconds with a 4 second range scaled
    // to 2 give 10 - 4 + 2 = 8. The tracks' own time ranges stay as they are.
    m_Duration = CMTimeAdd(CMTimeSubtract(m_Duration, range.duration), duration);
    ++m_ScaleCount;
}
