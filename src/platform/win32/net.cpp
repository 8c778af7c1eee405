// TCP sockets on Windows (Winsock 2). Handles are created non-inheritable and
// overlapped-capable.
//
// Winsock's shutdown() does not end a receive that is already blocked (on this
// handle or a duplicate), which the layer promises, and SO_SNDTIMEO leaves a
// timed-out blocking send in an undefined state. So every receive and send is
// overlapped and waits on its own completion, the connection's shutdown event
// (shutdown() sets it) and its time-out, cancelling itself when either of the
// last two comes first. The connection state is shared
// by all handles of one connection through a registry keyed by handle.
#include "platform/win32/win32_util.hpp"

#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::os {

namespace {

constexpr std::intptr_t no_socket = -1;

// Must run before any other Winsock call; new_tcp_socket does this for both connect and
// bind_loopback. call_once makes concurrent first uses wait until the start-up is done.
void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET as_socket(std::intptr_t h) { return static_cast<SOCKET>(h); }
// Maps Winsock's unsigned failure value to no_socket, so the classes test for one closed value.
std::intptr_t from_socket(SOCKET s) { return s == INVALID_SOCKET ? no_socket : static_cast<std::intptr_t>(s); }

// State of one connection, shared by all of its handles.
struct Connection {
    // Manual-reset, and nothing here resets it: once set, it wakes every waiter and also ends a
    // wait that begins later. That covers an operation that tested shut just before shutdown() set
    // it.
    HANDLE shutdown_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Lets send_all and recv refuse to start after a shutdown without waiting on the event.
    std::atomic<bool> shut{false};
    // Runs when the last holder lets go. Operations hold their own HandleState copy, so the event
    // stays open during their wait even if the registry entry is removed.
    ~Connection() {
        if (shutdown_event) ::CloseHandle(shutdown_event);
    }
};

// The connection is shared between duplicates, but the time-outs belong to one handle. An empty
// time-out means waiting without limit.
struct HandleState {
    std::shared_ptr<Connection> connection;
    std::optional<std::chrono::milliseconds> recv_timeout;
    std::optional<std::chrono::milliseconds> send_timeout;
};

// The mutex guards the map only; it is not held during a send, receive or wait, so one blocked
// socket does not hold up the others.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::intptr_t, HandleState> handles;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static Socket
    return *r;
}

// A null c starts a new connection, as for a connected or accepted socket; duplicate() passes the
// existing one. Any entry left under the same handle value is replaced, and both time-outs start
// empty.
void register_handle(std::intptr_t h, std::shared_ptr<Connection> c) {
    if (!c) c = std::make_shared<Connection>();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.handles[h] = HandleState{std::move(c), std::nullopt, std::nullopt};
}

// Returns a copy, so the caller works without the lock and keeps the connection alive. A handle
// without an entry gets one with a fresh connection.
HandleState handle_state(std::intptr_t h) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.handles.find(h);
    if (it != r.handles.end()) return it->second;
    auto c = std::make_shared<Connection>();
    r.handles[h] = HandleState{c, std::nullopt, std::nullopt};
    return r.handles[h];
}

void unregister_handle(std::intptr_t h) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.handles.erase(h);
}

// The event each thread's overlapped sends and receives complete on (one at a
// time: each waits for its completion, also after a cancel). Kept in a
// fiber-local slot whose callback closes it when the thread ends: a
// thread_local with a destructor is unsafe in this toolchain's runtime, which
// can run the destructor on storage it has already freed.
void WINAPI close_thread_io_event(void* event) {
    if (event) ::CloseHandle(static_cast<HANDLE>(event));
}

HANDLE thread_io_event() {
    static const DWORD slot = ::FlsAlloc(close_thread_io_event);
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    auto event = static_cast<HANDLE>(::FlsGetValue(slot));
    if (!event) {
        event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event && !::FlsSetValue(slot, event)) {
            ::CloseHandle(event);
            return nullptr;
        }
    }
    return event;
}

// How an overlapped send or receive ended.
struct Finished {
    bool ok = false;  // completed; `bytes` moved
    DWORD bytes = 0;
    int code = 0;      // else the Winsock error (WSA_OPERATION_ABORTED once cancelled)
    bool shut = false;       // the connection was shut down while it waited
    bool timed_out = false;  // the time-out passed first
};

// Waits for an overlapped operation started on `s` with `ov`: for its
// completion, the connection's shutdown or the time-out; an early end cancels
// it, and it is always complete on return (its buffer is ours again).
Finished finish_overlapped(SOCKET s, WSAOVERLAPPED& ov, const Connection& connection,
                           std::optional<std::chrono::milliseconds> timeout) {
    // The order matters: when several are signalled, the lowest index is reported, so a finished
    // operation wins over a simultaneous shutdown.
    HANDLE waits[2] = {ov.hEvent, connection.shutdown_event};
    // Capped just below INFINITE, so a very long time-out is neither cut off by the cast to 32
    // bits nor taken as endless.
    DWORD limit = timeout ? static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(timeout->count(), INFINITE - 1))
                          : INFINITE;
    DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, limit);
    if (w != WAIT_OBJECT_0) ::CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
    Finished f;
    DWORD flags = 0;
    // TRUE makes this wait until the system has let go of the buffer and ov, which live in the
    // caller's frame; returning earlier would let it write into memory no longer in use. After a
    // cancel it can still succeed, if the data moved first.
    f.ok = ::WSAGetOverlappedResult(s, &ov, &f.bytes, TRUE, &flags);
    if (!f.ok) f.code = ::WSAGetLastError();
    // These tell why the wait ended, not how the operation ended: either can be true together with
    // ok, so callers test ok first.
    f.shut = w == WAIT_OBJECT_0 + 1;
    f.timed_out = w == WAIT_TIMEOUT;
    return f;
}

bool cancelled(int code) { return code == WSA_OPERATION_ABORTED || code == ERROR_OPERATION_ABORTED; }

Error wsa_error() { return win32::error_from_code(static_cast<DWORD>(::WSAGetLastError())); }

// The overlapped flag is required by send_all and recv. Inheritance is switched off at creation
// and once more on the handle, so child processes do not keep the connection or port open.
SOCKET new_tcp_socket() {
    ensure_winsock();
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

// Accepts "localhost" and dotted IPv4 text and does no name look-up, so other host names give
// invalid_input.
OsResult<in_addr> parse_host(std::string_view host) {
    in_addr addr{};
    if (host == "localhost") {
        addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string text(host);
    if (::inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return err(make_error(ErrorKind::invalid_input, "not an IPv4 address: " + text));
    return addr;
}

// Waits until the socket is readable (or writable); false on time-out.
OsResult<bool> wait_socket(SOCKET s, bool for_write, std::chrono::milliseconds timeout) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errs;
    FD_ZERO(&errs);
    FD_SET(s, &errs);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
    // Winsock reports a failed connect in the error set, not the writable set; without errs, a
    // refused connection would look like a time-out. Its first argument is ignored on Windows.
    int r = ::select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &errs, &tv);
    if (r == SOCKET_ERROR) return err(wsa_error());
    return r > 0;
}

}  // namespace

// ---------------------------------------------------------------- Socket

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = no_socket; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // Closes the handle held so far before taking the other one. The self test above matters,
        // since closing would otherwise destroy the handle being moved.
        close();
        handle_ = other.handle_;
        other.handle_ = no_socket;
    }
    return *this;
}

Socket::~Socket() { close(); }

// Connects in non-blocking mode so that the time-out can be applied through wait_socket, then
// returns the socket to blocking mode.
OsResult<Socket> Socket::connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
    auto addr = parse_host(host);
    if (!addr) return err(std::move(addr).error());
    SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return err(wsa_error());
    // From here sock owns s, so each early return below closes it and removes its registry entry.
    Socket sock(from_socket(s));
    register_handle(sock.handle_, nullptr);

    u_long nonblocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR) return err(wsa_error());
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = *addr;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) {
        int code = ::WSAGetLastError();
        // WSAEWOULDBLOCK means the attempt is under way; other codes are final.
        if (code != WSAEWOULDBLOCK) return err(win32::error_from_code(static_cast<DWORD>(code)));
        auto ready = wait_socket(s, true, timeout);
        if (!ready) return err(std::move(ready).error());
        if (!*ready) return err(win32::error_from_code(WSAETIMEDOUT));
        // A ready socket may have connected or failed. SO_ERROR tells which: 0 is success, and
        // WSAECONNREFUSED, for instance, becomes connection_refused.
        int so_error = 0;
        int len = sizeof so_error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) == SOCKET_ERROR)
            return err(wsa_error());
        if (so_error != 0) return err(win32::error_from_code(static_cast<DWORD>(so_error)));
    }
    u_long blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR) return err(wsa_error());
    return sock;
}

// The new handle shares the Connection, so shutdown() on either wakes operations on both, but each
// is closed on its own. Time-outs are not carried over.
OsResult<Socket> Socket::duplicate() const {
    if (handle_ == no_socket) return err(make_error(ErrorKind::invalid_input, "socket is closed"));
    WSAPROTOCOL_INFOW info;
    if (::WSADuplicateSocketW(as_socket(handle_), ::GetCurrentProcessId(), &info) == 0) {
        SOCKET s = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s != INVALID_SOCKET) {
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            // handle_state has released the registry mutex by the time register_handle locks it;
            // the mutex is not recursive.
            register_handle(from_socket(s), handle_state(handle_).connection);
            return Socket(from_socket(s));
        }
    }
    // Without a layered provider a socket is a plain kernel handle.
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(as_socket(handle_)), ::GetCurrentProcess(),
                           &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return err(win32::last_win32_error());
    register_handle(reinterpret_cast<std::intptr_t>(dup), handle_state(handle_).connection);
    return Socket(reinterpret_cast<std::intptr_t>(dup));
}

namespace {

// One body for both setters; which selects the field to change. A running operation works on its
// earlier copy, so a new value counts from the next send_all or recv call.
OsResult<void> set_timeout(std::intptr_t handle, std::optional<std::chrono::milliseconds> timeout,
                           std::optional<std::chrono::milliseconds> HandleState::*which) {
    if (handle == no_socket) return err(make_error(ErrorKind::invalid_input, "socket is closed"));
    // Zero and negative values become 1 ms; a negative count would otherwise turn into a huge wait
    // when cast to DWORD.
    if (timeout && timeout->count() < 1) timeout = std::chrono::milliseconds(1);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.handles.find(handle);
    if (it == r.handles.end()) it = r.handles.emplace(handle, HandleState{std::make_shared<Connection>(), {}, {}}).first;
    it->second.*which = timeout;
    return {};
}

}  // namespace

OsResult<void> Socket::set_recv_timeout(std::optional<std::chrono::milliseconds> timeout) {
    return set_timeout(handle_, timeout, &HandleState::recv_timeout);
}

OsResult<void> Socket::set_send_timeout(std::optional<std::chrono::milliseconds> timeout) {
    return set_timeout(handle_, timeout, &HandleState::send_timeout);
}

OsResult<void> keep_socket_from_children(std::intptr_t native_socket) {
    if (!::SetHandleInformation(reinterpret_cast<HANDLE>(native_socket), HANDLE_FLAG_INHERIT, 0))
        return err(win32::last_win32_error());
    return {};
}

OsResult<void> Socket::set_nodelay(bool on) {
    BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(as_socket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) ==
        SOCKET_ERROR)
        return err(wsa_error());
    return {};
}

OsResult<void> Socket::shutdown() {
    if (handle_ == no_socket) return err(make_error(ErrorKind::invalid_input, "socket is closed"));
    // Taken first, so the Connection stays alive for the flag and the event below even if the
    // entry is removed meanwhile.
    auto state = handle_state(handle_);
    int r = ::shutdown(as_socket(handle_), SD_BOTH);
    // Read at once, because SetEvent below may change the thread's last error.
    int code = r == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    // Wake receives blocked on any handle of this connection, also when the
    // connection had already gone (shutdown then fails with WSAENOTCONN).
    state.connection->shut = true;
    ::SetEvent(state.connection->shutdown_event);
    // A peer that has already gone is success, since nothing is left to shut down.
    if (r == SOCKET_ERROR && code != WSAENOTCONN) return err(win32::error_from_code(static_cast<DWORD>(code)));
    return {};
}

void Socket::close() {
    if (handle_ != no_socket) {
        // The entry goes before the handle is closed. In the other order, the system could give
        // the same value to a new socket on another thread, and this erase would then remove that
        // socket's state.
        unregister_handle(handle_);
        ::closesocket(as_socket(handle_));
        handle_ = no_socket;
    }
}

bool Socket::is_open() const { return handle_ != no_socket; }

OsResult<void> Socket::send_all(std::span<const std::uint8_t> bytes) {
    if (handle_ == no_socket) return err(make_error(ErrorKind::invalid_input, "socket is closed"));
    HandleState state = handle_state(handle_);
    SOCKET s = as_socket(handle_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (state.connection->shut) return err(win32::error_from_code(WSAESHUTDOWN));
        HANDLE done_event = thread_io_event();
        if (!done_event) return err(win32::last_win32_error());
        ::ResetEvent(done_event);
        WSAOVERLAPPED ov{};
        ov.hEvent = done_event;
        WSABUF wb{static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 20)),
                  reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data() + done))};
        DWORD sent = 0;
        if (::WSASend(s, &wb, 1, &sent, 0, &ov, nullptr) == SOCKET_ERROR) {
            int code = ::WSAGetLastError();
            if (code != WSA_IO_PENDING) return err(win32::error_from_code(static_cast<DWORD>(code)));
            Finished f = finish_overlapped(s, ov, *state.connection, state.send_timeout);
            if (!f.ok) {
                if (cancelled(f.code) && f.timed_out) return err(win32::error_from_code(WSAETIMEDOUT));
                if (cancelled(f.code) && f.shut) return err(win32::error_from_code(WSAESHUTDOWN));
                return err(win32::error_from_code(static_cast<DWORD>(f.code)));
            }
            sent = f.bytes;
        }
        done += sent;
    }
    return {};
}

OsResult<void> Socket::send_all(std::string_view bytes) {
    return send_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

OsResult<std::size_t> Socket::recv(std::span<std::uint8_t> buf) {
    if (handle_ == no_socket) return err(make_error(ErrorKind::invalid_input, "socket is closed"));
    HandleState state = handle_state(handle_);
    // A receive after shutdown reads as the end of the stream.
    if (state.connection->shut) return std::size_t{0};

    HANDLE done_event = thread_io_event();
    if (!done_event) return err(win32::last_win32_error());
    ::ResetEvent(done_event);
    WSAOVERLAPPED ov{};
    ov.hEvent = done_event;
    WSABUF wb{static_cast<ULONG>(std::min<std::size_t>(buf.size(), 1u << 30)), reinterpret_cast<char*>(buf.data())};
    DWORD got = 0;
    DWORD flags = 0;
    SOCKET s = as_socket(handle_);
    if (::WSARecv(s, &wb, 1, &got, &flags, &ov, nullptr) == SOCKET_ERROR) {
        int code = ::WSAGetLastError();
        if (code == WSAESHUTDOWN) return std::size_t{0};
        if (code != WSA_IO_PENDING) return err(win32::error_from_code(static_cast<DWORD>(code)));
        Finished f = finish_overlapped(s, ov, *state.connection, state.recv_timeout);
        if (!f.ok) {
            if (cancelled(f.code) && f.shut) return std::size_t{0};
            if (cancelled(f.code) && f.timed_out) return err(win32::error_from_code(WSAETIMEDOUT));
            if (f.code == WSAESHUTDOWN) return std::size_t{0};
            return err(win32::error_from_code(static_cast<DWORD>(f.code)));
        }
        // Bytes that arrived while the wait ended are still delivered.
        got = f.bytes;
    }
    return static_cast<std::size_t>(got);
}

// Repeats recv until buf is full, so the receive time-out restarts with each part. If the stream
// ends early the result is closed, and the bytes already read are gone from the stream. An empty
// buf succeeds without touching the socket.
OsResult<void> Socket::recv_exact(std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        auto n = recv(buf.subspan(done));
        if (!n) return err(std::move(n).error());
        if (*n == 0) return err(make_error(ErrorKind::closed, "the connection was closed by the peer"));
        done += *n;
    }
    return {};
}

// ---------------------------------------------------------------- Listener

Listener::Listener(Listener&& other) noexcept : handle_(other.handle_), port_(other.port_) {
    other.handle_ = no_socket;
    other.port_ = 0;
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        port_ = other.port_;
        other.handle_ = no_socket;
        other.port_ = 0;
    }
    return *this;
}

Listener::~Listener() { close(); }

OsResult<Listener> Listener::bind_loopback(std::uint16_t port) {
    SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return err(wsa_error());
    Listener l;
    // l owns the socket from here and closes it on each early return.
    l.handle_ = from_socket(s);
    // Nobody else may take over the port while we listen on it.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) return err(wsa_error());
    if (::listen(s, SOMAXCONN) == SOCKET_ERROR) return err(wsa_error());
    // Asks for the address really bound, since sa still holds the requested port, which may be 0.
    int len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) return err(wsa_error());
    l.port_ = ntohs(sa.sin_port);
    return l;
}

std::uint16_t Listener::port() const { return port_; }

// Without a time-out it blocks in accept until a client arrives; with one, wait_socket first waits
// for a pending connection.
OsResult<Socket> Listener::accept(std::optional<std::chrono::milliseconds> timeout) {
    if (handle_ == no_socket) return err(make_error(ErrorKind::invalid_input, "listener is closed"));
    if (timeout) {
        auto ready = wait_socket(as_socket(handle_), false, *timeout);
        if (!ready) return err(std::move(ready).error());
        if (!*ready) return err(win32::error_from_code(WSAETIMEDOUT));
    }
    SOCKET s = ::accept(as_socket(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) return err(wsa_error());
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // An accepted socket starts a connection of its own, with no time-outs set.
    register_handle(from_socket(s), nullptr);
    return Socket(from_socket(s));
}

// Listening handles are not put in the registry, so there is no entry to remove, unlike in
// Socket::close.
void Listener::close() {
    if (handle_ != no_socket) {
        ::closesocket(as_socket(handle_));
        handle_ = no_socket;
    }
}

}  // namespace orvane::os
