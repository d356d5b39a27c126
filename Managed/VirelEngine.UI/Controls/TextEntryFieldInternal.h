#pragma once
// What the text entry field's sources share and keep to themselves: index clamping, the input
// source the field talks to, the callbacks it keeps on its text graphic and the caret drawing.
// Main thread only.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/TextRenderingModule.h"

#include <cstdint>
#include <vector>

namespace VirelEngineUI
{
struct TextEntryField;
struct UIInputSource;

namespace field
{
// A text generator's lines and characters, copied out, with the line queries the label, the
// caret and the pointer share. Generator values are in pixels.
struct Layout
{
    std::vector<VirelEngine::UILineInfo> lines;
    std::vector<VirelEngine::UICharInfo> characters;

    int32_t VisibleCount() const { return int32_t(characters.size()) - 1; }
    // The first line whose next line starts after the index; the last line otherwise.
    int32_t LineOfCharacter(int32_t index) const;
    int32_t LineStartIndex(int32_t line) const;
    int32_t LineEndIndex(int32_t line) const;
};
// Empty for a null generator.
Layout LayoutOf(VirelEngine::TextGenerator* generator);

// The index held within 0 .. the text's length.
int32_t Clamp(TextEntryField* self, int32_t index);
int32_t Length(TextEntryField* self);
// The current hub's current input module's input source; null when any of them is missing.
UIInputSource* ActiveInputSource();
// The input method's composition: from the active input source, else from the engine's input.
OzmirtString* CompositionString();
VirelEngine::TextGenerator* NewGenerator();
void AddTextCallbacks(TextEntryField* self);
void RemoveTextCallbacks(TextEntryField* self);
// Creates the caret object on first use and hands it the caret or selection mesh; nothing
// where the keyboard's own text line shows the edit.
void DrawCaret(TextEntryField* self);
// Copies the text graphic's placement to the caret object when any of it differs.
void SyncCaretTransform(TextEntryField* self);
// The caret renderer takes the text graphic's adjusted default material and the white texture.
void RefreshCaretMaterial(TextEntryField* self);
// The blinking coroutine, started on the field; null on an inactive object.
OzmirtObject* StartBlinking(TextEntryField* self);
// The callbacks, pointer handlers and coroutine classes of the caret.
void DeclareCaretMembers(OzmirtImage* image, OzmirtClass* fieldClass);
} // namespace field
} // namespace VirelEngineUI
