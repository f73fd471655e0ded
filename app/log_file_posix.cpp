#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/log_file.h"

namespace {

std::string ErrorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

class CPosixLogFile final : public IRewritableFile {
public:
    explicit CPosixLogFile(int fd) : m_fd(fd) {}
    // Closing also drops the lock.
    ~CPosixLogFile() override { close(m_fd); }

    CPosixLogFile(const CPosixLogFile&) = delete;
    CPosixLogFile& operator=(const CPosixLogFile&) = delete;

    void SeekToEnd() override {
        if (lseek(m_fd, 0, SEEK_END) < 0) {
            throw CLogFileError(ErrorText("log file seek"));
        }
    }

    void Write(const char* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t written = write(m_fd, data, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throw CLogFileError(ErrorText("log file write"));
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void Flush() override {
        if (fsync(m_fd) != 0 && errno != EINVAL) {  // EINVAL: a file that needs no sync
            throw CLogFileError(ErrorText("log file flush"));
        }
    }

    bool ReadAll(std::string& contents, std::size_t limit) override {
        contents.clear();
        if (lseek(m_fd, 0, SEEK_SET) != 0) {
            return false;
        }
        char block[65536];
        for (;;) {
            const ssize_t got = read(m_fd, block, sizeof(block));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 || contents.size() + static_cast<std::size_t>(got) > limit) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            contents.append(block, static_cast<std::size_t>(got));
        }
    }

    void Truncate() override {
        if (ftruncate(m_fd, 0) != 0 || lseek(m_fd, 0, SEEK_SET) != 0) {
            throw CLogFileError(ErrorText("file truncate"));
        }
    }

private:
    int m_fd;
};

// A regular file of the effective user with one name only: a hard link planted in
// Documents can name a file elsewhere that only we may write.
bool IsOwnPlainFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// A log left readable or writable by others (by an earlier version, or made by hand)
// lets any of them lock it and so turn logging off without a word; it becomes the
// owner's only. A file whose mode cannot be changed is not used.
bool MakeOwnersOnly(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    return (info.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0;
}

// The folder the log goes in, opened as the object it is at this moment: not a symbolic
// link itself, a directory of the effective user, and none but that user may add or
// replace entries in it. Whatever path led there (HOME or a folder above Documents may
// be a link), nobody else can then plant or swap the log's name, and a run with more
// rights than the owner of HOME (sudo -E) finds a folder that is not its own and writes
// nothing. -1 when it does not pass.
int OpenOwnFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class CPosixLogFileSystem final : public ILogFileSystem {
public:
    std::optional<std::string> DocumentsFolder() override {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            return std::nullopt;
        }
        std::string folder = std::string(home) + "/Documents";
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::nullopt;  // never created here: no folder, no log
        }
        return folder;
    }

    std::string JoinPath(const std::string& folder, const std::string& fileName) override {
        return folder + "/" + fileName;
    }

    std::unique_ptr<ILogFile> OpenExclusive(const std::string& path) override {
        return OpenOwnFile(path, O_WRONLY);
    }

    std::unique_ptr<IRewritableFile> OpenExclusiveForRewrite(const std::string& path) override {
        return OpenOwnFile(path, O_RDWR);
    }

private:
    // The one way the files beside the log are opened, whatever they are opened for:
    // `access` is O_WRONLY for the log, O_RDWR for the trace.
    static std::unique_ptr<CPosixLogFile> OpenOwnFile(const std::string& path, int access) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) {
            return nullptr;
        }
        const int folder = OpenOwnFolder(slash == 0 ? "/" : path.substr(0, slash));
        if (folder < 0) {
            return nullptr;
        }
        // Writing starts at the end after SeekToEnd, so neither O_TRUNC nor O_APPEND. A
        // program run with more rights than the owner of HOME must not write where a
        // link points, nor wait on a FIFO, nor keep a log others can read or lock.
        const int fd = openat(folder, path.c_str() + slash + 1,
                              access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        close(folder);
        if (fd < 0) {
            return nullptr;
        }
        if (!IsOwnPlainFile(fd) || !MakeOwnersOnly(fd)) {
            close(fd);
            return nullptr;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            close(fd);
            return nullptr;
        }
        // The lock stands in for "share with nobody": any program that locks the file
        // keeps us out, and we keep out every other updater while a run writes.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<CPosixLogFile>(fd);
    }
};

}  // namespace

ILogFileSystem& SystemLogFileSystem() {
    static CPosixLogFileSystem fileSystem;
    return fileSystem;
}
