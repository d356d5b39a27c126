#pragma once
// Tag for constructing a container over memory it does not own. Such a container never
// frees that memory; the creator keeps it alive for as long as the container refers to it.

enum ExternalMemoryTag
{
    kExternalMemory
};
