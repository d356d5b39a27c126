/*
 * Runs the iOS on-screen keyboard and the input view above it through a single KeyboardDelegate,
 * which the engine drives by the functions installed at the end. A session starts with
 * SetKeyboardParams, which fills either the text view or the text field in its toolbar, and Show
 * then gives that input the focus. Keyboard notifications bring the frame, from which
 * PositionInput places and reveals the edit view. Done, Cancel, the return key and loss of focus
 * each set a status and hide the views, and the engine polls status, text, area and selection. The
 * instance and the hide-input request are shared as file-level state.
 */
#include "Classes/UI/Keyboard.h"

#include "Classes/ShellPlatform.h"
#include "Classes/ShellUtilities.h"
#include "Classes/VirelView.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/TouchTable.h"

#include <algorithm>
#include <cstring>

namespace
{
// Set by the constructor itself and cleared by the destructor, so the code that allocates the
// object need not store the result.
KeyboardDelegate* s_Instance = nullptr;
// Borrowed, not deleted here; while it is null the application's own view serves as the root.
UIView* s_RootView = nullptr;
// The last wish of the engine about hiding the input field. It outlives one session and is also
// read by SetKeyboardParams; the pending flag marks a wish that UpdateInputHidden has yet to
// apply.
bool s_HideInputRequested = false;
bool s_HideInputPending = false;
// What KeyboardGetText answers stays valid until the next call.
core::string* s_TextBuffer = nullptr;

UIView* RootView()
{
    return s_RootView != nullptr ? s_RootView : GetAppVirelView();
}

// A rectangle of the window in the root view's coordinates.
CGRect ConvertFromWindow(const CGRect& rect)
{
    const UIView* root = RootView();
    if (root == nullptr)
        return rect;
    // Only the position is shifted, and the size stays as it is. With the root at (0, 20) in the
    // window, a keyboard at y 500 comes out at y 480.
    const CGPoint origin = root->ConvertToWindow(CGPoint{0.0, 0.0});
    return CGRect{{rect.origin.x - origin.x, rect.origin.y - origin.y}, rect.size};
}

// The smallest rectangle that covers both. For (0, 480) sized 320 x 260 and (0, 440) sized 320 x
// 40, top is 440 and bottom 740, which gives (0, 440) sized 320 x 300.
CGRect RectUnion(const CGRect& a, const CGRect& b)
{
    const double left = std::min(a.origin.x, b.origin.x);
    const double top = std::min(a.origin.y, b.origin.y);
    const double right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double bottom = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRect{{left, top}, {right - left, bottom - top}};
}

// UTF-16 writes a code point above 0xFFFF as a high unit followed by a low one; the two ranges
// don't overlap, so one unit is enough to tell which half it is.
bool IsHighSurrogate(uint16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Code points that attach to the character before them in one composed sequence: combining
// marks, variation selectors, the keycap, skin tones and tags; a joiner also takes the next one.
bool Extends(uint32_t c)
{
    // The joiner 0x200D is deliberately absent from these ranges: SequenceEnd handles it before
    // asking here, because it takes in the code point after it too.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// The code point at the index and how many units it takes (a lone surrogate is itself).
uint32_t CodePointAt(const uint16_t* units, size_t count, size_t at, size_t& length)
{
    // The bound is tested before the second unit is read, so a high surrogate at the very end of
    // the buffer counts as a single unit.
    if (IsHighSurrogate(units[at]) && at + 1 < count && IsLowSurrogate(units[at + 1]))
    {
        length = 2;
        // Each half carries ten bits. For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        return 0x10000 + ((uint32_t(units[at]) - 0xD800) << 10) + (uint32_t(units[at + 1]) - 0xDC00);
    }
    length = 1;
    return units[at];
}

// The end of the composed character sequence that starts at the index.
size_t SequenceEnd(const uint16_t* units, size_t count, size_t at)
{
    // The index must be below the count, since the first code point is read unchecked. Each pass
    // adds at least one unit, so the loop ends.
    size_t length = 0;
    CodePointAt(units, count, at, length);
    size_t end = at + length;
    while (end < count)
    {
        const uint32_t next = CodePointAt(units, count, end, length);
        // A joiner takes the next code point with it, whatever that is. For 0xD83D 0xDC68 0x200D
        // 0xD83D 0xDC69 the end moves from 2 to 2 + 1 + 2 = 5. A joiner that is the last unit
        // fails this test and stops the loop, so it begins a sequence of its own.
        if (next == 0x200D && end + length < count)
        {
            size_t joined = 0;
            CodePointAt(units, count, end + length, joined);
            end += length + joined;
        }
        else if (Extends(next))
        {
            end += length;
        }
        else
        {
            break;
        }
    }
    return end;
}

// Single units that count as emoji, as ranges.
const uint16_t kEmojiUnits[][2] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328}, {0x23CF, 0x23CF}, {0x23E9, 0x23F3},
    {0x23F8, 0x23FA}, {0x25AA, 0x25AB}, {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FE}, {0x2600, 0x2604},
    {0x260E, 0x260E}, {0x2611, 0x2611}, {0x2614, 0x2615}, {0x2618, 0x2618}, {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623}, {0x2626, 0x2626}, {0x262A, 0x262A}, {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2648, 0x2653},
    {0x2660, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668}, {0x267B, 0x267B}, {0x267F, 0x267F},
    {0x2692, 0x2694}, {0x2696, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C}, {0x26A0, 0x26A1}, {0x26AA, 0x26AB},
    {0x26B0, 0x26B1}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26C8, 0x26C8}, {0x26CE, 0x26CF}, {0x26D1, 0x26D1},
    {0x26D3, 0x26D4}, {0x26E9, 0x26EA}, {0x26F0, 0x26F5}, {0x26F7, 0x26FA}, {0x26FD, 0x26FD}, {0x2702, 0x2702},
    {0x2705, 0x2705}, {0x2708, 0x270D}, {0x270F, 0x270F}, {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716},
    {0x271D, 0x271D}, {0x2721, 0x2721}, {0x2728, 0x2728}, {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2763, 0x2764}, {0x2795, 0x2797},
    {0x27A1, 0x27A1}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299},
};

// Both ends of a range are inclusive. Only single units are looked up here; surrogate pairs are
// judged by their code point in ContainsEmoji.
bool IsEmojiUnit(uint16_t unit)
{
    for (const auto& range : kEmojiUnits)
        if (unit >= range[0] && unit <= range[1])
            return true;
    return false;
}

// Keyboards that may hide their input field: not the number, phone, name-phone and decimal pads.
bool MayHideInputOfType(int64_t type)
{
    // Types are the numbers that KeyboardTypeFromScript lets through. An unlisted number keeps its
    // field visible.
    switch (type)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 7:
    case 9:
    case 10:
        return true;
    default:
        return false;
    }
}

const NSRange kNoSelection = {0, 0};
} // namespace

// Walks the text one composed sequence at a time and stops at the first that counts as emoji. The
// decision rests on the first two units of a sequence, not on what is joined to it later. Empty
// text gives false, which lets deletions through the delegate methods below.
bool ContainsEmoji(const uint16_t* units, size_t count)
{
    for (size_t at = 0; at < count;)
    {
        const size_t end = SequenceEnd(units, count, at);
        const uint16_t c0 = units[at];
        // A sequence of one unit has no second unit to read, and at the end of the text that read
        // would leave the buffer.
        if (end - at >= 2)
        {
            const uint16_t c1 = units[at + 1];
            if (IsHighSurrogate(c0) && IsLowSurrogate(c1))
            {
                const uint32_t codePoint = 0x10000 + ((uint32_t(c0) - 0xD800) << 10) + (uint32_t(c1) - 0xDC00);
                // The range is wider than the pictographs: musical symbols and mathematical
                // letters from 0x1D000 on count as well, while ideographs from 0x20000 on do not.
                if (codePoint >= 0x1D000 && codePoint <= 0x1F9FF)
                    return true;
            }
            // Catches a keycap placed directly after its character, such as the digit 1 followed
            // by 0x20E3.
            if (c1 == 0x20E3)
                return true;
        }
        if (IsEmojiUnit(c0))
            return true;
        // Skips the marks and joined parts of the sequence, so they are not tested as if they
        // stood alone.
        at = end;
    }
    return false;
}

// Passes 0 to 10 through unchanged except 8, and turns the rest into the default type 0: 7 stays
// 7, while 8, 11 and -1 become 0.
int64_t KeyboardTypeFromScript(int32_t type)
{
    if (type < 0 || type > 10 || type == 8)
        return 0;
    return type;
}

// Builds both kinds of input at once, so a session only has to choose between them. The frames
// given here are provisional; PositionInput sets the real ones when the keyboard's frame is known.
KeyboardDelegate::KeyboardDelegate() : m_ViewToolbarItems(kMemUtility), m_FieldToolbarItems(kMemUtility)
{
    NSAssert(s_Instance == nullptr, "%s", "You can have only one instance of KeyboardDelegate");
    s_Instance = this;

    m_TextView = VIREL_NEW(UITextView, kMemUtility)(CGRect{{0.0, 480.0}, {480.0, 30.0}});
    m_TextView->SetDelegate(this);
    m_TextView->SetFontSize(18.0);
    m_TextView->SetHidden(true);

    m_TextField = VIREL_NEW(UITextField, kMemUtility)(CGRect{{0.0, 0.0}, {120.0, 30.0}});
    m_TextField->SetDelegate(this);
    m_TextField->SetBorderStyle(3);
    m_TextField->SetFontSize(20.0);
    m_TextField->SetClearButtonMode(1);

    // The text view's bar carries just the buttons, as it is attached to the keyboard as an
    // accessory. The other bar wraps the text field, which therefore has to exist before that bar
    // is made.
    CreateToolbarResult viewBar = CreateToolbarWithView(nullptr);
    m_ViewToolbar = viewBar.toolbar;
    m_ViewToolbarItems = viewBar.items;
    CreateToolbarResult fieldBar = CreateToolbarWithView(m_TextField);
    m_FieldToolbar = fieldBar.toolbar;
    m_FieldToolbarItems = fieldBar.items;

    // The object is passed as the observer, and the static handlers cast it back. The destructor
    // uses the same pointer to unregister.
    if (NotificationCenter* center = GetDefaultNotificationCenter())
    {
        center->AddObserver(this, &KeyboardDidShow, kUIKeyboardDidShowNotification, nullptr);
        center->AddObserver(this, &KeyboardWillHide, kUIKeyboardWillHideNotification, nullptr);
        center->AddObserver(this, &KeyboardDidChangeFrame, kUIKeyboardDidChangeFrameNotification, nullptr);
        center->AddObserver(this, &TextInputDoneNotification, kUITextFieldTextDidEndEditingNotification, nullptr);
    }
}

// Observers and delegates are detached before the inputs resign, because giving up the focus could
// otherwise call back into an object that is being torn down.
KeyboardDelegate::~KeyboardDelegate()
{
    if (NotificationCenter* center = GetDefaultNotificationCenter())
        center->RemoveObserver(this);
    m_TextField->SetDelegate(nullptr);
    m_TextView->SetDelegate(nullptr);
    m_TextField->ResignFirstResponder();
    m_TextView->ResignFirstResponder();
    m_TextView->RemoveFromSuperview();
    m_FieldToolbar->RemoveFromSuperview();
    m_ViewToolbar->RemoveFromSuperview();
    // Both bars were entered by CreateToolbarWithView, so their entries are changed while the
    // pointers are still valid.
    SetViewTouchHandling(m_FieldToolbar, -1);
    SetViewTouchHandling(m_ViewToolbar, -1);
    // The field toolbar lets go of the text field it holds before the field goes.
    VIREL_DELETE(m_FieldToolbar, kMemUtility);
    VIREL_DELETE(m_TextField, kMemUtility);
    VIREL_DELETE(m_ViewToolbar, kMemUtility);
    VIREL_DELETE(m_TextView, kMemUtility);
    s_Instance = nullptr;
}

// For creating the keyboard ahead of its first use; it must not run once an instance exists.
// Instance creates one on demand instead.
void KeyboardDelegate::Initialize()
{
    NSAssert(s_Instance == nullptr, "%s", "[KeyboardDelegate Initialize] called after creating keyboard");
    VIREL_NEW(KeyboardDelegate, kMemUtility)();
}

KeyboardDelegate* KeyboardDelegate::Instance()
{
    if (s_Instance == nullptr)
        VIREL_NEW(KeyboardDelegate, kMemUtility)();
    return s_Instance;
}

// Never creates a keyboard, so it may return null. The status queries use it so that asking does
// not build the views.
KeyboardDelegate* KeyboardDelegate::Existing()
{
    return s_Instance;
}

// Does nothing to the instance if there is none, but resets the hide request in either case. The
// pointer last returned by ShellKeyboardGetText is invalid afterwards, because its buffer is freed
// here.
void KeyboardDelegate::Destroy()
{
    if (s_Instance != nullptr)
        VIREL_DELETE(s_Instance, kMemUtility);
    s_HideInputRequested = false;
    s_HideInputPending = false;
    if (s_TextBuffer != nullptr)
    {
        VIREL_DELETE(s_TextBuffer, kMemUtility);
        s_TextBuffer = nullptr;
    }
}

// While the rotating flag is set, SystemHideKeyboard returns at once, so a hide notification
// during a rotation does not end the session. Each start needs its FinishReorientation, or later
// hides would be ignored as well.
void KeyboardDelegate::StartReorientation()
{
    if (s_Instance != nullptr && s_Instance->m_Active)
        s_Instance->m_Rotating = true;
}

void KeyboardDelegate::FinishReorientation()
{
    if (s_Instance != nullptr)
        s_Instance->m_Rotating = false;
}

void KeyboardDelegate::SetRootView(UIView* view)
{
    s_RootView = view;
}

// Lays out the optional view, then Done, then Cancel. The items are returned with the bar so that
// the caller can keep them.
CreateToolbarResult KeyboardDelegate::CreateToolbarWithView(UIView* view)
{
    CreateToolbarResult result = {VIREL_NEW(UIToolbar, kMemUtility)(CGRect{{0.0, 160.0}, {320.0, 40.0}}),
                                  dynamic_array<UIBarButtonItem*>(kMemUtility)};
    // Touches on the bar are the keyboard's, not the game's.
    SetViewTouchHandling(result.toolbar, 0);
    result.toolbar->SetHidden(false);
    if (view != nullptr)
        result.items.push_back(UIBarButtonItem::CreateWithCustomView(view));
    // The buttons hold this object as the context for the static handlers, so the bar must not
    // outlive it.
    result.items.push_back(UIBarButtonItem::CreateWithSystemItem(UIBarButtonItem::kSystemItemDone, this, &DonePressed));
    result.items.push_back(
        UIBarButtonItem::CreateWithSystemItem(UIBarButtonItem::kSystemItemCancel, this, &CancelPressed));
    result.toolbar->SetItems(result.items.data(), result.items.size());
    return result;
}

// Shared by both kinds of input. Capitalization comes separately because SetKeyboardParams derives
// it from the keyboard type.
void KeyboardDelegate::SetTextInputTraits(UITextInputView& input, const KeyboardShowParam& param,
                                          int64_t capitalization)
{
    input.SetKeyboardType(param.keyboardType);
    input.SetAutocorrectionType(param.autocorrectionType);
    input.SetSecureTextEntry(param.secure);
    input.SetKeyboardAppearance(param.appearance);
    input.SetAutocapitalizationType(capitalization);
}

// Prepares a session without showing it; Show has to follow. The keyboard already counts as active
// on return, before the system has brought it up.
void KeyboardDelegate::SetKeyboardParams(const KeyboardShowParam& param)
{
    // Has to come before the members change, since Hide works on the input and edit view of the
    // previous session.
    if (m_Active)
        Hide();
    // Kept for the whole session, because GetText returns it after a cancel.
    m_InitialText = param.text != nullptr ? param.text : "";
    m_Multiline = param.multiline;
    m_KeyboardType = param.keyboardType;

    // No capitals for URLs, e-mail addresses and web searches; sentences otherwise.
    const bool noCapitals = m_KeyboardType == 3 || m_KeyboardType == 7 || m_KeyboardType == 10;
    const int64_t capitalization = noCapitals ? 0 : 2;
    UITextInputView* input = nullptr;
    if (m_Multiline)
    {
        m_TextView->SetText(m_InitialText.c_str());
        SetTextInputTraits(*m_TextView, param, capitalization);
        input = m_TextView;
    }
    else
    {
        m_TextField->SetText(m_InitialText.c_str());
        SetTextInputTraits(*m_TextField, param, capitalization);
        m_TextField->SetPlaceholder(param.placeholder);
        input = m_TextField;
    }
    // An empty selection at the end of the text puts the caret behind the initial text.
    input->SetSelectedTextRange(UITextRange{input->EndOfDocument(), input->EndOfDocument()});

    m_InputView = input;
    // The input view takes the focus, while the edit view is what gets placed on the screen. They
    // are the same object for multiline text; for a single line the edit view is the bar that
    // holds the field.
    m_EditView = m_Multiline ? static_cast<UIView*>(m_TextView) : static_cast<UIView*>(m_FieldToolbar);
    // Depends on the keyboard type stored above, since some types refuse to hide their input.
    ShouldHideInput(s_HideInputRequested);
    // Set after the Hide above, which can reach TextInputDone through the end-editing notification
    // and leave the status at done.
    m_Status = kKeyboardVisible;
    m_Active = true;
}

void KeyboardDelegate::Show()
{
    ShowUI();
}

void KeyboardDelegate::Hide()
{
    HideUI();
}

// Does nothing until SetKeyboardParams has chosen an edit view. The view goes in hidden, because
// its place is unknown until the keyboard reports its frame; UpdateInputHidden then reveals it. It
// is added before the focus is requested, as UIKit expects a first responder to be in a window.
void KeyboardDelegate::ShowUI()
{
    if (m_EditView == nullptr)
        return;
    m_EditView->SetHidden(true);
    if (UIView* root = RootView())
        root->AddSubview(m_EditView);
    static_cast<UITextInputView*>(m_InputView)->BecomeFirstResponder();
}

// May run more than once for one session. It leaves the active flag and the area alone; those
// change in SystemHideKeyboard when the system reports the hide.
void KeyboardDelegate::HideUI()
{
    if (m_InputView != nullptr)
        static_cast<UITextInputView*>(m_InputView)->ResignFirstResponder();
    if (m_EditView != nullptr)
    {
        m_EditView->RemoveFromSuperview();
        m_EditView->SetHidden(true);
    }
}

void KeyboardDelegate::SystemHideKeyboard()
{
    if (m_Rotating)
        return;
    // The flag follows the actual focus rather than simply being cleared, so a session whose view
    // still has the focus remains active.
    m_Active = IsFirstResponderView(m_EditView);
    if (m_EditView != nullptr)
        m_EditView->SetHidden(true);
    m_Area = CGRect{{0.0, 0.0}, {0.0, 0.0}};
}

// Takes the keyboard's rectangle in root view coordinates and sets the input directly above its
// top edge. With y 480, the text view starts at 405 on a screen above 300 dpi and at 380
// otherwise, and the field's bar starts at 440.
void KeyboardDelegate::PositionInput(const CGRect& rect, double x, double y)
{
    if (m_Multiline)
    {
        const double height = GetScreenDPI() > 300.0f ? 75.0 : 100.0;
        m_TextView->SetFrame(CGRect{{0.0, y - height}, {rect.size.width, height}});
    }
    else
    {
        m_FieldToolbar->SetFrame(CGRect{{0.0, y - 40.0}, {rect.size.width, 40.0}});
        const CGRect field = m_TextField->GetFrame();
        // The field gives up 154 points of the width to the rest of the bar: a keyboard 320 wide
        // leaves it 166. Its position and height stay.
        m_TextField->SetFrame(CGRect{field.origin, {rect.size.width - 54.0 - 100.0, field.size.height}});
    }
    // Holds the keyboard alone; QueryArea adds the edit view when that is visible.
    m_Area = CGRect{{x, y}, rect.size};
    UpdateInputHidden();
}

// Only records the decision. The views follow in UpdateInputHidden, and a type that needs its
// field overrides the request.
void KeyboardDelegate::ShouldHideInput(bool hide)
{
    m_InputHidden = hide && MayHideInputOfType(m_KeyboardType);
}

void KeyboardDelegate::UpdateInputHidden()
{
    if (s_HideInputPending)
    {
        ShouldHideInput(s_HideInputRequested);
        s_HideInputPending = false;
    }
    // Hiding the bar also hides its Done button, so the return key changes with it; pressing it
    // ends the input through TextFieldShouldReturn.
    m_TextField->SetReturnKeyType(m_InputHidden ? 9 : 0);
    if (m_EditView != nullptr)
        m_EditView->SetHidden(m_InputHidden);
    if (m_InputView != nullptr)
        m_InputView->SetHidden(m_InputHidden);
}

void KeyboardDelegate::TextInputDone()
{
    // Only a visible session becomes done. When a cancel or a loss of focus makes the field end
    // its editing, the notification arrives here too and must not overwrite that status.
    if (m_Status == kKeyboardVisible)
        m_Status = kKeyboardDone;
    Hide();
}

void KeyboardDelegate::TextInputCancel()
{
    // Set before Hide, so that a TextInputDone triggered by the resigning field finds the status
    // already decided.
    m_Status = kKeyboardCanceled;
    Hide();
}

void KeyboardDelegate::TextInputLostFocus()
{
    if (m_Status == kKeyboardVisible)
        m_Status = kKeyboardLostFocus;
    Hide();
}

// Reads the live input unless the session was canceled, so the final text can still be fetched
// after the views are hidden.
core::string KeyboardDelegate::GetText() const
{
    if (m_Status == kKeyboardCanceled)
        return m_InitialText;
    return m_Multiline ? m_TextView->GetText() : m_TextField->GetText();
}

// Selecting the whole document first makes the insertion replace the old text instead of adding to
// it.
void KeyboardDelegate::SetTextWorkaround(UITextInputView& input, const char* utf8)
{
    input.SetSelectedTextRange(UITextRange{input.BeginningOfDocument(), input.EndOfDocument()});
    input.InsertText(utf8);
}

void KeyboardDelegate::SetText(const char* utf8)
{
    UITextInputView* input = static_cast<UITextInputView*>(m_InputView);
    if (input == nullptr)
        return;
    const ShellFlags& flags = GetShellFlags();
    // iOS 7 loses the new text of a field being edited unless it is typed over the old.
    if (flags.osAtLeast[kOSAtLeast7_0] && !flags.osAtLeast[kOSAtLeast8_0])
        SetTextWorkaround(*input, utf8);
    input->SetText(utf8);
}

// Gives the start as an offset from the beginning of the document, plus the length. A caret behind
// "hello" gives {5, 0}.
NSRange KeyboardDelegate::QuerySelection() const
{
    const UITextInputView* input = static_cast<const UITextInputView*>(m_InputView);
    if (input == nullptr)
        return kNoSelection;
    const UITextRange range = input->GetSelectedTextRange();
    return NSRange{uint64_t(UITextInputView::OffsetFromPosition(input->BeginningOfDocument(), range.start)),
                   uint64_t(UITextInputView::OffsetFromPosition(range.start, range.end))};
}

// What the keyboard and its input cover together. A hidden edit view is left out, since its frame
// takes no visible space.
CGRect KeyboardDelegate::QueryArea() const
{
    if (m_EditView == nullptr || m_EditView->IsHidden())
        return m_Area;
    return RectUnion(m_Area, m_EditView->GetFrame());
}

// One emoji refuses the whole insertion, including the ordinary text pasted with it.
bool KeyboardDelegate::TextFieldShouldChangeCharacters(UITextField&, const NSRange&, const uint16_t* units,
                                                       size_t count)
{
    return !ContainsEmoji(units, count);
}

bool KeyboardDelegate::TextFieldShouldReturn(UITextField&)
{
    TextInputDone();
    return true;
}

// Attached as editing begins, so that the Done and Cancel buttons come up together with the
// keyboard.
bool KeyboardDelegate::TextViewShouldBeginEditing(UITextView& view)
{
    view.SetInputAccessoryView(m_ViewToolbar);
    return true;
}

bool KeyboardDelegate::TextViewShouldChangeText(UITextView&, const NSRange&, const uint16_t* units, size_t count)
{
    return !ContainsEmoji(units, count);
}

// The frame arrives in window coordinates and is converted before use. Without an input chosen by
// SetKeyboardParams there is nothing to place.
void KeyboardDelegate::KeyboardDidShow(const Notification& notification, void* self)
{
    KeyboardDelegate& keyboard = *static_cast<KeyboardDelegate*>(self);
    if (notification.userInfo == nullptr || keyboard.m_InputView == nullptr)
        return;
    const CGRect rect = ConvertFromWindow(static_cast<const UIKeyboardInfo*>(notification.userInfo)->frameEnd);
    keyboard.PositionInput(rect, rect.origin.x, rect.origin.y);
    keyboard.m_Active = true;
}

void KeyboardDelegate::KeyboardWillHide(const Notification&, void* self)
{
    static_cast<KeyboardDelegate*>(self)->SystemHideKeyboard();
}

void KeyboardDelegate::KeyboardDidChangeFrame(const Notification& notification, void* self)
{
    KeyboardDelegate& keyboard = *static_cast<KeyboardDelegate*>(self);
    // Set before the frame is examined, because SystemHideKeyboard may correct it below.
    keyboard.m_Active = true;
    if (notification.userInfo == nullptr)
        return;
    const CGRect rect = ConvertFromWindow(static_cast<const UIKeyboardInfo*>(notification.userInfo)->frameEnd);
    const UIView* root = RootView();
    const double bottom = root != nullptr ? root->GetBounds().size.height : UIScreen::Main().GetBounds().size.height;
    // A keyboard whose top lies at or below the bottom of the root view is off the screen. In a
    // root 736 high, y 736 hides the input and y 476 places it.
    if (rect.origin.y >= bottom)
        keyboard.SystemHideKeyboard();
    else
        keyboard.PositionInput(rect, rect.origin.x, rect.origin.y);
}

void KeyboardDelegate::TextInputDoneNotification(const Notification&, void* self)
{
    static_cast<KeyboardDelegate*>(self)->TextInputDone();
}

void KeyboardDelegate::DonePressed(void* self, UIBarButtonItem&)
{
    static_cast<KeyboardDelegate*>(self)->TextInputDone();
}

void KeyboardDelegate::CancelPressed(void* self, UIBarButtonItem&)
{
    static_cast<KeyboardDelegate*>(self)->TextInputCancel();
}

namespace
{
void ShellKeyboardCreate(const KeyboardOpenArguments& arguments, const char* text, const char* placeholder)
{
    // Autocorrection is turned round: nonzero becomes 0, the system default, and zero becomes 1,
    // which is off in UIKit. A null text is allowed here, as SetKeyboardParams replaces it.
    const KeyboardShowParam param = {
        text,
        placeholder != nullptr ? placeholder : "",
        KeyboardTypeFromScript(arguments.keyboardType),
        arguments.autocorrection != 0 ? 0 : 1,
        arguments.alert != 0 ? 1 : 0,
        arguments.multiline != 0,
        arguments.secure != 0,
    };
    KeyboardDelegate::Instance()->SetKeyboardParams(param);
}

void ShellKeyboardShow()
{
    if (KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
        keyboard->Show();
}

// A hide asked for by the engine counts as lost focus, unless the session has already ended as
// done or canceled.
void ShellKeyboardHide()
{
    if (KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
        keyboard->TextInputLostFocus();
}

const char* ShellKeyboardGetText()
{
    if (s_TextBuffer == nullptr)
        s_TextBuffer = VIREL_NEW(core::string, kMemUtility)(kMemString);
    *s_TextBuffer = KeyboardDelegate::Instance()->GetText();
    return s_TextBuffer->c_str();
}

void ShellKeyboardSetText(const char* text)
{
    KeyboardDelegate::Instance()->SetText(text);
}

// Takes effect at once on an active keyboard. Otherwise the request waits for the next session or
// the next positioning.
void ShellKeyboardSetInputHidden(bool hidden)
{
    s_HideInputRequested = hidden;
    s_HideInputPending = true;
    KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    if (keyboard != nullptr && keyboard->IsActive())
        keyboard->UpdateInputHidden();
}

bool ShellKeyboardIsActive()
{
    const KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->IsActive();
}

// True for each way a session can end: done, canceled or lost focus. Without a keyboard it is
// false.
bool ShellKeyboardIsDone()
{
    const KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->GetStatus() != kKeyboardVisible;
}

bool ShellKeyboardWasCanceled()
{
    const KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->GetStatus() == kKeyboardCanceled;
}

// Needs only an existing keyboard, not an active one.
bool ShellKeyboardCanGetSelection()
{
    return KeyboardDelegate::Existing() != nullptr;
}

// Both results are zeroed first, so a caller gets an empty selection when there is no keyboard.
void ShellKeyboardGetSelection(int32_t& start, int32_t& length)
{
    start = 0;
    length = 0;
    if (const KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
    {
        const NSRange selection = keyboard->QuerySelection();
        start = int32_t(selection.location);
        length = int32_t(selection.length);
    }
}
} // namespace

void InstallKeyboardFunctions()
{
    // Filled by position, so the order must match the fields of KeyboardSeam. Swapping two entries
    // of the same signature, such as the done and canceled queries, would still compile.
    const KeyboardSeam seam = {
        &ShellKeyboardCreate,          &ShellKeyboardShow,         &ShellKeyboardHide,
        &ShellKeyboardGetText,         &ShellKeyboardSetText,      &ShellKeyboardSetInputHidden,
        &ShellKeyboardIsActive,        &ShellKeyboardIsDone,       &ShellKeyboardWasCanceled,
        &ShellKeyboardCanGetSelection, &ShellKeyboardGetSelection,
    };
    InstallKeyboardSeam(&seam);
}
