// orvane-pagehost: the program's two windows (phone and settings, as the
// program defines them) on the headless backend with the real bridge, serving
// the carried pages (or, with --fixture, the test's own), whose commands are
// answered by a double that a test scripts over standard input. See README.md
// for the control lines.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "pages/pagehost_fixture.hpp"
#include "pages/ui.hpp"
#include "recording_engine.hpp"
#include "shell/args.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/page_router.hpp"

using namespace orvane;
using namespace orvane::pagehost;
using shell::Json;

namespace {

// Only string arguments that start with this are tried as channels; handle() records the others
// and looks no further into them.
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Held for a whole line, since both the control thread and the engine's page callback print
// through out_line.
std::mutex g_out;

// Text, newline and flush happen under one lock, so two lines cannot mix. The flush matters
// because stdout is block-buffered on a pipe: without it a test waiting for a reply would not see
// it until the buffer filled. The text must hold no newline of its own, as a reader takes each
// line as one message.
void out_line(const std::string& line) {
    std::lock_guard lock(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Used on both sides: control() refuses to script a name that fails here, and handle() declines to
// answer it.
bool is_command_name(std::string_view name) {
    for (auto n : kCommandNames) {
        if (n == name) return true;
    }
    return false;
}

// One scripted answer: a value or an error, for `times` calls (none: every
// call until replaced), after `delay_ms`.
struct Scripted {
    // The defaults make a success with a null value, which is what take_answer returns when
    // nothing is scripted.
    bool ok = true;
    Json value;
    std::string error;
    // Counted down in place while the answer waits in its queue; a standing answer leaves it
    // unset.
    std::optional<std::uint32_t> times;
    std::uint32_t delay_ms = 0;
};

// The stand-in for the program's dispatcher: answers the twenty commands as
// scripted (null when nothing is), records every call and keeps the channels
// the calls pass.
class CommandDouble {
public:
    // Records the call first and checks the name afterwards, so a command outside the list still
    // shows up in calls() although this returns false without answering it.
    bool handle(shell::CommandCall& call) {
        Scripted answer;
        {
            // One lock covers the record, the channels and the choice of answer, so sequence
            // numbers follow the order of the log and concurrent calls cannot use up the same
            // one-off answer. It ends before the response, which therefore never runs with the
            // mutex held.
            std::lock_guard lock(mutex_);
            // Numbers start at 1, because the counter is raised before it is used.
            Json record = {{"seq", ++seq_}, {"label", call.label}, {"command", call.command}, {"args", call.args}};
            if (call.byte_body) record["bytes"] = call.bytes;
            calls_.push_back(std::move(record));
            if (call.args.is_object()) {
                for (const auto& [key, value] : call.args.items()) {
                    // The type test must come first: get_ref throws on a value that is not a
                    // string.
                    if (!value.is_string() || !value.get_ref<const std::string&>().starts_with(kChannelPrefix)) continue;
                    auto channel = shell::arg_channel(call, key);
                    // A later call of the same command with the same argument replaces the
                    // channel, so channel_send reaches the most recent one. Text that has the
                    // prefix but yields no channel is passed over.
                    if (channel) channels_[channel_key(call.command, key)] = *channel;
                }
            }
            if (!is_command_name(call.command)) return false;
            answer = take_answer(call.command);
        }
        if (answer.delay_ms == 0) {
            respond(call.responder, answer);
            return true;
        }
        // The responder is moved into the task because the call is only borrowed here and the
        // answer comes after this method has returned. The sleep takes place on a blocking task,
        // so the thread that delivered the call is not held up.
        call.app().spawn_blocking([r = std::move(call.responder), answer]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
            respond(r, answer);
        });
        return true;
    }

    // One-off answers queue up in order; a standing one replaces the one before it and leaves the
    // queue alone. With A for 2 calls, B for 1 and C standing, the calls get A, A, B, then C from
    // there on. A count of 0 stores nothing.
    void script(const std::string& command, Scripted answer) {
        std::lock_guard lock(mutex_);
        if (answer.times) {
            if (*answer.times > 0) limited_[command].push_back(std::move(answer));
        } else {
            standing_[command] = std::move(answer);
        }
    }

    // Returns a copy of the log in call order and does not clear it, so repeated queries see the
    // earlier calls again. A command that was not called gives an empty array.
    Json calls(const std::optional<std::string>& command) const {
        std::lock_guard lock(mutex_);
        Json out = Json::array();
        for (const auto& c : calls_) {
            if (!command || c["command"] == *command) out.push_back(c);
        }
        return out;
    }

    // Returned by value so that the caller can send on it after the lock is released.
    std::optional<shell::Channel> channel(const std::string& command, const std::string& arg) const {
        std::lock_guard lock(mutex_);
        auto it = channels_.find(channel_key(command, arg));
        if (it == channels_.end()) return std::nullopt;
        return it->second;
    }

private:
    // The newline keeps pairs apart that would read the same when joined: "ab" with "c" and "a"
    // with "bc" give different keys.
    static std::string channel_key(const std::string& command, const std::string& arg) {
        return command + '\n' + arg;
    }

    static void respond(shell::Responder& r, const Scripted& answer) {
        if (answer.ok) r.resolve(answer.value);
        else r.reject(answer.error);
    }

    // Under the lock: the first one-off answer, else the standing one, else null.
    Scripted take_answer(const std::string& command) {
        auto it = limited_.find(command);
        if (it != limited_.end() && !it->second.empty()) {
            Scripted& front = it->second.front();
            // Copied before the count drops, since pop_front destroys the entry that front refers
            // to. With times 2 the first call leaves 1 and the second reaches 0 and removes it.
            // script() queues only counts above 0, so the decrement cannot wrap.
            Scripted answer = front;
            if (--*front.times == 0) it->second.pop_front();
            return answer;
        }
        auto s = standing_.find(command);
        if (s != standing_.end()) return s->second;
        return Scripted{};
    }

    mutable std::mutex mutex_;
    std::uint64_t seq_ = 0;
    Json calls_ = Json::array();
    std::map<std::string, std::deque<Scripted>> limited_;
    std::map<std::string, Scripted> standing_;
    std::map<std::string, shell::Channel> channels_;
};

// Apart from the app handle these are references to objects that main owns. The control thread
// gets a copy of this struct, and the references hold because main leaves through _Exit without
// destroying anything.
struct Host {
    shell::App app;
    shell::PageRouter& router;
    shell::HeadlessEngine& headless;
    WindowOpLog& ops;
    CommandDouble& double_;
};

// Counts pages, not windows: a window whose router entry has two subscribed pages adds 2. Without
// a label the pages of all the app's windows are added up.
std::size_t listeners(const Host& h, const std::optional<std::string>& label, const std::string& event) {
    std::vector<std::string> labels;
    if (label) labels.push_back(*label);
    else for (const auto& w : h.app.windows()) labels.push_back(w.label());
    std::size_t n = 0;
    for (const auto& l : labels) {
        for (const auto& page : h.router.pages_of(l)) {
            if (page->subscribed(event)) ++n;
        }
    }
    return n;
}

// A missing key and an explicit null both mean "not given". The contains test has to precede the
// index, as a const Json may not be indexed with a missing key. A value of another type throws and
// becomes an error reply in control_loop.
std::optional<std::string> opt_string(const Json& req, const char* key) {
    if (!req.contains(key) || req[key].is_null()) return std::nullopt;
    return req[key].get<std::string>();
}

Result<Json, std::string> drop(const Host& h, const Json& req) {
    auto label = req.at("label").get<std::string>();
    if (!h.app.window(label)) return err("no window `" + label + "`");
    std::vector<std::string> paths = req.at("paths").get<std::vector<std::string>>();
    shell::PhysicalPosition at;
    if (req.contains("position")) {
        // A position that gives only one coordinate takes 0 for the other.
        at.x = req["position"].value("x", 0);
        at.y = req["position"].value("y", 0);
    }
    // As a window system reports a drop: the drag enters with its files,
    // moves, and is dropped.
    using K = shell::DragDropKind;
    h.headless.simulate_drag_drop(label, {K::enter, paths, at});
    h.headless.simulate_drag_drop(label, {K::over, {}, at});
    h.headless.simulate_drag_drop(label, {K::drop, paths, at});
    // Handled (and sent to the page) once the main thread has passed them.
    auto passed = h.app.run_on_main([] {});
    if (!passed) return err(passed.error());
    return Json();
}

// Works only after a page has made a call that passed the channel, since handle() is what stores
// it. The file's whole content goes out as a single message.
Result<Json, std::string> channel_send(const Host& h, const Json& req) {
    auto command = req.at("command").get<std::string>();
    auto arg = req.at("arg").get<std::string>();
    auto channel = h.double_.channel(command, arg);
    if (!channel) return err("no call of `" + command + "` has passed a channel as `" + arg + "`");
    auto path = req.at("file").get<std::string>();
    std::ifstream in(path, std::ios::binary);
    if (!in) return err("cannot read " + path);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto sent = channel->send(std::move(bytes));
    if (!sent) return err(sent.error());
    return Json();
}

// Failures of an operation come back as an error value, while a missing or mistyped field throws
// from at() or get() and is turned into a reply by control_loop.
Result<Json, std::string> control(const Host& h, const Json& req) {
    const auto op = req.at("op").get<std::string>();
    if (op == "answer") {
        auto command = req.at("command").get<std::string>();
        if (!is_command_name(command)) return err("`" + command + "` is not a command of the program");
        Scripted s;
        // A non-null error wins over a result in the same line; an error of null counts as none.
        if (req.contains("error") && !req["error"].is_null()) {
            s.ok = false;
            s.error = req["error"].get<std::string>();
        } else {
            s.value = req.value("result", Json());
        }
        if (req.contains("times") && !req["times"].is_null()) s.times = req["times"].get<std::uint32_t>();
        s.delay_ms = req.value("delayMs", 0u);
        h.double_.script(command, std::move(s));
        return Json();
    }
    if (op == "emit") {
        auto event = req.at("event").get<std::string>();
        auto label = opt_string(req, "label");
        Json payload = req.value("payload", Json());
        // Counted before the event is sent, so pages that subscribe in reaction to it are not
        // included.
        std::size_t n = listeners(h, label, event);
        auto sent = label ? h.app.emit_to(*label, event, payload) : h.app.emit_to_all(event, payload);
        if (!sent) return err(sent.error());
        return Json{{"listeners", n}};
    }
    if (op == "listeners") return Json(listeners(h, opt_string(req, "label"), req.at("event").get<std::string>()));
    if (op == "channel_send") return channel_send(h, req);
    if (op == "drop") return drop(h, req);
    if (op == "calls") return h.double_.calls(opt_string(req, "command"));
    if (op == "window_ops") return h.ops.of(req.at("label").get<std::string>());
    if (op == "window_state") return window_state_json(h.headless, req.at("label").get<std::string>());
    return err("unknown control operation `" + op + "`");
}

// Reads control lines until standard input closes, then ends the program.
void control_loop(const Host& h) {
    // Runs on its own thread and handles one line at a time, so replies keep the order of the
    // requests. Empty lines get no reply.
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        Json reply;
        // Two levels of try keep the id where possible. {"id":7} parses but has no op, so the
        // inner handler replies with id 7; {"id":7 with no closing brace fails to parse and the
        // outer handler replies with id null.
        try {
            Json req = Json::parse(line);
            reply["id"] = req.value("id", Json());
            try {
                auto value = control(h, req);
                reply["ok"] = static_cast<bool>(value);
                if (value) reply["value"] = *value;
                else reply["error"] = value.error();
            } catch (const std::exception& e) {
                reply["ok"] = false;
                reply["error"] = std::string("bad control line: ") + e.what();
            }
        } catch (const std::exception& e) {
            reply = {{"id", nullptr}, {"ok", false}, {"error", std::string("bad control line: ") + e.what()}};
        }
        out_line(shell::json_text(reply));
    }
    // End of input is how a test stops the host; this lets application.run() in main return.
    h.app.request_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool fixture = argc > 1 && std::string_view(argv[1]) == "--fixture";
    shell::AppContext context = shell::build_app_context(fixture ? pages::pagehost_fixture() : pages::ui());
    prepare_program_context(context);

    shell::HeadlessConfig config;
    config.on_page = [](const std::string& label, const std::string& url) { out_line("page " + label + " " + url); };
    auto headless = std::make_unique<shell::HeadlessEngine>(std::move(config));
    // Taken before the pointer is moved into the engine. The object itself stays where it is, so
    // the reference remains good.
    shell::HeadlessEngine& headless_ref = *headless;
    auto ops = std::make_shared<WindowOpLog>();
    // The command hook and Host both refer to this object, so it has to stay in main's frame for
    // as long as commands can arrive.
    CommandDouble double_;

    shell::ShellHooks hooks;
    hooks.command = [&double_](shell::CommandCall& call) { return double_.handle(call); };
    // What the program's setup does to the windows: the settings panel
    // exists hidden, the phone window is shown.
    hooks.setup = [](const shell::App& app) -> Status {
        auto settings = app.create_window(settings_window_definition());
        if (!settings) return err(settings.error());
        // Not created here: the phone window must already exist from the configuration, or startup
        // fails with this error.
        auto phone = app.window(kPhoneLabel);
        if (!phone) return err(std::string("the configuration has no phone window"));
        return phone->show().status();
    };

    shell::Application application(std::move(context), std::make_unique<RecordingEngine>(std::move(headless), ops),
                                   std::make_unique<shell::BridgeServer>(), std::move(hooks));
    Host host{application.handle(), application.router(), headless_ref, *ops, double_};
    // Started before run(), which occupies this thread until exit. Detached because getline may
    // block indefinitely, so a join could hang after the application has ended.
    std::thread(control_loop, host).detach();

    auto code = application.run();
    if (!code) std::cerr << "orvane-pagehost: " << code.error() << std::endl;
    // The control thread may still be reading; leave without destructors.
    std::fflush(stdout);
    // _Exit does not flush stdio, hence the explicit flush before it. A failed run gives exit code
    // 1, otherwise the application's own code is passed on.
    std::_Exit(code ? *code : 1);
}
