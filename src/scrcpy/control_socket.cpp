#include "scrcpy/control_socket.hpp"

namespace orvane {

bool is_accepted_control_message(std::span<const std::uint8_t> message) {
    switch (message.size()) {
        case 14: return message[0] == 0;
        case 21: return message[0] == 3;
        case 32: return message[0] == 2;
        default: return false;
    }
}

os::OsResult<void> prepare_control_socket(os::Socket& control) {
    if (auto r = control.set_nodelay(true); !r) return r;
    return control.set_send_timeout(control_send_timeout);
}

Result<ControlWrite> write_control_message(Shared& shared, std::span<const std::uint8_t> message) {
    auto control = shared.control_socket.lock();
    if (!control->has_value()) return ControlWrite::no_stream;
    auto sent = (*control)->send_all(message);
    if (sent) return ControlWrite::written;
    if (sent.error().kind == os::ErrorKind::timed_out) (void)(*control)->shutdown();
    return err(sent.error().text);
}

}  // namespace orvane
