/*
 * Implements a TLS client over TCP. The constructor checks the host and builds one library
 * context; Connect opens the TCP socket; SslHandshake creates a session bound to the socket's
 * descriptor and runs the handshake; SendChecked and ReceiveChecked then move data through that
 * session. The session lives in a mutable member, so the const send and receive need a handshake
 * first, and each new handshake replaces it. Each TLS call clears the library's error queue and
 * blocks SIGPIPE, and all waits in one operation draw on a single Deadline.
 */
#include "transport/SecureTcpNetworkTransport.hpp"

#include "transport/NonBlockingConnect.hpp"
#include "transport/SigpipeGuard.hpp"
#include "transport/SocketWait.hpp"
#include "transport/XOpensslError.hpp"
#include "transport/XSslHandshakeError.hpp"
#include "transport/XSslHandshakeTimeout.hpp"

#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/NetworkingHelpers.hpp"
#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSendTimeout.hpp"
#include "ksvlibrary/Networking/XSocketError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Transport {

namespace {

using KsvLibrary::XBrokenInvariantsError;
using KsvLibrary::XInvalidOperationError;
using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;
using namespace KsvLibrary::Networking;
using Clock = std::chrono::steady_clock;

// The most one SSL_read asks for. Received bytes pass through a stack buffer of this size before
// being appended to the ReceivedData.
constexpr std::size_t ChunkSize = 4096;

// TLS 1.3 suites in order of preference. The last two protect integrity only (no
// encryption); they are offered only when certificate errors are ignored anyway.
constexpr char EncryptingSuites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
    "TLS_AES_128_CCM_8_SHA256";
// Appended to the TLS 1.3 list only when ignoreSslErrors is set, so the result is still one
// colon-separated list.
constexpr char IntegrityOnlySuites[] = ":TLS_SHA384_SHA384:TLS_SHA256_SHA256";

// Every cipher, down to the weakest, to reach old servers. While the server's certificate is
// verified, suites that let the server go without one (anonymous) or that do not encrypt
// (null) are left out: a server could otherwise pass the check by presenting nothing.
constexpr char AllCiphers[] = "ALL";
constexpr char AllAuthenticatedCiphers[] = "ALL:!aNULL:!eNULL";

// Maps the library's request to a poll event: a write wait polls for POLLOUT, and every other code
// polls for POLLIN.
short EventsFor(int sslError) {
    return sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
}

// True only for the two codes meaning the call can be retried once the socket is ready; any other
// code ends the loop that asked.
bool IsWant(int sslError) {
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

// A call of the TLS library on a socket, so that the error it leaves is its own and a reset
// peer cannot end the process.
template <typename Call>
int TlsCall(Call call) {
    // Cleared first so that SSL_get_error afterwards sees only what this call queued, not errors
    // left over from earlier calls on the thread.
    ERR_clear_error();
    // The guard lives until the call returns, so SIGPIPE stays blocked for the whole call and the
    // old mask is restored after it.
    SigpipeGuard guard;
    return call();
}

}  // namespace

SecureTcpNetworkTransport::SecureTcpNetworkTransport(std::string const& caFilePath, std::string const& caDirectoryPath,
                                                     std::string const& host, bool waitForEof, bool ignoreSslErrors,
                                                     std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : StreamNetworkTransport(waitForEof, std::move(logger),
                             "SecureTcpNetworkTransport: Logger instance cannot be null.",
                             {nullptr, "Invalid operation in SSL send: ", nullptr,
                              "SecureTcpNetworkTransport::Receive(): SSL receive failed: ",
                              "Invalid operation in SSL receive: "}),
      host_(host) {
    // Checked before the context is built, so an empty host fails with a broken-invariant error
    // and no context is made.
    if (host_.empty()) {
        throw XBrokenInvariantsError("SecureTcpNetworkTransport: Host name cannot be empty.");
    }
    // Built once per transport; every session made later by CreateSession shares its settings.
    context_ = CreateSslContext(caFilePath, caDirectoryPath, ignoreSslErrors);
}

SecureTcpNetworkTransport::Context SecureTcpNetworkTransport::CreateSslContext(std::string const& caFilePath,
                                                                               std::string const& caDirectoryPath,
                                                                               bool ignoreSslErrors) {
    // Leftover errors are cleared so the queue holds only this function's errors if a step below
    // fails.
    ERR_clear_error();
    SSL_METHOD const* method = TLS_client_method();
    if (method == nullptr) {
        throw XOpensslError("Failed to create SSL method.");
    }
    Context context(SSL_CTX_new(method));
    if (!context) {
        throw XOpensslError("Failed to create SSL context.");
    }
    SSL_CTX* ctx = context.get();
    // Lowest version the library may negotiate. Together with security level 0 below, old
    // protocols and weak keys or ciphers are not refused by the library's own defaults.
    if (SSL_CTX_set_min_proto_version(ctx, SSL3_VERSION) != 1) {
        throw XOpensslError("Failed to set minimum protocol version.");
    }
    SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_cipher_list(ctx, ignoreSslErrors ? AllCiphers : AllAuthenticatedCiphers) != 1) {
        throw XOpensslError("Failed to set all ciphers.");
    }
    std::string suites = EncryptingSuites;
    if (ignoreSslErrors) {
        suites += IntegrityOnlySuites;
    }
    // This call governs TLS 1.3 only, while set_cipher_list above governs older versions, so both
    // are needed.
    if (SSL_CTX_set_ciphersuites(ctx, suites.c_str()) != 1) {
        throw XOpensslError("Failed to set cipher suites for TLSv3.");
    }
    // The system's default trust locations are loaded first; a configured file or directory below
    // is added to them.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        throw XOpensslError("Failed to set default verify paths.");
    }
    // A file or directory that was asked for and cannot be loaded fails: certificates would
    // otherwise be checked against another store than the one configured.
    char const* file = caFilePath.empty() ? nullptr : caFilePath.c_str();
    char const* directory = caDirectoryPath.empty() ? nullptr : caDirectoryPath.c_str();
    if ((file != nullptr || directory != nullptr) && SSL_CTX_load_verify_locations(ctx, file, directory) != 1) {
        throw XOpensslError("Failed to load verify locations.");
    }
    // With SSL_VERIFY_NONE the handshake continues whatever the certificate check finds. With
    // SSL_VERIFY_PEER a failed check ends it with SSL_ERROR_SSL, which Handshake reports together
    // with the verify result.
    SSL_CTX_set_verify(ctx, ignoreSslErrors ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    // IGNORE_UNEXPECTED_EOF makes a peer closing TCP without a close alert look like a clean end
    // of stream, which ReceiveChecked handles as SSL_ERROR_ZERO_RETURN.
    uint64_t const wanted = SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF;
    // SSL_CTX_set_options returns the options now in force, so every wanted bit must be among
    // them.
    if ((SSL_CTX_set_options(ctx, wanted) & wanted) != wanted) {
        throw XOpensslError("Failed to set SSL context options.");
    }
    return context;
}

SocketHandle SecureTcpNetworkTransport::Connect(addrinfo const* address, Milliseconds timeout,
                                                std::string const& host) const {
    try {
        return ConnectNonBlocking(address, timeout, host,
                                  {"Invalid timeout value provided for SecureTCP connect operation.",
                                   "Address info cannot be null for SecureTCP connect operation.",
                                   "SecureTCP connect() failed.", "SecureTCP connect timed out for destination: ",
                                   "Poll error during SecureTCP connect.",
                                   "Could not get socket flags for socket used for SecureTCP connect.",
                                   "Error in the socket used for the SecureTCP connect."});
    } catch (XSocketError const& error) {
        // A socket error from the non-blocking connect becomes a connect error naming the host,
        // keeping the original text; other exceptions pass through unchanged.
        throw XConnectError(host, std::string("SecureTCP connect failed: ") + error.what());
    }
}

SecureTcpNetworkTransport::Session SecureTcpNetworkTransport::CreateSession(int descriptor) const {
    ERR_clear_error();
    // The unique_ptr frees the session if any later step here throws.
    Session session(SSL_new(context_.get()));
    if (!session) {
        throw XOpensslError("Failed to create SSL session.");
    }
    SSL* ssl = session.get();
    // Client role, so SSL_do_handshake starts by sending the client hello.
    SSL_set_connect_state(ssl);
    if (SSL_set_fd(ssl, descriptor) != 1) {
        throw XOpensslError("Failed to set file descriptor for SSL session.");
    }
    // An address literal is no host name: it is not sent as the server name, and the
    // certificate must name it among its IP addresses.
    bool const isAddress = NetworkingHelpers::GetAddressType(host_) != AddressFamilyEnum::Any;
    if (!isAddress && SSL_set_tlsext_host_name(ssl, host_.c_str()) != 1) {
        throw XOpensslError("Failed to set hostname for SSL session.");
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Strict X.509 rules, policy checking and checking the signature of self-signed certificates
    // apply to the chain whenever verification is on.
    if (X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT | X509_V_FLAG_POLICY_CHECK |
                                               X509_V_FLAG_CHECK_SS_SIGNATURE) != 1) {
        throw XOpensslError("Failed to set verification flags for SSL session.");
    }
    // The subject's common name is checked even when alternative names exist, and a wildcard is
    // accepted only as a whole label.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The expected identity: an address literal is parsed and matched against IP entries, a name
    // against DNS names. Either call fails if the text cannot be set.
    int const expected = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str())
                                   : X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
    if (expected != 1) {
        throw XOpensslError("Failed to set hostname for verification in SSL session.");
    }
    return session;
}

void SecureTcpNetworkTransport::SslHandshake(SocketHandle const& socket, Milliseconds timeout) const {
    // Arguments are checked before any session is made, so a rejected call leaves the previous
    // session_ in place.
    if (!timeout) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::SslHandshake(): Invalid timeout value provided.");
    }
    if (!socket.IsValid()) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::SslHandshake(): Socket handle is not valid.");
    }
    if (!context_) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::SslHandshake(): SSL context is not initialized.");
    }
    if (host_.empty()) {
        throw XInvalidOperationError("Host name cannot be empty while creating SSL session.");
    }
    try {
        Handshake(socket, timeout);
    } catch (XOpensslError const& error) {
        throw XSslHandshakeError(std::string("SecureTcpNetworkTransport::SslHandshake(): SSL handshake failed: ") +
                                 error.what());
    }
}

void SecureTcpNetworkTransport::Handshake(SocketHandle const& socket, Milliseconds timeout) const {
    int const descriptor = socket.GetSocketDescriptor();
    // session_ is replaced only after CreateSession returns, so a failure there keeps the previous
    // session.
    session_ = CreateSession(descriptor);
    // Non-blocking, so SSL_do_handshake returns a want code instead of blocking, and the
    // deadline's waits bound the time.
    socket.MakeNonBlocking();
    // Counted from here, so creating the session is not charged to the handshake.
    SocketWait::Deadline const deadline(timeout.GetValue(), Clock::now());
    long remaining = deadline.Budget();
    SSL* ssl = session_.get();
    // A budget of 0 or less skips the loop and ends in the timeout below without any handshake
    // step.
    while (remaining > 0) {
        int const result = TlsCall([ssl] { return SSL_do_handshake(ssl); });
        if (result == 1) {
            return;
        }
        int const error = SSL_get_error(ssl, result);
        // A protocol or certificate failure. When the certificate check failed, its reason is
        // added so the caller can tell verification errors from other TLS errors.
        if (error == SSL_ERROR_SSL) {
            std::string text = "SSL handshake failed with SSL error. ";
            long const verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) {
                text += "Verify Error: ";
                text += X509_verify_cert_error_string(verify);
            }
            throw XOpensslError(text);
        }
        if (!IsWant(error)) {
            throw XOpensslError("Error during SSL handshake.");
        }
        // Waits only in the direction the library asked for, and only up to what is left of the
        // deadline.
        int const ready = deadline.Wait(descriptor, EventsFor(error));
        if (ready < 0) {
            throw XSslHandshakeError("poll on socket returned error.");
        }
        if (ready == 0) {
            throw XSslHandshakeTimeout(timeout, "SSL Handshake timed out.");
        }
        // A ready socket may carry a pending error such as a reset. It is read and reported here
        // before another handshake step is tried.
        int pending = 0;
        if (!SocketWait::ReadPendingError(descriptor, pending)) {
            throw XSslHandshakeError(std::string("Unable to check socket error using getsockopt(SO_ERROR).") +
                                     std::strerror(errno));
        }
        if (pending != 0) {
            throw XSslHandshakeError(std::string("Socket error detected during SSL handshake: ") + std::strerror(pending));
        }
        // Example: with a 5000 ms budget and 4200 ms used, the next wait gets 800 ms; once Left()
        // reaches 0 the loop ends in the timeout below.
        remaining = deadline.Left();
    }
    throw XSslHandshakeTimeout(timeout, "SSL Handshake did not complete in time.");
}

void SecureTcpNetworkTransport::SendChecked(SocketHandle const& socket, std::vector<unsigned char> const& data,
                                            Milliseconds timeout, Clock::time_point& firstSendTime,
                                            unsigned long& bytesSent) const {
    if (!socket.IsValid()) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::Send(): Socket handle is not valid.");
    }
    if (!timeout) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::Send(): Invalid timeout value provided.");
    }
    if (!session_) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::Send(): SSL session is not initialized.");
    }
    // StartOperation supplies the descriptor and the Deadline that bounds every wait of this call.
    auto const [descriptor, deadline] = StartOperation(socket, timeout);
    long remaining = deadline.Budget();
    std::string const size = std::to_string(data.size());
    SSL* ssl = session_.get();
    // bytesSent belongs to the caller. A throw leaves it at what was written, and a call starting
    // with it nonzero resumes from there without setting firstSendTime again.
    while (bytesSent < data.size()) {
        if (remaining <= 0) {
            throw XSendTimeout(timeout, "Only " + std::to_string(bytesSent) + " bytes sent out of " + size + ".");
        }
        unsigned char const* rest = data.data() + bytesSent;
        // SSL_write takes an int length, so each call asks for at most the largest positive int;
        // larger data takes several writes.
        int const length = static_cast<int>(std::min<std::size_t>(data.size() - bytesSent, 0x7fffffff));
        int const written = TlsCall([ssl, rest, length] { return SSL_write(ssl, rest, length); });
        if (written > 0) {
            // Set on the first successful write only; a write that made no progress does not mark
            // the start.
            if (bytesSent == 0) {
                firstSendTime = Clock::now();
            }
            bytesSent += static_cast<unsigned long>(written);
        } else {
            int const error = SSL_get_error(ssl, written);
            if (error == SSL_ERROR_ZERO_RETURN) {
                throw XSendError("SSL connection closed by peer during send.");
            }
            if (error == SSL_ERROR_SSL) {
                throw XSendError("SSL protocol error during send.");
            }
            if (!IsWant(error)) {
                throw XSendError("SSL send failed with error code: " + std::to_string(error));
            }
            int const ready = deadline.Wait(descriptor, EventsFor(error));
            if (ready < 0) {
                throw XSendError("Poll error during SSL send.", errno);
            }
            if (ready == 0) {
                throw XSendTimeout(timeout, std::to_string(bytesSent) + " bytes sent out of " + size);
            }
            int pending = 0;
            if (!SocketWait::ReadPendingError(descriptor, pending)) {
                throw XSendError("Unable to check socket error using getsockopt(SO_ERROR) during SSL send.", errno);
            }
            if (pending != 0) {
                throw XSendError("Socket error detected during SSL send.", pending);
            }
        }
        // Re-read after every write or wait, so even a run of quick writes ends at the deadline
        // with XSendTimeout naming the count so far.
        remaining = deadline.Left();
    }
}

void SecureTcpNetworkTransport::ReceiveChecked(SocketHandle const& socket, unsigned long maxBytes,
                                               Milliseconds timeout, Clock::time_point& firstByteTime,
                                               ReceivedData& data) const {
    if (!socket.IsValid()) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::Receive(): Socket handle is not valid.");
    }
    if (!timeout) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::Receive(): Invalid timeout value provided.");
    }
    if (!session_) {
        throw XInvalidOperationError("SecureTcpNetworkTransport::Receive(): SSL session is not initialized.");
    }
    auto const [descriptor, deadline] = StartOperation(socket, timeout);
    std::string const limit = std::to_string(maxBytes);
    // A zero budget fails at once, before any read.
    if (deadline.Budget() == 0) {
        throw XReceiveTimeout(timeout, "0 bytes received out of " + limit);
    }
    SSL* ssl = session_.get();
    unsigned char buffer[ChunkSize] = {};
    unsigned long received = 0;
    for (;;) {
        bool goOn = true;
        // Never asks past maxBytes: with maxBytes 10000, reads of 4096 and 4096 leave 1808 for the
        // third.
        int const wanted = static_cast<int>(std::min<unsigned long>(maxBytes - received, ChunkSize));
        int const read = TlsCall([ssl, &buffer, wanted] { return SSL_read(ssl, buffer, wanted); });
        if (read > 0) {
            logger_->WriteLog(LogLevelEnum::Debug,
                              StringFormat("SSL_read on socket: {} returned {} bytes.", descriptor, read));
            if (received == 0) {
                firstByteTime = Clock::now();
            }
            // Appended before received grows, so if Append throws std::bad_alloc the two still
            // agree.
            data.Append(buffer, static_cast<std::size_t>(read));
            received += static_cast<unsigned long>(read);
            // Without waitForEof_, one burst is enough: the loop goes on only while the library
            // holds bytes already decrypted, which can be read without waiting.
            goOn = waitForEof_ || SSL_pending(ssl) > 0;
        } else {
            int const error = SSL_get_error(ssl, read);
            // goOn stays true here, so after a successful wait the loop reads again.
            if (IsWant(error)) {
                // Only what is left: the reads before this wait may have taken most of the time.
                int const ready = deadline.Wait(descriptor, EventsFor(error));
                if (ready < 0) {
                    throw XReceiveError("Poll error during SSL receive.", errno);
                }
                if (ready == 0) {
                    throw XReceiveTimeout(timeout, std::to_string(received) + " bytes received out of " + limit);
                }
                int pending = 0;
                if (!SocketWait::ReadPendingError(descriptor, pending)) {
                    throw XReceiveError(
                        "Unable to check socket error using getsockopt(SO_ERROR) during SSL receive.", errno);
                }
                if (pending != 0) {
                    throw XReceiveError("Socket error detected during SSL receive.", pending);
                }
            } else if (error == SSL_ERROR_ZERO_RETURN) {
                logger_->WriteLog(
                    LogLevelEnum::Debug,
                    StringFormat("SSL connection: {} closed by server. No more data to read. Total bytes received: {}.",
                                 descriptor, received));
                // A close with nothing read still stamps firstByteTime, marking when the end of
                // stream arrived.
                if (received == 0) {
                    firstByteTime = Clock::now();
                }
                goOn = false;
            } else if (error == SSL_ERROR_SSL) {
                throw XOpensslError("SSL protocol error during receive.");
            } else {
                throw XOpensslError("SSL receive failed with error code.");
            }
        }
        // Measured once after the step and used by both checks below.
        long const remaining = deadline.Left();
        // A full buffer returns at once, even with time left.
        if (received >= maxBytes) {
            return;
        }
        // Time up with nothing read is a timeout. Time up after some bytes returns them instead:
        // for example, 3000 of 10000 bytes are returned, not thrown away.
        if (remaining <= 0 && received == 0) {
            throw XReceiveTimeout(timeout, "0 bytes received out of " + limit);
        }
        // Ends on a finished burst, a close, or used-up time with data in hand.
        if (!goOn || remaining <= 0) {
            return;
        }
    }
}

}  // namespace Transport
