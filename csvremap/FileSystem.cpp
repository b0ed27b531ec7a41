#include "csvremap/FileSystem.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/LinkRule.h"
#include "platform/Ownership.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace csvremap {

namespace {

namespace fs = std::filesystem;

AutomationError fileError(std::int32_t number) {
    switch (number) {
    case errors::FileNotFound:
        return {number, "File not found", FileSystem::Source};
    case errors::PathNotFound:
        return {number, "Path not found", FileSystem::Source};
    case errors::FileExists:
        return {number, "File already exists", FileSystem::Source};
    case errors::PastEndOfFile:
        return {number, "Input past end of file", FileSystem::Source};
    default:
        return {errors::FileAccess, "Path/File access error", FileSystem::Source};
    }
}

// The folder a file would go in, "." for a bare name.
fs::path folderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

class Reader : public ITextReader {
public:
    explicit Reader(platform::FileDescriptor fd) : fd_(std::move(fd)) {}

    std::string readAll() override {
        std::vector<std::uint8_t> read;
        if (!fd_ || platform::readOpenFile(fd_.get(), read, FileSystem::MaxTextFileBytes) != platform::ReadResult::Ok) {
            throw fileError(errors::FileAccess);
        }
        std::string bytes(read.begin(), read.end());
        // A UTF-8 byte-order mark, as spreadsheet programs and editors write
        // it, marks the encoding and is no part of the text.
        constexpr std::string_view mark = "\xEF\xBB\xBF";
        if (std::string_view(bytes).substr(0, mark.size()) == mark) {
            bytes.erase(0, mark.size());
        }
        if (bytes.empty()) {
            throw fileError(errors::PastEndOfFile);
        }
        return platform::legacyTextToUtf8(bytes);
    }

    void close() override { fd_.reset(); }

private:
    platform::FileDescriptor fd_;
};

class Writer : public ITextWriter {
public:
    explicit Writer(fs::path path) : path_(std::move(path)) {}

    void write(const std::string& text) override {
        if (closed_) {
            throw fileError(errors::FileAccess);
        }
        std::string next = content_ + text;
        save(next);
        content_ = std::move(next);
        written_ = true;
    }

    void close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        if (!written_) {
            save("");
        }
    }

private:
    // A file the user may not write (another user's in a folder the user
    // may write, say) is not replaced: the rename would take it from its
    // owner (the writer's check).
    void save(const std::string& content) const {
        platform::Refusal refusal = platform::Refusal::None;
        if (platform::writeFileAtomically(path_, content.data(), content.size(), {}, &refusal) !=
            platform::WriteResult::Ok) {
            throw fileError(errors::FileAccess).withReason(platform::refusalLine(path_, refusal, errno));
        }
    }

    fs::path path_;
    std::string content_;
    bool written_ = false;
    bool closed_ = false;
};

}  // namespace

bool FileSystem::fileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // A link is followed only as the kernel's protected-symlink rule allows,
    // whatever the machine's setting: another user's link in /tmp names
    // neither an input nor a workbook of ours (the office opens the workbook
    // by its name, so this check is all that stands before it).
    platform::FinalName final;
    struct stat st {};
    return platform::findFinalName(fs::path(path), true, final) &&
           ::fstatat(final.folder.get(), final.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<ITextReader> FileSystem::openTextFile(const std::string& path, int mode) {
    if (mode != 1) {
        throw AutomationError(errors::InvalidCall, "Invalid procedure call or argument", Source);
    }
    if (path.empty()) {
        throw fileError(errors::FileNotFound);
    }
    // Checked and read through one open that never waits: a pipe swapped in
    // after fileExists is refused, not waited on. A link is followed only as
    // the kernel's protected-symlink rule allows, whatever the machine's
    // setting: another user's link in /tmp names no input of ours.
    platform::FinalName final;
    if (!platform::findFinalName(fs::path(path), true, final)) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw fileError(isFolder(folderOf(path)) ? errors::FileNotFound : errors::PathNotFound);
        }
        throw fileError(errors::FileAccess);
    }
    platform::FileDescriptor fd = platform::openRegularFileAt(final.folder.get(), final.name.c_str(), O_NOFOLLOW);
    if (!fd) {
        // ELOOP: a link to nothing, which is no file.
        if (errno == ENOENT || errno == ELOOP) {
            throw fileError(isFolder(folderOf(path)) ? errors::FileNotFound : errors::PathNotFound);
        }
        throw fileError(errors::FileAccess);
    }
    return std::make_unique<Reader>(std::move(fd));
}

void FileSystem::removeLeftTemporaries(const std::string& path) {
    if (!path.empty()) {
        platform::removeStaleTemporaries(fs::path(path));
    }
}

std::unique_ptr<ITextWriter> FileSystem::createTextFile(const std::string& path, bool overwrite) {
    if (path.empty()) {
        throw fileError(errors::FileAccess);
    }
    if (!isFolder(folderOf(path))) {
        throw fileError(errors::PathNotFound)
            .withReason(platform::refusalLine(fs::path(path), platform::Refusal::NoFolder, ENOENT));
    }
    std::error_code ec;
    auto status = fs::status(fs::path(path), ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            throw fileError(errors::FileAccess);
        }
        if (!overwrite) {
            throw fileError(errors::FileExists);
        }
    }
    return std::make_unique<Writer>(fs::path(path));
}

}  // namespace csvremap
