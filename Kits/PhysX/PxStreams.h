#pragma once
// Byte streams for cooked meshes: cooking writes through an output stream, mesh creation reads
// from an input stream. The caller owns both.

#include "Kits/PhysX/PxFoundation.h"

namespace physx
{
class PxOutputStream
{
public:
    // Answers the number of bytes written.
    virtual PxU32 write(const void* src, PxU32 count) = 0;

protected:
    virtual ~PxOutputStream() {}
};

class PxInputStream
{
public:
    // Answers the number of bytes read; fewer than asked means the stream ended.
    virtual PxU32 read(void* dest, PxU32 count) = 0;

protected:
    virtual ~PxInputStream() {}
};
} // namespace physx
