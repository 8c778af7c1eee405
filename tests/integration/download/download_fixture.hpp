// A preparation's surroundings for tests: a scratch folder with an SDK root,
// the loopback HTTP server serving the test's zips, and a DownloadEnv whose
// events are recorded in order.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "android/process_helpers.hpp"
#include "android/sdk_download.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "peers/range_http_server.hpp"

namespace orvane::testing {

// A zip of every top-level entry of `folder`, made by bsdtar (file modes
// kept, so an unpacked program still runs); its bytes.
inline std::string bsdtar_zip(const os::Path& folder) {
    auto names = os::list_dir(folder);
    EXPECT_TRUE(names) << os::path_text(folder);
    const os::Path out = folder.string() + ".zip";
    Command cmd(*os::system_tool("bsdtar"));
    cmd.arg("--format").arg("zip").arg("-cf").arg(os::path_text(out)).arg("-C").arg(os::path_text(folder));
    for (const auto& n : names.value_or(std::vector<std::string>{})) cmd.arg(n);
    auto made = run_captured(cmd);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return os::read_file(out).value_or("");
}

// The SHA-1 of the bytes by sha1sum, written to `scratch` first.
inline std::string sha1sum_of(const std::string& bytes, const os::Path& scratch) {
    EXPECT_TRUE(os::write_file(scratch, bytes));
    auto out = run_captured(Command(*os::system_tool("sha1sum")).arg(os::path_text(scratch)));
    EXPECT_TRUE(out);
    return out ? out->substr(0, 40) : std::string();
}

// One event as the phone page would see it: a `stage` text or a
// `download-progress` record (none: the null that hides it).
struct DownloadEvent {
    bool is_stage = false;
    std::string text;
    std::optional<DownloadProgress> progress;

    std::string str() const {
        if (is_stage) return "stage " + text;
        return "progress " + download_progress_json(progress);
    }
};

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* src = std::getenv("ORVANE_SOURCE_DIR");
        ASSERT_NE(src, nullptr) << "ORVANE_SOURCE_DIR is not set";
        source_dir_ = os::path_from_utf8(src);
        std::string why;
        server_ = RangeHttpServer::start(source_dir_, work_root() / "server", &why);
        ASSERT_NE(server_, nullptr) << why;
    }

    // Wine's temporary folder is not where the Linux python can reach it by
    // the same name, so under wine the work goes below Z:\tmp.
    os::Path work_root() {
        if (!work_) {
            if (os::host().has_drive_letters) {
                std::uint8_t id[8];
                (void)os::random_bytes(id);
                std::string name = "Z:\\tmp\\orvane-download-";
                for (auto b : id) name += "0123456789abcdef"[b & 15];
                work_ = os::path_from_utf8(name);
                (void)os::create_dirs(*work_);
            } else {
                work_ = temp_.path();
            }
        }
        return *work_;
    }
    void TearDown() override {
        server_.reset();
        if (os::host().has_drive_letters && work_) (void)os::remove_tree(*work_);
    }

    os::Path sdk_root() { return work_root() / "sdk"; }
    std::string base() const { return server_->base_url(); }

    // An env over the given tools: the official base is the server's /files/,
    // the mirror base what the test says (below the server's root).
    DownloadEnv make_env(const DownloadTools& tools, std::string_view mirror_path = "files/") {
        DownloadEnv env;
        env.tools = tools;
        env.official_base = base() + "files/";
        env.mirror_base = base() + std::string(mirror_path);
        env.stage = [this](std::string_view t) {
            std::lock_guard lock(mu_);
            events_.push_back({true, std::string(t), std::nullopt});
        };
        env.progress = [this](const std::optional<DownloadProgress>& p) {
            std::lock_guard lock(mu_);
            events_.push_back({false, {}, p});
            if (on_progress_) on_progress_(p);
        };
        env.quitting = [this] { return quit_.load(); };
        env.now = [] { return std::chrono::steady_clock::now(); };
        env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        return env;
    }

    std::vector<DownloadEvent> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> event_texts() {
        std::vector<std::string> out;
        for (auto& e : events()) out.push_back(e.str());
        return out;
    }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.is_stage) out.push_back(e.text);
        return out;
    }
    std::vector<DownloadProgress> progress_of(std::string_view phase) {
        std::vector<DownloadProgress> out;
        for (auto& e : events())
            if (!e.is_stage && e.progress && e.progress->phase == phase) out.push_back(*e.progress);
        return out;
    }

    // A component served as files/<name>, with the given bytes as its zip.
    Archive serve(std::string_view name, const std::string& bytes, std::string sha1, std::string label,
                  std::string dest, std::string check) {
        EXPECT_TRUE(os::write_file(server_->files_dir() / os::path_from_utf8(name), bytes));
        Archive a;
        a.url = base() + "files/" + std::string(name);
        a.sha1 = std::move(sha1);
        a.size = bytes.size();
        a.dest = std::move(dest);
        a.label = std::move(label);
        a.check = std::move(check);
        return a;
    }

    os::Path source_dir_;
    TempDir temp_;
    std::optional<os::Path> work_;
    std::unique_ptr<RangeHttpServer> server_;
    std::mutex mu_;
    std::vector<DownloadEvent> events_;
    std::function<void(const std::optional<DownloadProgress>&)> on_progress_;
    std::atomic<bool> quit_{false};
};

}  // namespace orvane::testing
