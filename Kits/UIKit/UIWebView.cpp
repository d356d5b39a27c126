/*
 * Stands in for a web view by recording what it was asked to load. A request empties the stored
 * content, keeps and logs the URL without its user information, and reports start and failure to
 * the delegate before returning. HTML text is simply stored, with no log or delegate call.
 */
#include "Kits/UIKit/UIWebView.h"

#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Foundation/WWWResponseParsing.h"

const char kUIWebViewErrorDomain[] = "UIWebViewErrorDomain";
const char kUIWebViewNoEngineDescription[] = "No web engine exists on this system; the page was not loaded.";

UIWebView::UIWebView(const CGRect& frame)
    : UIView(frame), m_HTML(kMemUtility), m_BaseURL(kMemUtility), m_RequestedURL(kMemUtility)
{
}

void UIWebView::LoadRequest(const NSURL* request)
{
    if (request == nullptr || !request->IsValid())
        return;
    const char* url = request->GetAbsoluteString().c_str();
    m_HTML.clear();
    m_BaseURL.clear();
    // A user and password in the URL are secrets: they never reach the log.
    core::string user(kMemUtility);
    core::string password(kMemUtility);
    bool hasPassword = false;
    // On false nothing was extracted into m_RequestedURL, so the URL is taken whole.
    if (!ExtractURLUserInfo(url, m_RequestedURL, user, password, hasPassword))
        m_RequestedURL.assign(url);
    NSLog("UIWebView: no web engine exists on this system; not loading %s", m_RequestedURL.c_str());
    if (m_Delegate == nullptr)
        return;
    NSError error;
    error.domain = kUIWebViewErrorDomain;
    error.code = 1;
    error.localizedDescription = kUIWebViewNoEngineDescription;
    m_Delegate->WebViewDidStartLoad(*this);
    m_Delegate->WebViewDidFailLoadWithError(*this, error);
}

void UIWebView::LoadHTMLString(const char* html, const char* baseURL)
{
    // Null becomes the empty string, and both values are replaced, so an earlier base URL never
    // stays with new text.
    m_HTML.assign(html != nullptr ? html : "");
    m_BaseURL.assign(baseURL != nullptr ? baseURL : "");
}
