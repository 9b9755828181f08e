#pragma once

#include "transport/StreamNetworkTransport.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>
#include <openssl/ssl.h>

namespace Transport {

// TCP with a TLS client session on top. The context accepts every protocol version and
// cipher the library still knows, to reach old servers; certificate and host checks stay on
// unless errors are to be ignored, and then no suite without server authentication or
// without encryption is ever offered. The socket stays the caller's: the session only
// refers to its descriptor, and no close alert is ever sent.
class SecureTcpNetworkTransport : public StreamNetworkTransport {
public:
    struct ContextDeleter {
        void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
    };
    struct SessionDeleter {
        void operator()(SSL* session) const noexcept { SSL_free(session); }
    };
    using Context = std::unique_ptr<SSL_CTX, ContextDeleter>;
    using Session = std::unique_ptr<SSL, SessionDeleter>;

    SecureTcpNetworkTransport(std::string const& caFilePath, std::string const& caDirectoryPath, std::string const& host,
                              bool waitForEof, bool ignoreSslErrors,
                              std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    // An empty path is not used. The default CA bundle path counts as not given when no such
    // file exists, so that the system's default trust store serves; any other file that
    // cannot be loaded fails.
    static Context CreateSslContext(std::string const& caFilePath, std::string const& caDirectoryPath,
                                    bool ignoreSslErrors);

    KsvLibrary::Networking::SocketHandle Connect(addrinfo const* address, KsvLibrary::KsvDomain::Milliseconds timeout,
                                                 std::string const& host) const override;
    void SslHandshake(KsvLibrary::Networking::SocketHandle const& socket,
                      KsvLibrary::KsvDomain::Milliseconds timeout) const override;
private:
    Session CreateSession(int descriptor) const;
    void Handshake(KsvLibrary::Networking::SocketHandle const& socket, KsvLibrary::KsvDomain::Milliseconds timeout) const;
    void SendChecked(KsvLibrary::Networking::SocketHandle const& socket, std::vector<unsigned char> const& data,
                     KsvLibrary::KsvDomain::Milliseconds timeout, std::chrono::steady_clock::time_point& firstSendTime,
                     unsigned long& bytesSent) const override;
    void ReceiveChecked(KsvLibrary::Networking::SocketHandle const& socket, unsigned long maxBytes,
                        KsvLibrary::KsvDomain::Milliseconds timeout,
                        std::chrono::steady_clock::time_point& firstByteTime,
                        ReceivedData& data) const override;

    std::string host_;
    Context context_;
    mutable Session session_;
};

}  // namespace Transport
