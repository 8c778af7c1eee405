// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os.hpp"

namespace orvane::testing {

// Gives tests scratch state that destructors undo: a uniquely named folder, and an environment
// variable changed for one scope. Neither type can be copied, so each clean-up runs once.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        std::uint8_t r[8];
        (void)os::random_bytes(r);
        std::string name = "orvane-records-";
        for (auto b : r) name += "0123456789abcdef"[b & 0xF];
        // The counter is shared across the process, so two folders differ even with equal random
        // digits: the first name ends in "-0", the next in "-1".
        name += "-" + std::to_string(counter++);
        path_ = os::temp_dir() / name;
        (void)os::create_dirs(path_);
    }
    ~TempFolder() { (void)os::remove_tree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const os::Path& path() const { return path_; }
    os::Path operator/(const std::string& name) const { return path_ / name; }

private:
    os::Path path_;
};

// Sets (or unsets, with none) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(os::env_var(name_)) {
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& v) {
        if (v)
            os::set_env_var(name_, *v);
        else
            os::unset_env_var(name_);
    }
    std::string name_;
    // Initialised from name_, so it must stay declared after it. None means the variable was
    // unset, and the destructor unsets it again.
    std::optional<std::string> old_;
};

}  // namespace orvane::testing
