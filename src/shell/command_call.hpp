// One call of a command from a page: the command hook's argument. It holds
// the parsed arguments, so this header brings the whole JSON library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace orvane::shell {

// One call of a command from a page, as the command hook receives it.
struct CommandCall {
    std::shared_ptr<AppCore> core;     // the application (see app())
    std::string command;
    Json args = Json::object();        // the argument object
    bool byte_body = false;            // the page sent raw bytes instead
    std::vector<std::uint8_t> bytes;   // ... these
    std::string label;                 // the calling window
    std::shared_ptr<PageSession> page; // the calling page (for its channels)
    Responder responder;

    App app() const;
    Channel channel(std::uint32_t id) const { return Channel(page, id); }
};

}  // namespace orvane::shell
