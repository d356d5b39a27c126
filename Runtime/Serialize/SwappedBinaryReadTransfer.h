#pragma once
// The streamed read of data stored in the byte order opposite to the machine's: the same read
// as BinaryReadTransfer (same flags, same cursor, same stored layout, same Align), except that
// every multi-byte value, count, length and reference part is reversed after it is taken from
// the cursor. Single bytes, string bytes and raw typeless payloads keep their stored order.
// Ownership, threading and failure are those of BinaryReadTransfer: the caller opens and
// closes the cursor, one thread uses a transfer, bad data makes the cursor fail and log, and
// every later read yields zeros.

#include "Runtime/Serialize/BinaryReadTransfer.h"

class SwappedBinaryReadTransfer : public BinaryReadTransferBase<SwappedBinaryReadTransfer, true>
{
public:
    // userData is kept for the caller (see TransferBase::GetUserData).
    explicit SwappedBinaryReadTransfer(uint32_t flags = 0, void* userData = nullptr);
};
