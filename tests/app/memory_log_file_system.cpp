/*
 * Backs both open calls with one file class whose contents are a string in the owner's map, so
 * written text stays in files after the file closes. Each file reports to the owner: writes are
 * numbered across all files, unflushed bytes are kept, closes are counted, and failure switches
 * are checked.
 */
#include "tests/app/memory_log_file_system.h"

namespace {

// Appends at the position set by SeekToEnd; without it a write lands at the start.
class CMemoryLogFile final : public IRewritableFile {
public:
    CMemoryLogFile(CMemoryLogFileSystem& owner, std::string& contents)
        : m_owner(owner), m_contents(contents) {}
    ~CMemoryLogFile() override {
        // Closing drops the pending bytes as a flush would, and the close count shows the file was
        // released.
        m_owner.unflushed.clear();
        ++m_owner.closes;
    }

    void SeekToEnd() override {
        if (m_owner.failures.seek) {
            throw CLogFileError("seek failed");
        }
        m_position = m_contents.size();
    }
    void Write(const char* data, std::size_t size) override {
        // The number is taken before the failure check, so a failing write still counts and the
        // hook sees it.
        const int number = ++m_owner.writes;
        if (m_owner.beforeWrite) {
            m_owner.beforeWrite(number);
        }
        if (m_owner.failures.write || (m_owner.failWritesFrom != 0 && number >= m_owner.failWritesFrom)) {
            throw CLogFileError("write failed");
        }
        // Overwrites from the current position and grows the string past its end: "abcdef" at
        // position 0 with "XY" becomes "XYcdef".
        m_contents.replace(m_position, size, data, size);
        m_position += size;
        m_owner.unflushed.append(data, size);
    }
    void Flush() override {
        if (m_owner.failures.flush) {
            throw CLogFileError("flush failed");
        }
        m_owner.unflushed.clear();
    }
    bool ReadAll(std::string& contents, std::size_t limit) override {
        if (m_contents.size() > limit) {
            return false;
        }
        contents = m_contents;
        // A successful read leaves the position at the end, so the next write appends; over the
        // limit, contents is left untouched.
        m_position = m_contents.size();
        return true;
    }
    void Truncate() override {
        m_contents.clear();
        m_position = 0;
    }

private:
    CMemoryLogFileSystem& m_owner;
    std::string& m_contents;
    std::size_t m_position = 0;
};

}  // namespace

std::unique_ptr<ILogFile> CMemoryLogFileSystem::OpenExclusive(const std::string& path) {
    // A refused open is not counted in opens.
    if (openFails) {
        return nullptr;
    }
    ++opens;
    return std::make_unique<CMemoryLogFile>(*this, files[path]);
}

std::unique_ptr<IRewritableFile> CMemoryLogFileSystem::OpenExclusiveForRewrite(const std::string& path) {
    if (openFails) {
        return nullptr;
    }
    ++opens;
    return std::make_unique<CMemoryLogFile>(*this, files[path]);
}
