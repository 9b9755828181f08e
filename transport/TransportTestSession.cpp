#include "transport/TransportTestSession.hpp"

#include "transport/ReceiveFailure.hpp"

#include "ksvlibrary/Crypto/XCodecError.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace Transport {

namespace {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;

// Words that mark request data as credentials: a debug line holding one is masked.
std::unordered_set<std::string> const SensitiveWords = {"password", "authorization", "token", "secret", "cookie"};

// The request as one line of text, every byte outside printable ASCII shown as '.'.
std::string PrintableText(std::vector<unsigned char> const& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    return text;
}

}  // namespace

std::string TransportTestSession::Document(TransportTestResult& result) {
    try {
        return TestSession::Document(result);
    } catch (KsvLibrary::Crypto::XCodecError const&) {
        if (result.receivedData.empty()) {
            throw;
        }
    } catch (std::bad_alloc const&) {
        if (result.receivedData.empty()) {
            throw;
        }
    }
    // The data is too large for its Base64 text, or memory ran out making the text or the
    // document around it: the run still gives its document, with every timing and the
    // receive size, reported as a receive that ran out of memory, in the client's words.
    Logger().WriteLog(LogLevelEnum::Info, XTransportClientError(DropReceivedData(result)).what());
    return TestSession::Document(result);
}

void TransportTestSession::Exchange(TransportTestSessionPolicy const& policy, ITransportMonitorClient& client,
                                    Milliseconds remaining) {
    if (!policy.GetRequestPostData().empty()) {
        client.SendReceiveData(policy.GetRequestPostData(), static_cast<unsigned long>(policy.GetDownloadBytesLimit()),
                               remaining);
    }
}

void TransportTestSession::LogTestInput(TransportTestSessionPolicy const& policy) {
    // The request may carry credentials (an authorization header, a cookie). It is shown as
    // text on the same line as the policy, whose bytes it repeats, so that the logger's
    // masking hides the whole line when the request names one of the sensitive words.
    Logger().SetSanitizationHints(SensitiveWords);
    std::string line = StringFormat("Test Input: {}", policy);
    if (!policy.GetRequestPostData().empty()) {
        line += " Request Text: " + PrintableText(policy.GetRequestPostData());
    }
    Logger().WriteSanitizedLog(LogLevelEnum::Debug, line);
}

}  // namespace Transport
