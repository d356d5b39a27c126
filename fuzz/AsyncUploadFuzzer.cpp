// Builds streamed texture upload requests from arbitrary stream references and sizes over a small
// data folder and runs them through the asynchronous upload queue. The first fifteen bytes give
// the stream offset and size (32 bits each), the width and height (16 bits each), the texture
// format, the mip count and a flags byte (bit 0 a cube map, bit 1 usage mode 6, bits 2-3 the
// device's non-power-of-two support); the rest is the stream path. The data folder holds
// "data.resource" (4096 bytes) and "sub/more.resource" (512 bytes); paths leaving it, absolute
// paths, missing files and ranges past a file's end must be refused before anything is read.
// A texture is read from its stored form (no pixels inline), its threaded after-load submits its
// request, the queue runs until idle, and its after-load completes the upload on a device that
// draws nothing. Every submitted request must finish, and the idle queue must have freed its
// ring and reset its counters. Refusals log; nothing may crash, leak or read past a block.

#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/StreamedTextureFields.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
NullGfxDevice* s_Device = nullptr;

std::vector<uint8_t> StoredBytes(StreamedTextureFields& stored)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    stored.Transfer(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

void ReadStored(const std::vector<uint8_t>& bytes, Texture2D& texture)
{
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    texture.VirtualTransferRead(transfer);
    transfer.GetCursor().Close();
}

uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterTextureClasses});
    const std::string folder = MakeFuzzFolder("asyncupload");
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 13 + 5);
    WriteFuzzFile(folder + "/data.resource", bytes.data(), bytes.size());
    FuzzCheck(mkdir((folder + "/sub").c_str(), 0700) == 0);
    WriteFuzzFile(folder + "/sub/more.resource", bytes.data(), 512);
    CreateFileSystem();
    CreateAsyncReadManager();
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(folder.c_str());
    GetFileSystem()->SetCurrentDirectory(folder.c_str());
    s_Device = new NullGfxDevice();
    SetGfxDevice(s_Device);
    SetRealGfxDevice(s_Device);
    GetGraphicsCaps().maxTextureSize = 4096;
    CreateAsyncResourceUploadQueue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const size_t kHeader = 15;
    if (size < kHeader)
        return 0;
    StreamedTextureFields stored;
    stored.stream.offset = U32(input);
    stored.stream.size = U32(input + 4);
    stored.width = int32_t(input[8] | input[9] << 8);
    stored.height = int32_t(input[10] | input[11] << 8);
    stored.format = input[12];
    stored.mipCount = input[13];
    const uint8_t flags = input[14];
    const bool cube = (flags & 1) != 0;
    stored.usageMode = (flags & 2) != 0 ? Texture2D::kUsageModePaddedOnly : 0;
    GetGraphicsCaps().npotSupport = std::min(2, (flags >> 2) & 3);
    stored.dimension = cube ? kTexDimCube : kTexDim2D;
    stored.imageCount = cube ? Cubemap::kFaceCount : 1;
    stored.stream.path.assign(reinterpret_cast<const char*>(input + kHeader), std::min<size_t>(size - kHeader, 200));
    stored.stream.path.assign(stored.stream.path.c_str()); // up to the first NUL, as a path is read

    Texture2D* texture = cube ? CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture)
                              : CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(texture != nullptr);
    ReadStored(StoredBytes(stored), *texture);
    texture->AwakeFromLoadThreaded();

    AsyncResourceUploadQueue& queue = *GetAsyncResourceUploadQueue();
    const AsyncUploadTextureRequest* request = texture->GetAsyncUploadRequest();
    const uint32_t fence = texture->GetAsyncUploadFence();
    for (int i = 0; i < 64 && (queue.GetSubmittedCount() != 0 || queue.GetRingCapacity() != 0); ++i)
    {
        queue.Process(*s_Device, 1000, 1, TextureHandle());
        queue.WaitForOldestRead();
    }
    FuzzCheck(AsyncResourceUploadQueue::IsDone(request, fence));
    FuzzCheck(queue.GetRingCapacity() == 0 && queue.GetSubmittedCount() == 0 && queue.GetStartedCount() == 0);
    texture->AwakeFromLoad(kDidLoadFromDisk);
    Object::Delete(texture);
    return 0;
}
