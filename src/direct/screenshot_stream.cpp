/*
 * Opens the loopback connection to the emulator's gRPC port in a fixed order (connect, socket
 * options, request) and returns it with no reply read yet.
 */
#include "direct/screenshot_stream.hpp"

#include <utility>

#include "direct/h2_request.hpp"

namespace orvane {

os::OsResult<os::Socket> open_screenshot_stream(const EmulatorEndpoint& endpoint, std::uint32_t max_size) {
    auto connected = os::Socket::connect("127.0.0.1", endpoint.grpc_port, grpc_connect_timeout);
    if (!connected) return connected;
    os::Socket socket = std::move(*connected);
    if (auto r = socket.set_nodelay(true); !r) return err(std::move(r).error());
    if (auto r = socket.set_recv_timeout(first_headers_wait); !r) return err(std::move(r).error());
    // Set before the request goes out, so this first send is already subject to the limit.
    if (auto r = socket.set_send_timeout(grpc_send_timeout); !r) return err(std::move(r).error());
    // The request goes out at once, without waiting for the server's SETTINGS.
    const auto request = screenshot_request(endpoint.grpc_port, endpoint.token, max_size);
    if (auto r = socket.send_all(request); !r) return err(std::move(r).error());
    return socket;
}

}  // namespace orvane
