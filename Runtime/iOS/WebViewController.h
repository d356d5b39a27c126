#pragma once
// A web page over the game: a web view of 320 x 432 points at (0, 16) with a Close button of
// 320 x 32 under it, both added straight to the application's key window rather than presented.
// Load shows them with the status bar; Close removes them, hides the status bar again and sets
// the player running (pause state 0, listeners told), paused before or not. A page that fails
// to load is replaced by a red error text holding the failure's description, HTML-escaped; the
// views stay until Close. On this system the web view fetches nothing (Kits/UIKit/UIWebView.h),
// so every valid URL ends on that error page. The controller owns both views; freeing it takes
// them out of the window. Main thread.

#include "Kits/UIKit/UIViewController.h"
#include "Kits/UIKit/UIWebView.h"
#include "Runtime/Core/Containers/String.h"

class UIButton;

class WebViewController : public UIViewController, public UIWebViewDelegate
{
public:
    WebViewController();
    ~WebViewController() override;

    // A string that is no URL (or an empty one) makes no request: the view stays empty, and
    // Close still works. Without an application or key window the views are not shown.
    void Load(const char* urlString);
    // The Close button's action.
    void Close();

    UIWebView* GetWebView() const { return m_WebView; }
    UIButton* GetCloseButton() const { return m_CloseButton; }

    void WebViewDidStartLoad(UIWebView&) override {}
    void WebViewDidFinishLoad(UIWebView&) override {}
    void WebViewDidFailLoadWithError(UIWebView& view, const NSError& error) override;

private:
    UIWebView* m_WebView;
    UIButton* m_CloseButton;
};

// The page shown after a failed load, with the description escaped for HTML (null: empty).
core::string MakeWebViewErrorPage(const char* description);
