// The instance lock across real processes.
#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane::os {
namespace {

using testing::child_spec;
using testing::ScratchDir;
using testing::wait_until;

int lock_attempt_in_child(const Path& lock_path) {
    auto r = run_captured(child_spec({"lock", path_text(lock_path)}));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r->status.code.has_value()) << r->err;
    return r->status.code.value_or(-1);
}

TEST(InstanceLock, OpenCreatesWithoutTruncating) {
    ScratchDir dir;
    Path p = dir / "instance.lock";
    ASSERT_TRUE(write_file(p, "keep").ok());
    auto f = LockFile::open(p);
    ASSERT_TRUE(f.ok()) << f.error().text;
    EXPECT_TRUE(f->is_open());
    f->close();
    EXPECT_FALSE(f->is_open());
    EXPECT_EQ(read_file(p).value(), "keep");

    auto missing_parent = LockFile::open(dir / "no" / "instance.lock");
    ASSERT_FALSE(missing_parent.ok());
    EXPECT_EQ(missing_parent.error().kind, ErrorKind::not_found);
}

TEST(InstanceLock, HeldByOneProcessRefusesAnotherUntilItEnds) {
    ScratchDir dir;
    Path lock_path = dir / "instance.lock";
    Path ready = dir / "ready";
    auto holder = Child::spawn(child_spec({"hold", path_text(lock_path), path_text(ready)}, Stdio::discard));
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    ASSERT_TRUE(wait_until([&] { return os::exists(ready); }));

    // Another process is refused with "held", and so is this one.
    EXPECT_EQ(lock_attempt_in_child(lock_path), 3);
    auto mine = LockFile::open(lock_path);
    ASSERT_TRUE(mine.ok());
    auto refused = mine->try_lock();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::lock_held) << refused.error().text;

    // Ending the holder frees the lock without any clean-up of its own.
    ASSERT_TRUE(holder->kill().ok());
    ASSERT_TRUE(holder->wait().ok());
    auto taken = mine->try_lock();
    EXPECT_TRUE(taken.ok()) << taken.error().text;
    EXPECT_EQ(lock_attempt_in_child(lock_path), 3);
    mine->close();
    EXPECT_EQ(lock_attempt_in_child(lock_path), 0);
}

TEST(InstanceLock, ChildStartedWhileHeldDoesNotKeepIt) {
    ScratchDir dir;
    Path lock_path = dir / "instance.lock";
    Path other_lock = dir / "other.lock";
    // The holder starts a longer-lived child of its own (which holds another
    // lock, proving it still runs), then is ended. Had the instance lock been
    // inherited, that grandchild would keep it.
    auto holder = Child::spawn(child_spec({"hold_spawn", path_text(lock_path), path_text(dir / "ready"),
                                           path_text(other_lock), path_text(dir / "ready2")},
                                          Stdio::discard));
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    ASSERT_TRUE(wait_until([&] { return os::exists(dir / "ready"); }));
    EXPECT_EQ(lock_attempt_in_child(lock_path), 3);
    ASSERT_TRUE(holder->kill().ok());
    ASSERT_TRUE(holder->wait().ok());
    EXPECT_EQ(lock_attempt_in_child(other_lock), 3);  // the grandchild lives on
    EXPECT_EQ(lock_attempt_in_child(lock_path), 0);
}

TEST(InstanceLock, ClosedFileCannotBeLocked) {
    LockFile none;
    auto r = none.try_lock();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().kind, ErrorKind::lock_held);
}

}  // namespace
}  // namespace orvane::os
