/*
 * Passes flags and userData to the shared read with swapping on.
 */
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"

SwappedBinaryReadTransfer::SwappedBinaryReadTransfer(uint32_t flags, void* userData)
    : BinaryReadTransferBase<SwappedBinaryReadTransfer, true>(flags, userData)
{
}
