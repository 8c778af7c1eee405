/*
 * Sets up a scratch folder with copies of the fake tool and reads back what those copies recorded.
 * A scenario goes to disk and its path into the process environment, where programs started later
 * find it; their calls and variables come back through the journal and state files beside it. Both
 * files are read under a lock shared with the fakes. The waiting methods poll these reads until a
 * deadline, and setup errors are thrown as std::runtime_error.
 */
#include "fakes/fake_tool/fake_tools.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

using nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

template <class T>
T must(os::OsResult<T> r, const std::string& what) {
    if (!r) die(what + ": " + r.error().text);
    return std::move(*r);
}

void must(os::OsResult<void> r, const std::string& what) {
    if (!r) die(what + ": " + r.error().text);
}

// Readers take the fakes' lock too, so that they never see a half-written
// journal nor hold the state file open while a fake replaces it.
template <class F>
auto under_fake_lock(const os::Path& root, F&& f) {
    auto file = must(os::LockFile::open(root / "scenario.json.state.lock"), "open the fakes' lock");
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto locked = file.try_lock();
        if (locked) break;
        // Only a lock held by someone else is waited out, for up to 20 seconds; other errors end
        // the wait at once.
        if (locked.error().kind != os::ErrorKind::lock_held || std::chrono::steady_clock::now() > give_up) {
            die("the fakes' lock: " + locked.error().text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
}

}  // namespace

TempDir::TempDir() {
    std::uint8_t raw[8];
    must(os::random_bytes(raw), "random bytes");
    char name[32];
    // The prefix has 12 characters, the eight bytes give 16 hex digits, and with the final zero
    // that makes 29 of the 32 bytes.
    std::snprintf(name, sizeof name, "orvane-test-%02x%02x%02x%02x%02x%02x%02x%02x", raw[0], raw[1], raw[2],
                  raw[3], raw[4], raw[5], raw[6], raw[7]);
    path_ = os::temp_dir() / name;
    must(os::create_dirs(path_), "create " + os::path_text(path_));
}

// A folder that cannot be removed stays behind without failing the test, as a destructor must not
// throw.
TempDir::~TempDir() { (void)os::remove_tree(path_); }

FakeTools::FakeTools(os::Path root) : root_(std::move(root)) {
    must(os::create_dirs(sdk_root()), "create the SDK folder");
}

// The variable belongs to the whole process, so FakeTools objects alive at the same time share it.
FakeTools::~FakeTools() { os::unset_env_var("ORVANE_FAKE_SCENARIO"); }

os::Path FakeTools::install(const os::Path& folder, std::string_view name) const {
    must(os::create_dirs(folder), "create " + os::path_text(folder));
    std::string file(name);
    file += os::host().exe_suffix;
    os::Path target = folder / file;
    // The standard copy keeps the execute permission (os::copy_file does not).
    std::error_code ec;
    std::filesystem::copy_file(os::path_from_utf8(ORVANE_FAKE_TOOL_PATH), target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) die("install the fake as " + file + ": " + ec.message());
    return target;
}

void FakeTools::set_scenario(const json& scenario) {
    os::Path path = root_ / "scenario.json";
    // Left-over counters and variables would change which rule fits, so they go before the new
    // scenario is written. On a first call neither file exists, and that is no error.
    for (const char* suffix : {".journal", ".state"}) {
        os::Path p = path;
        p += suffix;
        (void)os::remove_file(p);
    }
    must(os::write_file(path, scenario.dump(2)), "write the scenario");
    os::set_env_var("ORVANE_FAKE_SCENARIO", os::path_text(path));
}

std::vector<json> FakeTools::journal() const {
    std::vector<json> out;
    auto text = under_fake_lock(root_, [&] { return os::read_file(root_ / "scenario.json.journal"); });
    if (!text) return out;
    std::size_t pos = 0;
    while (pos < text->size()) {
        auto nl = text->find('\n', pos);
        if (nl == std::string::npos) nl = text->size();
        // Blank lines are skipped and a last line without a newline still counts: in "{}\n\n{}"
        // the ends found are 2, 3 and 6, which gives two entries.
        if (nl > pos) out.push_back(json::parse(text->substr(pos, nl - pos)));
        pos = nl + 1;
    }
    return out;
}

std::vector<std::vector<std::string>> FakeTools::calls(std::string_view role) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : journal()) {
        if (e["role"] == role) out.push_back(e["args"].get<std::vector<std::string>>());
    }
    return out;
}

json FakeTools::state() const {
    auto text = under_fake_lock(root_, [&] { return os::read_file(root_ / "scenario.json.state"); });
    // Before the first recorded call there is no state; the empty skeleton lets var and devices
    // index it without checks.
    if (!text || text->empty()) return json{{"vars", json::object()}, {"hits", json::object()}, {"devices", json::array()}};
    return json::parse(*text);
}

std::optional<std::string> FakeTools::var(std::string_view name) const {
    json s = state();
    std::string key(name);
    // Asked first because operator[] on a non-const json would add a null member, and get would
    // then throw.
    if (!s["vars"].contains(key)) return std::nullopt;
    return s["vars"][key].get<std::string>();
}

std::vector<std::string> FakeTools::devices() const {
    std::vector<std::string> out;
    json s = state();
    for (const auto& d : s["devices"]) out.push_back(d["serial"]);
    return out;
}

std::optional<std::string> FakeTools::wait_var(std::string_view name, std::chrono::milliseconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The state file is replaced by a rename; a read that races it is retried.
        try {
            // The read comes before the deadline check, so even a zero timeout looks once. Only
            // JSON errors are retried; a failure to get the fakes' lock is a runtime_error and
            // reaches the caller.
            if (auto v = var(name)) return v;
        } catch (const json::exception&) {
        }
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> FakeTools::wait_device(std::chrono::milliseconds timeout) const {
    return wait_var("last_serial", timeout);
}

std::vector<std::string> FakeTools::wait_devices(std::size_t count, std::chrono::milliseconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        try {
            auto d = devices();
            // May return more serials than asked for. When the time is up the result is empty,
            // even if some emulators had registered.
            if (d.size() >= count) return d;
        } catch (const json::exception&) {
        }
        if (std::chrono::steady_clock::now() > until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool port_accepts(std::uint16_t port) {
    return os::Socket::connect("127.0.0.1", port, std::chrono::milliseconds(300)).ok();
}

}  // namespace orvane::testing
