#pragma once
// URL connections: the platform's HTTP(S) and file transfers for the engine's web transport,
// over libcurl. The engine creates one connection delegate per request (WWWConnectionCreate),
// starts it, and the delegate reports status, response headers, body blocks, upload progress,
// failures and the end of the request through the engine's callbacks (WWWConnectionCallbacks,
// installed once at start-up), each with the engine's own pointer (udata) first.
//
// Policies of the layer: a user and password written in the URL are taken out of it and offered
// once, only over https and only in answer to the server's challenge; a blocking request reports
// redirects (status and an absolute "Location") to the engine instead of following them, and a
// redirect may lead only to http or https; libcurl itself never follows one and speaks only http
// and https for network URLs, file for file URLs; certificates are always verified (the
// self-signed-certificate delegate adds the configured anchors, never "accept anything"); plain
// http URLs are warned about in the log.
//
// Threads: the C functions are called by the engine's worker thread, which blocks in the start
// (blocking) or in WWWConnectionWaitUntilDone. Each transfer runs on one easy handle on a thread
// of one of two process-wide operation queues, the web queue (five threads per processor) or the
// file queue (one per processor), and every callback comes from that thread, never from the
// caller's. Cancel may come from any thread, also from inside a callback: once it returns no
// callback of that connection is running or will run. Failures of the network, the protocol or
// the URL are reported through the failure callback with a platform error code (the engine maps
// it to its own numbers); nothing throws.

#include "Kits/Foundation/WWWResponseParsing.h"

#include "Runtime/Core/Containers/String.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The engine's side of the connection; results are ignored.
struct WWWConnectionCallbacks
{
    // A response with status 400 or higher, before its response callback.
    void (*httpError)(void* udata, int status, const char* statusText);
    // Every response, redirects reported to a blocking request included; the expected length is
    // 0 when unknown; the header text is null for file URLs.
    void (*response)(void* udata, int status, uint32_t expectedLength, const char* headerText);
    // One block of body bytes; expectedLength is 0 when unknown or beyond the range of int.
    void (*data)(void* udata, const void* bytes, int length, int expectedLength);
    // The connection failed: a platform error code (below) and its description.
    int (*failure)(void* udata, int code, const char* description);
    // After the last data, and after a failure report.
    void (*finished)(void* udata);
    // Upload progress: bytes of the body written so far and in all.
    void (*progress)(void* udata, int64_t totalWritten, int64_t totalExpected);
};

// Installs the engine's callbacks (copied; null removes them, and transfers then report to
// nobody). Called at start-up before any connection exists.
void WWWConnectionSetCallbacks(const WWWConnectionCallbacks* callbacks);

// Platform error codes the layer reports.
enum WWWConnectionError : int
{
    kWWWErrorUnknown = -1,
    kWWWErrorCancelled = -999,
    kWWWErrorBadURL = -1000,
    kWWWErrorTimedOut = -1001,
    kWWWErrorUnsupportedURL = -1002,
    kWWWErrorCannotFindHost = -1003,
    kWWWErrorCannotConnectToHost = -1004,
    kWWWErrorNetworkConnectionLost = -1005,
    kWWWErrorTooManyRedirects = -1007,
    kWWWErrorRedirectToNonExistentLocation = -1010,
    kWWWErrorBadServerResponse = -1011,
    kWWWErrorUserCancelledAuthentication = -1012,
    kWWWErrorCannotDecodeContentData = -1015,
    kWWWErrorCannotParseResponse = -1017,
    kWWWErrorFileDoesNotExist = -1100,
    kWWWErrorNoPermissionsToReadFile = -1102,
    kWWWErrorDataLengthExceedsMaximum = -1103,
    kWWWErrorSecureConnectionFailed = -1200,
    kWWWErrorServerCertificateUntrusted = -1202,
    kWWWErrorClientCertificateRequired = -1206,
    kWWWErrorCannotWriteToFile = -3003,
    kWWWErrorMalformedURL = 305,
    kWWWErrorCannotResolveProxy = 306,
};

// The platform code of a libcurl result (CURLcode).
int WWWErrorFromCurlCode(int curlCode);

// A challenge from the server during a transfer, and the delegate's answer to it.
struct WWWAuthenticationChallenge
{
    enum Method
    {
        kServerTrust,
        kHTTPBasic,
        kHTTPOther,
    };
    enum Answer
    {
        kPerformDefaultHandling,
        kUseCredential,
        kCancel,
    };
    Method method = kHTTPOther;
    // The scheme word of the "WWW-Authenticate" field ("Basic", "Digest"...).
    core::string scheme{kMemWebRequest};
    Answer answer = kPerformDefaultHandling;
    core::string user{kMemWebRequest};
    core::string password{kMemWebRequest};
};

// The request a delegate sends.
struct WWWRequest
{
    core::string method{kMemWebRequest};
    core::string url{kMemWebRequest};
    WWWHeaderFields headers;
    core::string body{kMemWebRequest};
    // Whole seconds; all bits set: none.
    uint64_t timeout = ~0ull;
};

// Builds the request of a new connection from the method, the URL (already without user
// information) and the header fields (null leaves them empty).
struct VirelWWWRequestDefaultProvider
{
    static WWWRequest* AllocRequest(const char* method, const char* url, const WWWHeaderFields* headers);
};

// One request's connection. Reference counted: the creator holds one reference (dropped by
// WWWConnectionDestroy) and a running transfer another.
class VirelWWWConnectionDelegate
{
public:
    VirelWWWConnectionDelegate();
    virtual ~VirelWWWConnectionDelegate();
    VirelWWWConnectionDelegate(const VirelWWWConnectionDelegate&) = delete;
    VirelWWWConnectionDelegate& operator=(const VirelWWWConnectionDelegate&) = delete;

    // Answers a challenge itself (true), or leaves it to the default handling (false, the base).
    virtual bool HandleAuthenticationChallenge(WWWAuthenticationChallenge& challenge);
    // PEM certificates this delegate trusts as anchors beside the system's; none in the base.
    virtual core::string GetTrustAnchors() const { return core::string(kMemWebRequest); }

    // Sets up the delegate for a URL (null or unparsable: the transfer fails with a bad URL).
    void InitWithURL(const char* url, void* udata);
    // Signals completion, then cancels the transfer.
    void Abort();
    // Cancels the transfer and lets go of the request; completion is signalled so no waiter stays.
    void Cleanup();

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    void* udata = nullptr;
    WWWRequest* request = nullptr;
    // The URL without user and password, as given otherwise; empty when it did not parse.
    core::string url{kMemWebRequest};
    bool urlIsValid = false;
    bool hasUser = false;
    core::string user{kMemWebRequest};
    bool hasPassword = false;
    core::string password{kMemWebRequest};
    core::string responseHeader{kMemWebRequest};
    int64_t status = 0;
    uint64_t estimatedLength = 0;
    uint64_t dataReceived = 0;
    int32_t retryCount = 0;
    bool manuallyHandleRedirect = false;

    // Internal to the layer.
    bool IsCancelled() const { return m_Cancelled.load(std::memory_order_acquire); }
    void SignalConnectionDone();
    void WaitUntilDone();
    bool IsDone() const;
    void CancelTransfer();
    // Runs f(callbacks) under the callback lock unless the connection was cancelled; false then.
    template <typename F> bool Notify(F&& f);

private:
    std::atomic<int32_t> m_RefCount{1};
    std::atomic<bool> m_Cancelled{false};
    std::recursive_mutex m_CallbackMutex;
    mutable std::mutex m_DoneMutex;
    std::condition_variable m_DoneCondition;
    bool m_Done = false;
};

// Trusts the anchor certificates the application configures for servers with self-signed
// certificates, beside the system's; with none configured it trusts exactly what the base does.
class VirelWWWConnectionSelfSignedCertDelegate : public VirelWWWConnectionDelegate
{
public:
    core::string GetTrustAnchors() const override;
    // The configured anchors (PEM text, one or more certificates; empty: none). Any thread.
    static void SetAnchorCertificates(const char* pem);
};

// Chooses the delegate class of new connections by name: "VirelWWWConnectionDelegate" (the
// default) or "VirelWWWConnectionSelfSignedCertDelegate". An unknown name is refused (false,
// logged) and the choice stays.
bool WWWConnectionSetDelegateClassName(const char* name);

// The C functions of the engine transport, on its worker thread.
VirelWWWConnectionDelegate* WWWConnectionCreate(void* udata, const char* method, const WWWHeaderFields* headers,
                                                const char* url);
// Sets the body (copied) and timeout and starts the transfer; with blocking, returns once the
// request has ended and hands redirects to the engine. A body above 4294967295 bytes is refused:
// the transfer fails with kWWWErrorDataLengthExceedsMaximum and nothing is sent.
void WWWConnectionStart(VirelWWWConnectionDelegate* delegate, const void* body, uint64_t bodyLength, bool blocking,
                        uint64_t timeout);
void WWWConnectionWaitUntilDone(VirelWWWConnectionDelegate* delegate);
void WWWConnectionCancel(VirelWWWConnectionDelegate* delegate);
void WWWConnectionDestroy(VirelWWWConnectionDelegate* delegate);

// The two operation queues' widths and names, once they exist (0 and null before the first start).
int GetWWWWebQueueWidth();
int GetWWWFileQueueWidth();
