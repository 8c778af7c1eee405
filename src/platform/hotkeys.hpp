// Global hot keys as the OS gives them: one registrar per thread, which alone
// registers, releases and receives its keys. Windows: RegisterHotKey without a
// window on the opening thread's message queue. Linux: key grabs on the X
// root window. A registrar is driven by the thread that opened it; only its
// waker may be used from other threads.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os.hpp"

namespace orvane::os {

// RegisterHotKey's modifier flags; the X11 registrar maps them onto its own.
inline constexpr std::uint32_t kHotkeyAlt = 0x0001;
inline constexpr std::uint32_t kHotkeyControl = 0x0002;
inline constexpr std::uint32_t kHotkeyShift = 0x0004;
inline constexpr std::uint32_t kHotkeyWin = 0x0008;
inline constexpr std::uint32_t kHotkeyNoRepeat = 0x4000;  // held key fires once

// A Windows virtual-key code with the flags above.
struct HotkeyCombo {
    std::uint32_t vk = 0;
    std::uint32_t modifiers = 0;
};

// What ended a wait of the registrar's thread.
struct HotkeyEvent {
    enum class Kind {
        pressed,  // the hot key `id` was pressed
        woken,    // HotkeyWaker::wake was called
        closed,   // HotkeyWaker::close was called, or the system ended the queue
    };
    Kind kind = Kind::woken;
    int id = 0;
};

// Safe to use from any thread, also after the registrar is gone.
class HotkeyWaker {
public:
    virtual ~HotkeyWaker() = default;
    // The registrar's wait returns `woken` (Windows: thread message 0x8001).
    virtual void wake() = 0;
    // The wait returns `closed` from now on (Windows: WM_QUIT).
    virtual void close() = 0;
};

class HotkeyRegistrar {
public:
    virtual ~HotkeyRegistrar() = default;
    // Registers the combination under `id`. Error kind already_exists: the
    // combination is held elsewhere (another program, the system, or another
    // id of this registrar); its code is 1409 on Windows. Other failures carry
    // the system's text.
    virtual OsResult<void> register_hotkey(int id, HotkeyCombo combo) = 0;
    // Releases `id`; an id that is not registered is ignored.
    virtual void unregister_hotkey(int id) = 0;
    // Blocks until a registered hot key is pressed or the waker is used.
    virtual HotkeyEvent wait() = 0;
    virtual std::shared_ptr<HotkeyWaker> waker() = 0;
};

// The host's registrar, bound to the calling thread. Fails when the host has
// none (Linux without an X display).
OsResult<std::unique_ptr<HotkeyRegistrar>> open_hotkey_registrar();

}  // namespace orvane::os
