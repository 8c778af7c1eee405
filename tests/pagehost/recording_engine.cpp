/*
 * Wraps the windows that the headless engine creates, so that operations on them are carried out
 * and then appended to a log, while questions about their state pass through unrecorded.
 * RecordingEngine puts the wrapper round a new window, and the wrapper's op() turns each call and
 * its outcome into one JSON entry. Entries of all windows share one list under a mutex, tagged by
 * window label, so another thread can read them while windows are in use. window_state_json
 * bypasses the log and reads the engine's own state, which lets a test compare what was asked for
 * with what came of it.
 */
#include "recording_engine.hpp"

#include <variant>

namespace orvane::pagehost {

using shell::Json;

// Entries are only ever added, so a window created again under an earlier label continues that
// label's history.
void WindowOpLog::add(const std::string& label, Json op) {
    std::lock_guard lock(mutex_);
    ops_.emplace_back(label, std::move(op));
}

// Filters the shared list and returns copies, which stay unchanged when more operations arrive. A
// label without entries gives an empty array.
Json WindowOpLog::of(const std::string& label) const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& [l, op] : ops_) {
        if (l == label) out.push_back(op);
    }
    return out;
}

namespace {

// The unit is part of the entry because equal numbers mean different sizes: at scale 2, a logical
// width of 360 is a physical width of 720.
Json size_json(const shell::Size& size) {
    if (auto* p = std::get_if<shell::PhysicalSize>(&size)) {
        return {{"unit", "physical"}, {"width", p->width}, {"height", p->height}};
    }
    auto& l = std::get<shell::LogicalSize>(size);
    return {{"unit", "logical"}, {"width", l.width}, {"height", l.height}};
}

// Tagged with its unit for the same reason as a size, since both cases use the names x and y.
Json position_json(const shell::Position& position) {
    if (auto* p = std::get_if<shell::PhysicalPosition>(&position)) {
        return {{"unit", "physical"}, {"x", p->x}, {"y", p->y}};
    }
    auto& l = std::get<shell::LogicalPosition>(position);
    return {{"unit", "logical"}, {"x", l.x}, {"y", l.y}};
}

// Owns the real window and shares the log, so the entries outlive the window. The label is a copy,
// needed because the definition it came from is only borrowed during creation.
class RecordingWindow final : public shell::NativeWindow {
public:
    RecordingWindow(std::unique_ptr<shell::NativeWindow> inner, std::shared_ptr<WindowOpLog> log, std::string label)
        : inner_(std::move(inner)), log_(std::move(log)), label_(std::move(label)) {}

    // The inner call is an argument of op(), so it has finished before op() writes anything. The
    // entry therefore tells the outcome too, and the same holds for the other logged operations.
    Status show() override { return op("show", inner_->show()); }
    Status hide() override { return op("hide", inner_->hide()); }
    Status set_focus() override { return op("set_focus", inner_->set_focus()); }
    Status minimize() override { return op("minimize", inner_->minimize()); }
    Status unminimize() override { return op("unminimize", inner_->unminimize()); }
    Status maximize() override { return op("maximize", inner_->maximize()); }
    Status unmaximize() override { return op("unmaximize", inner_->unmaximize()); }
    Result<bool> is_visible() override { return inner_->is_visible(); }
    Result<bool> is_minimized() override { return inner_->is_minimized(); }
    Result<bool> is_maximized() override { return inner_->is_maximized(); }
    Result<bool> is_focused() override { return inner_->is_focused(); }
    Result<shell::PhysicalSize> inner_size() override { return inner_->inner_size(); }
    Result<shell::PhysicalSize> outer_size() override { return inner_->outer_size(); }
    Result<shell::PhysicalPosition> inner_position() override { return inner_->inner_position(); }
    Result<shell::PhysicalPosition> outer_position() override { return inner_->outer_position(); }
    // Logs the size that was asked for, in the caller's unit, not the size the window ended up
    // with.
    Status set_inner_size(const shell::Size& size) override {
        return op("set_inner_size", inner_->set_inner_size(size), {{"size", size_json(size)}});
    }
    Status set_outer_position(const shell::Position& position) override {
        return op("set_outer_position", inner_->set_outer_position(position),
                  {{"position", position_json(position)}});
    }
    Status set_min_inner_size(std::optional<shell::LogicalSize> size) override {
        // Null in the log stands for a call without a size, which keeps it distinct from a minimum
        // of 0 by 0.
        Json s = size ? size_json(*size) : Json();
        return op("set_min_inner_size", inner_->set_min_inner_size(size), {{"size", s}});
    }
    Result<double> scale_factor() override { return inner_->scale_factor(); }
    Result<std::optional<shell::Monitor>> current_monitor() override { return inner_->current_monitor(); }
    Status set_always_on_top(bool on) override {
        return op("set_always_on_top", inner_->set_always_on_top(on), {{"on", on}});
    }
    Status set_shadow(bool on) override { return op("set_shadow", inner_->set_shadow(on), {{"on", on}}); }
    Status start_drag() override { return op("start_drag", inner_->start_drag()); }
    Status set_opacity(std::uint8_t alpha) override {
        return op("set_opacity", inner_->set_opacity(alpha), {{"alpha", alpha}});
    }
    Status set_corner_preference(shell::CornerPreference pref) override {
        // Logged as the enum's number, so a test must compare with the numeric value.
        return op("set_corner_preference", inner_->set_corner_preference(pref),
                  {{"preference", static_cast<std::uint32_t>(pref)}});
    }
    Status set_border_color(shell::BorderColor color) override {
        return op("set_border_color", inner_->set_border_color(color), {{"colorref", color.colorref}});
    }
    Status set_title(const std::string& title) override {
        return op("set_title", inner_->set_title(title), {{"title", title}});
    }
    Status set_icon(const shell::Icon& icon) override {
        // Only the dimensions are logged; the pixels would swell the log.
        return op("set_icon", inner_->set_icon(icon), {{"width", icon.width}, {"height", icon.height}});
    }
    Status reload() override { return op("reload", inner_->reload()); }
    // op() uses the log and label after the inner close has returned, so this wrapper must not be
    // destroyed during that call.
    Status close() override { return op("close", inner_->close()); }

private:
    // Adds the name, and the error text on failure, to the arguments, then hands the outcome back
    // unchanged. set_opacity(128) logs {"op":"set_opacity","alpha":128}. The arguments must form
    // an object without keys "op" or "error", which would be overwritten.
    Status op(const char* name, Status done, Json args = Json::object()) {
        args["op"] = name;
        if (!done) args["error"] = done.error();
        log_->add(label_, std::move(args));
        return done;
    }

    std::unique_ptr<shell::NativeWindow> inner_;
    std::shared_ptr<WindowOpLog> log_;
    std::string label_;
};

}  // namespace

Result<std::unique_ptr<shell::NativeWindow>> RecordingEngine::create_window(const shell::WindowDefinition& def,
                                                                            const std::string& url,
                                                                            const shell::Icon& icon) {
    auto window = inner_->create_window(def, url, icon);
    // A failed creation is returned as it is, with nothing to wrap. Creation is not logged either
    // way, so a window's list begins with the first operation after it.
    if (!window) return window;
    return std::unique_ptr<shell::NativeWindow>(
        std::make_unique<RecordingWindow>(std::move(*window), log_, def.label));
}

Json window_state_json(const shell::HeadlessEngine& engine, const std::string& label) {
    auto w = engine.window_state(label);
    if (!w) return Json();
    // Null when no minimum is set, so the key is present in either case.
    Json min = w->min_size ? Json{{"width", w->min_size->width}, {"height", w->min_size->height}} : Json();
    return {
        {"label", w->label},
        {"title", w->title},
        {"visible", w->visible},
        {"minimized", w->minimized},
        {"maximized", w->maximized},
        {"focused", w->focused},
        {"alwaysOnTop", w->always_on_top},
        {"shadow", w->shadow},
        {"position", {{"x", w->position.x}, {"y", w->position.y}}},
        {"size", {{"width", w->size.width}, {"height", w->size.height}}},
        {"minSize", min},
        {"scale", w->scale},
        {"opacity", w->opacity},
        {"drags", w->drags},
        {"reloads", w->reloads},
    };
}

}  // namespace orvane::pagehost
