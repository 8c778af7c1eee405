// A stand-in for the command-line tools the program drives (adb, emulator,
// curl, powershell). Its role is its own file name; what it answers comes from
// the scenario file named in ORVANE_FAKE_SCENARIO; every call is appended to a
// journal. The format is described in tests/fakes/README.md.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os.hpp"

#ifdef _WIN32
// Output bytes untranslated ("\n" stays "\n"): the one place where the fake
// needs the host directly.
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using nlohmann::json;
using namespace orvane;
using namespace std::chrono_literals;

// Marked noreturn, so callers check a result, call this on failure and then use the value without
// an else branch. Exit code 97 is shared by each failure reported through here.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "fake_tool: %s\n", text.c_str());
    os::exit_process(97);
}

// Uses the wall clock rather than a steady one because the value crosses processes: an emulator
// stores boot_at_ms in the state file and a later adb call compares its own clock with it.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Zero and negative values return at once, so a scenario entry without "delay_ms", read as 0,
// costs nothing.
void sleep_ms(long long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Has to run before the first byte is written. In Windows text mode each "\n" would go out as
// "\r\n", which would alter hex answers and the byte counts of a flood.
void binary_stdio() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

// Turns pairs of hex digits, in either case, into bytes. Spaces are dropped first, so "4f 4B" and
// "4f4B" both give two bytes; empty text gives an empty string.
std::string from_hex(const std::string& hex) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits += c;
    }
    // Tested on the digits left after the spaces are gone. An even count is what makes digits[i +
    // 1] valid in the loop below.
    if (digits.size() % 2 != 0) fail("bad hex text: " + hex);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = nib(digits[i]), lo = nib(digits[i + 1]);
        if (hi < 0 || lo < 0) fail("bad hex text: " + hex);
        // For "4f" this is 4 * 16 + 15 = 79, the letter "O".
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// ---------------------------------------------------------------- call context

struct Call {
    // Either ORVANE_FAKE_ROLE exactly as given or the lower-cased stem of the executable's name;
    // rules and the built-in behaviour are chosen by it.
    std::string role;
    // The program name is already removed, so index 0, and with it "{arg:0}", is the first real
    // argument.
    std::vector<std::string> args;
    json scenario;
    os::Path scenario_path;
    os::Path journal_path;
    // Also the base of two neighbours: ".lock" for StateLock and ".tmp" for save_state.
    os::Path state_path;
};

// "{arg:N}", "{after:FLAG}", "{serial}" (the argument after -s), "{env:NAME}".
std::string expand(const std::string& text, const Call& call) {
    // Works in one pass from left to right, and substituted text is not scanned again. With the
    // arguments -s emulator-5554 shell, "{serial}/{arg:2}" becomes "emulator-5554/shell".
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('{', i);
        // Without a further "{" or its "}" the loop stops, and the append after it copies the rest
        // unchanged, a lone brace included.
        if (open == std::string::npos) break;
        auto close = text.find('}', open);
        if (close == std::string::npos) break;
        out.append(text, i, open - i);
        std::string key = text.substr(open + 1, close - open - 1);
        // Stays empty only for an unknown key. A known placeholder with nothing behind it yields
        // an empty string instead, so the two cases can be told apart below.
        std::optional<std::string> value;
        auto after = [&](const std::string& flag) -> std::optional<std::string> {
            // The bound k + 1 leaves out the last argument as a flag, since nothing follows it;
            // such a flag gives an empty string.
            for (std::size_t k = 0; k + 1 < call.args.size(); ++k) {
                if (call.args[k] == flag) return call.args[k + 1];
            }
            return std::string();
        };
        if (key.rfind("arg:", 0) == 0) {
            std::size_t n = std::strtoul(key.c_str() + 4, nullptr, 10);
            value = n < call.args.size() ? call.args[n] : std::string();
        } else if (key.rfind("after:", 0) == 0) {
            value = after(key.substr(6));
        } else if (key == "serial") {
            value = after("-s");
        } else if (key.rfind("env:", 0) == 0) {
            value = os::env_var(key.substr(4)).value_or("");
        }
        if (value) {
            out += *value;
        } else {
            // An unknown key is copied with both braces, so text that merely contains "{...}",
            // such as JSON, comes through intact.
            out.append(text, open, close - open + 1);
        }
        i = close + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}

// ---------------------------------------------------------------- shared state

// The state file, the journal and rule hit counts are shared by every running
// fake of a scenario; one lock file serialises them across processes, a mutex
// across the threads of one fake.
class StateLock {
public:
    // Takes the thread mutex first and the lock file second. Neither is meant to be taken twice: a
    // thread that builds a second StateLock while holding one would lock the same std::mutex
    // again, so code running under the lock must not call with_state or append_journal.
    explicit StateLock(const Call& call) : guard_(mutex()) {
        os::Path lock_path = call.state_path;
        lock_path += ".lock";
        auto f = os::LockFile::open(lock_path);
        if (!f) fail("cannot open " + os::path_text(lock_path) + ": " + f.error().text);
        file_ = std::move(*f);
        auto give_up = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto locked = file_.try_lock();
            if (locked) break;
            // Only "held by someone else" is worth waiting for; another error would not go away by
            // polling and ends the process at once.
            if (locked.error().kind != os::ErrorKind::lock_held) fail("lock: " + locked.error().text);
            if (std::chrono::steady_clock::now() > give_up) fail("state lock not free for 20 s");
            std::this_thread::sleep_for(2ms);
        }
    }
    // The body runs before the members are destroyed, so the lock file is released while the mutex
    // is still held, and another thread of this process finds the file free.
    ~StateLock() { file_.close(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // Declared before file_ on purpose of order: members are built top down and destroyed bottom
    // up, so the mutex is the first thing taken and the last released.
    std::lock_guard<std::mutex> guard_;
    os::LockFile file_;
};

// Windows refuses a read or a replace now and then while another process
// (an antivirus, wine's own bookkeeping) has the file open; such failures are
// retried, and only a missing file means a fresh state.
template <class F>
auto retried(F&& f) {
    // Calls f at least once. After five seconds the last failure is handed back, so callers still
    // have to check the result.
    auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        auto r = f();
        if (r || r.error().kind == os::ErrorKind::not_found || std::chrono::steady_clock::now() > give_up) return r;
        std::this_thread::sleep_for(5ms);
    }
}

// To be called with the StateLock held. A missing or empty file counts as a fresh state.
json load_state(const Call& call) {
    auto text = retried([&] { return os::read_file(call.state_path); });
    if (!text && text.error().kind != os::ErrorKind::not_found) fail("cannot read state: " + text.error().text);
    if (!text || text->empty()) {
        // The four keys must exist from the start: other code indexes state["vars"], state["seen"]
        // and the rest without asking whether they are there.
        return json{{"vars", json::object()}, {"hits", json::object()}, {"seen", json::object()}, {"devices", json::array()}};
    }
    return json::parse(*text);
}

void save_state(const Call& call, const json& state) {
    os::Path tmp = call.state_path;
    tmp += ".tmp";
    // Replaced whole by a rename, so a reader never sees half of it; no flush,
    // the state lives only as long as the test.
    auto w = retried([&]() -> os::OsResult<void> {
        // Both steps form one attempt, so a failed rename writes the temporary file again before
        // the next try. The fixed temporary name is enough because writers hold the StateLock.
        if (auto written = os::write_file(tmp, state.dump(1)); !written) return written;
        return os::rename_file(tmp, call.state_path);
    });
    if (!w) fail("cannot write state: " + w.error().text);
}

// Runs f on the current state as one locked read, change and write. The state is saved after each
// call, even if f only looked at it. Since the lock is held throughout, f must be short and must
// not use with_state itself.
template <class F>
auto with_state(const Call& call, F&& f) {
    StateLock lock(call);
    json state = load_state(call);
    // A void result cannot be stored in a variable while the state is saved, hence the separate
    // branch.
    if constexpr (std::is_void_v<decltype(f(state))>) {
        f(state);
        save_state(call, state);
    } else {
        // Plain auto makes a copy, so the result does not refer into the local state, which is
        // gone once this function returns.
        auto r = f(state);
        save_state(call, state);
        return r;
    }
}

// Reads the whole journal and writes it back with one more line. The lock spans both steps;
// otherwise two fakes could read the same old text and one entry would be lost.
void append_journal(const Call& call, json entry) {
    StateLock lock(call);
    auto old = retried([&] { return os::read_file(call.journal_path); });
    if (!old && old.error().kind != os::ErrorKind::not_found) fail("cannot read the journal: " + old.error().text);
    std::string text = old ? *old : std::string();
    // An indent of -1 keeps the entry on a single line, one per call. Arguments may hold bytes
    // that are not valid UTF-8, on which dump would throw by default; replace substitutes them.
    text += entry.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    auto w = retried([&] { return os::write_file(call.journal_path, text); });
    if (!w) fail("cannot write journal: " + w.error().text);
}

// Records only those variables that are set, so a missing key in "env" means the variable was
// unset. A scenario can add names of its own through "journal_env".
void journal_call(const Call& call) {
    json env = json::object();
    static const char* names[] = {"ANDROID_HOME",        "ANDROID_SDK_ROOT",
                                  "ANDROID_AVD_HOME",    "ANDROID_EMULATOR_WAIT_TIME_BEFORE_KILL",
                                  "ANDROID_SERIAL",      "ANDROID_USER_HOME",
                                  "ANDROID_EMULATOR_HOME", "ANDROID_ADB_SERVER_PORT",
                                  "ANDROID_PREFS_ROOT"};
    for (const char* n : names) {
        if (auto v = os::env_var(n)) env[n] = *v;
    }
    if (call.scenario.contains("journal_env")) {
        for (const auto& n : call.scenario["journal_env"]) {
            if (auto v = os::env_var(n.get<std::string>())) env[n.get<std::string>()] = *v;
        }
    }
    append_journal(call, json{{"role", call.role}, {"args", call.args}, {"env", env}, {"time_ms", now_ms()}});
}

// ---------------------------------------------------------------- matching

// One argument against a pattern with "*" (any run) and "?" (one byte).
bool glob(std::string_view pat, std::string_view s) {
    // Recursive, and the whole argument must be used up. "emu*5?" fits "emu-554": "*" first tries
    // nothing, then "-", which leaves one byte over, then "-5", after which "5?" fits "54".
    if (pat.empty()) return s.empty();
    if (pat[0] == '*') {
        // k may equal the size, so "*" can also take everything up to the end, or match an empty
        // argument.
        for (std::size_t k = 0; k <= s.size(); ++k) {
            if (glob(pat.substr(1), s.substr(k))) return true;
        }
        return false;
    }
    if (s.empty()) return false;
    if (pat[0] != '?' && pat[0] != s[0]) return false;
    return glob(pat.substr(1), s.substr(1));
}

// An argument list against patterns; "**" matches any number of arguments.
bool match_args(const std::vector<std::string>& pats, std::size_t pi, const std::vector<std::string>& args,
                std::size_t ai) {
    // Succeeds only when both lists run out together. For the patterns ** install * and the
    // arguments -s x install a.apk, "**" tries zero, one and then two arguments; with two,
    // "install" and "*" fit the rest.
    if (pi == pats.size()) return ai == args.size();
    // Has this meaning only as a whole pattern. A single "*" goes to glob and stands for exactly
    // one argument, which may be empty.
    if (pats[pi] == "**") {
        for (std::size_t k = ai; k <= args.size(); ++k) {
            if (match_args(pats, pi + 1, args, k)) return true;
        }
        return false;
    }
    // Comes after the "**" case, so a trailing "**" still matches when no arguments are left.
    if (ai == args.size()) return false;
    return glob(pats[pi], args[ai]) && match_args(pats, pi + 1, args, ai + 1);
}

// A rule without "role" fits each role; otherwise "role" is one name or a list of names, compared
// exactly.
bool role_matches(const json& rule, const std::string& role) {
    if (!rule.contains("role")) return true;
    const auto& r = rule["role"];
    if (r.is_string()) return r.get<std::string>() == role;
    return std::any_of(r.begin(), r.end(), [&](const json& x) { return x.get<std::string>() == role; });
}

// An unset variable reads as an empty string, so a "when" condition with the value "" holds both
// for unset and for empty variables.
std::string var_of(const json& state, const std::string& name) {
    const auto& vars = state["vars"];
    return vars.contains(name) ? vars[name].get<std::string>() : std::string();
}

// The first rule that fits this call, its hit counted; or none.
std::optional<json> pick_rule(const Call& call) {
    if (!call.scenario.contains("rules")) return std::nullopt;
    const auto& rules = call.scenario["rules"];
    // The whole search, the counting and the "set" changes happen under one lock. Two processes
    // calling at the same moment therefore cannot both use up the last permitted hit of a rule.
    return with_state(call, [&](json& state) -> std::optional<json> {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const json& rule = rules[i];
            if (!role_matches(rule, call.role)) continue;
            if (rule.contains("args")) {
                std::vector<std::string> pats;
                // Patterns are expanded before matching, so they may refer to this call's own
                // arguments; a "*" or "?" brought in that way acts as a wildcard.
                for (const auto& p : rule["args"]) pats.push_back(expand(p.get<std::string>(), call));
                if (!match_args(pats, 0, call.args, 0)) continue;
            }
            if (rule.contains("when")) {
                // All conditions have to hold; one mismatch rules the rule out.
                bool ok = true;
                for (const auto& [k, v] : rule["when"].items()) {
                    if (var_of(state, expand(k, call)) != expand(v.get<std::string>(), call)) ok = false;
                }
                if (!ok) continue;
            }
            // The counters are keyed by the rule's position in the list, so moving rules while a
            // state file is in use would attach old counts to other rules.
            std::string key = std::to_string(i);
            // "call": this rule answers only the n-th call that fits it so far.
            long long seen = state["seen"].value(key, 0LL) + 1;
            // Counted even if "call" or "times" then turns the rule down. With "call": 2 the first
            // fitting call sees 1 and moves on to later rules, the second sees 2 and is answered,
            // the third sees 3 and moves on again. Calls taken by an earlier rule never get here.
            state["seen"][key] = seen;
            if (rule.contains("call") && rule["call"].get<long long>() != seen) continue;
            long long hits = state["hits"].value(key, 0LL);
            // With "times": 2 the rule answers at 0 and 1 hits; from then on it is passed over and
            // later rules get their turn.
            if (rule.contains("times") && hits >= rule["times"].get<long long>()) continue;
            state["hits"][key] = hits + 1;
            // Saved before the answer is written, so a call made as soon as the output appears
            // already sees the new variables.
            if (rule.contains("set")) {
                for (const auto& [k, v] : rule["set"].items()) {
                    state["vars"][expand(k, call)] = expand(v.get<std::string>(), call);
                }
            }
            return rule;
        }
        // The state is saved in this case too, so the "seen" counts of rules that were turned down
        // persist.
        return std::nullopt;
    });
}

// ---------------------------------------------------------------- answering

void emit(const std::string& stream, const std::string& bytes) {
    // Any name other than "stderr" means stdout. The flush makes each piece visible at once;
    // without it, delays between pieces would vanish in the stdio buffer.
    FILE* f = stream == "stderr" ? stderr : stdout;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
}

// Hex takes precedence over text and is not expanded. If neither key is present the result is
// empty, and emit then writes nothing.
std::string bytes_of(const json& item, const char* text_key, const char* hex_key, const Call& call) {
    if (item.contains(hex_key)) return from_hex(item[hex_key].get<std::string>());
    if (item.contains(text_key)) return expand(item[text_key].get<std::string>(), call);
    return {};
}

// "output": [{"stream", "text" | "hex", "delay_ms"}], written in order.
void write_output_list(const json& list, const Call& call) {
    for (const auto& item : list) {
        sleep_ms(item.value("delay_ms", 0LL));
        emit(item.value("stream", std::string("stdout")), bytes_of(item, "text", "hex", call));
    }
}

void write_files(const json& list, const Call& call) {
    for (const auto& item : list) {
        os::Path path = os::path_from_utf8(expand(item["path"].get<std::string>(), call));
        // The result is ignored because a directory that could not be made shows up as a failed
        // write just below.
        if (path.has_parent_path()) (void)os::create_dirs(path.parent_path());
        auto w = os::write_file(path, bytes_of(item, "text", "hex", call));
        if (!w) fail("cannot write " + os::path_text(path) + ": " + w.error().text);
    }
}

// "flood": {"stream": "stdout" | "stderr" | "both", "bytes": n}: n bytes of
// "x" to each stream named, or without "bytes" for as long as anyone reads.
void flood(const json& f) {
    std::string stream = f.value("stream", std::string("stdout"));
    // "both" equals neither name, so both flags become true.
    bool out = stream != "stderr", err = stream != "stdout";
    bool endless = !f.contains("bytes");
    long long left = f.value("bytes", 0LL);
    const std::string chunk(64 * 1024, 'x');
    // For 100000 bytes the loop writes 65536 and then 34464. "bytes": 0 writes nothing, while a
    // missing "bytes" never ends by count.
    while (endless || left > 0) {
        std::size_t k = endless ? chunk.size() : static_cast<std::size_t>(std::min<long long>(left, chunk.size()));
        // A short write ends the flood. With "both" the streams take turns chunk by chunk, so a
        // reader that drains only one pipe brings the other, and then both, to a halt.
        if (out && std::fwrite(chunk.data(), 1, k, stdout) != k) break;
        if (err && std::fwrite(chunk.data(), 1, k, stderr) != k) break;
        // Subtracted once per round, not per stream, so with "both" each stream gets the full
        // number of bytes.
        left -= static_cast<long long>(k);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

void start_helper(const Call& call, const std::string& key);

// Helper, delay, files, output; the exit code is the caller's business.
void answer(const json& r, const Call& call) {
    // Comes first, and start_helper waits for the helper, so whoever sees this answer's output can
    // rely on the helper's port being in the state.
    if (r.contains("helper")) start_helper(call, expand(r["helper"].get<std::string>(), call));
    sleep_ms(r.value("delay_ms", 0LL));
    if (r.contains("write")) write_files(r["write"], call);
    emit("stdout", bytes_of(r, "stdout", "stdout_hex", call));
    emit("stderr", bytes_of(r, "stderr", "stderr_hex", call));
    if (r.contains("output")) write_output_list(r["output"], call);
    if (r.contains("flood")) flood(r["flood"]);
}

[[noreturn]] void answer_and_exit(const json& r, const Call& call) {
    answer(r, call);
    os::exit_process(r.value("exit", 0));
}

// ---------------------------------------------------------------- devices

json* find_device(json& state, const std::string& serial) {
    // The pointer leads into the state passed in. It is good only inside the with_state callback
    // and until the device list is changed.
    for (auto& d : state["devices"]) {
        if (d["serial"] == serial) return &d;
    }
    return nullptr;
}

// Connects and sends nothing; serve_console reads that as an empty line and goes on to the next
// client.
bool port_open(std::uint16_t port) {
    return os::Socket::connect("127.0.0.1", port, 300ms).ok();
}

// "emulator-5554" gives 5554. Another prefix, no digits, or a character that is not a digit gives
// no port.
std::optional<std::uint16_t> serial_port(const std::string& serial) {
    static constexpr std::string_view prefix = "emulator-";
    if (serial.rfind(prefix, 0) != 0 || serial.size() == prefix.size()) return std::nullopt;
    unsigned long v = 0;
    for (char c : serial.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow v. "emulator-70000" is
        // turned down when v reaches 70000.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

// One console exchange: a command line out, the reply until the peer closes.
std::optional<std::string> console_exchange(std::uint16_t port, const std::string& line) {
    auto s = os::Socket::connect("127.0.0.1", port, 1000ms);
    if (!s) return std::nullopt;
    (void)s->set_recv_timeout(5000ms);
    // No result means that connecting or sending failed. Once the line is sent, a timeout or a
    // broken connection merely ends the reply, and what arrived so far, possibly nothing, is
    // returned.
    if (!s->send_all(line + "\n")) return std::nullopt;
    std::string reply;
    std::uint8_t buf[4096];
    for (;;) {
        auto n = s->recv(buf);
        if (!n || *n == 0) break;
        reply.append(reinterpret_cast<const char*>(buf), *n);
    }
    return reply;
}

// Works on a copy of the device list and probes the ports without the lock. A probe can take up to
// 300 ms, and emulators starting or ending meanwhile need the lock themselves.
[[noreturn]] void adb_devices(const Call& call) {
    // Emulators whose console no longer answers are gone.
    json devices = with_state(call, [](json& state) { return state["devices"]; });
    std::string out = "List of devices attached\n";
    std::vector<std::string> dead;
    for (const auto& d : devices) {
        if (port_open(d["port"].get<std::uint16_t>())) {
            out += d["serial"].get<std::string>() + "\tdevice\n";
        } else {
            dead.push_back(d["serial"]);
        }
    }
    if (!dead.empty()) {
        // Goes back to the current state and removes just the serials found dead, rather than
        // storing the copy, so an emulator that registered during the probing is kept.
        with_state(call, [&](json& state) {
            json kept = json::array();
            for (auto& d : state["devices"]) {
                if (std::find(dead.begin(), dead.end(), d["serial"].get<std::string>()) == dead.end()) kept.push_back(d);
            }
            state["devices"] = kept;
        });
    }
    out += "\n";
    emit("stdout", out);
    os::exit_process(0);
}

// The port is taken from the serial, not from the registered devices, so an emulator run with
// "register": false can be reached as well. "first" is the index of the first console word: for -s
// emulator-5554 emu avd name it is 3, and "avd name" is sent.
[[noreturn]] void adb_emu(const Call& call, const std::string& serial, std::size_t first) {
    auto port = serial_port(serial);
    if (!port) {
        emit("stderr", "error: device '" + serial + "' not found\n");
        os::exit_process(1);
    }
    std::string command;
    for (std::size_t i = first; i < call.args.size(); ++i) command += (command.empty() ? "" : " ") + call.args[i];
    auto reply = console_exchange(*port, command);
    if (!reply) {
        emit("stderr", "error: could not connect to TCP port " + std::to_string(*port) + ": Connection refused\n");
        os::exit_process(1);
    }
    // The console ends its answer with "OK" or "KO: why".
    std::string out;
    std::size_t pos = 0;
    // Goes through the reply line by line and drops the status. "Pixel\r\nOK\r\n" prints just
    // "Pixel\r\n".
    while (pos < reply->size()) {
        auto nl = reply->find('\n', pos);
        std::string line = reply->substr(pos, nl == std::string::npos ? std::string::npos : nl + 1 - pos);
        pos = nl == std::string::npos ? reply->size() : nl + 1;
        // Output gathered before a "KO" line is discarded; only that line goes to stderr.
        if (line.rfind("KO", 0) == 0) {
            emit("stderr", line);
            os::exit_process(1);
        }
        if (line.rfind("OK", 0) != 0) out += line;
    }
    emit("stdout", out);
    os::exit_process(0);
}

// Only for a registered emulator; other serials fall through to the default.
void adb_getprop(const Call& call, const std::string& serial, const std::string& name) {
    // Returns to the caller only when the serial is not registered; otherwise it prints the value
    // and ends the process.
    auto value = with_state(call, [&](json& state) -> std::optional<std::string> {
        json* d = find_device(state, serial);
        if (!d) return std::nullopt;
        std::string v;
        if ((*d)["props"].contains(name)) v = (*d)["props"][name];
        // Once the boot time has passed, "boot_props" wins over "props". Registered at 1000 with
        // "boot_ms": 500, the default sys.boot_completed reads empty until 1500 and "1" from then
        // on. A property found in neither prints an empty line.
        if (now_ms() >= (*d)["boot_at_ms"].get<long long>() && (*d)["boot_props"].contains(name)) {
            v = (*d)["boot_props"][name];
        }
        return v;
    });
    if (!value) return;
    emit("stdout", *value + "\n");
    os::exit_process(0);
}

// ---------------------------------------------------------------- emulator

struct Console {
    // The console is filled in by run_emulator before the serving thread starts, and from then on
    // that thread uses it.
    os::Listener listener;
    std::string avd;
    std::string serial;
    // When false, "kill" still gets its OK reply but the emulator keeps running.
    bool obey_kill = true;
    long long kill_delay_ms = 0;
    // Not owned. It points to the Call in main, which stays alive because run_emulator never
    // returns.
    const Call* call = nullptr;
    // Set only once the file has been written, so end_emulator removes nothing that this process
    // did not create.
    std::optional<os::Path> discovery_file;
};

void unregister(const Call& call, const std::string& serial) {
    with_state(call, [&](json& state) {
        json kept = json::array();
        for (auto& d : state["devices"]) {
            if (d["serial"] != serial) kept.push_back(d);
        }
        state["devices"] = kept;
    });
}

// The file a running emulator leaves for clients of its gRPC endpoint:
// <dir>/pid_<pid>.ini naming its console port, gRPC port and token. Written
// through a rename, so a reader never sees half of it.
void write_discovery_file(Console& c, const json& discovery, const Call& call) {
    const os::Path dir = os::path_from_utf8(expand(discovery.value("dir", std::string()), call));
    if (dir.empty()) fail("emulator discovery: no dir");
    if (auto made = os::create_dirs(dir); !made) fail("cannot create " + os::path_text(dir));
    const std::string name = "pid_" + std::to_string(os::current_process_id()) + ".ini";
    std::string cmdline = os::path_text(os::current_exe().value_or(os::Path("emulator")));
    for (const auto& a : call.args) cmdline += " " + a;
    // The listener must already be bound, as the ports come from it. The adb port is the console
    // port plus one, for example 5554 and 5555.
    const std::string text = "port.serial=" + std::to_string(c.listener.port()) + "\n" +
                             "port.adb=" + std::to_string(c.listener.port() + 1) + "\n" +
                             "grpc.port=" + std::to_string(discovery.value("grpc_port", 0)) + "\n" +
                             "grpc.token=" + expand(discovery.value("token", std::string()), call) + "\n" +
                             "cmdline=" + cmdline + "\n";
    if (!os::write_file_atomic(dir / name, text, dir / (name + ".tmp"))) fail("cannot write the discovery file");
    c.discovery_file = dir / name;
}

// What an emulator undoes as it ends on its own or by its console.
[[noreturn]] void end_emulator(const Console& c, int code) {
    // Runs only for an orderly end. A process killed from outside leaves its file and its device
    // entry behind; adb_devices drops the entry once the port stops answering.
    if (c.discovery_file) (void)os::remove_file(*c.discovery_file);
    unregister(*c.call, c.serial);
    os::exit_process(code);
}

// Serves one client at a time and one command per connection, on its own thread.
void serve_console(Console& c) {
    for (;;) {
        auto s = c.listener.accept();
        if (!s) continue;
        (void)s->set_recv_timeout(2000ms);
        std::string line;
        std::uint8_t ch;
        // The length limit and the receive timeout keep a client that never sends a newline from
        // holding the console. Whatever was read by then is treated as the command.
        while (line.size() < 4096) {
            auto n = s->recv(std::span<std::uint8_t>(&ch, 1));
            if (!n || *n == 0 || ch == '\n') break;
            line += static_cast<char>(ch);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;  // a port probe
        if (line == "avd name") {
            (void)s->send_all(c.avd + "\r\nOK\r\n");
        } else if (line == "kill") {
            (void)s->send_all("OK: killing emulator, bye bye\r\n");
            if (c.obey_kill) {
                // Closing the connection first lets the client, which reads until the close,
                // finish right away, while the process and its listening port last for
                // kill_delay_ms more. That gives a test an emulator that has confirmed the kill
                // but is not gone yet.
                s->close();
                sleep_ms(c.kill_delay_ms);
                c.listener.close();
                end_emulator(c, 0);
            }
        } else {
            (void)s->send_all("OK\r\n");
        }
    }
}

// A process of the emulator's own tree that lives until it is killed; it shows
// whether killing the emulator ends its whole tree.
[[noreturn]] void run_helper(const Call& call) {
    // Port 0 lets the system pick a free one.
    auto l = os::Listener::bind_loopback(0);
    if (!l) fail("helper cannot listen: " + l.error().text);
    std::string key = os::env_var("ORVANE_FAKE_HELPER_KEY").value_or("helper_port");
    // Published only after the listener is up, since this variable is the sign start_helper waits
    // for.
    with_state(call, [&](json& state) { state["vars"][key] = std::to_string(l->port()); });
    for (;;) {
        auto s = l->accept();
        (void)s;
    }
}

// Starts a helper (see run_helper) as a child of this process and leaves it
// running: it belongs to this process's tree. Returns once the helper listens
// and its port is in the variable `key`.
void start_helper(const Call& call, const std::string& key) {
    auto exe = os::current_exe();
    if (!exe) fail("no own path");
    // Removes a value left by an earlier helper; otherwise the wait below would end at once with
    // the old port.
    with_state(call, [&](json& state) { state["vars"].erase(key); });
    os::ProcessSpec spec;
    spec.program = *exe;
    spec.output = os::Stdio::discard;
    // The helper is this same executable; the role variable overrides its file name, and the key
    // tells it where to publish its port.
    spec.env = {{"ORVANE_FAKE_ROLE", "helper"}, {"ORVANE_FAKE_HELPER_KEY", key}};
    auto child = os::Child::spawn(spec);
    if (!child) fail("cannot start the helper: " + child.error().text);
    // Static, so the Child objects are not destroyed when this function returns.
    static std::vector<os::Child> keep;
    keep.push_back(std::move(*child));
    auto give_up = std::chrono::steady_clock::now() + 20s;
    // Each look takes the lock and gives it back before the pause, which leaves the helper room to
    // write its port.
    while (!with_state(call, [&](json& state) { return state["vars"].contains(key); })) {
        if (std::chrono::steady_clock::now() > give_up) fail("the helper did not start");
        sleep_ms(10);
    }
}

[[noreturn]] void run_emulator(const Call& call, const json& settings) {
    std::string avd;
    for (std::size_t k = 0; k + 1 < call.args.size(); ++k) {
        // The last "-avd" wins; without one the name stays empty.
        if (call.args[k] == "-avd") avd = call.args[k + 1];
    }
    // Static because the detached thread keeps a reference to it for the rest of the process.
    static Console c;
    c.avd = avd;
    c.call = &call;
    c.obey_kill = settings.value("kill", std::string("obey")) != "ignore";
    c.kill_delay_ms = settings.value("kill_delay_ms", 0LL);
    auto l = os::Listener::bind_loopback(settings.value("port", 0));
    if (!l) fail("cannot listen on the console port: " + l.error().text);
    c.listener = std::move(*l);
    // Built from the port really bound, so it is right even when the settings leave the port at 0.
    // serial_port later turns it back into that port.
    c.serial = "emulator-" + std::to_string(c.listener.port());

    // The serial is part of the variable's name, so several emulators can each have a helper
    // without overwriting one another's port.
    if (settings.value("helper", false)) start_helper(call, "helper_port:" + c.serial);
    if (settings.contains("discovery")) write_discovery_file(c, settings["discovery"], call);

    if (settings.value("register", true)) {
        json device = {{"serial", c.serial},
                       {"port", c.listener.port()},
                       {"avd", avd},
                       {"boot_at_ms", now_ms() + settings.value("boot_ms", 0LL)},
                       {"props", settings.value("props", json::object())},
                       {"boot_props", settings.value("boot_props", json{{"sys.boot_completed", "1"}})}};
        with_state(call, [&](json& state) { state["devices"].push_back(device); });
    }
    with_state(call, [&](json& state) { state["vars"]["last_serial"] = c.serial; });

    // Started after registration. Otherwise a quick "kill" could unregister the device first and
    // the entry would be added afterwards.
    std::thread(serve_console, std::ref(c)).detach();
    if (settings.contains("output")) write_output_list(settings["output"], call);
    if (settings.contains("exit_after_ms")) {
        // The time counts from the end of the scripted output, not from the start of the process.
        sleep_ms(settings["exit_after_ms"].get<long long>());
        end_emulator(c, settings.value("exit", 0));
    }
    // The main thread has to stay, since returning would end the process and the console with it.
    for (;;) std::this_thread::sleep_for(1h);
}

// ---------------------------------------------------------------- roles

std::string role_of_program() {
    // The variable is used as it stands, without lower-casing. Otherwise a copy of the program
    // named ADB.exe gets the role "adb".
    if (auto r = os::env_var("ORVANE_FAKE_ROLE"); r && !r->empty()) return *r;
    auto exe = os::current_exe();
    if (!exe) fail("no own path");
    std::string name = os::path_text(exe->stem());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// The scenario's "default" answers for each role; without it the call fails and its arguments are
// named in the message.
[[noreturn]] void no_rule(const Call& call) {
    if (call.scenario.contains("default")) answer_and_exit(call.scenario["default"], call);
    std::string line;
    for (const auto& a : call.args) line += " " + a;
    fail("no rule for " + call.role + line);
}

// ---------------------------------------------------------------- curl

[[noreturn]] void curl_exit(int code, const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "curl: (%d) %s\n", code, text.c_str());
    std::fflush(stderr);
    os::exit_process(code);
}

// curl with no fitting rule fetches, as far as the program's command line
// needs: a plain HTTP/1.1 GET of http://HOST:PORT/PATH (the last argument)
// into the file after -o; "-C -" resumes from that file's length with a Range
// header. Exit codes are curl's own.
[[noreturn]] void curl_fetch(const Call& call) {
    const auto& a = call.args;
    std::optional<os::Path> out;
    bool resume = false;
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        if (a[i] == "-o") out = os::path_from_utf8(a[i + 1]);
        if (a[i] == "-C" && a[i + 1] == "-") resume = true;
    }
    if (!out || a.empty()) curl_exit(2, "no -o file or no address");
    const std::string url = a.back();
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) curl_exit(1, "Protocol not supported by the fake");
    auto slash = url.find('/', scheme.size());
    std::string authority = url.substr(scheme.size(), slash - scheme.size());
    std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    auto colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    // Text that is not a number becomes 0 here and is rejected by the range check below.
    int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
    if (host.empty() || port <= 0 || port > 65535) curl_exit(3, "URL rejected: Bad hostname or port");

    std::uint64_t have = 0;
    if (resume) {
        // If the file does not exist, have stays 0, no Range header is sent and the download
        // starts from the beginning.
        if (auto attrs = os::file_attributes(*out)) have = attrs->size;
    }
    auto sock = os::Socket::connect(host, static_cast<std::uint16_t>(port), 15s);
    if (!sock) curl_exit(7, "Failed to connect to " + authority);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n";
    if (have > 0) request += "Range: bytes=" + std::to_string(have) + "-\r\n";
    request += "\r\n";
    if (!sock->send_all(request)) curl_exit(55, "Failed sending data to the peer");

    std::string buf;
    std::uint8_t chunk[65536];
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        auto n = sock->recv(chunk);
        if (!n || *n == 0) curl_exit(52, "Empty reply from server");
        buf.append(reinterpret_cast<const char*>(chunk), *n);
    }
    std::string head = buf.substr(0, head_end);
    // The last read may already have brought the start of the body; what remains in buf after the
    // blank line is written to the file first.
    buf.erase(0, head_end + 4);
    int status = 0;
    // Takes the number after the first space: "HTTP/1.1 206 Partial Content" gives 206.
    if (auto sp = head.find(' '); sp != std::string::npos) status = std::atoi(head.c_str() + sp + 1);
    std::optional<std::uint64_t> length;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Header names ignore case, hence the lower-cased copy. The leading line break ensures a whole
    // name is matched, and 17 is the length of the searched text.
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);

    // Both status checks come before the file is opened, so a refused request leaves an earlier
    // partial download as it was.
    if (status >= 400) curl_exit(22, "The requested URL returned error: " + std::to_string(status));
    // Any other status would mean a body that starts at byte 0, and a resumed file must not be
    // mixed with that.
    if (have > 0 && status != 206) curl_exit(33, "HTTP server doesn't seem to support byte ranges. Cannot resume.");

    std::ofstream file(*out, std::ios::binary | (status == 206 ? std::ios::app : std::ios::trunc));
    if (!file) curl_exit(23, "Failure writing output to destination");
    std::uint64_t got = 0;
    auto write = [&](const char* data, std::size_t n) {
        file.write(data, static_cast<std::streamsize>(n));
        // Flushed after each piece, so a process killed midway leaves its data in the file, and
        // the next "-C -" resumes from that length.
        file.flush();
        if (!file) curl_exit(23, "Failure writing output to destination");
        got += n;
    };
    if (!buf.empty()) write(buf.data(), buf.size());
    // For a 206 reply the length covers only the remaining part, and got starts at 0 to match.
    // Without a length the body ends when the server closes.
    while (!length || got < *length) {
        auto n = sock->recv(chunk);
        if (!n) curl_exit(56, "Failure when receiving data from the peer");
        if (*n == 0) break;
        write(reinterpret_cast<const char*>(chunk), *n);
    }
    // The bytes received so far stay in the file, so a later call can resume.
    if (length && got < *length) curl_exit(18, "transfer closed with outstanding read data remaining");
    file.close();
    os::exit_process(0);
}

}  // namespace

// Each path ends in a call that exits the process, so main never returns normally. The order
// matters: role and scenario first, then the paths taken from the scenario, then the journal, then
// the rules.
int main(int argc, char** argv) {
    binary_stdio();
    Call call;
    call.role = role_of_program();
    call.args = os::program_args(argc, argv);
    call.args.erase(call.args.begin());

    auto scenario_env = os::env_var("ORVANE_FAKE_SCENARIO");
    if (!scenario_env || scenario_env->empty()) fail("ORVANE_FAKE_SCENARIO is not set");
    call.scenario_path = os::path_from_utf8(*scenario_env);
    auto text = os::read_file(call.scenario_path);
    if (!text) fail("cannot read the scenario: " + text.error().text);
    try {
        call.scenario = json::parse(*text);
    } catch (const std::exception& e) {
        fail(std::string("bad scenario: ") + e.what());
    }
    // A path given in the scenario is used as written; otherwise the suffix is added to the
    // scenario's own name, as in "a.json" and "a.json.state".
    auto path_or = [&](const char* key, const char* suffix) {
        if (call.scenario.contains(key)) return os::path_from_utf8(call.scenario[key].get<std::string>());
        os::Path p = call.scenario_path;
        p += suffix;
        return p;
    };
    call.journal_path = path_or("journal", ".journal");
    call.state_path = path_or("state", ".state");

    // Placed before the journal and the rules, so a helper leaves no journal entry and uses up no
    // rule.
    if (call.role == "helper") run_helper(call);
    // Written before a rule is sought, so a call that no rule answers is on record too.
    journal_call(call);

    if (auto rule = pick_rule(call)) {
        if (call.role == "emulator" && rule->value("run", false)) {
            // A rule with "run" answers first and then becomes a running emulator; its "exit"
            // value is not used here.
            answer(*rule, call);
            json settings = call.scenario.value("emulator", json::object());
            // Replaces whole top-level values: if the rule gives "props", the scenario's "props"
            // are dropped, not merged.
            if (rule->contains("emulator")) settings.update((*rule)["emulator"]);
            run_emulator(call, settings);
        }
        answer_and_exit(*rule, call);
    }

    // Built-in behaviour when no rule answers.
    const auto& a = call.args;
    if (call.role == "emulator") run_emulator(call, call.scenario.value("emulator", json::object()));
    if (call.role == "curl") curl_fetch(call);
    if (call.role == "adb") {
        if (a.size() == 1 && a[0] == "devices") adb_devices(call);
        if (a.size() >= 4 && a[0] == "-s" && a[2] == "emu") adb_emu(call, a[1], 3);
        // The one built-in that can come back, for an unregistered serial; control then reaches
        // no_rule.
        if (a.size() == 5 && a[0] == "-s" && a[2] == "shell" && a[3] == "getprop") adb_getprop(call, a[1], a[4]);
    }
    no_rule(call);
}
