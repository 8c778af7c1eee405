// How child processes are run and their output becomes text: every console
// tool goes through run_captured, and a failure becomes the user-facing text
// "<stdout> <stderr>" (trimmed). Also the text rules all output handling
// shares (lossy UTF-8, Unicode trimming, line splitting) and the scanners of
// command output and of the emulator's log.
//
// None of this holds state or takes a lock; every call may come from any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"
#include "platform/result.hpp"

namespace orvane {

// ---------------------------------------------------------------- text rules

// Bytes as UTF-8 text: each maximal run of bytes that is not valid UTF-8
// becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);
// The text without White_Space at either end. Bytes that are not valid UTF-8
// count as text, never as space.
std::string_view trim_white_space(std::string_view text);

// Lines of a text: split at "\n", a "\r" right before the "\n" goes with it, a
// last piece without "\n" is a line, a final "\n" starts no empty line, and an
// empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// ---------------------------------------------------------------- processes

// A child-process description. Derived from os::ProcessSpec so that a
// call of run_captured below never competes with os::run_captured.
struct Command : os::ProcessSpec {
    Command() = default;
    explicit Command(os::Path prog) { program = std::move(prog); }
    explicit Command(os::ProcessSpec spec) : os::ProcessSpec(std::move(spec)) {}

    Command& arg(std::string_view a) {
        args.emplace_back(a);
        return *this;
    }
    Command& env_var(std::string_view name, std::string_view value) {
        env.emplace_back(std::string(name), std::string(value));
        return *this;
    }
};

// The bounds of one tool run: the OS layer's time and output limits, and the
// flag that ends the run early (the program's quit). Converts from the OS
// layer's limits, so a caller that needs no stop passes those.
struct ToolLimits : os::RunLimits {
    ToolLimits() = default;
    ToolLimits(const os::RunLimits& limits) : os::RunLimits(limits) {}  // NOLINT: implicit on purpose
    // Set: no tool starts, and a running one has its whole tree ended within
    // kToolStopCheck; the run's text is then kToolStoppedText.
    const std::atomic<bool>* stop = nullptr;
};

// The text of a run that its stop flag ended or kept from starting.
inline constexpr std::string_view kToolStoppedText = "已退出";

// How often a running tool looks at its stop flag.
inline constexpr std::chrono::milliseconds kToolStopCheck{100};

// Start the command with both output streams captured, drain them together and
// wait. Exit code 0: the trimmed standard output (standard error is ignored).
// Another exit: "<stdout> <stderr>" trimmed as a whole. Not startable, or a
// pipe or the wait failed: that error's text, untrimmed.
//
// `limits` bounds the run: past limits.timeout the child's whole tree is
// killed and the text is "adb 运行超时（25 秒），已结束。" (with the program's
// name and the limit); past limits.output_cap bytes of stdout and stderr
// together it is killed with "adb 输出超过 8 MiB，已结束。". The default (25 s,
// 8 MiB) is for quick queries and keeps any quit within 30 s; long work passes
// its own limit and the quit flag as its stop.
Result<std::string> run_captured(const Command& command, const ToolLimits& limits = {});

// The OS layer's captured run (both pipes drained, the limits, the tree ended
// past them) with the stop of `limits`: a stopped run fails with kind closed
// and the text kToolStoppedText. For callers that read the exit code or the
// raw output themselves.
os::OsResult<os::Captured> capture_tool(const os::ProcessSpec& spec, const ToolLimits& limits);

// The texts past a limit, as run_captured words them for the user.
std::string tool_timeout_text(const os::Path& program, std::chrono::milliseconds limit);
std::string tool_output_cap_text(const os::Path& program, std::size_t cap);
// The user's text of a failed captured run of `program` within `limits`: the
// two texts above past a limit, else the error's own text.
std::string tool_failure_text(const os::Path& program, const os::RunLimits& limits, const os::Error& error);

// End a child the caller owns (its whole tree when started with own_group) and
// wait for it without a time limit. Failures are ignored: a child that is
// already gone counts as ended.
void kill_child(os::Child& child);

// ---------------------------------------------------------------- scanners

// The message of the emulator log's first "ERROR | message" or
// "FATAL | message" line (level word exact, both parts trimmed), or none.
std::optional<std::string_view> find_log_error(std::string_view log);

// From the first line whose trimmed text starts with "Display: mDisplayId=0 "
// to the end of the text, lines untrimmed; empty when there is no such line.
std::vector<std::string_view> lines_from_default_display(std::string_view dumpsys);

// The package of the home-screen app on the device.
inline constexpr std::string_view home_package = "app.orvane.home";

// A line that is, trimmed, exactly home_package.
bool has_home_package_line(std::string_view text);
// A line that is, trimmed, exactly "Success".
bool has_success_line(std::string_view text);

}  // namespace orvane
