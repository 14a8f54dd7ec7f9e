#pragma once
// What the file readers and writers share: the sink a parser stores data
// into, the outputs a writer formats into, a read-only view of a whole file,
// and a growable image for conversions that have no chip.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/file_messages.h"
#include "common/replace_file.h"

namespace brenvo::buffers {

// Receives the data bytes of a file record by record, at their file addresses.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void store(uint64_t address, const uint8_t* bytes, size_t count) = 0;
    // The reader is done with `text` up to here (a prefix of what it reads):
    // a sink over a mapped file may let those pages go.
    virtual void passed(std::string_view done) { (void)done; }
};
// How much text a reader gets through between two calls of passed().
inline constexpr size_t kPassedStep = size_t(4) << 20;

// Where a writer's text or bytes go. Writers hand over large pieces: the
// text writers format a block of kOutputBlock bytes at a time, which a file
// output writes with one system call.
inline constexpr size_t kOutputBlock = size_t(1) << 20;
class Output {
public:
    virtual ~Output() = default;
    virtual void write(const char* bytes, size_t count) = 0;
    void write(std::string_view s) { write(s.data(), s.size()); }
};

class StringOutput final : public Output {
public:
    void write(const char* bytes, size_t count) override { text.append(bytes, count); }
    using Output::write;
    std::string text;
};

// Writes a file through a private temporary file beside it that replaces
// the target only when everything was written and closed (FileReplacement):
// a full disk or a failing device leaves the old file as it was and is
// reported by finish(); a symbolic link is written through; a replaced file
// keeps its permissions.
class FileOutput final : public Output {
public:
    explicit FileOutput(const std::filesystem::path& target);
    ~FileOutput() override;  // discards the temporary file unless finished
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    bool opened() const { return file_.fd() >= 0; }
    void write(const char* bytes, size_t count) override;
    using Output::write;
    // Flushes, closes and renames; the system's complaint when any step failed.
    [[nodiscard]] std::optional<std::string> finish();

private:
    void flush();
    FileReplacement file_;
    std::vector<char> pending_;
};

// A whole file, mapped read-only (empty files give an empty view). Pages
// are read in as they are first touched.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // FileOpen with the path and the system's reason when it cannot be read.
    [[nodiscard]] FileFailure open(const std::filesystem::path& path);
    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    // Lets go of the pages wholly inside `part` (a piece of bytes()): they
    // stop counting as this process's memory and are read from the file
    // again if touched.
    void release(std::span<const uint8_t> part) const;
    // The open file the bytes come from (-1 when empty), for copies the
    // kernel can make without passing the bytes through this process.
    int descriptor() const { return fd_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    int fd_ = -1;
};

// Hands records on to another sink and lets go of the mapped text the reader
// has passed, so a large HEX or S-record file is never resident whole.
class ReleasingSink final : public ByteSink {
public:
    ReleasingSink(ByteSink& to, const MappedFile& file) : to_(to), file_(file) {}
    void store(uint64_t address, const uint8_t* bytes, size_t count) override { to_.store(address, bytes, count); }
    void passed(std::string_view done) override {
        file_.release({reinterpret_cast<const uint8_t*>(done.data()), done.size()});
    }

private:
    ByteSink& to_;
    const MappedFile& file_;
};

// A byte image that grows to the highest address stored; unset bytes are
// 0xFF. With a limit, bytes at or past it are counted and dropped. Its
// memory is asked for in huge pages where the system has them, so filling
// hundreds of MiB does not fault page by page.
class GrowingImage final : public ByteSink {
public:
    explicit GrowingImage(uint64_t limit = UINT64_MAX) : limit_(limit) {}
    ~GrowingImage() override;
    GrowingImage(const GrowingImage&) = delete;
    GrowingImage& operator=(const GrowingImage&) = delete;

    void store(uint64_t address, const uint8_t* bytes, size_t count) override;
    void reserve(size_t n);
    // Pads the image with 0xFF up to `n` bytes.
    void padTo(size_t n);
    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    uint64_t dropped() const { return dropped_; }
    uint64_t records() const { return records_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    uint64_t limit_;
    uint64_t dropped_ = 0;
    uint64_t records_ = 0;
};

// The bytes of a HEX or S-record file at their own addresses: adjacent
// records join into one segment, gaps stay gaps, and a byte given twice
// keeps its last value.
class SparseImage final : public ByteSink {
public:
    void store(uint64_t address, const uint8_t* bytes, size_t count) override;
    const std::map<uint64_t, std::vector<uint8_t>>& segments() const { return segments_; }
    uint64_t size() const;  // bytes held

private:
    std::map<uint64_t, std::vector<uint8_t>> segments_;
    std::map<uint64_t, std::vector<uint8_t>>::iterator last_ = segments_.end();
};

namespace hexdigits {
constexpr std::array<int8_t, 256> makeValues() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[size_t(c)] = int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[size_t(c)] = int8_t(c - 'a' + 10);
    return t;
}
constexpr std::array<std::array<char, 2>, 256> makePairs() {
    std::array<std::array<char, 2>, 256> t{};
    for (size_t i = 0; i < 256; ++i) t[i] = {"0123456789ABCDEF"[i >> 4], "0123456789ABCDEF"[i & 15]};
    return t;
}
// Value of a hexadecimal digit (either case), -1 for anything else.
inline constexpr std::array<int8_t, 256> kValue = makeValues();
// Two upper-case digits of every byte value, high digit first.
inline constexpr std::array<std::array<char, 2>, 256> kPair = makePairs();
inline int pair(const char* p) {
    const int hi = kValue[uint8_t(p[0])], lo = kValue[uint8_t(p[1])];
    return (hi | lo) < 0 ? -1 : hi << 4 | lo;
}
inline char* put(char* out, uint8_t b) {
    out[0] = kPair[b][0];
    out[1] = kPair[b][1];
    return out + 2;
}
}  // namespace hexdigits

// The line (1-based) that holds byte `offset` of `text`.
size_t lineOf(std::string_view text, size_t offset);

}  // namespace brenvo::buffers
