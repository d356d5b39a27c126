// Feeds arbitrary bytes to the application kit's readers of outside data: the first byte picks
// the headless event script (the player's "-headless-events" file) or a PNG image (launch
// images). A script must add exactly the events it answers, and playing them into a window with
// a text field as first responder must leave the field's text well formed; an image that decodes
// must have a size within the limits and all of its pixels. Any break of that is a finding.

#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIImage.h"
#include "Kits/UIKit/UITextInput.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    if ((data[0] & 1) == 0)
    {
        HeadlessBackend backend(320, 480, 1.0);
        const int added = backend.AddEventScript(reinterpret_cast<const char*>(body), length, "fuzz/events.txt");
        FuzzCheck(added >= 0 && size_t(added) == backend.GetPendingEventCount());
        UIApplicationDelegate delegate;
        UIApplication application(delegate, backend);
        UIWindow window(CGRect{{0, 0}, {320, 480}});
        UITextField field(CGRect{{0, 0}, {100, 30}});
        window.AddSubview(&field);
        window.MakeKeyAndVisible();
        field.BecomeFirstResponder();
        // Every event of the script, whatever its time.
        while (backend.GetPendingEventCount() > 0 && !application.IsStopped())
        {
            backend.WaitForEvents(-1.0);
            application.AcceptWaitingInput();
        }
        // The text reads back as UTF-8 of the same units.
        const core::string text = field.GetText();
        dynamic_array<uint16_t> units(kMemTempAlloc);
        units.resize_uninitialized(text.size() + 1);
        size_t count = 0;
        FuzzCheck(text.empty() || UTF8ToUTF16(text.c_str(), text.size(), units.data(), count));
        FuzzCheck(count <= field.GetLength());
        const UITextRange selection = field.GetSelectedTextRange();
        FuzzCheck(selection.start >= 0 && selection.start <= selection.end && selection.end <= field.EndOfDocument());
        field.ResignFirstResponder();
        window.RemoveFromSuperview();
        return 0;
    }
    UIImage* image = UIImage::CreateFromPNGData(body, length, 1.0, "fuzz.png");
    if (image == nullptr)
        return 0;
    FuzzCheck(image->GetPixelWidth() >= 1 && image->GetPixelWidth() <= UIImage::kMaxImageSide);
    FuzzCheck(image->GetPixelHeight() >= 1 && image->GetPixelHeight() <= UIImage::kMaxImageSide);
    const size_t last = size_t(image->GetPixelWidth()) * image->GetPixelHeight() * 4 - 1;
    volatile uint8_t touched = image->GetPixels()[last];
    (void)touched;
    VIREL_DELETE(image, kMemUtility);
    return 0;
}
