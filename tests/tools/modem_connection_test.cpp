// kavrel-modem's wait for DOSBox's connection: it ends at the deadline with
// End::Timeout, or gives the connection it took.
#include "tools/kavrel-modem/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// A listener on 127.0.0.1 at a free port, and that port.
int loopback_listener(in_port_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sin;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length)) {
        ADD_FAILURE() << "no loopback listener";
    }
    *port = sin.sin_port;
    return fd;
}

// No connection by the deadline (already passed, or passing during the
// wait): -1, and *end says why, whatever it held before.
TEST(ModemConnection, NoConnectionByTheDeadlineEndsWithTimeout) {
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
        SCOPED_TRACE(wait.count());
        in_port_t port;
        const int listener = loopback_listener(&port);
        modem::Timeline timeline;
        modem::Facts facts;
        modem::End end = modem::End::Closed;
        EXPECT_EQ(
            modem::wait_for_dosbox(listener, modem::Clock::now() + wait, timeline, facts, &end),
            -1);
        EXPECT_EQ(end, modem::End::Timeout);
        EXPECT_FALSE(facts.connected);
        ::close(listener);
    }
}

TEST(ModemConnection, AConnectionWaitingIsTaken) {
    in_port_t port;
    const int listener = loopback_listener(&port);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = port;
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    modem::Timeline timeline;
    modem::Facts facts;
    modem::End end = modem::End::Closed;
    const int fd = modem::wait_for_dosbox(listener, modem::Clock::now() + std::chrono::seconds(5),
                                          timeline, facts, &end);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(facts.connected);
    if (fd >= 0) ::close(fd);
    ::close(client);
    ::close(listener);
}

}  // namespace
