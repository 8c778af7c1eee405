// Machine facts and random bytes on POSIX hosts.
#include <cerrno>

#include <sys/random.h>
#include <unistd.h>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"

namespace orvane::os {

// Asks the kernel for machine facts, KVM access and random bytes. The queries keep no state, so
// they can run in any order. A failed processor count becomes 1, while an unknown memory size is
// reported as nullopt.
unsigned processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint64_t> installed_memory_bytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

// Hardware virtualisation usable by the emulator: the KVM device can be opened.
bool firmware_virtualization_enabled() { return ::access("/dev/kvm", R_OK | W_OK) == 0; }

VirtualizationRoute virtualization_route() {
    if (::access("/dev/kvm", R_OK | W_OK) == 0) return VirtualizationRoute::kvm_ready;
    // F_OK tests existence alone, so this case means the device is there but reading and writing
    // it was refused.
    if (::access("/dev/kvm", F_OK) == 0) return VirtualizationRoute::kvm_no_access;
    return VirtualizationRoute::kvm_missing;
}

OsResult<void> random_bytes(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        // getrandom may deliver less than asked: with 256 of 1000 bytes filled, the next call
        // writes at offset 256 and asks for 744.
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace orvane::os
