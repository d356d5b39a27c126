/*
 * Forwards the text calls of the interface slot to the global mesh cache and to the font, and ties
 * that cache to the engine's life cycle. Registration only adds three lifecycle callbacks;
 * initialisation then creates the one module object, publishes it and hooks the cache into the
 * player loop, level loading and the graphics callback lists. Cleanup undoes those steps in
 * reverse order and empties the cache last. The forwarding methods keep no state of their own.
 */
#include "Runtime/Text/TextRenderingModule.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Text/CachedTextMesh.h"
#include "Runtime/Text/Font.h"

namespace TextRendering
{
CachedTextMesh& TextRenderingModule::GetCachedTextMesh(const uint16_t* text, int32_t length, Font* font, int32_t anchor,
                                                       int32_t alignment, bool richText, bool pixelSnap,
                                                       ColorRGBA32 color, int32_t size, int32_t style, float widthLimit,
                                                       float tabWidth, float lineSpacing, float pixelScale)
{
    // The leading :: picks the global cache function; without it the name would find this member
    // again. A null font travels on as a null implementation pointer.
    return ::GetCachedTextMesh(text, length, font != nullptr ? &font->GetImpl() : nullptr, anchor, alignment, richText,
                               pixelSnap, color, size, style, widthLimit, tabWidth, lineSpacing, pixelScale);
}

Vector2f TextRenderingModule::GetCursorPosition(const CachedTextMesh& entry, const Rectf& rect, int32_t index)
{
    return entry.GetCursorPosition(rect, index);
}

int32_t TextRenderingModule::GetCharacterIndexAtPosition(const CachedTextMesh& entry, const Rectf& rect,
                                                         const Vector2f& point)
{
    return entry.GetCharacterIndexAtPosition(rect, point);
}

void TextRenderingModule::ReleaseAllTextMeshes()
{
    ::ReleaseAllTextMeshes();
}

int32_t TextRenderingModule::GetCharactersThatFit(Font* font, const uint16_t* text, int32_t length, int32_t size,
                                                  int32_t style, float width)
{
    if (font == nullptr)
        return -1;
    return font->GetImpl().GetCharactersThatFit(text, length, size, style, width);
}

TextRenderingModule* GetTextRenderingModule()
{
    // The downcast holds only while the slot carries the object that InitializeTextRenderingModule
    // put there; a null slot stays null through the cast.
    return static_cast<TextRenderingModule*>(GetTextRenderingInterface());
}
} // namespace TextRendering

namespace
{
TextRendering::TextRenderingModule* s_Module = nullptr;

// Does nothing: the set-up happens in InitializeTextRenderingModule.
void RegisteredTextRenderingModule() {}

void ReleaseAllTextMeshesCallback()
{
    ReleaseAllTextMeshes();
}

void ResetAllFontTexturesCallback()
{
    TextRendering::ResetAllFontTextures();
}
} // namespace

void RegisterTextRenderingModule()
{
    // Never cleared, so a second call adds no duplicate callbacks to the lists.
    static bool s_Registered = false;
    if (s_Registered)
        return;
    s_Registered = true;
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    table->registeredCallbacks.Register(&RegisteredTextRenderingModule);
    table->initializeCallbacks.Register(&InitializeTextRenderingModule);
    table->cleanupCallbacks.Register(&CleanupTextRenderingModule);
}

void InitializeTextRenderingModule()
{
    if (s_Module != nullptr)
        return;
    s_Module = VIREL_NEW(TextRendering::TextRenderingModule, kMemFont)();
    SetTextRenderingInterface(s_Module);
    // This hook is a single slot, not a list: assigning replaces what it held, so cleanup compares
    // before it clears and leaves another owner's function alone.
    GetPlayerLoopCallbacks().slots[kPlayerLoopRenderResourceHookSlot] = &ReleaseUnusedTextMeshes;
    GetGlobalCallbackTable().levelLoaded.Register(&ReleaseAllTextMeshesCallback);
    GetGfxFontTextureResetCallbacks().Register(&ResetAllFontTexturesCallback);
    GetGfxMeshReleaseCallbacks().Register(&ReleaseAllTextMeshesCallback);
    TextRendering::SetReleaseAllTextMeshesFunction(&ReleaseAllTextMeshesCallback);
}

void CleanupTextRenderingModule()
{
    if (s_Module == nullptr)
        return;
    TextRendering::SetReleaseAllTextMeshesFunction(nullptr);
    GetGfxMeshReleaseCallbacks().Unregister(&ReleaseAllTextMeshesCallback);
    GetGfxFontTextureResetCallbacks().Unregister(&ResetAllFontTexturesCallback);
    GetGlobalCallbackTable().levelLoaded.Unregister(&ReleaseAllTextMeshesCallback);
    if (GetPlayerLoopCallbacks().slots[kPlayerLoopRenderResourceHookSlot] == &ReleaseUnusedTextMeshes)
        GetPlayerLoopCallbacks().slots[kPlayerLoopRenderResourceHookSlot] = nullptr;
    // Readers see null before the object goes.
    SetTextRenderingInterface(nullptr);
    VIREL_DELETE(s_Module, kMemFont);
    s_Module = nullptr;
    // Still works with the module gone, because the cache is reached through a global function and
    // not through the object.
    ReleaseAllTextMeshes();
}
