/*
 * Serves scripted HTTP responses to tests over loopback, with or without TLS. The constructor
 * opens the listening socket and starts AcceptLoop on its own thread, which gives each accepted
 * client a thread running Serve. Serve does the TLS handshake if there is a context, parses one
 * request through a SocketExchange, records it and calls the handler with the same exchange.
 * m_Stopping is shared by the loop and the exchanges, so setting it ends their waits; m_Mutex
 * guards the recorded requests and the connection threads.
 */
#include "Kits/Foundation/Testing/LocalHttpServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <strings.h>

namespace
{
// The pointer from BIO_get_mem_data still belongs to the BIO, so the bytes are copied out here and
// the caller can free the BIO afterwards.
std::string ToPem(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

// One client connection, seen as plain bytes whether or not TLS is in use. It borrows the socket,
// the SSL object and the stop flag; Serve closes and frees the first two after the exchange is
// done.
class SocketExchange : public LocalHttpExchange
{
public:
    SocketExchange(int socket, SSL* tls, const std::atomic<bool>& stopping)
        : m_Socket(socket), m_Tls(tls), m_Stopping(stopping)
    {
    }

    bool Write(const std::string& bytes) override
    {
        // A send may take only part of the data: if 60 of 100 bytes go out, the next round sends
        // 40 from offset 60. An empty string skips the loop and succeeds, so SSL_write is not
        // called with a zero length.
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const size_t chunk = bytes.size() - sent;
            const int written = m_Tls != nullptr
                                    ? SSL_write(m_Tls, bytes.data() + sent, static_cast<int>(chunk))
                                    : static_cast<int>(send(m_Socket, bytes.data() + sent, chunk, MSG_NOSIGNAL));
            if (written <= 0)
                return false;
            sent += static_cast<size_t>(written);
        }
        return true;
    }

    bool Sleep(int milliseconds) override
    {
        // The flag is checked before each 10 ms step, so a stop is noticed within about one step.
        // The time is rounded up: 25 ms takes three steps.
        for (int waited = 0; waited < milliseconds; waited += 10)
        {
            if (m_Stopping.load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !m_Stopping.load();
    }

    // Reads some bytes, waiting at most a few seconds; 0 at the end or on failure.
    int Read(char* buffer, int size)
    {
        // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll could wait
        // for data that is here already. They are taken first.
        if (m_Tls != nullptr && SSL_pending(m_Tls) > 0)
            return SSL_read(m_Tls, buffer, size);
        // Up to 100 polls of 50 ms make the 5 second limit, and the stop flag is looked at between
        // them.
        for (int waited = 0; waited < 5000; waited += 50)
        {
            if (m_Stopping.load())
                return 0;
            pollfd descriptor{m_Socket, POLLIN, 0};
            if (poll(&descriptor, 1, 50) > 0)
            {
                const int count = m_Tls != nullptr ? SSL_read(m_Tls, buffer, size)
                                                   : static_cast<int>(recv(m_Socket, buffer, size, 0));
                return count > 0 ? count : 0;
            }
        }
        return 0;
    }

private:
    int m_Socket;
    SSL* m_Tls;
    const std::atomic<bool>& m_Stopping;
};

bool ReadRequest(SocketExchange& exchange, LocalHttpRequest& request)
{
    std::string data;
    char buffer[16384];
    size_t headerEnd = std::string::npos;
    // The header may arrive in several pieces, so the whole text is searched again after each read
    // until the blank line shows up.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        const int count = exchange.Read(buffer, sizeof(buffer));
        // The limit of 1048576 bytes is tested before the append, so the text can pass it by at
        // most one buffer of 16384 bytes.
        if (count <= 0 || data.size() > (1u << 20))
            return false;
        data.append(buffer, static_cast<size_t>(count));
    }
    const size_t lineEnd = data.find("\r\n");
    const std::string line = data.substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 = line.find(' ', space1 + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // offset 4. With no space at all, space1 + 1 wraps to 0 and the second search finds nothing
    // either.
    if (space1 == std::string::npos || space2 == std::string::npos)
        return false;
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    size_t position = lineEnd + 2;
    // headerEnd is the offset of the line end that closes the last field, so the search below
    // finds it for that field and position then passes headerEnd. Without fields, lineEnd equals
    // headerEnd and the loop does not run.
    while (position < headerEnd)
    {
        const size_t end = data.find("\r\n", position);
        const std::string field = data.substr(position, end - position);
        const size_t colon = field.find(':');
        if (colon != std::string::npos)
        {
            size_t valueStart = colon + 1;
            while (valueStart < field.size() && field[valueStart] == ' ')
                ++valueStart;
            request.fields.emplace_back(field.substr(0, colon), field.substr(valueStart));
        }
        position = end + 2;
    }
    // The reads above may have fetched the start of the body along with the header. Those bytes
    // are kept, and only the remainder up to Content-Length is read below.
    request.body = data.substr(headerEnd + 4);
    const size_t length = request.HasField("Content-Length") ? std::stoull(request.Field("Content-Length")) : 0;
    while (request.body.size() < length)
    {
        const int count = exchange.Read(buffer, sizeof(buffer));
        if (count <= 0)
            return false;
        request.body.append(buffer, static_cast<size_t>(count));
    }
    return true;
}
} // namespace

std::string LocalHttpRequest::Field(const std::string& name) const
{
    for (const auto& field : fields)
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
            return field.second;
    return std::string();
}

// Tells a field that is present with an empty value from one that is absent; Field returns an
// empty string for both.
bool LocalHttpRequest::HasField(const std::string& name) const
{
    for (const auto& field : fields)
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// Builds the certificate in memory with a new P-256 key, signs it with that same key, and returns
// both as PEM text.
LocalTestCertificate LocalTestCertificate::Make()
{
    LocalTestCertificate result;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The stored version counts from zero: 2 means X.509 version 3, the one that allows
    // extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(time(nullptr)));
    // Validity starts an hour in the past, which tolerates a small clock difference, and ends 24
    // hours from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here, matching the issuer name set above.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // Clients match the host against subjectAltName, so both the address and localhost are listed.
    // CA:TRUE with keyCertSign lets a test hand this certificate to a client as its trusted root.
    const char* extensions[][2] = {
        {"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
        {"basicConstraints", "critical,CA:TRUE"},
        {"keyUsage", "critical,digitalSignature,keyCertSign"},
        {"extendedKeyUsage", "serverAuth"},
    };
    for (const auto& extension : extensions)
    {
        X509_EXTENSION* made = X509V3_EXT_conf(nullptr, &context, extension[0], extension[1]);
        X509_add_ext(certificate, made, -1);
        // X509_add_ext stores a copy, so the extension made here is still ours to free.
        X509_EXTENSION_free(made);
    }
    // The signature covers the names, dates, key and extensions, so it has to come after all of
    // them are set.
    X509_sign(certificate, key, EVP_sha256());

    BIO* certificateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateBio, certificate);
    result.certificatePem = ToPem(certificateBio);
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    result.privateKeyPem = ToPem(keyBio);
    BIO_free(keyBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

bool LocalHttpExchange::Respond(int status, const std::string& reason,
                                const std::vector<std::pair<std::string, std::string>>& fields, const std::string& body)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    bool hasLength = false;
    for (const auto& field : fields)
    {
        text += field.first + ": " + field.second + "\r\n";
        // A Content-Length given by the handler is sent as it is, even if it differs from the
        // body, so a test can announce 10 bytes and send 3.
        hasLength = hasLength || strcasecmp(field.first.c_str(), "Content-Length") == 0;
    }
    if (!hasLength)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    return Write(text) && Write(body);
}

LocalHttpServer::LocalHttpServer(Handler handler, const LocalTestCertificate* certificate, int lifetimeSeconds)
    : m_Handler(std::move(handler)), m_TlsContext(nullptr), m_ListenSocket(-1), m_Port(0),
      m_LifetimeSeconds(lifetimeSeconds), m_Stopping(false)
{
    if (certificate != nullptr)
    {
        // OpenSSL writes through the socket without MSG_NOSIGNAL: a client that hangs up in the
        // middle of a response must end the exchange, not the test process.
        std::signal(SIGPIPE, SIG_IGN);
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        BIO* certificateBio =
            BIO_new_mem_buf(certificate->certificatePem.data(), static_cast<int>(certificate->certificatePem.size()));
        BIO* keyBio =
            BIO_new_mem_buf(certificate->privateKeyPem.data(), static_cast<int>(certificate->privateKeyPem.size()));
        X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(context, x509);
        SSL_CTX_use_PrivateKey(context, key);
        // The context holds its own references to the certificate and key, so the local ones are
        // released here.
        X509_free(x509);
        EVP_PKEY_free(key);
        BIO_free(certificateBio);
        BIO_free(keyBio);
        m_TlsContext = context;
    }

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port; getsockname below writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (listener >= 0)
            close(listener);
        // On failure m_ListenSocket stays -1 and no thread starts, so IsRunning reports false and
        // the destructor has nothing to join.
        return;
    }
    m_ListenSocket = listener;
    m_Port = ntohs(address.sin_port);
    // Started last, because AcceptLoop uses the listening socket and Serve the TLS context.
    m_AcceptThread = std::thread([this] { AcceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    m_Stopping = true;
    // The accept thread is joined first, so no connection can be added after the swap below. It is
    // not joinable if the constructor could not listen.
    if (m_AcceptThread.joinable())
        m_AcceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        connections.swap(m_Connections);
    }
    // Joined without holding m_Mutex, since a connection may still need it to record its request.
    // The TLS context is freed only after these threads have ended.
    for (std::thread& connection : connections)
        connection.join();
    if (m_ListenSocket >= 0)
        close(m_ListenSocket);
    if (m_TlsContext != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_TlsContext));
}

std::string LocalHttpServer::GetBaseUrl() const
{
    return std::string(m_TlsContext != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port);
}

std::vector<LocalHttpRequest> LocalHttpServer::GetRequests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

size_t LocalHttpServer::GetRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests.size();
}

int LocalHttpServer::FindClosedPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

void LocalHttpServer::AcceptLoop()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_LifetimeSeconds);
    while (!m_Stopping.load())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            // Reaching the deadline also ends the waits in open exchanges. The socket itself stays
            // open until destruction.
            m_Stopping = true;
            break;
        }
        pollfd descriptor{m_ListenSocket, POLLIN, 0};
        // The 50 ms timeout brings the loop back to the stop flag and the deadline when no client
        // connects.
        if (poll(&descriptor, 1, 50) <= 0)
            continue;
        const int client = accept(m_ListenSocket, nullptr, nullptr);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Connections.emplace_back([this, client] { Serve(client); });
    }
}

void LocalHttpServer::Serve(int socket)
{
    SSL* tls = nullptr;
    if (m_TlsContext != nullptr)
    {
        tls = SSL_new(static_cast<SSL_CTX*>(m_TlsContext));
        SSL_set_fd(tls, socket);
        if (SSL_accept(tls) != 1)
        {
            // The client refused the certificate, or spoke no TLS.
            ERR_clear_error();
            SSL_free(tls);
            close(socket);
            return;
        }
    }
    SocketExchange exchange(socket, tls, m_Stopping);
    LocalHttpRequest request;
    // A request that is cut short or malformed is neither recorded nor answered; the connection
    // just closes.
    if (ReadRequest(exchange, request))
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Recorded before the handler runs, so a test that has received its response finds the
            // request in GetRequests.
            m_Requests.push_back(request);
        }
        // Called without the mutex and possibly from several connection threads at once, so state
        // shared between handler calls needs its own locking.
        m_Handler(request, exchange);
    }
    if (tls != nullptr)
    {
        // Sends the TLS close notice while the socket is still open. SSL_free leaves a socket
        // given by SSL_set_fd open, so it is closed separately below.
        SSL_shutdown(tls);
        SSL_free(tls);
    }
    shutdown(socket, SHUT_RDWR);
    close(socket);
}
