// Processor count, installed memory, firmware virtualisation and random bytes
// on Windows.
#include "platform/win32/win32_util.hpp"

#include <bcrypt.h>

namespace orvane::os {

unsigned processor_count() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    // Never returns 0, so callers can divide by the result or use it as a thread count.
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

std::optional<std::uint64_t> installed_memory_bytes() {
    ULONGLONG kib = 0;
    if (!::GetPhysicallyInstalledSystemMemory(&kib) || kib == 0) return std::nullopt;
    // The system reports KiB: 16777216 becomes 17179869184 bytes, which is 16 GiB.
    return static_cast<std::uint64_t>(kib) * 1024;
}

bool firmware_virtualization_enabled() {
    constexpr DWORD pf_virt_firmware_enabled = 21;  // PF_VIRT_FIRMWARE_ENABLED
    return ::IsProcessorFeaturePresent(pf_virt_firmware_enabled) != FALSE;
}

VirtualizationRoute virtualization_route() { return VirtualizationRoute::windows_features; }

namespace {

// ProcessPrng (bcryptprimitives.dll) is the system's own generator; mingw has
// no declaration for it and Wine lacks it, hence the look-up and the fallback.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// The look-up runs once, on first use, and a null result is remembered too. The module is not
// freed, so the function pointer stays valid.
ProcessPrngFn process_prng() {
    static const ProcessPrngFn fn = [] {
        // The flag limits the search to System32, so a DLL of the same name beside the program is
        // not loaded.
        HMODULE m = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m) return ProcessPrngFn(nullptr);
        return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(::GetProcAddress(m, "ProcessPrng")));
    }();
    return fn;
}

}  // namespace

// Uses ProcessPrng when it is there; if it is absent or fails, the whole span is filled from the
// start by BCryptGenRandom. On an error the span may be partly filled and must not be used.
OsResult<void> random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return {};
    if (auto fn = process_prng()) {
        if (fn(out.data(), out.size())) return {};
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // BCryptGenRandom takes a 32-bit length, so longer spans are filled in pieces of at most 1
        // GiB.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
        NTSTATUS st = ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st != 0) return err(make_error(ErrorKind::other, "BCryptGenRandom failed (NTSTATUS " + std::to_string(static_cast<unsigned long>(st)) + ")"));
        done += chunk;
    }
    return {};
}

}  // namespace orvane::os
