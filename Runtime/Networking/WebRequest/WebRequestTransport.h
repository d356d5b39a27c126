#pragma once
// The transports that perform the exchanges of one web request. TransportiPhone speaks HTTP and
// HTTPS through the platform's URL connections (Kits/Foundation/WWWConnection.h), whose callbacks
// it receives (the TransportiPhone*Callback functions, installed with
// InstallTransportiPhoneCallbacks) on the connection's queue thread; TransportVFS serves "file://"
// URLs from the virtual file system. Both finish a whole exchange inside Send, blocking the
// request's worker. Abort may come from the main thread while a callback runs. Failures end as
// the error codes of VirelWebRequest (never as log entries).

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <atomic>
#include <cstdint>

class DownloadHandler;
class UploadHandler;
class HeaderHelper;
class StatusHelper;
class VirelWebRequest;
class VirelWWWConnectionDelegate;

// What SendStep hands the transport for one exchange.
struct WebRequestSendRecord
{
    core::string url{kMemWebRequest};
    uint64_t timeoutMs = 0;
    int32_t method = 0;
    core::string customMethod{kMemWebRequest};
    const HeaderHelper* headers = nullptr;
    UploadHandler* uploadHandler = nullptr;
    DownloadHandler* downloadHandler = nullptr;
    StatusHelper* status = nullptr;
    VirelWebRequest* request = nullptr;
};

class VirelWebRequestTransport
{
public:
    virtual ~VirelWebRequestTransport() = default;
    virtual void Abort() = 0;
    virtual void ReleaseConnection() = 0;
    virtual void WaitAndCancel() = 0;
    virtual int32_t GetError() const = 0;
    virtual int32_t Send(const WebRequestSendRecord& record) = 0;
    virtual int32_t WaitForCompletion() = 0;
    virtual int64_t GetResponseCode() const = 0;
    virtual bool IsSynchronous() const { return true; }
};

class TransportiPhone : public VirelWebRequestTransport
{
public:
    TransportiPhone() = default;
    ~TransportiPhone() override;

    void Abort() override;
    void ReleaseConnection() override;
    void WaitAndCancel() override;
    int32_t GetError() const override { return m_Error.load(std::memory_order_acquire); }
    int32_t Send(const WebRequestSendRecord& record) override;
    int32_t WaitForCompletion() override;
    int64_t GetResponseCode() const override;

    core::string GetErrorText() const;

    // The platform error map: a connection's error code to the request's error code.
    static int32_t MapPlatformError(int platformCode);

    // The connection's callbacks (the transport is udata).
    friend void TransportiPhoneHTTPErrorCallback(void*, int, const char*);
    friend void TransportiPhoneResponseCallback(void*, int, uint32_t, const char*);
    friend void TransportiPhoneDataCallback(void*, const void*, int, int);
    friend int TransportiPhoneFailureCallback(void*, int, const char*);
    friend void TransportiPhoneFinishedCallback(void*);
    friend void TransportiPhoneProgressCallback(void*, int64_t, int64_t);

private:
    // True (and the transport aborted with 14) when the timeout has passed.
    bool CheckTimeout();
    void CancelConnection();
    void SetErrorText(const char* text);

    UploadHandler* m_UploadHandler = nullptr;
    std::atomic<DownloadHandler*> m_DownloadHandler{nullptr};
    StatusHelper* m_Status = nullptr;
    mutable Mutex m_ErrorTextMutex;
    core::string m_ErrorText{kMemString};
    // Written by the worker, read by an abort from any thread.
    mutable Mutex m_ConnectionMutex;
    VirelWWWConnectionDelegate* m_Connection = nullptr;
    std::atomic<bool> m_Aborted{false};
    std::atomic<int32_t> m_Error{0};
    double m_StartTime = 0.0;
    double m_Timeout = 0.0;
    // The finished callback's upload completion: set at send time when the request has an upload
    // handler and no timeout.
    bool m_CompleteUploadOnFinish = false;
};

void TransportiPhoneHTTPErrorCallback(void* transport, int status, const char* statusText);
void TransportiPhoneResponseCallback(void* transport, int status, uint32_t expectedLength, const char* headerText);
void TransportiPhoneDataCallback(void* transport, const void* bytes, int length, int expectedLength);
int TransportiPhoneFailureCallback(void* transport, int platformCode, const char* description);
void TransportiPhoneFinishedCallback(void* transport);
void TransportiPhoneProgressCallback(void* transport, int64_t totalWritten, int64_t totalExpected);
// Hands the six callbacks to the URL connection layer (at module start-up).
void InstallTransportiPhoneCallbacks();

class TransportVFS : public VirelWebRequestTransport
{
public:
    void Abort() override { m_Aborted.store(true, std::memory_order_release); }
    void ReleaseConnection() override {}
    void WaitAndCancel() override {}
    int32_t GetError() const override { return m_Aborted.load(std::memory_order_acquire) ? 17 : 0; }
    int32_t Send(const WebRequestSendRecord& record) override;
    int32_t WaitForCompletion() override { return 0; }
    int64_t GetResponseCode() const override { return m_ResponseCode; }

private:
    std::atomic<bool> m_Aborted{false};
    int64_t m_ResponseCode = 0;
};
