// Helper program for the OS-layer tests: one behaviour per first argument.
//   exit CODE            exit with CODE (decimal, up to 32 bits)
//   spew N               write N bytes to stdout and N to stderr, interleaved
//   both ROUNDS          alternate "out" lines on stdout and "err" lines on stderr
//   args FILE ARG...     write the arguments it received, each ended by NUL, to FILE
//   env NAME FILE        write the value of NAME (or "<unset>") to FILE
//   cwd FILE             write the current folder to FILE
//   stdin                count the bytes on stdin; exit 0 when there are none
//   sleep MS             sleep, then exit 0
//   quiet MS             close stdout and stderr, sleep, then exit 0
//   lock PATH            try the instance lock: exit 0 locked, 3 held, 4 other error
//   hold PATH READY [MS] take the lock, write READY, sleep MS (default: until killed)
//   hold_spawn PATH READY PATH2 READY2
//                        take the lock on PATH, start "hold PATH2 READY2 10000" as a
//                        child of its own that outlives it, wait for READY2, write
//                        READY, sleep until killed
//   spawn_hold PATH READY
//                        start "hold PATH READY" (until killed) as a child that ends
//                        with this program, then sleep until killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"

namespace os = orvane::os;

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "os_test_child: %s\n", what.c_str());
    return 100;
}

int write_or_fail(const std::string& file, const std::string& bytes) {
    auto r = os::write_file(os::path_from_utf8(file), bytes);
    return r ? 0 : fail(r.error().text);
}

void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int take_lock(const std::string& path, os::LockFile& lock) {
    auto f = os::LockFile::open(os::path_from_utf8(path));
    if (!f) return fail(f.error().text);
    lock = std::move(*f);
    auto r = lock.try_lock();
    if (r) return 0;
    return r.error().kind == os::ErrorKind::lock_held ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = os::program_args(argc, argv);
    if (args.size() < 2) return fail("no mode");
    const std::string& mode = args[1];

    if (mode == "exit" && args.size() == 3) {
        return static_cast<int>(static_cast<unsigned long>(std::stoull(args[2])));
    }
    if (mode == "spew" && args.size() == 3) {
        std::size_t n = std::stoull(args[2]);
        std::string out_chunk(4096, 'o');
        std::string err_chunk(4096, 'e');
        for (std::size_t done = 0; done < n;) {
            std::size_t k = std::min<std::size_t>(4096, n - done);
            std::fwrite(out_chunk.data(), 1, k, stdout);
            std::fflush(stdout);
            std::fwrite(err_chunk.data(), 1, k, stderr);
            std::fflush(stderr);
            done += k;
        }
        return 0;
    }
    if (mode == "both" && args.size() == 3) {
        int rounds = std::stoi(args[2]);
        for (int i = 0; i < rounds; ++i) {
            std::fputs("out", stdout);
            std::fflush(stdout);
            std::fputs("err", stderr);
            std::fflush(stderr);
        }
        return 0;
    }
    if (mode == "args" && args.size() >= 3) {
        std::string joined;
        for (std::size_t i = 3; i < args.size(); ++i) {
            joined += args[i];
            joined += '\0';
        }
        return write_or_fail(args[2], joined);
    }
    if (mode == "env" && args.size() == 4) {
        auto v = os::env_var(args[2]);
        return write_or_fail(args[3], v ? *v : "<unset>");
    }
    if (mode == "cwd" && args.size() == 3) {
        return write_or_fail(args[2], os::path_text(std::filesystem::current_path()));
    }
    if (mode == "stdin") {
        char buf[256];
        std::size_t total = 0;
        while (std::size_t n = std::fread(buf, 1, sizeof buf, stdin)) total += n;
        return total == 0 ? 0 : 1;
    }
    if (mode == "sleep" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[2])));
        return 0;
    }
    if (mode == "quiet" && args.size() == 3) {
        std::fclose(stdout);
        std::fclose(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[2])));
        return 0;
    }
    if (mode == "lock" && args.size() == 3) {
        os::LockFile lock;
        return take_lock(args[2], lock);
    }
    if (mode == "hold" && (args.size() == 4 || args.size() == 5)) {
        os::LockFile lock;
        if (int r = take_lock(args[2], lock); r != 0) return r;
        if (int r = write_or_fail(args[3], "ready"); r != 0) return r;
        if (args.size() == 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[4])));
            return 0;
        }
        sleep_forever();
    }
    if (mode == "hold_spawn" && args.size() == 6) {
        os::LockFile lock;
        if (int r = take_lock(args[2], lock); r != 0) return r;
        auto exe = os::current_exe();
        if (!exe) return fail(exe.error().text);
        os::ProcessSpec spec;
        spec.program = *exe;
        spec.args = {"hold", args[4], args[5], "10000"};
        spec.output = os::Stdio::discard;
        spec.outlives_program = true;
        auto grandchild = os::Child::spawn(spec);
        if (!grandchild) return fail(grandchild.error().text);
        auto ready2 = os::path_from_utf8(args[5]);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!os::exists(ready2)) {
            if (std::chrono::steady_clock::now() > deadline) return fail("grandchild not ready");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (int r = write_or_fail(args[3], "ready"); r != 0) return r;
        sleep_forever();
    }
    if (mode == "spawn_hold" && args.size() == 4) {
        auto exe = os::current_exe();
        if (!exe) return fail(exe.error().text);
        os::ProcessSpec spec;
        spec.program = *exe;
        spec.args = {"hold", args[2], args[3]};
        spec.output = os::Stdio::discard;
        auto child = os::Child::spawn(spec);
        if (!child) return fail(child.error().text);
        sleep_forever();
    }
    return fail("unknown mode " + mode);
}
