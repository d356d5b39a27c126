#pragma once
// A web view. No web engine exists on this system, so no page is ever fetched or shown: a
// request logs its URL with any user and password taken out ("UIWebView: no web engine exists
// on this system; not loading <url>"), then tells the delegate that the load started and that
// it failed (an error of kUIWebViewErrorDomain whose description is kUIWebViewNoEngineDescription),
// at once, inside the call. HTML text loaded
// directly is kept as the view's content for whoever reads it; it is not rendered either. The
// delegate is not owned and must outlive the view or be cleared. Main thread.

#include "Kits/Foundation/URL.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Containers/String.h"

class UIWebView;

extern const char kUIWebViewErrorDomain[];
extern const char kUIWebViewNoEngineDescription[];

class UIWebViewDelegate
{
public:
    virtual ~UIWebViewDelegate() = default;
    virtual void WebViewDidStartLoad(UIWebView&) {}
    virtual void WebViewDidFinishLoad(UIWebView&) {}
    virtual void WebViewDidFailLoadWithError(UIWebView&, const NSError&) {}
};

class UIWebView : public UIView
{
public:
    explicit UIWebView(const CGRect& frame);

    void SetDelegate(UIWebViewDelegate* delegate) { m_Delegate = delegate; }
    UIWebViewDelegate* GetDelegate() const { return m_Delegate; }
    void SetScalesPageToFit(bool scales) { m_ScalesPageToFit = scales; }
    bool GetScalesPageToFit() const { return m_ScalesPageToFit; }

    // The request of a URL; null (or an invalid URL) is no request, and nothing happens. The
    // content is emptied first.
    void LoadRequest(const NSURL* url);
    // The text becomes the content (the base URL, null for none, is kept); the delegate is not
    // told.
    void LoadHTMLString(const char* html, const char* baseURL);

    const char* GetHTMLContent() const { return m_HTML.c_str(); }
    const char* GetBaseURL() const { return m_BaseURL.c_str(); }
    // The last request's URL as it was logged; empty before one.
    const char* GetRequestedURL() const { return m_RequestedURL.c_str(); }

private:
    UIWebViewDelegate* m_Delegate = nullptr;
    bool m_ScalesPageToFit = false;
    core::string m_HTML;
    core::string m_BaseURL;
    core::string m_RequestedURL;
};
