/*
 * Gives plain and secure stream transports one shared frame for a send and a receive, with the
 * transport-specific work left to the subclass's SendChecked and ReceiveChecked. Send and Receive
 * first reset their outputs and stamp the start time, then return at once on an empty request or a
 * zero byte limit, and only otherwise call the subclass. RunPassingOn wraps that call so TLS,
 * socket and invalid-operation errors leave as XSendError or XReceiveError. Those errors carry the
 * matching StreamErrorTexts prefix, or pass unchanged when the prefix is null.
 */
#include "transport/StreamNetworkTransport.hpp"

#include "transport/XOpensslError.hpp"

#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSocketError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <exception>
#include <string>

namespace Transport {

namespace {

using KsvLibrary::XInvalidOperationError;
using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::Networking::SocketHandle;
using KsvLibrary::Networking::XReceiveError;
using KsvLibrary::Networking::XSendError;
using KsvLibrary::Networking::XSocketError;
using Clock = std::chrono::steady_clock;

// Called inside a handler: the error passes on as Error with `text` in front, or unchanged
// when there is no text.
template <typename Error>
[[noreturn]] void PassOn(char const* text, std::exception const& error) {
    // A bare throw rethrows the exception now being handled, so PassOn only works when called from
    // inside a catch block, as RunPassingOn does.
    if (text == nullptr) {
        throw;
    }
    // Example: text "Socket error in TCP send. " and what() "reset" give an Error reading "Socket
    // error in TCP send. reset".
    throw Error(text + std::string(error.what()));
}

// Runs the transport's own send or receive; its TLS, socket and invalid-operation errors
// pass on as Error in the transport's words.
template <typename Error, typename Call>
void RunPassingOn(Call const& call, char const* tlsText, char const* socketText, char const* invalidOperationText) {
    // Any other exception, such as a send or receive timeout, is not caught here and leaves the
    // call unchanged.
    try {
        call();
    } catch (XOpensslError const& error) {
        PassOn<Error>(tlsText, error);
    } catch (XSocketError const& error) {
        PassOn<Error>(socketText, error);
    } catch (XInvalidOperationError const& error) {
        PassOn<Error>(invalidOperationText, error);
    }
}

}  // namespace

StreamNetworkTransport::StreamNetworkTransport(bool waitForEof, std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger,
                                               char const* nullLoggerText, StreamErrorTexts const& errorTexts)
    : waitForEof_(waitForEof), logger_(std::move(logger)), errorTexts_(errorTexts) {
    // A null logger is refused at construction, so subclasses may call logger_ without checking
    // it.
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError(nullLoggerText);
    }
}

StreamNetworkTransport::OperationStart StreamNetworkTransport::StartOperation(SocketHandle const& socket,
                                                                             Milliseconds const& timeout) {
    // Every send and receive turns the socket non-blocking first, so the calls below return EAGAIN
    // instead of blocking, and waiting is left to the deadline.
    socket.MakeNonBlocking();
    long const budget = timeout.GetValue();
    return {socket.GetSocketDescriptor(), SocketWait::Deadline(budget, Clock::now())};
}

void StreamNetworkTransport::Send(SocketHandle const& socket, std::vector<unsigned char> const& data,
                                  Milliseconds timeout, Clock::time_point& firstSendTime,
                                  unsigned long& bytesSent) const {
    // The outputs are reset before the empty check, so a caller never sees a count or time left
    // over from an earlier call.
    bytesSent = 0;
    firstSendTime = Clock::now();
    if (data.empty()) {
        return;
    }
    // The TLS text is null here, so a TLS error during a send leaves as the original
    // XOpensslError, not as an XSendError.
    RunPassingOn<XSendError>([&] { SendChecked(socket, data, timeout, firstSendTime, bytesSent); }, nullptr,
                             errorTexts_.socketErrorInSend, errorTexts_.invalidOperationInSend);
}

void StreamNetworkTransport::Receive(SocketHandle const& socket, unsigned long maxBytes, Milliseconds timeout,
                                     Clock::time_point& firstByteTime, ReceivedData& data) const {
    data.clear();
    firstByteTime = Clock::now();
    // A zero limit returns an empty result with firstByteTime set to now, without touching the
    // socket or the subclass.
    if (maxBytes == 0) {
        return;
    }
    RunPassingOn<XReceiveError>([&] { ReceiveChecked(socket, maxBytes, timeout, firstByteTime, data); },
                                errorTexts_.tlsErrorInReceive, errorTexts_.socketErrorInReceive,
                                errorTexts_.invalidOperationInReceive);
}

}  // namespace Transport
