/*
 * Puts a web view and its Close button over the game and takes them off again. The constructor
 * makes both views and ties their callbacks to this object; Load attaches them to the window and
 * starts the request. A failed load comes back through the delegate method, which puts the error
 * page in the same view. Close only detaches the views, so a later Load can show them again.
 */
#include "Runtime/iOS/WebViewController.h"

#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIButton.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Player/PlayerLoop.h"

namespace
{
// The web view ends at 16 + 432 = 448, where the button begins; the button ends at 480.
const CGRect kWebViewFrame = {{0.0, 16.0}, {320.0, 432.0}};
const CGRect kCloseButtonFrame = {{0.0, 448.0}, {320.0, 32.0}};

// The target must be registered as a WebViewController pointer, as the constructor does: the class
// has two bases, and the address of one of them could differ.
void CloseButtonPressed(void* target, UIButton&)
{
    static_cast<WebViewController*>(target)->Close();
}

// The description comes from the failure, which may quote what a page or server sent: it must
// stay text on the error page.
void AppendEscapedHTML(core::string& out, const char* text)
{
    // One pass over the source text, so the ampersands of inserted entities are not escaped again:
    // a&b goes out as 7 characters.
    for (const char* c = text; c != nullptr && *c != '\0'; ++c)
    {
        switch (*c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += *c;
        }
    }
}
} // namespace

core::string MakeWebViewErrorPage(const char* description)
{
    core::string page("<html><center><font size=+5 color='red'>An error occurred:<br>", kMemUtility);
    AppendEscapedHTML(page, description);
    page += "</font></center></html>";
    return page;
}

WebViewController::WebViewController()
    : m_WebView(VIREL_NEW(UIWebView, kMemUtility)(kWebViewFrame)),
      m_CloseButton(VIREL_NEW(UIButton, kMemUtility)(kUIButtonTypeRoundedRect, kCloseButtonFrame))
{
    m_WebView->SetBackgroundColor(kUIColorWhite);
    m_WebView->SetScalesPageToFit(true);
    m_WebView->SetDelegate(this);
    m_CloseButton->SetTitle("Close", kUIControlStateNormal);
    m_CloseButton->SetBackgroundColor(kUIColorClear);
    m_CloseButton->AddTarget(this, &CloseButtonPressed, kUIControlEventTouchUpInside);
}

WebViewController::~WebViewController()
{
    // Both views leave the window before they are freed, so it keeps no pointer to a deleted view.
    m_WebView->RemoveFromSuperview();
    m_CloseButton->RemoveFromSuperview();
    VIREL_DELETE(m_WebView, kMemUtility);
    VIREL_DELETE(m_CloseButton, kMemUtility);
}

void WebViewController::Load(const char* urlString)
{
    UIApplication* application = UIApplication::Shared();
    UIWindow* window = application != nullptr ? application->GetKeyWindow() : nullptr;
    if (window != nullptr)
    {
        window->AddSubview(m_WebView);
        window->AddSubview(m_CloseButton);
    }
    if (application != nullptr)
        application->SetStatusBarHidden(false);
    const NSURL url = NSURL::URLWithString(urlString);
    // The request points to a local, which is valid only during this call.
    m_WebView->LoadRequest(url.IsValid() && !url.GetAbsoluteString().empty() ? &url : nullptr);
}

void WebViewController::Close()
{
    m_WebView->RemoveFromSuperview();
    m_CloseButton->RemoveFromSuperview();
    if (UIApplication* application = UIApplication::Shared())
        application->SetStatusBarHidden(true);
    // Runs even without an application, when the status bar step is skipped.
    SetPlayerPauseState(0, true);
}

void WebViewController::WebViewDidFailLoadWithError(UIWebView& view, const NSError& error)
{
    view.LoadHTMLString(MakeWebViewErrorPage(error.localizedDescription.c_str()).c_str(), nullptr);
}
