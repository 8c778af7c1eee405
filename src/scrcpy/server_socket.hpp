// Opening the first socket of a scrcpy server through its adb forward: adb
// accepts at once even while the server is not listening yet, so a connection
// counts only once the server has sent its first byte 0.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/result.hpp"

namespace orvane {

// Whether the server launcher has exited, looked at without waiting; an error
// is the system error of looking.
using LauncherExited = std::function<os::OsResult<bool>()>;

struct ServerConnectTiming {
    std::chrono::milliseconds give_up_after{25'000};
    std::chrono::milliseconds retry_pause{120};
    std::chrono::milliseconds first_byte_timeout{2'000};
    // The program's quit: once set, the wait ends within kServerStopCheck with
    // kind closed and the text "已退出".
    const std::atomic<bool>* stop = nullptr;
};
inline constexpr std::chrono::milliseconds kServerStopCheck{250};

// Connects to the address ("127.0.0.1:" and the forward's port text) until the
// server answers with the byte 0. Fails with failure_text, of kind timed_out
// after 25 s and of kind closed once the launcher has exited, and with the
// system's error when the launcher cannot be looked at or a receive time-out
// cannot be set or cleared. The socket returned has TCP_NODELAY and no
// receive time-out.
os::OsResult<os::Socket> connect_server_socket(std::string_view address, const LauncherExited& exited,
                                               std::string_view failure_text,
                                               const ServerConnectTiming& timing = {});
os::OsResult<os::Socket> connect_server_socket(std::string_view address, os::Child& launcher,
                                               std::string_view failure_text);

// "host:port" split for os::Socket::connect; none when it does not read.
struct SocketAddress {
    std::string host;
    std::uint16_t port = 0;
};
std::optional<SocketAddress> parse_socket_address(std::string_view address);

// A plain TCP connection to "host:port" (the server's later sockets); an
// address that does not read fails with kind invalid_input.
os::OsResult<os::Socket> connect_address(std::string_view address);

}  // namespace orvane
