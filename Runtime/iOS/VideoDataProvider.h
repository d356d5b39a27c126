#pragma once
// The source of a movie's bytes over a region of a file: the media loader opens a region with
// it and answers the resource loader's requests from it. Positions are relative to the
// region; reads never leave it. A provider is used by one thread at a time (the resource
// loader's queue); it is created with VIREL_NEW under kMemVideo and freed under that label.
//
// ServeVideoResourceRequest answers one loading request of the private scheme from a
// provider: the content information, then 128 KiB chunks read into pooled buffers that go to
// the request without copying. While the tracks are unknown it serves up to 8 MiB in one call;
// once they are known, one chunk. It finishes the request when its last chunk was read and
// answers whether it did.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class File;
class AVAssetResourceLoadingRequest;

class VideoDataProvider
{
public:
    virtual ~VideoDataProvider() = default;
    // Opens the region [offset, offset + size) of the file; size 0 means up to its end.
    virtual bool Init(const core::string& path, uint64_t offset, uint64_t size) = 0;
    virtual uint64_t Read(uint64_t size, void* buffer) = 0;
    virtual uint64_t ReadAt(uint64_t position, uint64_t size, void* buffer) = 0;
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t GetSize() const = 0;
    virtual uint64_t GetPosition() const = 0;
};

class VideoDataFileProvider : public VideoDataProvider
{
public:
    VideoDataFileProvider();
    ~VideoDataFileProvider() override;

    // False (logged) when the file does not open, the offset lies beyond its end or the
    // region runs past it.
    bool Init(const core::string& path, uint64_t offset, uint64_t size) override;
    uint64_t Read(uint64_t size, void* buffer) override;
    uint64_t ReadAt(uint64_t position, uint64_t size, void* buffer) override;
    bool Seek(uint64_t position) override;
    uint64_t GetSize() const override { return m_RegionSize; }
    uint64_t GetPosition() const override;
    const core::string& GetPath() const { return m_Path; }

private:
    uint64_t BytesLeftFrom(uint64_t position, uint64_t size) const;

    File* m_File;
    core::string m_Path;
    uint64_t m_RegionSize;
    uint64_t m_RegionOffset;
};

constexpr const char* kVideoDataScheme = "virelvideo";
constexpr uint64_t kVideoDataChunkSize = 0x20000;
constexpr uint64_t kVideoDataMaxBytesPerCall = 0x800000;

bool ServeVideoResourceRequest(AVAssetResourceLoadingRequest* request, VideoDataProvider* provider, bool tracksReady);
