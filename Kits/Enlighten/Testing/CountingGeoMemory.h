#pragma once
// Test support: a kit allocator that counts the blocks alive, so a test sees every kit block it
// made freed again. It allocates under label GI; install it with Geo::SetMemoryAllocator while
// no kit block is alive. Any thread (the solver's threads allocate too).

#include "Kits/Enlighten/GeoCore.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <map>
#include <mutex>
#include <string>

class CountingGeoMemory : public Geo::IGeoMemory
{
public:
    void* Allocate(size_t size, size_t alignment, const char* name) override
    {
        void* block = m_Inner.Allocate(size, alignment, name);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (block != nullptr)
            m_Live[block] = name;
        return block;
    }
    void Free(void* block) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Live.erase(block);
        }
        m_Inner.Free(block);
    }
    size_t Live() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Live.size();
    }

private:
    Geo::LabelledGeoMemory m_Inner{kMemGI};
    mutable std::mutex m_Mutex;
    std::map<void*, std::string> m_Live;
};
