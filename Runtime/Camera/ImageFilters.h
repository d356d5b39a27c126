#pragma once
// Image filters: the script behaviours that post-process a camera's image, and the chain that
// runs them one after another through temporary render textures ("ImageEffects Temp" from the
// pool), the last one writing into the chain's destination.
//
// A camera keeps two ordered lists: the filters that run after opaque geometry and those that
// run at its end. Within a list filters are ordered by their behaviour's index among the
// components of its game object (equal indices in the order of addition), so that the chain
// follows the component order a user sees; a filter is one (behaviour, function) pair and is
// listed once.
//
// Threads: main thread. The chain returns every temporary it took to the pool before it
// returns; a filter that releases or replaces a texture it was handed is not guarded against.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Rect.h"

#include <cstdint>

namespace Virel
{
class Component;
}
class RenderTexture;
class ShaderPassState;

// Renders source into destination; either may be null (the back buffer).
typedef void (*ImageFilterFunction)(Virel::Component* behaviour, RenderTexture* source, RenderTexture* destination);

struct ImageFilter
{
    Virel::Component* behaviour = nullptr;
    ImageFilterFunction function = nullptr;
    // The filter's output is LDR: the temporaries after it use the LDR colour format.
    uint8_t transformsToLDR = 0;
    // It runs after the opaque geometry rather than at the camera's end.
    uint8_t afterOpaque = 0;

    bool operator==(const ImageFilter& other) const
    {
        return behaviour == other.behaviour && function == other.function;
    }
};

typedef dynamic_array<ImageFilter> ImageFilterList;

class ImageFilters
{
public:
    ImageFilters();

    // Drops earlier entries of the same (behaviour, function) from both lists, then inserts it
    // into the list its afterOpaque flag chooses, after the last entry whose behaviour's
    // component index is not greater than its own (first when there is none).
    void Add(const ImageFilter& filter);
    // Removes every matching entry from both lists, keeping the order of the rest.
    void Remove(Virel::Component* behaviour, ImageFilterFunction function);

    const ImageFilterList& GetAfterOpaqueFilters() const { return m_AfterOpaque; }
    const ImageFilterList& GetAfterEverythingFilters() const { return m_AfterEverything; }
    bool IsEmpty() const { return m_AfterOpaque.empty() && m_AfterEverything.empty(); }

private:
    ImageFilterList m_AfterOpaque;
    ImageFilterList m_AfterEverything;
};

// The behaviour's index among its game object's components; -1 without a game object.
int GetImageFilterOrderKey(const Virel::Component* behaviour);

// Runs the filters from source into destination. Without filters source is blitted into
// destination (nothing when they are equal); lastCameraRect, when given, is the viewport of that
// copy (the last camera of a stack writing into its final target), restored afterwards.
// Nothing happens on a device that cannot render into non-power-of-two textures.
void RenderImageFilterChain(ShaderPassState& passState, RenderTexture* source, RenderTexture* destination,
                            const ImageFilterList& filters, const Rectf* lastCameraRect = nullptr);

// The current camera's filters within the camera stack being drawn, with the frame's global
// shader state; both do nothing and answer null outside a stack. The opaque filters read and
// write the stack's source target and answer where the camera goes on drawing; the others run
// from the source into the destination target (the last camera's copy into its viewport) and
// answer the stack's final target for its last camera, else where the camera draws. A filter
// that destroys the camera (a script's may) ends the chain: the temporaries go back to the pool
// and both answer null.
RenderTexture* RenderOpaqueImageFilters(const ImageFilters& filters);
RenderTexture* RenderImageFilters(const ImageFilters& filters);
