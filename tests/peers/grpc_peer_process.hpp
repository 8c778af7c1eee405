// Starts tests/peers/grpc_screenshot_peer.py on Debian's /usr/bin/python3 in a
// folder of its own and waits until it listens; ends it on destruction.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"

namespace orvane::testing {

// Can only be obtained from start(), and cannot be copied, as each object owns one child process
// and one folder that its destructor ends and deletes.
class GrpcPeerProcess {
public:
    struct Options {
        std::string token = "peer-token";
        int frames = 30;  // 0: until the client goes
        int width = 720;
        int height = 1440;
    };

    // source_dir: the repository root (ORVANE_SOURCE_DIR in tests).
    static std::unique_ptr<GrpcPeerProcess> start(const os::Path& source_dir, const Options& options,
                                                std::string* why = nullptr) {
        // Owned from the first line on, so each early return through fail() runs the destructor,
        // which ends a started child and removes the folder. Plain new is needed because
        // make_unique cannot reach the private constructor.
        std::unique_ptr<GrpcPeerProcess> holder(new GrpcPeerProcess);
        GrpcPeerProcess& p = *holder;
        std::uint8_t id[8];
        (void)os::random_bytes(id);
        std::string name = "orvane-grpc-peer-";
        // Only the low four bits of each byte are used, so eight bytes give eight hex digits; 0x3f
        // becomes "f".
        for (auto b : id) name += "0123456789abcdef"[b & 15];
        p.dir_ = os::temp_dir() / name;
        if (!os::create_dirs(p.dir_)) return fail(why, "cannot create " + os::path_text(p.dir_));

        os::ProcessSpec spec;
        spec.program = "/usr/bin/python3";
        spec.args = {os::path_text(source_dir / "tests" / "peers" / "grpc_screenshot_peer.py"),
                     "--port-file", os::path_text(p.dir_ / "port"),
                     "--request-file", os::path_text(p.dir_ / "request"),
                     "--work-dir", os::path_text(p.dir_ / "stubs"),
                     "--token", options.token,
                     "--frames", std::to_string(options.frames),
                     "--width", std::to_string(options.width),
                     "--height", std::to_string(options.height)};
        // Written to a file so that a failed start can quote it, and so that no pipe has to be
        // drained while the peer runs.
        spec.output = os::Stdio::file;
        spec.output_file = p.dir_ / "peer.log";
        auto child = os::Child::spawn(spec);
        if (!child) return fail(why, child.error().text);
        p.child_.emplace(std::move(*child));

        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            // The port file is the sign that the peer is listening. It is polled every 20 ms.
            if (auto text = os::read_file(p.dir_ / "port")) {
                p.port_ = std::uint16_t(std::stoul(*text));
                return holder;
            }
            auto st = p.child_->try_wait();
            // An early exit, or a failure to query the child, ends the wait at once instead of
            // using up the 60 seconds.
            if (!st || st->has_value()) return fail(why, "the peer exited: " + p.log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fail(why, "the peer did not listen within 60 s: " + p.log());
    }

    GrpcPeerProcess(const GrpcPeerProcess&) = delete;
    GrpcPeerProcess& operator=(const GrpcPeerProcess&) = delete;
    // The order matters: kill, then wait until the process is gone, then delete the folder it was
    // writing to. An empty dir_ means start() never chose a folder.
    ~GrpcPeerProcess() {
        if (dir_.empty()) return;
        if (child_) {
            (void)child_->kill();
            (void)child_->wait();
        }
        (void)os::remove_tree(dir_);
    }

    std::uint16_t port() const { return port_; }
    std::string log() const { return os::read_file(dir_ / "peer.log").value_or(""); }
    // "format width height display" of the last request the peer received.
    std::string request() const { return os::read_file(dir_ / "request").value_or(""); }

private:
    GrpcPeerProcess() = default;
    // Lets start() report and return null in one statement. The reason is dropped when the caller
    // passed no string for it.
    static std::unique_ptr<GrpcPeerProcess> fail(std::string* why, std::string text) {
        if (why) *why = std::move(text);
        return nullptr;
    }

    os::Path dir_;
    // optional: os::Child's inline default constructor cannot be used outside the OS layer.
    std::optional<os::Child> child_;
    // Set from the port file before start() hands the object out; 0 only while starting.
    std::uint16_t port_ = 0;
};

}  // namespace orvane::testing
