// Starts tests/peers/range_http_server.py on Debian's python3 and waits until
// it listens; stops it on destruction. Works from a native test and from a
// Windows test under wine (which starts the Linux python directly): the work
// folder must then lie on wine's Z: drive, the host's root.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os.hpp"

namespace orvane::testing {

class RangeHttpServer {
public:
    struct Request {
        std::string path;
        std::optional<std::string> range;
    };

    // work: an empty folder for the served files ("files/" below it) and the
    // server's own files. source_dir: the repository root.
    static std::unique_ptr<RangeHttpServer> start(const os::Path& source_dir, const os::Path& work,
                                                 std::string* why = nullptr) {
        std::unique_ptr<RangeHttpServer> holder(new RangeHttpServer);
        RangeHttpServer& s = *holder;
        s.work_ = work;
        if (!os::create_dirs(s.files_dir())) return fail(why, "cannot create " + os::path_text(s.files_dir()));

        os::ProcessSpec spec;
        spec.program = os::host().has_drive_letters ? os::Path("Z:\\usr\\bin\\python3") : os::Path("/usr/bin/python3");
        spec.args = {unix_text(source_dir / "tests" / "peers" / "range_http_server.py"),
                     "--root", unix_text(s.files_dir()),
                     "--port-file", unix_text(work / "port"),
                     "--log", unix_text(work / "requests.log"),
                     "--stop-file", unix_text(work / "stop"),
                     "--lifetime", "900"};
        spec.output = os::Stdio::discard;
        auto child = os::Child::spawn(spec);
        if (!child) return fail(why, child.error().text);
        s.child_.emplace(std::move(*child));

        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (auto text = os::read_file(work / "port"); text && !text->empty()) {
                s.port_ = static_cast<std::uint16_t>(std::stoul(*text));
                return holder;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fail(why, "the HTTP server did not listen within 60 s");
    }

    RangeHttpServer(const RangeHttpServer&) = delete;
    RangeHttpServer& operator=(const RangeHttpServer&) = delete;
    ~RangeHttpServer() {
        // The stop file ends it from inside: wine cannot signal a Linux child.
        (void)os::write_file(work_ / "stop", "stop");
        if (child_) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < give_up) {
                auto st = child_->try_wait();
                if (!st || st->has_value()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            (void)child_->kill();
        }
    }

    std::uint16_t port() const { return port_; }
    // The folder the server serves (as /files/<name>, /norange/<name>, ...).
    os::Path files_dir() const { return work_ / "files"; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    std::vector<Request> requests() const {
        std::vector<Request> out;
        auto text = os::read_file(work_ / "requests.log").value_or("");
        std::size_t pos = 0;
        while (pos < text.size()) {
            auto nl = text.find('\n', pos);
            if (nl == std::string::npos) break;
            auto j = nlohmann::json::parse(text.substr(pos, nl - pos));
            Request r{j["path"].get<std::string>(), std::nullopt};
            if (j["range"].is_string()) r.range = j["range"].get<std::string>();
            out.push_back(std::move(r));
            pos = nl + 1;
        }
        return out;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (auto& r : requests()) out.push_back(r.path);
        return out;
    }

    // A host path as the Linux python sees it (wine's Z: is "/").
    static std::string unix_text(const os::Path& path) {
        std::string text = os::path_text(path);
        if (!os::host().has_drive_letters) return text;
        if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
        for (char& c : text) {
            if (c == '\\') c = '/';
        }
        return text;
    }

private:
    RangeHttpServer() = default;
    static std::unique_ptr<RangeHttpServer> fail(std::string* why, std::string text) {
        if (why) *why = std::move(text);
        return nullptr;
    }

    os::Path work_;
    std::optional<os::Child> child_;
    std::uint16_t port_ = 0;
};

}  // namespace orvane::testing
