#pragma once
// A reference to bytes kept outside the serialized file: size bytes at offset of the file named
// by path. An empty path means the bytes are stored with the object itself. A plain value; the
// path lives under the String label.
//
// Classes transfer it with transfer.TransferStreamingInfo(info, name), never with Transfer: the
// checked read then finds the stored field whatever type name the stored tree gives it. Stored
// as uint32 offset, uint32 size and the path as an engine string (int32 length, characters,
// padding to 4).

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

struct StreamingInfo
{
    uint32_t offset = 0;
    uint32_t size = 0;
    core::string path;

    static const char* GetTypeString() { return "StreamingInfo"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(offset, "offset");
        transfer.Transfer(size, "size");
        transfer.Transfer(path, "path");
    }
};
