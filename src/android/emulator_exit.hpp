// What the boot wait tells the user: the progress text every five seconds or
// more, and the message for an emulator that exited with no retry left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace orvane {

// The progress text of one pass of the boot wait, or none when it is not
// due (before 5 s, or within 5 s of the last one).
std::optional<std::string> boot_progress_text(long long elapsed_s, long long last_progress_s, bool serial_listed,
                                              bool cold_boot);

// "exit code: N", the code in lower-case hex with "0x" when its highest bit
// is set; a process ended by a signal gives "signal: N".
std::string exit_status_text(const os::ExitStatus& status);

// Whether an emulator log message speaks of missing hardware acceleration.
bool is_acceleration_error(std::string_view line);

// How the host turns acceleration on: the texts for Windows speak of its
// virtualisation features, those for Linux of KVM.
struct AccelHost {
    bool firmware_virtualization = false;  // Windows: firmware flag; Linux: /dev/kvm usable
    bool windows = true;
};
AccelHost accel_host();

struct ExitClassification {
    std::string text;
    std::optional<bool> accel_required;  // send `accel-required` with this value
};

// The message for an emulator that exited with `status`; `log` is the raw
// content of emulator.log (none: unreadable), decoded lossily so that one
// foreign byte cannot hide the line that explains the exit.
ExitClassification classify_emulator_exit(const std::optional<std::string>& log, const os::ExitStatus& status,
                                          std::string_view data_root_text, const AccelHost& host);

}  // namespace orvane
