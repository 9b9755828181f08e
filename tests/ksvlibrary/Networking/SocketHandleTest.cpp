/*
 * Exercises SocketHandle, an owner of one socket descriptor, against real loopback sockets, and
 * checks the descriptor's state through fcntl rather than through the handle. LoopbackNode
 * supplies an addrinfo list for opening sockets. TcpPair connects a handle-owned client to a plain
 * server descriptor, so a test can see what the peer receives. The tests cover mode switching,
 * half-close, ownership through moves and Close, operations on an empty handle, and the exact
 * error texts for refused construction, including which descriptors end up closed and which stay
 * with their owner.
 */
#include "ErrorText.hpp"
#include "ksvlibrary/Networking/SocketHandle.hpp"
#include "ksvlibrary/Networking/XSocketError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace KsvLibrary::Networking;
using KsvLibrary::XBrokenInvariantsError;
using KsvLibrary::XInvalidOperationError;

// F_GETFL succeeds on any open descriptor and returns a negative value for a closed number, so
// this tells whether the process still holds the number without changing it.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFL) >= 0;
}

// One node for a loopback address, from a numeric literal (no name service).
struct LoopbackNode {
    explicit LoopbackNode(int socketType) {
        addrinfo hints{};
        // The numeric host and service flags keep getaddrinfo from consulting any resolver;
        // service "0" leaves the port for the kernel to pick.
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = socketType;
        EXPECT_EQ(::getaddrinfo("127.0.0.1", "0", &hints, &node), 0);
    }
    ~LoopbackNode() { ::freeaddrinfo(node); }
    addrinfo* node = nullptr;
};

// A connected TCP pair on loopback: the client as a handle, the server side as a plain fd.
struct TcpPair {
    TcpPair() {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 in the zeroed address makes bind pick a free port, which getsockname then writes
        // back into address so that connect can target it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A backlog of 1 is enough: the single loopback connect completes against the queue before
        // accept runs on this same thread.
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        LoopbackNode node(SOCK_STREAM);
        // The handle's socket is opened from the loopback node, but it is connected to the
        // listener's address, not to the node's port 0.
        client = SocketHandle(node.node);
        EXPECT_EQ(::connect(client.GetSocketDescriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Only the accepted descriptor is kept; the listener is closed once this one connection
        // has been taken.
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~TcpPair() { ::close(server); }

    // What the server reads within a second: the bytes, "EOF", or "silence".
    std::string ServerReads() const {
        pollfd entry{server, POLLIN, 0};
        // A timeout (0) and a poll failure (negative) both come back as "silence", so a test
        // cannot tell them apart.
        if (::poll(&entry, 1, 1000) <= 0) {
            return "silence";
        }
        char buffer[64];
        // At most 64 bytes are read in one call; a return of 0 means the peer shut down its
        // writing side, and a failed recv gives an empty string.
        ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        return n == 0 ? "EOF" : std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }

    SocketHandle client;
    int server = -1;
};

TEST(KsvSocketHandle, OpensAndSwitchesModes) {
    LoopbackNode node(SOCK_STREAM);
    SocketHandle handle(node.node);
    ASSERT_TRUE(handle.IsValid());
    EXPECT_EQ(handle.GetSocketType(), SocketType::Stream);
    int const fd = handle.GetSocketDescriptor();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Calling this twice shows that setting a flag that is already set is harmless and leaves
    // O_NONBLOCK on.
    handle.MakeNonBlocking();
    handle.MakeNonBlocking();
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    handle.MakeBlocking();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    LoopbackNode datagramNode(SOCK_DGRAM);
    SocketHandle datagram(datagramNode.node);
    EXPECT_EQ(datagram.GetSocketType(), SocketType::Datagram);
    // Half-closing is refused for datagram sockets even though the descriptor is open.
    EXPECT_EQ(ksvtest::ErrorOf<XInvalidOperationError>([&] { datagram.ShutdownWrite(); }),
              "Invalid operation: Shutdown write is only valid for stream (TCP) sockets.");
    int const datagramFd = datagram.GetSocketDescriptor();
    // Close gives the descriptor back to the system and resets the stored number to -1.
    datagram.Close();
    EXPECT_FALSE(IsOpen(datagramFd));
    EXPECT_EQ(datagram.GetSocketDescriptor(), -1);
}

TEST(KsvSocketHandle, WriteShutdownAndDestructionReachThePeer) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_EQ(::send(pair.client.GetSocketDescriptor(), "hi", 2, 0), 2);
    // The shutdown is queued after the bytes already sent, so the server first reads "hi" and then
    // end of stream.
    pair.client.ShutdownWrite();
    EXPECT_EQ(pair.ServerReads(), "hi");
    EXPECT_EQ(pair.ServerReads(), "EOF");
    EXPECT_TRUE(pair.client.IsValid()) << "a half-closed socket stays open";

    TcpPair second;
    // After the move below, second.client is empty and only the temporary handle owns fd;
    // destroying that handle closes fd, so the peer reads EOF.
    int const fd = second.client.GetSocketDescriptor();
    { SocketHandle gone(std::move(second.client)); }
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(second.ServerReads(), "EOF");
}

TEST(KsvSocketHandle, MovesTransferOwnership) {
    LoopbackNode node(SOCK_STREAM);
    SocketHandle first(node.node);
    int const fd = first.GetSocketDescriptor();
    SocketHandle second(std::move(first));
    EXPECT_EQ(first.GetSocketDescriptor(), -1);
    EXPECT_FALSE(first.IsValid());
    EXPECT_EQ(second.GetSocketDescriptor(), fd);

    SocketHandle& alias = second;
    // Self-move assignment through an alias must keep the descriptor, not close it or empty the
    // handle.
    second = std::move(alias);
    EXPECT_EQ(second.GetSocketDescriptor(), fd);
    EXPECT_TRUE(second.IsValid());

    SocketHandle third(node.node);
    int const old = third.GetSocketDescriptor();
    // Move assignment closes the target's previous descriptor, takes the source's, and leaves the
    // source empty.
    third = std::move(second);
    EXPECT_FALSE(IsOpen(old)) << "the target's own descriptor is closed first";
    EXPECT_EQ(third.GetSocketDescriptor(), fd);
    EXPECT_TRUE(IsOpen(fd));
    EXPECT_EQ(second.GetSocketDescriptor(), -1);
}

// After Close the handle owns nothing: a descriptor number reused by someone else is safe.
TEST(KsvSocketHandle, NeverClosesTwice) {
    LoopbackNode node(SOCK_STREAM);
    int reused = -1;
    {
        SocketHandle handle(node.node);
        int const fd = handle.GetSocketDescriptor();
        // The second Close finds -1 and does nothing, so the number freed by the first call is not
        // closed again.
        handle.Close();
        handle.Close();
        // open takes the lowest free number, which is the one just released; a handle that still
        // closed its number at scope end would shut this file.
        reused = ::open("/dev/null", O_RDONLY);
        ASSERT_EQ(reused, fd) << "the lowest free number is taken again";
    }
    EXPECT_TRUE(IsOpen(reused));
    ::close(reused);

    // Closed behind the handle's back: invalid, and closing or destroying it raises nothing.
    SocketHandle handle(node.node);
    ::close(handle.GetSocketDescriptor());
    // IsValid asks the system about the descriptor instead of only comparing it with -1, because
    // the stored number is still set at this point.
    EXPECT_FALSE(handle.IsValid());
    EXPECT_NO_THROW(handle.Close());
    EXPECT_EQ(handle.GetSocketDescriptor(), -1);
}

TEST(KsvSocketHandle, InvalidHandleOperations) {
    // A default-constructed handle holds -1 and owns nothing, and Close on it is a no-op.
    SocketHandle empty;
    EXPECT_EQ(empty.GetSocketDescriptor(), -1);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_NO_THROW(empty.Close());
    struct Case {
        std::function<void()> action;
        std::string message;
    } const cases[] = {
        {[&] { empty.MakeNonBlocking(); }, "Invalid operation: Cannot set socket to non-blocking mode, invalid file descriptor."},
        {[&] { empty.MakeBlocking(); }, "Invalid operation: Cannot set socket to blocking mode, invalid file descriptor."},
        {[&] { empty.GetSocketType(); }, "Invalid operation: Cannot get socket type, invalid file descriptor."},
        {[&] { empty.ShutdownWrite(); }, "Invalid operation: Cannot shutdown write on socket, invalid file descriptor."},
    };
    // Each operation that needs a descriptor raises XInvalidOperationError with its own text
    // instead of passing -1 to the system.
    for (auto const& c : cases) {
        EXPECT_EQ(ksvtest::ErrorOf<XInvalidOperationError>(c.action), c.message);
    }
}

// Builds the text an XSocketError is expected to carry: the descriptor, the reason, then the errno
// number and its strerror text in brackets.
std::string SocketErrorText(int fd, std::string const& reason, int number) {
    return "Socket error(socket: " + std::to_string(fd) + "). Reason: " + reason + "[errno: " + std::to_string(number) +
           " - " + std::strerror(number) + "].";
}

TEST(KsvSocketHandle, ConstructionFailuresNameTheRightErrno) {
    // A null address list and a descriptor of -1 are invariant breaks, so they raise
    // XBrokenInvariantsError rather than XSocketError.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { SocketHandle h(static_cast<addrinfo const*>(nullptr)); }),
              "Cannot create socket handle, address info is null.");
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { SocketHandle h(-1); }),
              "Cannot create socket handle, invalid file descriptor: -1");

    addrinfo badFamily{};
    badFamily.ai_family = 4242;
    badFamily.ai_socktype = SOCK_STREAM;
    // socket() refuses the unknown family with EAFNOSUPPORT, so no descriptor ever exists and the
    // text shows -1.
    EXPECT_EQ(ksvtest::ErrorOf<XSocketError>([&] { SocketHandle h(&badFamily); }),
              SocketErrorText(-1, "Failed to create socket.", EAFNOSUPPORT));

    // An unsupported type: the socket just opened is closed again, and the text says why.
    addrinfo packets{};
    packets.ai_family = AF_UNIX;
    packets.ai_socktype = SOCK_SEQPACKET;
    // dup then close finds the lowest free number, which the next socket() call will receive, so
    // the expected text can name it; this relies on descriptor 0 being open.
    int const next = ::dup(0);
    ::close(next);
    // Here socket() succeeds, then the handle rejects the sequenced-packet type with
    // ESOCKTNOSUPPORT and closes the new descriptor before throwing.
    EXPECT_EQ(ksvtest::ErrorOf<XSocketError>([&] { SocketHandle h(&packets); }),
              SocketErrorText(next, "Cannot create socket from address info. Unsupported socket type: 5", ESOCKTNOSUPPORT));
    EXPECT_FALSE(IsOpen(next));

    // Descriptors that are refused stay their owner's.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A pipe end is not a socket, so reading its type fails with ENOTSOCK; the handle does not
    // close a descriptor it refused.
    EXPECT_EQ(ksvtest::ErrorOf<XSocketError>([&] { SocketHandle h(pipeEnds[0]); }),
              SocketErrorText(pipeEnds[0], "Failed to get socket type from descriptor.", ENOTSOCK));
    EXPECT_TRUE(IsOpen(pipeEnds[0]));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // A real socket of an unsupported type is refused the same way and is also left open for the
    // caller.
    EXPECT_EQ(ksvtest::ErrorOf<XSocketError>([&] { SocketHandle h(pair[0]); }),
              SocketErrorText(pair[0], "Cannot create socket from file descriptor. Unsupported socket type: 5", ESOCKTNOSUPPORT));
    EXPECT_TRUE(IsOpen(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    // A socket error carries its number in the text only.
    EXPECT_EQ(XSocketError(SocketHandle(), "r").code().value(), 0);
}

TEST(KsvSocketHandle, AdoptsAnOpenSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Adopting gives the handle ownership of pair[0], which it closes when the test ends; pair[1]
    // remains the test's to close.
    SocketHandle adopted(pair[0]);
    EXPECT_EQ(adopted.GetSocketType(), SocketType::Stream);
    adopted.ShutdownWrite();
    char byte;
    // After ShutdownWrite on the adopted end, recv on the other end returns 0 at once instead of
    // blocking.
    EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0);
    ::close(pair[1]);
}

}  // namespace
