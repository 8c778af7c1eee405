// A copy of one of the program's executables, started in a folder of its
// own (it keeps its data beside itself) with its own home, output to a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

// The program, copied into `dir` and started there with its own home.
class Program {
public:
    Program(const os::Path& source, const os::Path& dir, const std::string& name,
            std::vector<std::pair<std::string, std::string>> env = {})
        : dir_(dir), out_(dir / (name + ".out")) {
        const os::Path program = dir / source.filename();
        if (!os::exists(program)) std::filesystem::copy_file(source, program);
        os::ProcessSpec spec;
        spec.program = program;
        spec.cwd = dir;
        spec.output = os::Stdio::file;
        spec.output_file = out_;
        spec.env = {{"HOME", os::path_text(dir / "home")}, {"XDG_DATA_HOME", os::path_text(dir / "xdg")}};
        spec.env.insert(spec.env.end(), env.begin(), env.end());
        auto child = os::Child::spawn(spec);
        EXPECT_TRUE(child) << child.error().text;
        if (child) child_.emplace(std::move(*child));
    }
    ~Program() {
        if (child_ && !exit_code_) {
            (void)child_->kill();
            (void)child_->wait();
        }
    }

    // The URL of a window's page once the program has printed it.
    std::optional<std::string> page_url(const std::string& label, std::chrono::milliseconds timeout = 20s) {
        const std::regex line("^page " + label + " (\\S+)$");
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = os::read_file(out_);
            if (text) {
                std::smatch m;
                std::string all = *text;
                for (std::size_t start = 0; start < all.size();) {
                    auto end = all.find('\n', start);
                    if (end == std::string::npos) break;  // a line still being written
                    std::string l = all.substr(start, end - start);
                    if (std::regex_match(l, m, line)) return m[1].str();
                    start = end + 1;
                }
            }
            if (exited(0ms)) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Whether the process ended within the time; its exit code then in exit_code().
    bool exited(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (exit_code_) return true;
            if (!child_) return false;
            auto s = child_->try_wait();
            if (s && *s) {
                exit_code_ = s->value().code.value_or(-1);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::optional<int> exit_code() const { return exit_code_; }
    std::string output() const { return os::read_file(out_).value_or(""); }

private:
    os::Path dir_;
    os::Path out_;
    std::optional<os::Child> child_;
    std::optional<int> exit_code_;
};

}  // namespace orvane::testing
