/*
 * Reads and writes the files of a data folder: the 544-byte register file, and a cache of where
 * each data file holds anything. analyseFile scans a file in 64 KiB chunks, treats chunks made
 * wholly of the erased value as blank, and groups the used chunks into runs. storeMap writes that
 * map as one fixed-size record to the folder's status file, keyed by absolute path, size,
 * modification time and erased value. storedMap returns the first valid record whose key still
 * matches. The name and path checks return an empty string when fine and a translated reason
 * otherwise.
 */
#include "emmc/fileset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/le.h"
#include "common/replace_file.h"

namespace brenvo::emmc {

namespace {
constexpr Msg kPathTooLong{"文件路径太长", "The file path is too long"};
constexpr Msg kNameTooLong{"文件名太长", "The fileName is too long"};
constexpr Msg kBadName{"文件名不能含有文件夹", "The file name may not name a folder"};
constexpr Msg kCrc7{"文件中 CSD 的 CRC7 错误: %s", "CRC7 Error(CSD) in File: %s"};
constexpr Msg kNotFound{"文件未找到或创建文件错误", "The File not Found or Create File error"};
constexpr Msg kWrongSize{"ECSD_CSD 文件大小不是 544 字节", "The ECSD_CSD file is not 544 bytes long"};

// Puts the path where the message has %s, or after the text when it has none; only the first %s is
// replaced.
std::string withPath(const Msg& m, const std::string& path, int lang) {
    std::string s = m.pick(lang);
    const auto at = s.find("%s");
    return at == std::string::npos ? s + path : s.replace(at, 2, path);
}

// Words of the map after the head.
constexpr size_t kRunCount = 0, kValid = 1, kStarts = 2, kStartsAgain = 2114, kLengths = 4226, kFirsts = 5282;
// The word tables hold 1056 entries each. Starts and their copy take two words per entry (2 + 2112
// = 2114, 2114 + 2112 = 4226); lengths and first chunks take one (4226 + 1056 = 5282, 5282 + 1056
// = 6338 = kStatusWords). A record is therefore 312 + 6338 * 4 = 25664 bytes.
constexpr size_t kRecordSize = kStatusHead + kStatusWords * 4;
// The absolute path starts at byte 40, after the key fields, and may run up to the end of the
// head.
constexpr size_t kPathField = 40;

struct FileKey {
    uint64_t size = 0, seconds = 0, nanos = 0;
    std::string path;
};
std::optional<FileKey> keyOf(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    const fs::path abs = fs::absolute(file, ec);
    return FileKey{uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec), abs.string()};
}

// Head layout, all little-endian: magic at 0, erased value at 4, size at 8, nanoseconds at 16,
// seconds at 24, path at 40.
std::vector<uint8_t> encodeRecord(const FileKey& k, uint8_t erased, const UseMap& m) {
    std::vector<uint8_t> r(kRecordSize, 0);
    le::put32(r, 0, kStatusMagic);
    r[4] = erased;
    le::put64(r, 8, k.size);
    le::put64(r, 16, k.nanos);
    le::put64(r, 24, k.seconds);
    // The path is cut to 271 bytes, so the head's last byte stays zero and storedMap can read the
    // path as a terminated string.
    std::memcpy(r.data() + kPathField, k.path.data(), std::min(k.path.size(), kStatusHead - kPathField - 1));
    std::span<uint8_t> w(r.data() + kStatusHead, kStatusWords * 4);
    auto word = [&](size_t i, uint32_t v) { le::put32(w, i * 4, v); };
    word(kRunCount, uint32_t(m.runs.size()));
    word(kValid, 1);
    uint64_t chunk = 0;
    for (size_t i = 0; i < m.runs.size(); ++i) {
        const auto& run = m.runs[i];
        // Each start is stored as low then high word, and twice; lengths and first chunk indexes
        // get one 32-bit word each. storedMap reads back only the starts and lengths.
        word(kStarts + 2 * i, uint32_t(run.start)), word(kStarts + 2 * i + 1, uint32_t(run.start >> 32));
        word(kStartsAgain + 2 * i, uint32_t(run.start)), word(kStartsAgain + 2 * i + 1, uint32_t(run.start >> 32));
        word(kLengths + i, uint32_t(run.chunks));
        word(kFirsts + i, uint32_t(run.start / kChunk));
        chunk += run.chunks;
    }
    return r;
}
}  // namespace

fs::path defaultDataFolder(const fs::path& userFolder) { return userFolder / kDataFolder; }

std::string checkFileName(const std::string& name, int lang) {
    if (name.size() > kNameLimit) return kNameTooLong.pick(lang);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return kBadName.pick(lang);
    return {};
}

std::string checkPaths(const FileSet& set, int lang) {
    auto tooLong = [&](const fs::path& p) { return p.string().size() > kPathLimit; };
    // UserPart_16 has the longest part name, so checking it covers all sixteen parts.
    if (tooLong(set.registerPath()) || tooLong(FileSet::partPath(set.folder, 16))) return kPathTooLong.pick(lang);
    for (Area a : kAreas)
        if (tooLong(set.path(a))) return kPathTooLong.pick(lang);
    return {};
}

// EXT_CSD fills bytes 0..511, CID 512..527 and CSD 528..543. A register that is absent stays all
// zero, which decodeRegisterFile reads back as absent.
std::vector<uint8_t> encodeRegisterFile(const Registers& r) {
    std::vector<uint8_t> b(kRegisterFileSize, 0);
    std::copy(r.ext.begin(), r.ext.end(), b.begin());
    if (r.cid) std::copy(r.cid->begin(), r.cid->end(), b.begin() + 512);
    if (r.csd) std::copy(r.csd->begin(), r.csd->end(), b.begin() + 528);
    return b;
}

std::optional<Registers> decodeRegisterFile(std::span<const uint8_t> b, std::string& why, int lang) {
    if (b.size() != kRegisterFileSize) {
        why = kWrongSize.pick(lang);
        return std::nullopt;
    }
    Registers r;
    std::copy_n(b.begin(), 512, r.ext.begin());
    Reg16 cid{}, csd{};
    std::copy_n(b.begin() + 512, 16, cid.begin());
    std::copy_n(b.begin() + 528, 16, csd.begin());
    // An all-zero register was never read: the file holds only EXT_CSD.
    auto blank = [](const Reg16& x) { return std::all_of(x.begin(), x.end(), [](uint8_t v) { return v == 0; }); };
    // Only the CSD's CRC7 is checked; a non-blank CID is taken as it stands.
    if (!blank(cid)) r.cid = cid;
    if (!blank(csd)) {
        if (!crc7Matches(csd)) {
            // This is a bare marker rather than a message: readRegisterFile swaps it for a text
            // naming the file.
            why = "CRC7";
            return std::nullopt;
        }
        r.csd = csd;
    }
    return r;
}

std::string writeRegisterFile(const fs::path& path, const Registers& r, int lang) {
    const auto bytes = encodeRegisterFile(r);
    FileReplacement out(path);
    if (out.fd() < 0 || !out.write(bytes.data(), bytes.size()))
        return std::string("ECSD_CSD:") + path.string() + " " + kNotFound.pick(lang);
    if (std::string e = out.commit(); !e.empty()) return std::string("ECSD_CSD:") + path.string() + " " + e;
    return {};
}

std::optional<Registers> readRegisterFile(const fs::path& path, std::string& why, int lang) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::string("ECSD_CSD:") + path.string() + " " + kNotFound.pick(lang);
        return std::nullopt;
    }
    // Reading one byte more than the file should hold lets an overlong file show up as a wrong
    // size instead of being cut to 544 bytes.
    std::vector<uint8_t> b(kRegisterFileSize + 1);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    b.resize(size_t(in.gcount()));
    auto r = decodeRegisterFile(b, why, lang);
    if (!r && why == "CRC7") why = withPath(kCrc7, path.string(), lang);
    return r;
}

uint64_t UseMap::usedBytes() const {
    uint64_t n = 0;
    // Each run counts its chunks, clipped at the end of the file: with fileSize 100000 and one run
    // of two chunks from 0, the result is min(131072, 100000) = 100000.
    for (const auto& r : runs) n += std::min(r.chunks * kChunk, fileSize > r.start ? fileSize - r.start : 0);
    return n;
}

std::optional<UseMap> analyseFile(const fs::path& file, uint8_t erased,
                                  const std::function<bool(uint64_t, uint64_t)>& progress, std::string& why) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string(std::strerror(errno)) + ": " + file.string();
        return std::nullopt;
    }
    struct stat st{};
    ::fstat(fd, &st);
    UseMap m;
    m.fileSize = uint64_t(st.st_size);
    // Rounded up so that a partial last chunk is scanned: 100000 bytes make two chunks.
    const uint64_t chunks = (m.fileSize + kChunk - 1) / kChunk;
    std::vector<uint8_t> buf(kChunk);
    std::optional<uint64_t> runStart, lastUsed;
    auto close = [&] {
        // A run's length counts the chunks from its first to its last used chunk, blank chunks
        // inside included.
        if (runStart) m.runs.push_back({*runStart * kChunk, *lastUsed - *runStart + 1});
        runStart.reset();
    };
    bool failed = false;
    for (uint64_t c = 0; c < chunks; ++c) {
        // Holes of a sparse file read as zeros: with a zero erased value they
        // are blank without reading them.
        if (erased == 0) {
            const off_t next = ::lseek(fd, off_t(c * kChunk), SEEK_DATA);
            if (next < 0) break;  // nothing but a hole up to the end
            // When the next data starts past this chunk, c becomes the chunk before it so that the
            // loop's increment lands on it. For example, next = 0x30000 from c = 0 sets c to 2,
            // then the increment makes it 3.
            if (uint64_t(next) >= (c + 1) * kChunk) {
                c = uint64_t(next) / kChunk - 1;
                continue;
            }
        }
        // The last chunk may be short; only its bytes are read and compared.
        const size_t want = size_t(std::min<uint64_t>(kChunk, m.fileSize - c * kChunk));
        if (::pread(fd, buf.data(), want, off_t(c * kChunk)) != ssize_t(want)) {
            why = std::string("read error: ") + file.string();
            failed = true;
            break;
        }
        const bool blank = std::all_of(buf.begin(), buf.begin() + long(want), [&](uint8_t v) { return v == erased; });
        // Progress is called on every 256th chunk that is read, blank or not; chunks skipped as
        // holes are not reported.
        if (progress && (c & 255) == 0 && !progress(c, chunks)) {
            why = "stopped";
            failed = true;
            break;
        }
        if (blank) continue;
        // A gap of 64 or more blank chunks ends a run. Used chunks 9 and 74 give 74 - 9 - 1 = 64
        // and split; chunks 9 and 73 give 63 and stay in one run.
        if (runStart && c - *lastUsed - 1 >= kGapChunks) close();
        if (!runStart) {
            // The last run the map can hold takes everything up to the end.
            if (m.runs.size() == kMaxRuns - 1) {
                // Once 1054 runs are closed, the next run covers chunk c through the last chunk,
                // blank or not, and the scan ends early.
                m.runs.push_back({c * kChunk, chunks - c});
                ::close(fd);
                return m;
            }
            runStart = c;
        }
        lastUsed = c;
    }
    ::close(fd);
    if (failed) return std::nullopt;
    close();
    return m;
}

std::optional<UseMap> storedMap(const fs::path& file, uint8_t erased) {
    const auto key = keyOf(file);
    if (!key) return std::nullopt;
    std::ifstream in(file.parent_path() / kStatusFile, std::ios::binary);
    std::vector<uint8_t> rec(kRecordSize);
    // Records are read in order and the first full match wins; a record cut short at the end of
    // the file ends the loop.
    while (in.read(reinterpret_cast<char*>(rec.data()), std::streamsize(rec.size()))) {
        if (le::get32(rec, 0) != kStatusMagic || rec[4] != erased || le::get64(rec, 8) != key->size ||
            le::get64(rec, 16) != key->nanos || le::get64(rec, 24) != key->seconds)
            continue;
        const std::string path(reinterpret_cast<const char*>(rec.data() + kPathField));
        if (path != key->path) continue;
        std::span<const uint8_t> w(rec.data() + kStatusHead, kStatusWords * 4);
        auto word = [&](size_t i) { return le::get32(w, i * 4); };
        const uint32_t n = word(kRunCount);
        // A record not marked valid, or one claiming more runs than kMaxRuns, is passed over like
        // a mismatch.
        if (word(kValid) != 1 || n > kMaxRuns) continue;
        UseMap m;
        m.fileSize = key->size;
        for (size_t i = 0; i < n; ++i)
            m.runs.push_back({uint64_t(word(kStarts + 2 * i)) | uint64_t(word(kStarts + 2 * i + 1)) << 32,
                              word(kLengths + i)});
        return m;
    }
    return std::nullopt;
}

bool storeMap(const fs::path& file, uint8_t erased, const UseMap& map, bool truncate) {
    const auto key = keyOf(file);
    if (!key) return false;
    std::ofstream out(file.parent_path() / kStatusFile,
                      std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    const auto rec = encodeRecord(*key, erased, map);
    out.write(reinterpret_cast<const char*>(rec.data()), std::streamsize(rec.size()));
    return bool(out.flush());
}

}  // namespace brenvo::emmc
