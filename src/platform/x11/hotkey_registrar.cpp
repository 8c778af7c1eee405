// Global hot keys on X11: passive key grabs on the root window of $DISPLAY.
//
// A grab is on a key code and an exact modifier state, so each hot key is
// grabbed four times (with and without Caps Lock and Num Lock). The server
// refuses a grab another client holds (BadAccess, seen through checked
// requests), but lets the same client grab the same combination twice, so
// duplicates among our own ids are refused here. Key code 0 would mean "any
// key" and is never grabbed. Ctrl+Alt+F1..F12 switch terminals inside the
// server and never reach a grab, so they count as taken. Auto-repeat arrives
// as extra presses: the connection asks XKB for detectable auto-repeat, so a
// held key sends no release until it is let go. A server without it sends
// release/press pairs with one time stamp, which count as repeats there. A
// hot key with kHotkeyNoRepeat fires once per physical press.
#include "platform/hotkeys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::os {

namespace {

constexpr std::uint32_t kNoSymbol = 0;
constexpr std::uint32_t kNumLockSym = 0xff7f;
constexpr std::uint32_t kSwitchVtFirst = 0x1008FE01;  // XF86Switch_VT_1
constexpr std::uint32_t kSwitchVtLast = 0x1008FE0C;   // XF86Switch_VT_12
constexpr std::uint8_t kBadAccess = 10;

// The key symbol of a Windows virtual-key code (the keys hot keys may use).
std::uint32_t keysym_of_vk(std::uint32_t vk) {
    if (vk >= 0x30 && vk <= 0x39) return vk;                  // 0..9
    if (vk >= 0x41 && vk <= 0x5A) return vk + 0x20;           // a..z
    if (vk >= 0x60 && vk <= 0x69) return 0xffb0 + (vk - 0x60);  // KP_0..KP_9
    if (vk >= 0x70 && vk <= 0x87) return 0xffbe + (vk - 0x70);  // F1..F24
    switch (vk) {
        case 0x20: return 0x0020;  // space
        case 0x21: return 0xff55;  // Prior
        case 0x22: return 0xff56;  // Next
        case 0x23: return 0xff57;  // End
        case 0x24: return 0xff50;  // Home
        case 0x25: return 0xff51;  // Left
        case 0x26: return 0xff52;  // Up
        case 0x27: return 0xff53;  // Right
        case 0x28: return 0xff54;  // Down
        case 0x2D: return 0xff63;  // Insert
        case 0x2E: return 0xffff;  // Delete
        case 0xBA: return 0x003b;  // semicolon
        case 0xBB: return 0x003d;  // equal
        case 0xBC: return 0x002c;  // comma
        case 0xBD: return 0x002d;  // minus
        case 0xBE: return 0x002e;  // period
        case 0xBF: return 0x002f;  // slash
        case 0xC0: return 0x0060;  // grave
        case 0xDB: return 0x005b;  // bracketleft
        case 0xDC: return 0x005c;  // backslash
        case 0xDD: return 0x005d;  // bracketright
        case 0xDE: return 0x0027;  // apostrophe
        default: return kNoSymbol;
    }
}

class EventFdWaker final : public HotkeyWaker {
public:
    explicit EventFdWaker(int fd) : fd_(fd) {}
    ~EventFdWaker() override { ::close(fd_); }
    void wake() override { signal(); }
    void close() override {
        closed_.store(true);
        signal();
    }
    int fd() const { return fd_; }
    bool closed() const { return closed_.load(); }

private:
    void signal() {
        std::uint64_t one = 1;
        ssize_t n;
        do n = ::write(fd_, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
    int fd_;
    std::atomic<bool> closed_{false};
};

struct Grab {
    xcb_keycode_t keycode = 0;
    std::uint16_t mods = 0;  // X modifier mask, without Lock and Num Lock
    bool no_repeat = false;
};

class X11HotkeyRegistrar final : public HotkeyRegistrar {
public:
    X11HotkeyRegistrar(xcb_connection_t* conn, xcb_window_t root, std::shared_ptr<EventFdWaker> waker)
        : conn_(conn), root_(root), waker_(std::move(waker)) {
        load_keyboard();
        detectable_repeat_ = ask_detectable_repeat();
    }
    ~X11HotkeyRegistrar() override {
        for (const auto& [id, grab] : grabs_) ungrab(grab);
        xcb_disconnect(conn_);
    }

    OsResult<void> register_hotkey(int id, HotkeyCombo combo) override {
        unregister_hotkey(id);
        const std::uint32_t sym = keysym_of_vk(combo.vk);
        if (sym == kNoSymbol) {
            return err(make_error(ErrorKind::unsupported, "the X server has no key for virtual key " +
                                                              std::to_string(combo.vk) + ""));
        }
        Grab g;
        g.keycode = keycode_of(sym);
        g.mods = x_mods(combo.modifiers);
        g.no_repeat = (combo.modifiers & kHotkeyNoRepeat) != 0;
        // Key code 0 is AnyKey: grabbing it would take the whole keyboard.
        if (g.keycode == 0) {
            return err(make_error(ErrorKind::not_found, "no key of this keyboard gives the key"));
        }
        if (reserved_by_server(g)) {
            return err(Error{ErrorKind::already_exists, 0, "the X server keeps this combination"});
        }
        for (const auto& [other, grab] : grabs_) {
            if (grab.keycode == g.keycode && grab.mods == g.mods) {
                return err(Error{ErrorKind::already_exists, 0, "this program holds the combination"});
            }
        }
        std::vector<std::uint16_t> done;
        std::optional<Error> failure;
        for (std::uint16_t variant : lock_variants()) {
            auto cookie = xcb_grab_key_checked(conn_, 1, root_, static_cast<std::uint16_t>(g.mods | variant),
                                               g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
                const int code = e->error_code;
                std::free(e);
                failure = code == kBadAccess
                              ? Error{ErrorKind::already_exists, 0, "another client holds the key"}
                              : Error{ErrorKind::other, code,
                                      "the X server refused the key grab, X error " + std::to_string(code) +
                                          ""};
                break;
            }
            done.push_back(variant);
        }
        if (failure) {
            for (std::uint16_t variant : done) {
                xcb_ungrab_key(conn_, g.keycode, root_, static_cast<std::uint16_t>(g.mods | variant));
            }
            sync();
            return err(std::move(*failure));
        }
        grabs_[id] = g;
        return {};
    }

    void unregister_hotkey(int id) override {
        auto it = grabs_.find(id);
        if (it == grabs_.end()) return;
        ungrab(it->second);
        sync();
        held_.erase(it->second.keycode);
        grabs_.erase(it);
    }

    HotkeyEvent wait() override {
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                auto pressed = handle(ev);
                std::free(ev);
                if (pressed) return {HotkeyEvent::Kind::pressed, *pressed};
            }
            if (waker_->closed() || xcb_connection_has_error(conn_)) return {HotkeyEvent::Kind::closed, 0};
            pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {waker_->fd(), POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno != EINTR) return {HotkeyEvent::Kind::closed, 0};
            if (n > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t count = 0;
                (void)!::read(waker_->fd(), &count, sizeof count);
                if (waker_->closed()) return {HotkeyEvent::Kind::closed, 0};
                return {HotkeyEvent::Kind::woken, 0};
            }
        }
    }

    std::shared_ptr<HotkeyWaker> waker() override { return waker_; }

private:
    std::vector<std::uint16_t> lock_variants() const {
        std::vector<std::uint16_t> v = {0, XCB_MOD_MASK_LOCK};
        if (num_lock_ != 0) {
            v.push_back(num_lock_);
            v.push_back(static_cast<std::uint16_t>(num_lock_ | XCB_MOD_MASK_LOCK));
        }
        return v;
    }

    // A round trip: the server has carried out every request sent before, so
    // a released key is free for other clients when this returns.
    void sync() {
        if (auto* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)) std::free(r);
    }

    void ungrab(const Grab& g) {
        for (std::uint16_t variant : lock_variants()) {
            xcb_ungrab_key(conn_, g.keycode, root_, static_cast<std::uint16_t>(g.mods | variant));
        }
    }

    std::uint16_t x_mods(std::uint32_t flags) const {
        std::uint16_t m = 0;
        if (flags & kHotkeyShift) m |= XCB_MOD_MASK_SHIFT;
        if (flags & kHotkeyControl) m |= XCB_MOD_MASK_CONTROL;
        if (flags & kHotkeyAlt) m |= alt_;
        if (flags & kHotkeyWin) m |= super_;
        return m;
    }

    // The press of a grabbed combination, as its id; none for anything else.
    std::optional<int> handle(xcb_generic_event_t* ev) {
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            load_keyboard();
            return std::nullopt;
        }
        if (type == XCB_KEY_RELEASE) {
            auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev);
            held_[k->detail] = Held{false, k->time};
            return std::nullopt;
        }
        if (type != XCB_KEY_PRESS) return std::nullopt;
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        const std::uint16_t wanted = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt_ | super_;
        const std::uint16_t mods = k->state & wanted;
        Held& held = held_[k->detail];
        // Auto-repeat: a press while the key is down, or, where the server
        // sends a release before each repeat, one with the release's time
        // stamp. With detectable repeat a quick real press may share it.
        const bool repeat =
            held.down || (!detectable_repeat_ && held.released_at != 0 && held.released_at == k->time);
        held = Held{true, 0};
        for (const auto& [id, grab] : grabs_) {
            if (grab.keycode != k->detail || grab.mods != mods) continue;
            if (repeat && grab.no_repeat) return std::nullopt;
            return id;
        }
        return std::nullopt;
    }

    // Whether the server now sends no release while a key repeats.
    bool ask_detectable_repeat() {
        auto* use = xcb_xkb_use_extension_reply(
            conn_, xcb_xkb_use_extension(conn_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
        const bool usable = use && use->supported;
        std::free(use);
        if (!usable) return false;
        constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        auto* r = xcb_xkb_per_client_flags_reply(
            conn_, xcb_xkb_per_client_flags(conn_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
        const bool on = r && (r->supported & flag) && (r->value & flag);
        std::free(r);
        return on;
    }

    bool reserved_by_server(const Grab& g) const {
        const std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | alt_;
        if ((g.mods & ctrl_alt) != ctrl_alt) return false;
        for (std::uint32_t sym : syms_of(g.keycode)) {
            if (sym >= kSwitchVtFirst && sym <= kSwitchVtLast) return true;
        }
        return false;
    }

    std::vector<std::uint32_t> syms_of(xcb_keycode_t keycode) const {
        if (keycode < min_keycode_ || per_code_ == 0) return {};
        const std::size_t at = static_cast<std::size_t>(keycode - min_keycode_) * per_code_;
        if (at + per_code_ > syms_.size()) return {};
        return {syms_.begin() + static_cast<std::ptrdiff_t>(at),
                syms_.begin() + static_cast<std::ptrdiff_t>(at + per_code_)};
    }

    // The key that gives the symbol, preferring one where it is unshifted.
    xcb_keycode_t keycode_of(std::uint32_t sym) const {
        if (per_code_ == 0) return 0;
        for (std::size_t col = 0; col < per_code_; ++col) {
            for (std::size_t row = 0; row * per_code_ + col < syms_.size(); ++row) {
                if (syms_[row * per_code_ + col] == sym) {
                    return static_cast<xcb_keycode_t>(min_keycode_ + row);
                }
            }
        }
        return 0;
    }

    void load_keyboard() {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        min_keycode_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        syms_.clear();
        per_code_ = 0;
        if (auto* r = xcb_get_keyboard_mapping_reply(
                conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)),
                nullptr)) {
            const xcb_keysym_t* k = xcb_get_keyboard_mapping_keysyms(r);
            syms_.assign(k, k + xcb_get_keyboard_mapping_keysyms_length(r));
            per_code_ = r->keysyms_per_keycode;
            std::free(r);
        }
        // Which of Mod1..Mod5 carry Num Lock, Alt and Super on this server.
        num_lock_ = 0;
        alt_ = XCB_MOD_MASK_1;
        super_ = XCB_MOD_MASK_4;
        if (auto* r = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr)) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(r);
            const int per = r->keycodes_per_modifier;
            std::optional<std::uint16_t> alt, super;
            for (int mod = 3; mod < 8; ++mod) {
                for (int j = 0; j < per; ++j) {
                    const xcb_keycode_t code = codes[mod * per + j];
                    if (code == 0) continue;
                    for (std::uint32_t sym : syms_of(code)) {
                        const auto mask = static_cast<std::uint16_t>(1u << mod);
                        if (sym == kNumLockSym) num_lock_ = mask;
                        if ((sym == 0xffe9 || sym == 0xffea) && !alt) alt = mask;    // Alt_L, Alt_R
                        if ((sym == 0xffeb || sym == 0xffec) && !super) super = mask;  // Super_L, Super_R
                    }
                }
            }
            if (alt) alt_ = *alt;
            if (super) super_ = *super;
            std::free(r);
        }
    }

    struct Held {
        bool down = false;
        xcb_timestamp_t released_at = 0;
    };

    xcb_connection_t* conn_;
    xcb_window_t root_;
    std::shared_ptr<EventFdWaker> waker_;
    std::map<int, Grab> grabs_;
    std::map<xcb_keycode_t, Held> held_;
    std::vector<std::uint32_t> syms_;
    std::size_t per_code_ = 0;
    xcb_keycode_t min_keycode_ = 0;
    std::uint16_t num_lock_ = 0;
    bool detectable_repeat_ = false;
    std::uint16_t alt_ = XCB_MOD_MASK_1;
    std::uint16_t super_ = XCB_MOD_MASK_4;
};

}  // namespace

OsResult<std::unique_ptr<HotkeyRegistrar>> open_hotkey_registrar() {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        auto display = env_var("DISPLAY");
        return err(make_error(ErrorKind::unsupported,
                              "cannot open the X display " + (display ? "\"" + *display + "\"" : std::string("(DISPLAY is not set)")) +
                                  " for global hot keys"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return err(make_error(ErrorKind::unsupported, "the X display has no such screen"));
    }
    const xcb_window_t root = it.data->root;
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        Error e = last_error();
        xcb_disconnect(conn);
        return err(std::move(e));
    }
    auto waker = std::make_shared<EventFdWaker>(fd);
    return std::unique_ptr<HotkeyRegistrar>(std::make_unique<X11HotkeyRegistrar>(conn, root, std::move(waker)));
}

}  // namespace orvane::os
