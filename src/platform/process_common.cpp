// Process helpers that are the same on every host.
#include "platform/os.hpp"

namespace orvane::os {

OsResult<Captured> run_captured(const ProcessSpec& spec) {
    ProcessSpec s = spec;
    s.output = Stdio::capture;
    auto child = Child::spawn(s);
    if (!child) return err(std::move(child).error());
    return child->wait_with_output();
}

}  // namespace orvane::os
