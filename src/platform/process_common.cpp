// Process helpers that are the same on every host.
#include <algorithm>

#include "platform/os.hpp"
#include "platform/process_limits.hpp"

namespace orvane::os {

namespace {

// Supplies what running a child under limits needs on any host: readable error texts, deadline
// arithmetic and run_captured, which spawns and waits in one call. deadline_after turns a time-out
// into a fixed point, and time_left measures against it, so several waits can share one limit.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (suffix.empty() || text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
                          return lower(a) == lower(b);
                      });
}

std::string duration_text(std::chrono::milliseconds d) {
    auto ms = d.count();
    // Seconds are used only when exact: 25000 gives "25 s", while 1500 stays "1500 ms".
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t kib = 1024, mib = kib * 1024;
    // The largest unit that divides evenly wins: 8388608 gives "8 MiB", 1536 gives "1536 bytes".
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::string program_name(const Path& program) {
    std::string name = path_text(program.filename());
    std::string_view suffix = host().exe_suffix;
    // The name must be longer than the suffix, so a file called just like it does not end up with
    // an empty name.
    if (name.size() > suffix.size() && ends_with_ignoring_case(name, suffix)) name.resize(name.size() - suffix.size());
    return name;
}

Error time_limit_error(const std::string& program, std::chrono::milliseconds timeout) {
    return make_error(ErrorKind::timed_out, program + " timed out after " + duration_text(timeout));
}

Error output_cap_error(const std::string& program, std::size_t cap) {
    return make_error(ErrorKind::too_much_output, program + " wrote more than " + size_text(cap) + " of output");
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    auto now = std::chrono::steady_clock::now();
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    // Adding a time-out beyond the remaining range would overflow, so it becomes the latest
    // possible point. A negative one counts as zero.
    return timeout >= room ? std::chrono::steady_clock::time_point::max() : now + std::max(timeout, {});
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::chrono::milliseconds(0);
    // Rounding up turns 0.3 ms into 1, so 0 is returned only when the deadline has passed.
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

OsResult<Captured> run_captured(const ProcessSpec& spec, const RunLimits& limits) {
    ProcessSpec s = spec;
    s.output = Stdio::capture;
    // With its own group, a child past a limit is killed together with the helpers it started in
    // that group.
    s.own_group = true;
    auto child = Child::spawn(s);
    if (!child) return err(std::move(child).error());
    return child->wait_with_output(limits);
}

}  // namespace orvane::os
