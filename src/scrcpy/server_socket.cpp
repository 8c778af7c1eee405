#include "scrcpy/server_socket.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <thread>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// Connect time-out for loopback attempts; a refused connection fails at once,
// so this only bounds a stuck one within the overall budget.
constexpr std::chrono::milliseconds connect_timeout{25'000};

bool stopped(const ServerConnectTiming& timing) { return timing.stop && timing.stop->load(); }

// Waits up to first_byte_timeout for the server's byte 0, in slices that let
// a quit through. True only for the byte 0.
bool first_byte_is_zero(os::Socket& socket, const ServerConnectTiming& timing, std::optional<os::Error>& failure) {
    const auto until = Clock::now() + timing.first_byte_timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || stopped(timing)) return false;
        if (auto r = socket.set_recv_timeout(std::min(left, kServerStopCheck)); !r) {
            failure = std::move(r).error();
            return false;
        }
        std::array<std::uint8_t, 1> first{};
        auto got = socket.recv(first);
        if (got && *got == 1) return first[0] == 0;
        if (got || got.error().kind != os::ErrorKind::timed_out) return false;  // closed, or broken
    }
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view port_text = address.substr(colon + 1);
    if (port_text.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + std::uint32_t(c - '0');
        if (port > 65535) return std::nullopt;
    }
    return SocketAddress{std::string(address.substr(0, colon)), std::uint16_t(port)};
}

os::OsResult<os::Socket> connect_address(std::string_view address) {
    auto addr = parse_socket_address(address);
    if (!addr)
        return err(os::make_error(os::ErrorKind::invalid_input, "invalid socket address: " + std::string(address)));
    return os::Socket::connect(addr->host, addr->port, connect_timeout);
}

os::OsResult<os::Socket> connect_server_socket(std::string_view address, const LauncherExited& exited,
                                               std::string_view failure_text,
                                               const ServerConnectTiming& timing) {
    const auto start = Clock::now();
    for (;;) {
        if (stopped(timing)) return err(os::make_error(os::ErrorKind::closed, "已退出"));
        if (Clock::now() - start > timing.give_up_after)
            return err(os::make_error(os::ErrorKind::timed_out, std::string(failure_text)));
        auto gone = exited();
        if (!gone) return err(std::move(gone).error());
        if (*gone) return err(os::make_error(os::ErrorKind::closed, std::string(failure_text)));

        if (auto addr = parse_socket_address(address)) {
            auto s = os::Socket::connect(addr->host, addr->port, connect_timeout);
            if (s) {
                os::Socket socket = std::move(*s);
                (void)socket.set_nodelay(true);
                std::optional<os::Error> failure;
                const bool zero = first_byte_is_zero(socket, timing, failure);
                if (failure) return err(std::move(*failure));
                if (zero) {
                    if (auto r = socket.set_recv_timeout(std::nullopt); !r) return err(std::move(r).error());
                    return socket;
                }
                socket.close();
            }
        }
        std::this_thread::sleep_for(timing.retry_pause);
    }
}

os::OsResult<os::Socket> connect_server_socket(std::string_view address, os::Child& launcher,
                                               std::string_view failure_text) {
    return connect_server_socket(
        address,
        [&launcher]() -> os::OsResult<bool> {
            auto st = launcher.try_wait();
            if (!st) return err(st.error());
            return st->has_value();
        },
        failure_text);
}

}  // namespace orvane
