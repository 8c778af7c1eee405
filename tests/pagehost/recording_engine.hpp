// The headless backend with a log of the operations the application performs
// on its windows (show, hide, sizes, ...), for tests that assert what a
// command or event did to a window. Queries are not logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/headless/headless_engine.hpp"
#include "shell/page_protocol.hpp"

namespace orvane::pagehost {

class WindowOpLog {
public:
    void add(const std::string& label, shell::Json op);
    // The operations on the window in order, each {"op": name, ...arguments}.
    shell::Json of(const std::string& label) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, shell::Json>> ops_;
};

class RecordingEngine final : public shell::Engine {
public:
    RecordingEngine(std::unique_ptr<shell::HeadlessEngine> inner, std::shared_ptr<WindowOpLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    shell::HeadlessEngine& headless() { return *inner_; }

    int run(shell::EngineHost& host) override { return inner_->run(host); }
    void dispatch(shell::Task task) override { inner_->dispatch(std::move(task)); }
    bool is_main_thread() const override { return inner_->is_main_thread(); }
    void quit(int code) override { inner_->quit(code); }
    Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowDefinition& def,
                                                               const std::string& url,
                                                               const shell::Icon& icon) override;
    Result<std::unique_ptr<shell::NativeTray>> create_tray(const shell::TrayDefinition& def) override {
        return inner_->create_tray(def);
    }
    std::vector<shell::Monitor> monitors() override { return inner_->monitors(); }
    std::optional<shell::Monitor> primary_monitor() override { return inner_->primary_monitor(); }
    Result<shell::PhysicalPosition> cursor_position() override { return inner_->cursor_position(); }

private:
    std::unique_ptr<shell::HeadlessEngine> inner_;
    std::shared_ptr<WindowOpLog> log_;
};

// The window's state as JSON (visible, focused, sizes, ...), or null.
shell::Json window_state_json(const shell::HeadlessEngine& engine, const std::string& label);

}  // namespace orvane::pagehost
