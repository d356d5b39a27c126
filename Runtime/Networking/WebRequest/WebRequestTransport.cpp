/*
 * Carries out one exchange per Send call, either over a platform URL connection or by reading a
 * file in blocks, and reports the outcome as a numeric error code. On the HTTP side, Send stores
 * the handlers and status record, publishes a new connection and starts it; the callbacks then
 * find the transport through udata and pass status, headers, body bytes and upload progress on to
 * those objects. The worker, the callbacks and an aborting thread share an atomic abort flag and
 * error code, while mutexes guard the connection pointer and error text. The callbacks have to be
 * installed before the first HTTP Send.
 */
#include "Runtime/Networking/WebRequest/WebRequestTransport.h"

#include "Kits/Foundation/WWWConnection.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/File.h"
#include "Runtime/Networking/WebRequest/DownloadHandler.h"
#include "Runtime/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Networking/WebRequest/VirelWebRequest.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

namespace
{
// The cast is valid because Send passes its own this, already typed TransportiPhone*, as udata;
// passing a base class pointer there would break it.
TransportiPhone* Of(void* transport)
{
    return static_cast<TransportiPhone*>(transport);
}

const char* MethodText(int32_t method, const core::string& customMethod)
{
    switch (method)
    {
    case kWebRequestGet:
        return "GET";
    case kWebRequestPost:
        return "POST";
    case kWebRequestPut:
        return "PUT";
    case kWebRequestHead:
        return "HEAD";
    case kWebRequestCustom:
        // The returned pointer belongs to the caller's string, so the send record has to stay
        // alive and unchanged while the verb is in use.
        return customMethod.c_str();
    default:
        return "unknown";
    }
}
} // namespace

TransportiPhone::~TransportiPhone()
{
    ReleaseConnection();
}

void TransportiPhone::SetErrorText(const char* text)
{
    ScopedMutexLock lock(m_ErrorTextMutex);
    m_ErrorText.assign(text != nullptr ? text : "");
}

core::string TransportiPhone::GetErrorText() const
{
    // Returning a copy made under the lock means a callback can replace the text without
    // disturbing the caller.
    ScopedMutexLock lock(m_ErrorTextMutex);
    return m_ErrorText;
}

void TransportiPhone::Abort()
{
    // Flag and error come first: the cancel wakes the waiting Send, which reads them at once; and
    // the flag is set even before a connection exists, so a Send about to start one sees it.
    m_Aborted.store(true, std::memory_order_release);
    m_Error.store(17, std::memory_order_release);
    CancelConnection();
}

void TransportiPhone::CancelConnection()
{
    // The cancel runs outside the lock: it waits for a callback in progress, and that callback
    // may itself cancel (a timeout).
    VirelWWWConnectionDelegate* connection = nullptr;
    {
        ScopedMutexLock lock(m_ConnectionMutex);
        connection = m_Connection;
        // The extra reference is taken while the lock still holds off ReleaseConnection, so the
        // object survives the cancel below even if the worker detaches and destroys it meanwhile.
        if (connection != nullptr)
            connection->Retain();
    }
    if (connection != nullptr)
    {
        WWWConnectionCancel(connection);
        connection->Release();
    }
}

void TransportiPhone::ReleaseConnection()
{
    VirelWWWConnectionDelegate* connection = nullptr;
    {
        // Detaching the pointer under the lock gives the connection to exactly one caller, so the
        // destructor and a later Send cannot both destroy it. An abort arriving afterwards finds
        // null and cancels nothing.
        ScopedMutexLock lock(m_ConnectionMutex);
        connection = m_Connection;
        m_Connection = nullptr;
    }
    if (connection != nullptr)
        WWWConnectionDestroy(connection);
}

void TransportiPhone::WaitAndCancel()
{
    if (m_Connection == nullptr)
        return;
    WWWConnectionWaitUntilDone(m_Connection);
    WWWConnectionCancel(m_Connection);
}

int32_t TransportiPhone::WaitForCompletion()
{
    if (m_Connection != nullptr)
        WWWConnectionWaitUntilDone(m_Connection);
    // The HTTP status outranks the transport error: a 404 gives 10 even when m_Error is 0. Without
    // a status record the code is -1, and the stored error is returned.
    return GetResponseCode() > 399 ? 10 : GetError();
}

int64_t TransportiPhone::GetResponseCode() const
{
    return m_Status != nullptr ? m_Status->GetStatusCode() : -1;
}

int32_t TransportiPhone::Send(const WebRequestSendRecord& record)
{
    if (m_Aborted.load(std::memory_order_acquire))
        return 17;
    const char* verb = MethodText(record.method, record.customMethod);
    // The clock restarts on every Send, so the timeout measured here covers one exchange. A
    // timeoutMs of 1500 becomes 1.5 seconds; 0 turns the check off.
    m_StartTime = GetTimeSinceStartup();
    m_Timeout = static_cast<double>(record.timeoutMs) / 1000.0;

    WWWHeaderFields fields;
    if (record.headers != nullptr)
        for (const HeaderHelper::Pair& pair : record.headers->GetPairs())
            fields.push_back(WWWHeaderField{pair.name, pair.value});

    // The handlers and status record are borrowed without taking a reference. The finished
    // callback clears both handlers but leaves m_Status, which WaitForCompletion still reads.
    m_UploadHandler = record.uploadHandler;
    m_DownloadHandler.store(record.downloadHandler, std::memory_order_release);
    m_Status = record.status;
    m_CompleteUploadOnFinish = record.uploadHandler != nullptr && record.timeoutMs == 0;
    m_Error.store(0, std::memory_order_release);

    // A connection left from the exchange before a redirect goes first.
    ReleaseConnection();
    VirelWWWConnectionDelegate* connection = WWWConnectionCreate(this, verb, &fields, record.url.c_str());
    {
        ScopedMutexLock lock(m_ConnectionMutex);
        m_Connection = connection;
    }
    // Abort sets the flag before looking for a connection, and Send publishes the connection
    // before reading the flag. Whichever side comes second notices the other, so an abort in
    // between is not lost; swapping either order would open a gap.
    if (m_Aborted.load(std::memory_order_acquire))
        return 17;

    core::string body(kMemTempAlloc);
    if (m_UploadHandler != nullptr)
    {
        const uint64_t size = m_UploadHandler->GetSize();
        if (size > 0xFFFFFFFFull)
            return 15; // a body the platform could not send whole is never cut
        body.resize(static_cast<size_t>(size));
        size_t filled = 0;
        // Read may deliver less than asked, so the loop continues until the body is full or a read
        // returns 0. If GetSize says 10 but the reads give 6 and then 0, the body is trimmed to 6
        // bytes. The size limit above also keeps the 32-bit cast from truncating.
        while (filled < body.size())
        {
            const uint32_t read = m_UploadHandler->Read(&body[filled], 1, static_cast<uint32_t>(body.size() - filled));
            if (read == UploadHandler::kReadFailed)
                return 17;
            if (read == 0)
                break;
            filled += read;
        }
        body.resize(filled);
    }
    // Zero means no timeout, which is passed to the platform as the largest 64-bit value.
    const uint64_t seconds = record.timeoutMs == 0 ? ~0ull : record.timeoutMs / 1000;
    WWWConnectionStart(connection, body.empty() ? nullptr : body.data(), body.size(), true, seconds);
    const int32_t error = GetError();
    // An abort that landed just before m_Error was reset to 0 had its 17 overwritten, but the flag
    // is not cleared, so 17 is restored from it here.
    return error == 0 && m_Aborted.load(std::memory_order_acquire) ? 17 : error;
}

bool TransportiPhone::CheckTimeout()
{
    // Runs from the data and progress callbacks, so a connection that delivers neither is not
    // measured here. With a 2 second timeout, 1.9 seconds passes and exactly 2.0 counts as
    // expired.
    if (m_Timeout <= 0.0 || GetTimeSinceStartup() - m_StartTime < m_Timeout)
        return false;
    SetErrorText("The connection timed out.");
    m_Aborted.store(true, std::memory_order_release);
    m_Error.store(14, std::memory_order_release);
    CancelConnection();
    return true;
}

int32_t TransportiPhone::MapPlatformError(int code)
{
    // -999 gives the same 17 as Abort, and -1001 the same 14 as CheckTimeout, so callers see one
    // code whichever side ended the exchange. Unlisted codes become 2.
    switch (code)
    {
    case -999:
        return 17;
    case -1001:
        return 14;
    case -1003:
        return 7;
    case -1004:
        return 8;
    case -1007:
        return 18;
    case -1009:
        return 38;
    case -1010:
        return 30;
    case -1015:
    case -1016:
        return 26;
    case -1102:
        return 12;
    case -1200:
        return 16;
    case -1201:
    case -1202:
    case -1203:
    case -1204:
    case -1205:
    case -1206:
        return 23;
    case -3003:
        return 11;
    case -72007:
        return 14;
    case 122:
        return 27;
    case 300:
        return 20;
    case 303:
        return 32;
    case 305:
        return 5;
    case 306:
        return 6;
    default:
        return 2;
    }
}

void TransportiPhoneHTTPErrorCallback(void* udata, int status, const char* statusText)
{
    TransportiPhone* transport = Of(udata);
    if (transport->m_Status != nullptr)
        transport->m_Status->SetStatusCode(status);
    if (statusText != nullptr)
        transport->SetErrorText(statusText);
    transport->m_Error.store(10, std::memory_order_release);
}

void TransportiPhoneResponseCallback(void* udata, int status, uint32_t expectedLength, const char* headerText)
{
    TransportiPhone* transport = Of(udata);
    DownloadHandler* handler = transport->m_DownloadHandler.load(std::memory_order_acquire);
    if (transport->m_Status != nullptr)
    {
        transport->m_Status->SetStatusCode(status);
        // Headers are parsed first because the handler takes its content type from the parsed
        // result.
        if (headerText != nullptr)
        {
            transport->m_Status->GetHeaders().ParseResponseHeaders(headerText);
            if (handler != nullptr)
                handler->SetContentTypeFromHeaders(transport->m_Status->GetHeaders());
        }
    }
    if (expectedLength != 0 && handler != nullptr)
        handler->OnReceiveContentLength(expectedLength);
}

void TransportiPhoneDataCallback(void* udata, const void* bytes, int length, int expectedLength)
{
    TransportiPhone* transport = Of(udata);
    if (transport->m_Aborted.load(std::memory_order_acquire) || transport->CheckTimeout())
        return;
    DownloadHandler* handler = transport->m_DownloadHandler.load(std::memory_order_acquire);
    // The body of a redirect such as 302 is dropped so that it does not mix with the final
    // response's data. The status must therefore be stored before data arrives. 304 is not counted
    // as a redirect and passes through.
    if (StatusHelper::IsRedirectCode(transport->GetResponseCode()) || handler == nullptr || length <= 0)
        return;
    if (expectedLength > 0)
        handler->OnReceiveContentLength(static_cast<uint64_t>(expectedLength));
    handler->OnReceiveData(bytes, static_cast<size_t>(length));
}

int TransportiPhoneFailureCallback(void* udata, int platformCode, const char* description)
{
    TransportiPhone* transport = Of(udata);
    if (description != nullptr)
        transport->SetErrorText(description);
    const int32_t error = TransportiPhone::MapPlatformError(platformCode);
    transport->m_Error.store(error, std::memory_order_release);
    return error;
}

void TransportiPhoneFinishedCallback(void* udata)
{
    TransportiPhone* transport = Of(udata);
    // Without a timeout, the full upload size is reported once at the end, whatever progress came
    // before. This has to happen before the handler pointer is cleared below.
    if (transport->m_CompleteUploadOnFinish)
    {
        transport->m_CompleteUploadOnFinish = false;
        if (transport->m_UploadHandler != nullptr)
            transport->m_UploadHandler->OnBytesSent(transport->m_UploadHandler->GetSize());
    }
    transport->m_UploadHandler = nullptr;
    // Later callbacks of this connection deliver nothing more to the handler.
    transport->m_DownloadHandler.store(nullptr, std::memory_order_release);
}

void TransportiPhoneProgressCallback(void* udata, int64_t totalWritten, int64_t)
{
    TransportiPhone* transport = Of(udata);
    if (transport->CheckTimeout())
        return;
    if (transport->m_UploadHandler != nullptr && totalWritten > 0)
        transport->m_UploadHandler->OnBytesSent(static_cast<uint64_t>(totalWritten));
}

void InstallTransportiPhoneCallbacks()
{
    const WWWConnectionCallbacks callbacks = {
        &TransportiPhoneHTTPErrorCallback, &TransportiPhoneResponseCallback, &TransportiPhoneDataCallback,
        &TransportiPhoneFailureCallback,   &TransportiPhoneFinishedCallback, &TransportiPhoneProgressCallback,
    };
    WWWConnectionSetCallbacks(&callbacks);
}

int32_t TransportVFS::Send(const WebRequestSendRecord& record)
{
    if (m_Aborted.load(std::memory_order_acquire))
        return 17;
    if (record.method != kWebRequestGet)
        return 36;
    const char* path = record.url.c_str();
    if (CompareNoCaseN(path, "file://", 7) == 0)
        path += 7;
    File file;
    if (!file.Open(path, FileRead))
    {
        // A file that cannot be opened looks like an HTTP failure: status 404 with error 10.
        m_ResponseCode = 404;
        return 10;
    }
    m_ResponseCode = 200;
    uint64_t remaining = file.GetFileLength();
    if (record.downloadHandler != nullptr)
        record.downloadHandler->OnReceiveContentLength(remaining);
    char buffer[32768];
    bool refused = false;
    // A 70000 byte file arrives as blocks of 32768, 32768 and 4464. An empty file skips the loop
    // and succeeds with status 200.
    while (remaining > 0)
    {
        const uint64_t chunk = file.Read(buffer, remaining < sizeof(buffer) ? remaining : sizeof(buffer));
        if (chunk == 0)
            break;
        if (m_Aborted.load(std::memory_order_acquire) || refused)
            return 17;
        // A handler that accepts less than the whole block refuses the transfer. The next pass
        // returns 17, or the check after the loop does if this was the last block.
        if (record.downloadHandler != nullptr &&
            record.downloadHandler->OnReceiveData(buffer, static_cast<size_t>(chunk)) < chunk)
            refused = true;
        remaining -= chunk;
    }
    if (refused)
        return 17;
    // Bytes still remaining mean the file ended before its reported length, which gives 12 instead
    // of success.
    return remaining == 0 ? 0 : 12;
}
