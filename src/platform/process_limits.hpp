// What the host implementations of Child share about run limits: the errors
// past a limit and the deadline arithmetic.
#pragma once

#include <chrono>
#include <string>

#include "platform/os.hpp"

namespace orvane::os {

// The program as the limit errors name it: its file name, without the host's
// executable suffix ("adb", on every host).
std::string program_name(const Path& program);

// "<program> timed out after 25 s" (ErrorKind::timed_out).
Error time_limit_error(const std::string& program, std::chrono::milliseconds timeout);
// "<program> wrote more than 8 MiB of output" (ErrorKind::too_much_output).
Error output_cap_error(const std::string& program, std::size_t cap);

// A deadline that a huge time-out cannot overflow.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout);
// Whole milliseconds left until the deadline, rounded up; 0 once it has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::os
