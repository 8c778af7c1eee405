#include "state/shared_state.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "shell/main_wait_check.hpp"

namespace orvane {

const char* lock_rank_name(LockRank rank) {
    switch (rank) {
        case LockRank::device_lock: return "device_lock";
        case LockRank::rotation_lock: return "rotation_lock";
        case LockRank::phone_state: return "phone_state";
        case LockRank::prefs: return "prefs";
        case LockRank::device_serial: return "device_serial";
        case LockRank::emulator_child: return "emulator_child";
        case LockRank::stream_socket: return "stream_socket";
        case LockRank::control_socket: return "control_socket";
        case LockRank::input_size: return "input_size";
        case LockRank::last_installed_package: return "last_installed_package";
        case LockRank::shown_at: return "shown_at";
    }
    // Reached only by a value outside the enumerators, since every named rank returns above.
    return "?";
}

#if ORVANE_LOCK_RANK_CHECK

namespace {

// Ranks this thread holds, increasing (each lock is taken above all held ones,
// so no rank is held twice). A plain array: the Windows runtime of our
// toolchain can run a thread_local's destructor on storage it has already
// freed at thread exit, so thread-local state here has no destructor.
struct HeldRanks {
    static constexpr std::size_t capacity = 16;
    LockRank ranks[capacity];
    std::size_t count;

    bool empty() const { return count == 0; }
    LockRank back() const { return ranks[count - 1]; }
};
static_assert(std::is_trivially_destructible_v<HeldRanks>);
thread_local HeldRanks held_ranks{};

// The last entry is the highest held rank, so one comparison is enough. Holding prefs (40), taking
// device_serial (50) passes, while phone_state (30) or prefs again aborts.
void check_before_lock(LockRank rank) {
    if (!held_ranks.empty() && held_ranks.back() >= rank) {
        std::fprintf(stderr, "lock order inversion: taking %s while holding %s\n",
                     lock_rank_name(rank), lock_rank_name(held_ranks.back()));
        std::fflush(stderr);
        std::abort();
    }
}

void note_locked(LockRank rank) {
    if (held_ranks.count == HeldRanks::capacity) {
        std::fprintf(stderr, "lock rank check: more than %zu locks held\n", HeldRanks::capacity);
        std::fflush(stderr);
        std::abort();
    }
    held_ranks.ranks[held_ranks.count++] = rank;
}

// Waiting for the main thread with a ranked lock held can deadlock: the
// main thread's task may take that lock.
void abort_if_holding_ranked_lock() {
    if (held_ranks.empty()) return;
    std::fprintf(stderr, "waiting for the main thread while holding %s\n", lock_rank_name(held_ranks.back()));
    std::fflush(stderr);
    std::abort();
}

// Initialising this constant at program start is what registers the hook; its value is not used.
[[maybe_unused]] const bool main_wait_check_installed = (shell::set_main_wait_check(abort_if_holding_ranked_lock), true);

void note_unlocked(LockRank rank) {
    // Unlock order is free; drop the entry of this rank.
    LockRank* const begin = held_ranks.ranks;
    LockRank* const end = begin + held_ranks.count;
    LockRank* const it = std::find(begin, end, rank);
    if (it == end) return;
    std::copy(it + 1, end, it);
    --held_ranks.count;
}

}  // namespace

bool lock_rank_check_enabled() { return true; }

void RankedMutex::lock() {
    // Checked before blocking, so a wrong order aborts with both names instead of possibly hanging
    // in m_.lock().
    check_before_lock(rank_);
    m_.lock();
    note_locked(rank_);
}

bool RankedMutex::try_lock() {
    // The order is enforced here too, although a try_lock cannot block.
    check_before_lock(rank_);
    if (!m_.try_lock()) return false;
    note_locked(rank_);
    return true;
}

void RankedMutex::unlock() {
    note_unlocked(rank_);
    m_.unlock();
}

#else

bool lock_rank_check_enabled() { return false; }
void RankedMutex::lock() { m_.lock(); }
bool RankedMutex::try_lock() { return m_.try_lock(); }
void RankedMutex::unlock() { m_.unlock(); }

#endif

// Each lock must get the rank named after its field, or the order check would judge and report the
// wrong one. The optional fields receive only a rank and so start empty.
Shared::Shared(os::Path data_root_, os::Path sdk_root_, os::Path avd_home_,
               os::LockFile instance_lock_, Prefs prefs_)
    : data_root(std::move(data_root_)),
      sdk_root(std::move(sdk_root_)),
      avd_home(std::move(avd_home_)),
      instance_lock(std::move(instance_lock_)),
      prefs(LockRank::prefs, std::move(prefs_)),
      device_serial(LockRank::device_serial),
      emulator_child(LockRank::emulator_child),
      control_socket(LockRank::control_socket),
      stream_socket(LockRank::stream_socket),
      input_size(LockRank::input_size),
      last_installed_package(LockRank::last_installed_package),
      shown_at(LockRank::shown_at, std::chrono::steady_clock::now()),
      device_lock(LockRank::device_lock),
      rotation_lock(LockRank::rotation_lock),
      phone_state(LockRank::phone_state, PhoneState::idle) {}

// Must not return, because managed_state dereferences the pointer right after its null check.
void missing_shared_state() {
    std::fprintf(stderr, "state not managed: Shared was looked up before setup_app stored it\n");
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvane
