// TCP sockets on POSIX hosts. Sends use MSG_NOSIGNAL: a closed peer is an
// error value, never SIGPIPE.
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"

namespace orvane::os {

namespace {

// Wraps IPv4 TCP in two move-only style owners of one descriptor each: Socket carries a byte
// stream, and Listener binds to loopback and hands out a Socket per accepted connection. A handle
// of -1 means closed; a move leaves it behind, so the destructor of the source closes nothing.
// Failures come back as error values, and a blocking send or receive that hits its limit is
// reported as timed_out.
OsResult<sockaddr_in> loopback_or_ipv4(std::string_view host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // This one name is translated by hand. No name lookup takes place, so another host name fails
    // in inet_pton and ends as invalid_input.
    std::string h = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
    if (::inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1) {
        return err(make_error(ErrorKind::invalid_input, "invalid IPv4 address: " + std::string(host)));
    }
    return a;
}

// Passes on the result of poll: negative on failure, 0 when the time ran out, positive when the
// descriptor is ready. No time-out becomes -1, which waits without limit.
int poll_one(int fd, short events, std::optional<std::chrono::milliseconds> timeout) {
    pollfd p{fd, events, 0};
    int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    return retry_eintr([&] { return ::poll(&p, 1, ms); });
}

OsResult<void> set_timeout_option(std::intptr_t handle, int option, std::optional<std::chrono::milliseconds> timeout) {
    // The zeroed value is what goes out when no time-out is given, and it removes an earlier
    // limit.
    timeval tv{};
    if (timeout) {
        auto ms = timeout->count();
        if (ms <= 0) ms = 1;  // 0 would mean "no time-out"
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        // 1500 ms splits into 1 s and 500000 us; tv_usec has to stay below one million.
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    if (::setsockopt(static_cast<int>(handle), SOL_SOCKET, option, &tv, sizeof tv) != 0) return err(last_error());
    return {};
}

// The error of a failed send or receive; a blocking call that ran into its
// SO_SNDTIMEO / SO_RCVTIMEO reports EAGAIN.
Error io_error(int code) {
    if (code == EAGAIN || code == EWOULDBLOCK) return Error{ErrorKind::timed_out, code, error_text(code)};
    return error_from_code(code);
}

}  // namespace

Socket::Socket(Socket&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed first, or overwriting handle_ would leak it.
        close();
        handle_ = o.handle_;
        o.handle_ = -1;
    }
    return *this;
}
Socket::~Socket() { close(); }

OsResult<Socket> Socket::connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
    auto addr = loopback_or_ipv4(host, port);
    if (!addr) return err(std::move(addr).error());
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be bounded
    // by poll.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return err(last_error());
    // From here s owns the descriptor, and every early return below closes it.
    Socket s(fd);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    if (r != 0) {
        if (errno != EINPROGRESS) return err(last_error());
        int pr = poll_one(fd, POLLOUT, timeout);
        if (pr < 0) return err(last_error());
        if (pr == 0) return err(error_from_code(ETIMEDOUT));
        // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for a
        // connection, otherwise a code such as ECONNREFUSED.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error != 0) return err(error_from_code(so_error));
    }
    // Back to blocking mode: send_all and recv count on calls that wait, and would otherwise
    // report EAGAIN as a time-out straight away.
    int fl = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return s;
}

// The copy has its own descriptor for the same connection. Closing one leaves the other usable,
// but shutdown and socket options act on both.
OsResult<Socket> Socket::duplicate() const {
    if (handle_ < 0) return err(error_from_code(EBADF));
    // Sets close-on-exec in the same step, leaving no moment in which a child started by another
    // thread could inherit the copy.
    int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return err(last_error());
    return Socket(fd);
}

OsResult<void> Socket::set_recv_timeout(std::optional<std::chrono::milliseconds> timeout) {
    return set_timeout_option(handle_, SO_RCVTIMEO, timeout);
}

OsResult<void> Socket::set_send_timeout(std::optional<std::chrono::milliseconds> timeout) {
    return set_timeout_option(handle_, SO_SNDTIMEO, timeout);
}

OsResult<void> keep_socket_from_children(std::intptr_t native_socket) {
    const int fd = static_cast<int>(native_socket);
    // The current flags are read first so that adding FD_CLOEXEC keeps the others.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return err(last_error());
    return {};
}

OsResult<void> Socket::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return err(last_error());
    return {};
}

OsResult<void> Socket::shutdown() {
    if (handle_ < 0) return err(error_from_code(EBADF));
    // A socket that is no longer connected counts as shut down. The descriptor stays open until
    // close.
    if (::shutdown(static_cast<int>(handle_), SHUT_RDWR) != 0 && errno != ENOTCONN) return err(last_error());
    return {};
}

void Socket::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

bool Socket::is_open() const { return handle_ >= 0; }

OsResult<void> Socket::send_all(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // With SO_SNDTIMEO a send that stalls returns what went out so far,
        // then EAGAIN: the limit applies to each stall, not the whole transfer.
        ssize_t n = retry_eintr([&] { return ::send(static_cast<int>(handle_), p, left, MSG_NOSIGNAL); });
        if (n < 0) return err(io_error(errno));
        // send may take only part of the data: after 3000 of 10000 bytes, the next round starts at
        // byte 3000 with 7000 left. After an error the caller can't tell how much went out.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

OsResult<void> Socket::send_all(std::string_view bytes) {
    return send_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Returns as soon as some bytes are there, possibly fewer than buf holds. A result of 0 for a
// non-empty buffer is a success value meaning that the peer has ended the stream, so callers must
// check for it.
OsResult<std::size_t> Socket::recv(std::span<std::uint8_t> buf) {
    ssize_t n = retry_eintr([&] { return ::recv(static_cast<int>(handle_), buf.data(), buf.size(), 0); });
    if (n < 0) return err(io_error(errno));
    return static_cast<std::size_t>(n);
}

OsResult<void> Socket::recv_exact(std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = recv(buf.subspan(got));
        if (!n) return err(std::move(n).error());
        // The remaining span is never empty inside the loop, so 0 can only mean the end of the
        // stream. Bytes received before that stay in buf.
        if (*n == 0) return err(make_error(ErrorKind::closed, "connection closed by the peer"));
        got += *n;
    }
    return {};
}

// ---------------------------------------------------------------- listener

Listener::Listener(Listener&& o) noexcept : handle_(o.handle_), port_(o.port_) { o.handle_ = -1; }
Listener& Listener::operator=(Listener&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = o.handle_;
        port_ = o.port_;
        o.handle_ = -1;
    }
    return *this;
}
Listener::~Listener() { close(); }

OsResult<Listener> Listener::bind_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(last_error());
    Listener l;
    // The listener takes the descriptor before anything else can fail, so the error returns below
    // close it.
    l.handle_ = fd;
    // SO_REUSEADDR lets a restarted program bind its port while old connections still sit in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return err(last_error());
    if (::listen(fd, 64) != 0) return err(last_error());
    // With port 0 the kernel picks a free port at bind, so the address is read back to learn the
    // real number.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    l.port_ = ntohs(a.sin_port);
    return l;
}

std::uint16_t Listener::port() const { return port_; }

OsResult<Socket> Listener::accept(std::optional<std::chrono::milliseconds> timeout) {
    if (handle_ < 0) return err(error_from_code(EBADF));
    // Only a bounded wait needs poll; without a time-out accept4 itself blocks until a connection
    // arrives.
    if (timeout) {
        int pr = poll_one(static_cast<int>(handle_), POLLIN, timeout);
        if (pr < 0) return err(last_error());
        if (pr == 0) return err(error_from_code(ETIMEDOUT));
    }
    // An accepted socket does not inherit close-on-exec from the listener, so it is asked for
    // here.
    int fd = retry_eintr([&] { return ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0) return err(last_error());
    return Socket(fd);
}

void Listener::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

}  // namespace orvane::os
