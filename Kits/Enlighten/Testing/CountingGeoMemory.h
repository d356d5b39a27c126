#pragma once
// Test support: a kit allocator that counts the blocks alive, so a test sees every kit block it
// made freed again. It allocates under label GI; install it with Geo::SetMemoryAllocator while
// no kit block is alive. One thread at a time.

#include "Kits/Enlighten/GeoCore.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <map>
#include <string>

class CountingGeoMemory : public Geo::IGeoMemory
{
public:
    void* Allocate(size_t size, size_t alignment, const char* name) override
    {
        void* block = m_Inner.Allocate(size, alignment, name);
        if (block != nullptr)
            m_Live[block] = name;
        return block;
    }
    void Free(void* block) override
    {
        m_Live.erase(block);
        m_Inner.Free(block);
    }
    size_t Live() const { return m_Live.size(); }

private:
    Geo::LabelledGeoMemory m_Inner{kMemGI};
    std::map<void*, std::string> m_Live;
};
