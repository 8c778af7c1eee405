// Shared pieces of the OS-layer tests: a scratch folder, the helper child
// program and waiting for a condition without fixed sleeps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/os.hpp"
#include "support/wait_until.hpp"

namespace orvane::os::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view tag = "os") {
        std::uint8_t r[8];
        EXPECT_TRUE(random_bytes(r).ok());
        std::string name = "orvane-test-" + std::string(tag) + "-";
        for (auto b : r) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            name += hex;
        }
        path_ = temp_dir() / name;
        EXPECT_TRUE(create_dirs(path_).ok());
    }
    ~ScratchDir() { (void)remove_tree(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const Path& path() const { return path_; }
    Path operator/(std::string_view name) const { return path_ / path_from_utf8(name); }

private:
    Path path_;
};

// The helper program built beside the test program.
inline Path child_program() {
    auto exe = current_exe();
    EXPECT_TRUE(exe.ok());
    return exe->parent_path() / path_from_utf8("os_test_child" + std::string(host().exe_suffix));
}

inline ProcessSpec child_spec(std::vector<std::string> args, Stdio output = Stdio::capture) {
    ProcessSpec spec;
    spec.program = child_program();
    spec.args = std::move(args);
    spec.output = output;
    return spec;
}

using orvane::testing::wait_until;

}  // namespace orvane::os::testing
