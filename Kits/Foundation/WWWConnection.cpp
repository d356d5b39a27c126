/*
 * Runs http, https and file transfers with libcurl on background queues and reports them through
 * shared callbacks. WWWConnectionCreate makes a delegate holding the request; WWWConnectionStart
 * moves that request into a job, which RunConnectionJob carries out on a queue thread.
 * RunTransfers makes one attempt per loop pass, and the libcurl callbacks record in Transfer why
 * an attempt stopped, so the loop can retry, follow a redirect or report. The delegate is
 * reference counted between its creator and the job, and its locks order callbacks against
 * cancelling. Callbacks, anchors and queues live in s_State.
 */
#include "Kits/Foundation/WWWConnection.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Foundation/OperationQueue.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/ProcessorCount.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
// Redirects that a non-blocking request follows itself before it gives up.
constexpr int kMaxFollowedRedirects = 16;
// Timeouts are in seconds; Perform sets no limit for this value or for 0.
constexpr uint64_t kNoTimeout = ~0ull;
// The response callback takes its length as uint32_t, so this is also the largest response length
// reported; a longer one is reported as 0.
constexpr uint64_t kMaxBodyLength = 0xFFFFFFFFull;

const char kDefaultDelegateClass[] = "VirelWWWConnectionDelegate";
const char kSelfSignedDelegateClass[] = "VirelWWWConnectionSelfSignedCertDelegate";

// curl_global_init must come before other use of libcurl and curl_global_cleanup after the last,
// so the library's lifetime is tied to this object.
struct WWWConnectionState
{
    WWWConnectionState() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~WWWConnectionState()
    {
        // The queues finish what they hold before the library goes.
        delete webQueue;
        delete fileQueue;
        curl_global_cleanup();
    }

    std::mutex mutex;
    WWWConnectionCallbacks callbacks{};
    bool selfSignedDelegate = false;
    core::string anchors{kMemWebRequest};
    std::once_flag queuesCreated;
    OperationQueue* webQueue = nullptr;
    OperationQueue* fileQueue = nullptr;
};

StaticHeapHolder<WWWConnectionState> s_State(kMemWebRequest);

// Returns a copy, so the mutex is free again before a callback runs and a callback may itself call
// WWWConnectionSetCallbacks.
WWWConnectionCallbacks GetCallbacks()
{
    WWWConnectionState* state = s_State.Get();
    if (state == nullptr)
        return WWWConnectionCallbacks{};
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->callbacks;
}

void CreateQueues(WWWConnectionState& state)
{
    // The first connection started creates both queues; threads starting at the same time wait
    // here until they exist. With 8 processors the web queue gets 40 and the file queue 8.
    std::call_once(state.queuesCreated,
                   [&state]
                   {
                       const int processors = GetProcessorCount();
                       state.webQueue =
                           new OperationQueue("com.virel3d.www.webOperationQueue", "WWW Web", 5 * processors);
                       state.fileQueue =
                           new OperationQueue("com.virel3d.www.fileOperationQueue", "WWW File", processors);
                   });
}

// One attempt of a transfer: one easy handle, one perform.
struct Transfer
{
    // Why a callback ended the attempt. libcurl only sees a short return value and reports a write
    // error, so RunTransfers looks at this before the CURLcode.
    enum Stop
    {
        kRunToEnd,
        kManualRedirect,
        kRetryWithCredential,
        kFollowRedirect,
        kFailed,
    };

    VirelWWWConnectionDelegate* delegate = nullptr;
    const core::string* url = nullptr;
    bool isFile = false;
    bool hasBody = false;
    WWWResponseHeaderParser parser;
    bool responseDelivered = false;
    Stop stop = kRunToEnd;
    int failureCode = 0;
    core::string failureText{kMemWebRequest};
    int redirectStatus = 0;
    core::string redirectUrl{kMemWebRequest};
    curl_off_t lastUploadReported = 0;
    core::string anchors{kMemWebRequest};
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool Fail(int code, const char* text)
    {
        stop = kFailed;
        failureCode = code;
        failureText.assign(text);
        return false;
    }
};

bool IsFollowableRedirect(int status)
{
    // Other 3xx answers, such as 304, are delivered as ordinary responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The response of the delegate's current request (handleResponse): status, header text and the
// expected length, then the error and response callbacks.
void HandleHTTPResponse(Transfer& transfer, int status, const WWWHeaderFields& fields, int64_t contentLength)
{
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    delegate.status = status;
    delegate.responseHeader = BuildResponseHeaderText(status, fields);
    // A length that does not fit in 32 bits is reported as unknown, never cut.
    const bool knownLength = contentLength >= 1 && static_cast<uint64_t>(contentLength) <= kMaxBodyLength;
    // A length of 5000 on a 200 stays 5000; on a 302 it becomes 0, as does 4294967296 on any
    // status, one above the limit.
    delegate.estimatedLength = knownLength && (status < 300 || status > 399) ? static_cast<uint64_t>(contentLength) : 0;
    delegate.dataReceived = 0;
    transfer.responseDelivered = true;
    delegate.Notify(
        [&](const WWWConnectionCallbacks& callbacks)
        {
            if (status >= 400 && callbacks.httpError != nullptr)
                callbacks.httpError(delegate.udata, status, GetHTTPStatusText(status));
            if (callbacks.response != nullptr)
                callbacks.response(delegate.udata, status, static_cast<uint32_t>(delegate.estimatedLength),
                                   delegate.responseHeader.c_str());
        });
}

// A response that is not HTTP (a file URL): status 200, the length kept, no header text.
void HandlePlainResponse(Transfer& transfer)
{
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    delegate.status = 200;
    transfer.responseDelivered = true;
    delegate.Notify(
        [&](const WWWConnectionCallbacks& callbacks)
        {
            if (callbacks.response != nullptr)
                callbacks.response(delegate.udata, 200, static_cast<uint32_t>(delegate.estimatedLength), nullptr);
        });
}

// Decides what a 401 leads to. Returning false ends the attempt, either to try again with
// credentials or as a failure; returning true delivers the 401 as an ordinary response. The
// delegate is asked first, and the URL's own credentials are the fallback when it declines.
bool AnswerChallenge(Transfer& transfer, const WWWHeaderField& authenticate)
{
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    WWWAuthenticationChallenge challenge;
    const char* value = authenticate.value.c_str();
    // Cuts at the first space or comma: "Basic realm=x" gives "Basic", and of a list only the
    // first scheme is looked at.
    const size_t schemeLength = std::strcspn(value, " ,");
    challenge.scheme.assign(value, schemeLength);
    challenge.method = CompareNoCase(challenge.scheme.c_str(), "Basic") == 0 ? WWWAuthenticationChallenge::kHTTPBasic
                                                                             : WWWAuthenticationChallenge::kHTTPOther;
    if (!delegate.HandleAuthenticationChallenge(challenge))
    {
        ++delegate.retryCount;
        // Credentials from the URL go only to an https server, once, and only when both parts
        // are given; they are never sent in the clear.
        const bool overTLS = GetURLScheme(transfer.url->c_str()) == "https";
        // retryCount is 1 at the first refusal that the delegate leaves open. If the server
        // rejects the credentials, the second 401 makes it 2 and the answer becomes cancel, which
        // keeps the loop in RunTransfers from retrying forever.
        if (delegate.retryCount == 1 && overTLS && challenge.method == WWWAuthenticationChallenge::kHTTPBasic &&
            !delegate.user.empty() && !delegate.password.empty())
        {
            challenge.answer = WWWAuthenticationChallenge::kUseCredential;
            challenge.user = delegate.user;
            challenge.password = delegate.password;
        }
        else
            challenge.answer = WWWAuthenticationChallenge::kCancel;
    }
    if (challenge.answer == WWWAuthenticationChallenge::kUseCredential)
    {
        delegate.user = challenge.user;
        delegate.password = challenge.password;
        transfer.stop = Transfer::kRetryWithCredential;
        return false;
    }
    if (challenge.answer == WWWAuthenticationChallenge::kCancel)
        return transfer.Fail(kWWWErrorUserCancelledAuthentication,
                             "The server asked for credentials, and none could be offered.");
    return true;
}

// The end of a response's header block.
bool OnHeadersComplete(Transfer& transfer)
{
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    const int status = transfer.parser.GetStatus();
    const WWWHeaderFields& fields = transfer.parser.GetFields();

    // A 401 without WWW-Authenticate names no scheme to answer, so it falls through and is
    // delivered like other responses.
    if (status == 401)
        if (const WWWHeaderField* authenticate = FindHeaderField(fields, "WWW-Authenticate"))
            if (!AnswerChallenge(transfer, *authenticate) || transfer.stop != Transfer::kRunToEnd)
                return false;

    const WWWHeaderField* location = FindHeaderField(fields, "Location");
    if (IsFollowableRedirect(status) && location != nullptr)
    {
        core::string target(kMemWebRequest);
        // The location is resolved against the URL of this attempt, not the first one, since an
        // earlier redirect may have changed it.
        if (!ResolveRedirectLocation(transfer.url->c_str(), location->value.c_str(), target))
            return transfer.Fail(kWWWErrorRedirectToNonExistentLocation,
                                 "The server redirected to a location that is not a valid http or https URL.");
        if (delegate.manuallyHandleRedirect)
        {
            WWWHeaderFields reported = fields;
            SetHeaderField(reported, "Location", target.c_str());
            HandleHTTPResponse(transfer, status, reported, transfer.parser.GetContentLength());
            delegate.SignalConnectionDone();
            transfer.stop = Transfer::kManualRedirect;
            return false;
        }
        transfer.redirectStatus = status;
        transfer.redirectUrl = target;
        transfer.stop = Transfer::kFollowRedirect;
        return false;
    }

    HandleHTTPResponse(transfer, status, fields, transfer.parser.GetContentLength());
    return true;
}

// libcurl calls this once per header line and ends the transfer when the returned count differs
// from length, so 0 is the way to stop.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* context)
{
    Transfer& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    if (transfer.delegate->IsCancelled())
        return 0;
    if (transfer.isFile)
        return length;
    if (!transfer.parser.FeedLine(data, length))
        return transfer.Fail(kWWWErrorBadServerResponse, transfer.parser.GetError()), 0;
    if (!transfer.parser.IsComplete())
        return length;
    if (transfer.parser.GetStatus() < 200)
    {
        // An interim response (100 Continue and the like): the real one follows.
        transfer.parser.Reset();
        return length;
    }
    return OnHeadersComplete(transfer) ? length : 0;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* context)
{
    Transfer& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    if (transfer.delegate->IsCancelled() || transfer.stop != Transfer::kRunToEnd)
        return 0;
    // For HTTP the header block must have been delivered by now; for a file the first data is what
    // triggers the response callback.
    if (!transfer.responseDelivered)
    {
        if (!transfer.isFile)
            return transfer.Fail(kWWWErrorBadServerResponse, "The server sent a body without a header block."), 0;
        HandlePlainResponse(transfer);
    }
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    // The data callback takes an int: an estimated length of 3000000000 is valid for the response
    // callback but is passed here as 0.
    const int expected =
        delegate.estimatedLength <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(delegate.estimatedLength) : 0;
    const bool live = delegate.Notify(
        [&](const WWWConnectionCallbacks& callbacks)
        {
            if (callbacks.data != nullptr)
                callbacks.data(delegate.udata, data, static_cast<int>(length), expected);
        });
    return live ? length : 0;
}

// libcurl calls this regularly even while no data moves, which lets a cancel end a stalled
// transfer. A nonzero return aborts it.
int OnTransferInfo(void* context, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
{
    Transfer& transfer = *static_cast<Transfer*>(context);
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    if (delegate.IsCancelled())
        return 1;
    // Many calls come with the same count, so only growth is reported. The mark belongs to the
    // attempt, so a body sent again is reported from the start.
    if (transfer.hasBody && uploaded > transfer.lastUploadReported)
    {
        transfer.lastUploadReported = uploaded;
        delegate.Notify(
            [&](const WWWConnectionCallbacks& callbacks)
            {
                if (callbacks.progress != nullptr)
                    callbacks.progress(delegate.udata, uploaded, uploadTotal);
            });
    }
    return delegate.IsCancelled() ? 1 : 0;
}

// Adds the configured PEM certificates to the store OpenSSL verifies against; the certificates
// already in it keep counting and verification stays on.
CURLcode AddTrustAnchors(CURL*, void* sslContext, void* context)
{
    const core::string& anchors = static_cast<Transfer*>(context)->anchors;
    // The buffer reads anchors in place without a copy, so the string must live until BIO_free.
    BIO* bio = BIO_new_mem_buf(anchors.c_str(), static_cast<int>(anchors.size()));
    if (bio == nullptr)
        return CURLE_OUT_OF_MEMORY;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
    {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    // The read that ends the loop leaves an end-of-data error behind.
    ERR_clear_error();
    BIO_free(bio);
    return CURLE_OK;
}

// Builds the list that libcurl sends, which the caller frees after the transfer. A field named A
// with value b becomes "A: b"; with an empty value, "A;". curl_slist_append copies the text, so
// the local line can go.
curl_slist* BuildHeaderList(const WWWHeaderFields& headers)
{
    curl_slist* list = nullptr;
    for (const WWWHeaderField& field : headers)
    {
        core::string line(field.name, kMemWebRequest);
        // libcurl sends a field with an empty value only in the "name;" form.
        line.append(field.value.empty() ? ";" : ": ");
        line.append(field.value);
        list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a large body.
    return curl_slist_append(list, "Expect:");
}

// Runs one attempt on the calling thread; the callbacks above run inside curl_easy_perform. A new
// handle per attempt means that no option, such as a body or a timeout, carries over from the one
// before.
CURLcode Perform(Transfer& transfer, const WWWRequest& request, const core::string& method, bool withBody,
                 bool withCredentials)
{
    VirelWWWConnectionDelegate& delegate = *transfer.delegate;
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return CURLE_FAILED_INIT;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url->c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, transfer.isFile ? "file" : "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to OnHeadersComplete and RunTransfers, which can hand them to the caller,
    // count them and change the method.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!transfer.anchors.empty())
    {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddTrustAnchors);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
    }
    if (request.timeout != kNoTimeout && request.timeout > 0)
    {
        // Capped before the multiplication, so the milliseconds fit in a long: 30 becomes 30000.
        // The limit applies to each attempt, so a redirect starts a new one.
        const uint64_t maxSeconds = static_cast<uint64_t>(LONG_MAX) / 1000;
        const uint64_t seconds = request.timeout < maxSeconds ? request.timeout : maxSeconds;
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(seconds * 1000));
    }

    curl_slist* headers = nullptr;
    if (!transfer.isFile)
    {
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        transfer.hasBody = withBody && !request.body.empty();
        if (transfer.hasBody)
        {
            // libcurl keeps only the pointer, so request.body must not change until the perform
            // ends. The explicit size below lets the body contain zero bytes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        // Set through NOBODY because with a custom HEAD method libcurl would wait for a body that
        // does not come.
        if (method == "HEAD")
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        else if (method != "GET" || transfer.hasBody)
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        // A copy, because the request serves further attempts and the next one may go without the
        // body.
        WWWHeaderFields fields = request.headers;
        if (transfer.hasBody)
        {
            char length[32];
            std::snprintf(length, sizeof(length), "%zu", request.body.size());
            SetHeaderField(fields, "Content-Length", length);
        }
        else
        {
            // A Content-Length from the caller would announce a body that is not sent, for
            // instance after a 303. i-- makes the loop look again at the slot the next field moved
            // into; at 0 it wraps and the ++i brings it back to 0.
            for (size_t i = 0; i < fields.size(); ++i)
                if (CompareNoCase(fields[i].name.c_str(), "Content-Length") == 0)
                    fields.erase(fields.begin() + static_cast<ptrdiff_t>(i--));
        }
        headers = BuildHeaderList(fields);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        if (withCredentials)
        {
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(easy, CURLOPT_USERNAME, delegate.user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, delegate.password.c_str());
        }
    }

    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return result;
}

// A failure is followed by the finished callback, so finished alone does not mean success. The
// done signal comes after both, so a waiter wakes when the reporting is over; it is given even
// when a cancel suppressed the callbacks.
void ReportFailure(VirelWWWConnectionDelegate& delegate, int code, const char* description)
{
    delegate.Notify(
        [&](const WWWConnectionCallbacks& callbacks)
        {
            if (callbacks.failure != nullptr)
                callbacks.failure(delegate.udata, code, description);
            if (callbacks.finished != nullptr)
                callbacks.finished(delegate.udata);
        });
    delegate.SignalConnectionDone();
}

void ReportFinished(VirelWWWConnectionDelegate& delegate)
{
    delegate.Notify(
        [&](const WWWConnectionCallbacks& callbacks)
        {
            if (callbacks.finished != nullptr)
                callbacks.finished(delegate.udata);
        });
    delegate.SignalConnectionDone();
}

// Owns the request and one reference to the delegate; RunConnectionJob gives up both.
struct ConnectionJob
{
    VirelWWWConnectionDelegate* delegate;
    WWWRequest* request;
    bool bodyTooLarge;
    uint64_t bodyLength;
};

void RunTransfers(ConnectionJob& job)
{
    VirelWWWConnectionDelegate& delegate = *job.delegate;
    const WWWRequest& request = *job.request;
    // Checked here and not in WWWConnectionStart, so the failure arrives through the callbacks
    // like other errors.
    if (job.bodyTooLarge)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "The request body of %llu bytes is larger than 4294967295 bytes.",
                      static_cast<unsigned long long>(job.bodyLength));
        ReportFailure(delegate, kWWWErrorDataLengthExceedsMaximum, text);
        return;
    }
    if (!delegate.urlIsValid)
    {
        ReportFailure(delegate, kWWWErrorBadURL, "The URL could not be parsed.");
        return;
    }

    core::string url = request.url;
    core::string method = request.method;
    bool withBody = true;
    bool withCredentials = false;
    int redirects = 0;
    const core::string anchors = delegate.GetTrustAnchors();
    // Each pass is one attempt. continue starts another and return ends the job; the break in the
    // switch leads to the result handling at the bottom, which returns too.
    for (;;)
    {
        const core::string scheme = GetURLScheme(url.c_str());
        const bool isFile = scheme == "file";
        if (!isFile && scheme != "http" && scheme != "https")
        {
            ReportFailure(delegate, kWWWErrorUnsupportedURL, "Only http, https and file URLs are supported.");
            return;
        }
        Transfer transfer;
        transfer.delegate = &delegate;
        transfer.url = &url;
        transfer.isFile = isFile;
        transfer.anchors = anchors;
        const CURLcode result = Perform(transfer, request, method, withBody, withCredentials);
        if (delegate.IsCancelled())
            return;
        switch (transfer.stop)
        {
        case Transfer::kManualRedirect:
            return;
        case Transfer::kRetryWithCredential:
            withCredentials = true;
            continue;
        case Transfer::kFollowRedirect:
            // The sixteenth redirect is still followed; the seventeenth fails.
            if (++redirects > kMaxFollowedRedirects)
            {
                ReportFailure(delegate, kWWWErrorTooManyRedirects, "The server redirected too many times.");
                return;
            }
            url = transfer.redirectUrl;
            // As browsers do: 303 always, and 301 and 302 after a POST, go on as GET without
            // the body; 307 and 308 keep method and body.
            if (method != "HEAD" &&
                (transfer.redirectStatus == 303 ||
                 ((transfer.redirectStatus == 301 || transfer.redirectStatus == 302) && method == "POST")))
            {
                method = "GET";
                withBody = false;
            }
            continue;
        case Transfer::kFailed:
            ReportFailure(delegate, transfer.failureCode, transfer.failureText.c_str());
            return;
        case Transfer::kRunToEnd:
            break;
        }
        if (result == CURLE_OK)
        {
            // A file without content may not have reached OnBodyData, so its response is reported
            // now.
            if (!transfer.responseDelivered)
                HandlePlainResponse(transfer);
            ReportFinished(delegate);
        }
        else
        {
            const char* description =
                transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(result);
            ReportFailure(delegate, WWWErrorFromCurlCode(result), description);
        }
        return;
    }
}

// The delegate pointer is taken out before the job is deleted, and Release comes last because it
// may destroy the delegate.
void RunConnectionJob(void* context)
{
    ConnectionJob* job = static_cast<ConnectionJob*>(context);
    RunTransfers(*job);
    VirelWWWConnectionDelegate* delegate = job->delegate;
    delete job->request;
    delete job;
    delegate->Release();
}

VirelWWWConnectionDelegate* CreateDelegateOfConfiguredClass()
{
    WWWConnectionState* state = s_State.Get();
    bool selfSigned = false;
    if (state != nullptr)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        selfSigned = state->selfSignedDelegate;
    }
    if (selfSigned)
        return new VirelWWWConnectionSelfSignedCertDelegate();
    return new VirelWWWConnectionDelegate();
}
} // namespace

void RegisterWWWConnectionRecords()
{
    StaticHeapHolderBase::Register(&s_State, "Foundation", "WWWConnection", kStaticHeapLazy, 0);
}

// Notify fetches the callbacks for each event, so a change also reaches connections already
// running. Null removes them.
void WWWConnectionSetCallbacks(const WWWConnectionCallbacks* callbacks)
{
    WWWConnectionState* state = s_State.Get();
    if (state == nullptr)
    {
        ErrorStringMsg("The URL connection layer does not exist (before start-up or after shutdown); its callbacks "
                       "were not installed.");
        return;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->callbacks = callbacks != nullptr ? *callbacks : WWWConnectionCallbacks{};
}

// Maps a CURLcode to the error numbers given to the failure callback. The write error caused by
// our own callbacks stopping a transfer does not get here, since RunTransfers handles the stop or
// the cancel first.
int WWWErrorFromCurlCode(int curlCode)
{
    switch (static_cast<CURLcode>(curlCode))
    {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kWWWErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return kWWWErrorMalformedURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kWWWErrorCannotResolveProxy;
    case CURLE_COULDNT_RESOLVE_HOST:
        return kWWWErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return kWWWErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return kWWWErrorTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return kWWWErrorCancelled;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return kWWWErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return kWWWErrorServerCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
        return kWWWErrorClientCertificateRequired;
    case CURLE_BAD_CONTENT_ENCODING:
        return kWWWErrorCannotDecodeContentData;
    case CURLE_FILE_COULDNT_READ_FILE:
        return kWWWErrorFileDoesNotExist;
    case CURLE_READ_ERROR:
        return kWWWErrorNoPermissionsToReadFile;
    case CURLE_WRITE_ERROR:
        return kWWWErrorCannotWriteToFile;
    case CURLE_FILESIZE_EXCEEDED:
        return kWWWErrorDataLengthExceedsMaximum;
    case CURLE_TOO_MANY_REDIRECTS:
        return kWWWErrorTooManyRedirects;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return kWWWErrorNetworkConnectionLost;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return kWWWErrorBadServerResponse;
    case CURLE_LOGIN_DENIED:
        return kWWWErrorUserCancelledAuthentication;
    default:
        return kWWWErrorUnknown;
    }
}

WWWRequest* VirelWWWRequestDefaultProvider::AllocRequest(const char* method, const char* url,
                                                         const WWWHeaderFields* headers)
{
    WWWRequest* request = new WWWRequest();
    request->method.assign(method != nullptr ? method : "GET");
    request->url.assign(url != nullptr ? url : "");
    if (headers != nullptr)
    {
        for (const WWWHeaderField& field : *headers)
        {
            // A field that would end its line early could smuggle further fields or a second
            // request into what is sent; it is left out.
            const bool safe = !field.name.empty() && field.name.find(':') == core::string::npos &&
                              std::strpbrk(field.name.c_str(), "\r\n") == nullptr &&
                              std::strpbrk(field.value.c_str(), "\r\n") == nullptr &&
                              std::strlen(field.name.c_str()) == field.name.size() &&
                              std::strlen(field.value.c_str()) == field.value.size();
            // The length comparisons catch a zero byte inside a name or value, which would cut the
            // line when it is passed on as a C string.
            if (safe)
                request->headers.push_back(field);
            else
                NSLog("The request header \"%s\" holds line breaks or other invalid characters and was not sent.",
                      field.name.c_str());
        }
    }
    return request;
}

VirelWWWConnectionDelegate::VirelWWWConnectionDelegate() = default;

VirelWWWConnectionDelegate::~VirelWWWConnectionDelegate()
{
    delete request;
}

bool VirelWWWConnectionDelegate::HandleAuthenticationChallenge(WWWAuthenticationChallenge&)
{
    return false;
}

// libcurl's URL parser is used only to check the text. An unknown scheme passes here so that
// RunTransfers can report it as unsupported rather than as a bad URL. When the check fails, url is
// left as it was and the failure is reported once the connection runs.
void VirelWWWConnectionDelegate::InitWithURL(const char* text, void* userData)
{
    retryCount = 0;
    udata = userData;
    CURLU* parsed = curl_url();
    urlIsValid = text != nullptr && parsed != nullptr &&
                 curl_url_set(parsed, CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!urlIsValid)
        return;
    if (!ExtractURLUserInfo(text, url, user, password, hasPassword))
        url.assign(text);
    else
        hasUser = true;
    if (GetURLScheme(text) == "http")
        NSLog("You are using download over http. Currently Virel adds NSAllowsArbitraryLoads to Info.plist to "
              "simplify transition, but it will be removed soon. Please consider updating to https.");
}

void VirelWWWConnectionDelegate::Release()
{
    // fetch_sub returns the count before the decrement, so 1 marks the last reference. The acquire
    // and release order makes other threads' writes visible before the delete.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Runs f under the callback lock unless the connection is cancelled, and tells whether it is still
// live afterwards. The lock is recursive because a callback may cancel its own connection on the
// same thread.
template <typename F> bool VirelWWWConnectionDelegate::Notify(F&& f)
{
    std::lock_guard<std::recursive_mutex> lock(m_CallbackMutex);
    if (IsCancelled())
        return false;
    f(GetCallbacks());
    return !IsCancelled();
}

// Setting the flag under the mutex keeps a waiter from missing it between its test and its sleep.
// A second call changes nothing.
void VirelWWWConnectionDelegate::SignalConnectionDone()
{
    std::lock_guard<std::mutex> lock(m_DoneMutex);
    m_Done = true;
    m_DoneCondition.notify_all();
}

void VirelWWWConnectionDelegate::WaitUntilDone()
{
    std::unique_lock<std::mutex> lock(m_DoneMutex);
    m_DoneCondition.wait(lock, [this] { return m_Done; });
}

bool VirelWWWConnectionDelegate::IsDone() const
{
    std::lock_guard<std::mutex> lock(m_DoneMutex);
    return m_Done;
}

// Only sets the flag; the transfer itself ends when libcurl next calls a callback that checks it.
void VirelWWWConnectionDelegate::CancelTransfer()
{
    // Taking the callback lock waits for a callback in progress on the transfer's thread; none
    // starts afterwards.
    std::lock_guard<std::recursive_mutex> lock(m_CallbackMutex);
    m_Cancelled.store(true, std::memory_order_release);
}

// Wakes waiters first, without waiting for a callback in progress; Cleanup does it the other way
// round, so its waiters wake when no further callback can start.
void VirelWWWConnectionDelegate::Abort()
{
    SignalConnectionDone();
    CancelTransfer();
}

void VirelWWWConnectionDelegate::Cleanup()
{
    CancelTransfer();
    SignalConnectionDone();
}

// RunTransfers takes this copy once per job, so later changes to the anchors reach only jobs that
// begin afterwards.
core::string VirelWWWConnectionSelfSignedCertDelegate::GetTrustAnchors() const
{
    WWWConnectionState* state = s_State.Get();
    if (state == nullptr)
        return core::string(kMemWebRequest);
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->anchors;
}

void VirelWWWConnectionSelfSignedCertDelegate::SetAnchorCertificates(const char* pem)
{
    WWWConnectionState* state = s_State.Get();
    if (state == nullptr)
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->anchors.assign(pem != nullptr ? pem : "");
}

// Accepts the two known names by exact match. The choice affects connections created later, not
// existing ones.
bool WWWConnectionSetDelegateClassName(const char* name)
{
    WWWConnectionState* state = s_State.Get();
    const bool isDefault = name != nullptr && std::strcmp(name, kDefaultDelegateClass) == 0;
    const bool isSelfSigned = name != nullptr && std::strcmp(name, kSelfSignedDelegateClass) == 0;
    if (state == nullptr || (!isDefault && !isSelfSigned))
    {
        ErrorStringMsg("\"%s\" is not a URL connection delegate class; the delegate class stays as it was.",
                       name != nullptr ? name : "(null)");
        return false;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->selfSignedDelegate = isSelfSigned;
    return true;
}

// InitWithURL must come first, since the request is built from delegate->url and not from the raw
// text. An invalid URL still gives a delegate, and the caller ends it with WWWConnectionDestroy.
VirelWWWConnectionDelegate* WWWConnectionCreate(void* udata, const char* method, const WWWHeaderFields* headers,
                                                const char* url)
{
    VirelWWWConnectionDelegate* delegate = CreateDelegateOfConfiguredClass();
    delegate->InitWithURL(url, udata);
    delegate->request = VirelWWWRequestDefaultProvider::AllocRequest(method, delegate->url.c_str(), headers);
    return delegate;
}

void WWWConnectionStart(VirelWWWConnectionDelegate* delegate, const void* body, uint64_t bodyLength, bool blocking,
                        uint64_t timeout)
{
    if (delegate == nullptr || delegate->request == nullptr)
        return;
    WWWConnectionState* state = s_State.Get();
    if (state == nullptr)
    {
        ErrorStringMsg("The URL connection layer does not exist (before start-up or after shutdown); the request "
                       "was not started.");
        delegate->SignalConnectionDone();
        return;
    }
    // The job takes the request over. An oversized body is not copied; only its length goes along
    // for the error text.
    ConnectionJob* job = new ConnectionJob{delegate, delegate->request, bodyLength > kMaxBodyLength, bodyLength};
    delegate->request = nullptr;
    // The body is copied, so the caller may free its buffer once this returns.
    if (body != nullptr && bodyLength != 0 && !job->bodyTooLarge)
        job->request->body.assign(static_cast<const char*>(body), static_cast<size_t>(bodyLength));
    job->request->timeout = timeout;
    CreateQueues(*state);
    OperationQueue* queue = GetURLScheme(job->request->url.c_str()) == "file" ? state->fileQueue : state->webQueue;
    // Set before the job is queued, because the worker may read it at once. A blocking caller gets
    // a redirect as its response.
    if (blocking)
        delegate->manuallyHandleRedirect = true;
    // The job's reference is taken before queuing, since the job may finish and release it before
    // AddOperation returns.
    delegate->Retain();
    // The queue refused the job, so RunConnectionJob will not free anything and its work is done
    // here. The caller's own reference keeps the delegate alive for the signal.
    if (!queue->AddOperation(&RunConnectionJob, job))
    {
        delete job->request;
        delete job;
        delegate->Release();
        delegate->SignalConnectionDone();
        return;
    }
    if (blocking)
        delegate->WaitUntilDone();
}

void WWWConnectionWaitUntilDone(VirelWWWConnectionDelegate* delegate)
{
    if (delegate != nullptr)
        delegate->WaitUntilDone();
}

void WWWConnectionCancel(VirelWWWConnectionDelegate* delegate)
{
    if (delegate == nullptr)
        return;
    delegate->CancelTransfer();
    delegate->SignalConnectionDone();
}

// After this no callback starts for the connection. The delegate itself lives on until a running
// job has released its reference.
void WWWConnectionDestroy(VirelWWWConnectionDelegate* delegate)
{
    if (delegate == nullptr)
        return;
    delegate->Cleanup();
    delegate->Release();
}

// Gives 0 until the first started connection creates the queues.
int GetWWWWebQueueWidth()
{
    WWWConnectionState* state = s_State.Get();
    return state != nullptr && state->webQueue != nullptr ? state->webQueue->GetMaxConcurrentOperationCount() : 0;
}

int GetWWWFileQueueWidth()
{
    WWWConnectionState* state = s_State.Get();
    return state != nullptr && state->fileQueue != nullptr ? state->fileQueue->GetMaxConcurrentOperationCount() : 0;
}
