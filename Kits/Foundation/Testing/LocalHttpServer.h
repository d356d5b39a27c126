#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 at an ephemeral port, plain or over TLS with a
// certificate made at run time with OpenSSL. Each connection carries one request: the server
// reads it (request line, fields, a body of its Content-Length), records it, hands it to the
// test's handler, which writes whatever bytes it likes (a well-formed response or not), and
// closes the connection. It stops when destroyed, and by itself after its lifetime (default two
// minutes) so a failing test cannot leave it running. Handlers run on the server's threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct LocalHttpRequest
{
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;

    // The value of the first field of that name (case-insensitive), or "" when absent.
    std::string Field(const std::string& name) const;
    bool HasField(const std::string& name) const;
};

// A self-signed certificate for 127.0.0.1 and localhost with its private key, both PEM.
struct LocalTestCertificate
{
    std::string certificatePem;
    std::string privateKeyPem;

    static LocalTestCertificate Make();
};

class LocalHttpExchange
{
public:
    virtual ~LocalHttpExchange() = default;
    // Raw bytes to the client; false once the client has gone.
    virtual bool Write(const std::string& bytes) = 0;
    // A whole response: status line, the fields, "Content-Length" of the body unless a field
    // names it, "Connection: close", then the body.
    bool Respond(int status, const std::string& reason, const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& body);
    // Sleeps in small steps; false at once when the server is stopping.
    virtual bool Sleep(int milliseconds) = 0;
};

class LocalHttpServer
{
public:
    typedef std::function<void(const LocalHttpRequest&, LocalHttpExchange&)> Handler;

    // With a certificate the server speaks TLS.
    explicit LocalHttpServer(Handler handler, const LocalTestCertificate* certificate = nullptr,
                             int lifetimeSeconds = 120);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool IsRunning() const { return m_ListenSocket >= 0; }
    int GetPort() const { return m_Port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string GetBaseUrl() const;

    std::vector<LocalHttpRequest> GetRequests() const;
    size_t GetRequestCount() const;

    // A port on 127.0.0.1 where nothing listens (bound once, then closed).
    static int FindClosedPort();

private:
    void AcceptLoop();
    void Serve(int socket);

    Handler m_Handler;
    void* m_TlsContext;
    int m_ListenSocket;
    int m_Port;
    int m_LifetimeSeconds;
    std::atomic<bool> m_Stopping;
    std::thread m_AcceptThread;
    mutable std::mutex m_Mutex;
    std::vector<std::thread> m_Connections;
    std::vector<LocalHttpRequest> m_Requests;
};
