// The port directory, or a directory above it, swapped for a link to another one while
// the updater opens the port again and again. The other directory holds a listening
// socket too, but it never passes the checks where it stands, so any connection that
// reaches it was made through a path that changed after the checks.

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/usb/writer_port_fixture.h"
#include "usb/transport_posix.h"

namespace {

// Open attempts at most, and the successful opens after which the test may stop.
constexpr int MAX_ATTEMPTS = 15000;
constexpr int ENOUGH_OPENS = 1500;

// Takes one waiting connection from `listener` (non-blocking) and closes it; false
// when none waits.
bool TakeConnection(int listener) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return false;
    }
    close(connection);
    return true;
}

// Two paths that trade places as long as the swapper runs.
struct SSwap {
    std::filesystem::path a;
    std::filesystem::path b;
};

struct SSwapCase {
    const char* name;
    // Sets up the right writer (the one the checks accept) and the wrong one, and says
    // which two paths to swap.
    std::function<SSwap(class SwappedPort& port, int& right, int& wrong)> plant;
};

void PrintTo(const SSwapCase& swap, std::ostream* out) {
    *out << swap.name;
}

class SwappedPort : public WriterPortFixture, public ::testing::WithParamInterface<SSwapCase> {
public:
    using WriterPortFixture::ListenAt;
    using WriterPortFixture::PortDirectory;
    using WriterPortFixture::Root;
};

void MakeDirectory(const std::filesystem::path& path, mode_t mode) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path << ": " << std::strerror(errno);
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

TEST_P(SwappedPort, EveryOpenThatSucceeds_ReachesTheCheckedWriter) {
    int right = -1;
    int wrong = -1;
    const SSwap swap = GetParam().plant(*this, right, wrong);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, fcntl(right, F_SETFL, O_NONBLOCK));
    ASSERT_EQ(0, fcntl(wrong, F_SETFL, O_NONBLOCK));
    if (renameat2(AT_FDCWD, swap.a.c_str(), AT_FDCWD, swap.b.c_str(), RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "this file system cannot exchange two names: " << std::strerror(errno);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (renameat2(AT_FDCWD, swap.a.c_str(), AT_FDCWD, swap.b.c_str(), RENAME_EXCHANGE) == 0) {
                swaps.fetch_add(1);
            }
        }
    });

    CWriterPortTransport transport(1000, nullptr);
    int attempts = 0;
    int opens = 0;
    int reachedRight = 0;
    int reachedWrong = 0;
    for (; attempts < MAX_ATTEMPTS && opens < ENOUGH_OPENS; ++attempts) {
        if (transport.Open() == 0) {
            ++opens;
            transport.Close();
        }
        reachedRight += TakeConnection(right) ? 1 : 0;
        reachedWrong += TakeConnection(wrong) ? 1 : 0;
    }
    stop.store(true);
    swapper.join();

    EXPECT_EQ(0, reachedWrong) << opens << " opens of " << attempts << " attempts, " << swaps.load()
                               << " swaps";
    EXPECT_EQ(opens, reachedRight);
    // Both states must have been met, many times, for the result to say anything.
    EXPECT_GE(opens, 50);
    EXPECT_GE(attempts - opens, 50);
    EXPECT_GE(swaps.load(), 100);
}

const SSwapCase SWAP_CASES[] = {
    // The port directory itself for a link: a link found at the open is refused.
    {"PortDirectoryForALink",
     [](SwappedPort& port, int& right, int& wrong) {
         MakeDirectory(port.PortDirectory(), 0700);
         right = port.ListenAt(port.PortDirectory() / "writer", 8);
         MakeDirectory(port.Root() / "other", 0700);
         wrong = port.ListenAt(port.Root() / "other" / "writer", 8);
         std::filesystem::create_directory_symlink(port.Root() / "other", port.Root() / "link");
         return SSwap{port.PortDirectory(), port.Root() / "link"};
     }},
    // The runtime directory above it for a link to one whose port directory is open to
    // its group: refused when found at the open.
    {"DirectoryAboveForALink",
     [](SwappedPort& port, int& right, int& wrong) {
         const std::filesystem::path runtime = port.Root() / "run";
         MakeDirectory(runtime, 0700);
         MakeDirectory(runtime / "steno-writers", 0700);
         right = port.ListenAt(runtime / "steno-writers" / "writer", 8);
         MakeDirectory(port.Root() / "other", 0700);
         MakeDirectory(port.Root() / "other" / "steno-writers", 0750);
         wrong = port.ListenAt(port.Root() / "other" / "steno-writers" / "writer", 8);
         std::filesystem::create_directory_symlink(port.Root() / "other", port.Root() / "link");
         setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // the fixture puts it back
         return SSwap{runtime, port.Root() / "link"};
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SwappedPort, ::testing::ValuesIn(SWAP_CASES),
                         [](const ::testing::TestParamInfo<SSwapCase>& swap) { return swap.param.name; });

using PortWithoutProc = WriterPortFixture;

// Without /proc the connect cannot be held to the checked directory, and a connect by
// its path is what the swap above redirects: the port is refused, and the line says so.
TEST_F(PortWithoutProc, IsRefused_AndTheLineSaysWhy) {
    const int writer = Listen("writer");
    int result[2];
    ASSERT_EQ(0, pipe2(result, O_CLOEXEC));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mount namespace of the child's own, with /proc gone from it.
        std::string line = "skip: cannot unmount /proc here";
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            umount2("/proc", MNT_DETACH) == 0) {
            std::ostringstream refusals;
            CWriterPortTransport transport(1000, &refusals);
            const std::uint32_t error = transport.Open();
            line = std::to_string(error) + " " + refusals.str();
        }
        (void)!write(result[1], line.data(), line.size());
        _exit(0);
    }
    close(result[1]);
    std::string line;
    char buffer[512];
    for (ssize_t size; (size = read(result[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(size));
    }
    close(result[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (line.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << line.substr(6);
    }
    EXPECT_EQ(std::to_string(ENOENT) + " writer port " + PortDirectory().string() +
                  ": refused: the checked directory cannot be reached through /proc/self/fd (is /proc "
                  "mounted?)\n",
              line);
    EXPECT_TRUE(NothingArrived(writer));
}

}  // namespace
