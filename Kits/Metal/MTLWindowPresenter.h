#pragma once
// Shows textures of a Metal device in an X window through a Vulkan surface of that window and a
// swapchain of it: each present acquires an image of the swapchain, copies the texture into it
// (scaled to the window's size, the top row at the top) and presents it. Presenters share a
// connection of their own to the X server DISPLAY names (opened once a server, kept), and each remakes
// its swapchain when the window's size changes. Where the surface or the swapchain cannot be made, Create logs one line
// saying why and answers null; the caller shows its frames another way. Present is called from
// one thread at a time (the kit's completion thread); its queue calls go under the device's
// queue lock, with the kit's other submissions.

#include <cstdint>

class MTLDevice;
class MTLTexture;

class MTLWindowPresenter
{
public:
    static MTLWindowPresenter* Create(MTLDevice* device, unsigned long window);
    static void Destroy(MTLWindowPresenter* presenter);

    // The texture (a colour texture of the presenter's device, not converted by the kit) is in
    // the window once this answers true, with the X server past it; false, logged, otherwise.
    bool Present(MTLTexture* texture);

    struct State;
    // Through Create and Destroy only.
    explicit MTLWindowPresenter(State* state) : m_State(state) {}
    ~MTLWindowPresenter();
    MTLWindowPresenter(const MTLWindowPresenter&) = delete;
    MTLWindowPresenter& operator=(const MTLWindowPresenter&) = delete;

private:
    State* m_State;
};
