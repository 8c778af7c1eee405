// Finding the gRPC endpoint of a running emulator from the discovery files it
// leaves in the user's temporary folders, and reading the device's screen size
// from `wm size`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.hpp"

namespace orvane {

// The gRPC port and token of a running emulator.
struct EmulatorEndpoint {
    std::uint16_t grpc_port = 0;
    std::string token;
    friend bool operator==(const EmulatorEndpoint&, const EmulatorEndpoint&) = default;
};

// The four keys a discovery file is read for, after the last occurrence of
// each has been applied.
struct DiscoveryFields {
    std::optional<std::uint16_t> serial_port;  // port.serial
    std::optional<std::uint16_t> grpc_port;    // grpc.port
    std::string token;                         // grpc.token; empty when never given
    std::optional<std::string> cmdline;        // cmdline, ASCII lower-cased
};
DiscoveryFields parse_discovery_file(std::string_view text);

// What one discovery file yields.
struct EndpointCandidate {
    std::int64_t last_write = 0;
    std::string token;
    std::uint16_t grpc_port = 0;
    bool headless = false;
};
// A candidate for the console port, or none when the file lacks a port, a
// token, or names another console.
std::optional<EndpointCandidate> endpoint_candidate(const DiscoveryFields& fields,
                                                    std::uint16_t console_port,
                                                    std::int64_t last_write);

// Newest first; equal times keep the order in which they were found.
void sort_candidates(std::vector<EndpointCandidate>& candidates);

// Candidates for the console port from the ".ini" files of the folders, in
// folder order then listing order, sorted newest first.
std::vector<EndpointCandidate> collect_candidates(const std::vector<os::Path>& folders,
                                                  std::uint16_t console_port);

// Whether a TCP connection to 127.0.0.1 at the port opens within the time-out.
using PortProbe = std::function<bool(std::uint16_t port, std::chrono::milliseconds timeout)>;
bool probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout);

inline constexpr std::chrono::milliseconds endpoint_probe_timeout{150};

// The endpoint of the emulator with the console port: the newest candidate
// that is not headless and answers a probe. Searches the OS layer's discovery
// folders; the second form searches the folders given.
std::optional<EmulatorEndpoint> find_emulator_endpoint(std::uint16_t console_port);
std::optional<EmulatorEndpoint> find_emulator_endpoint(std::uint16_t console_port,
                                                       const std::vector<os::Path>& folders,
                                                       const PortProbe& probe = probe_loopback_port);

// Reads "<prefix> WxH" from `wm size` output; prefix "Override size:" or
// "Physical size:".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_wm_size(std::string_view text,
                                                                      std::string_view prefix);

// An unsigned decimal: an optional "+", then one or more digits, at most max.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvane
