// The bridge: one loopback HTTP/1.1 + WebSocket server per process on
// 127.0.0.1 and a port the OS picks, on a thread of its own. It serves the
// embedded pages (with the page API script and the Content-Security-Policy
// header) and carries each window's WebSocket: the upgrade is accepted only
// with the window's token (subprotocol "k.<token>"), the exact Origin
// http://127.0.0.1:PORT and the exact Host 127.0.0.1:PORT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace orvane::shell {

class BridgeServer final : public PageServer {
public:
    struct Impl;
    BridgeServer();
    ~BridgeServer() override;

    Status start(PageRouter& router) override;
    std::string origin() const override;
    std::string ipc_origin() const override;
    void stop() override;
    std::uint16_t port() const;

private:
    std::unique_ptr<Impl> impl_;
};

// The unpacked bytes of a table entry (Brotli).
Result<std::string> unpack_page(const PageEntry& entry);

}  // namespace orvane::shell
