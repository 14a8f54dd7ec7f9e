/*
 * Runs the user's serial-number programs as child processes and turns their line output into
 * checked results. checkLibrary gates each run: listLibraries offers only names it passes, and
 * libraryInfo and librarySerial repeat the check before starting anything. runChild feeds standard
 * input while draining output and error under one deadline, and failureOf reduces a failed run to
 * one line. The parsers reject the whole answer on any bad line, so a caller gets either a
 * complete result or only an error text.
 */
#include "serial/user_library.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "serial/serial_settings.h"

namespace brenvo::serial {

namespace {

// Applies to each stream separately; reading goes on past it so the child never blocks on a full
// pipe, but the extra bytes are dropped.
constexpr size_t kOutputLimit = 64 * 1024;
constexpr size_t kValueLimit = kValueSize - 1;

// One trailing carriage return is dropped, so "a\r\nb" and "a\nb" both give {"a", "b"}; an empty
// text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// The reason is picked in order: start failure, time-out, first line of standard error, else the
// status, e.g. "tool: exit status 3".
std::string failureOf(const ChildRun& r, const std::string& name) {
    if (!r.failure.empty()) return name + ": " + r.failure;
    if (r.timedOut) return name + ": no answer in time";
    auto lines = linesOf(r.err);
    std::string why = lines.empty() ? fmt::format("exit status {}", r.status) : lines.front();
    return name + ": " + why;
}

// isxdigit is checked as well because %2x alone would take a leading space or sign; "0aFF" gives
// {0x0A, 0xFF}, while "abc" or "0g" give nothing.
std::optional<std::vector<uint8_t>> hexToBytes(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1 || !std::isxdigit(uint8_t(hex[i])) ||
            !std::isxdigit(uint8_t(hex[i + 1])))
            return std::nullopt;
        out.push_back(uint8_t(v));
    }
    return out;
}

}  // namespace

std::filesystem::path libraryFolder(const std::filesystem::path& userFolder) { return userFolder / "Serialnumber"; }

// The first failing check gives the reason. lstat does not follow links, so a symbolic link is
// refused as not a regular file; the owner must be the effective user or root.
std::string checkLibrary(const std::filesystem::path& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return name + ": not a plain file name";
    struct stat st {};
    const auto path = folder / name;
    if (lstat(path.c_str(), &st) != 0) return path.string() + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path.string() + ": not a regular file";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return path.string() + ": others may change it";
    if (st.st_uid != geteuid() && st.st_uid != 0) return path.string() + ": belongs to another user";
    if (access(path.c_str(), X_OK) != 0) return path.string() + ": not executable";
    return {};
}

std::vector<std::string> listLibraries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form makes a missing folder give an empty list rather than an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (!n.empty() && n[0] != '.' && checkLibrary(folder, n).empty()) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ChildRun runChild(const std::filesystem::path& program, const std::vector<std::string>& args, const std::string& input,
                  std::chrono::milliseconds timeout) {
    ChildRun r;
    int in[2], out[2], err[2];
    // The pipes are close-on-exec; the copies dup2 makes on 0, 1 and 2 lose that flag, so the
    // program keeps only its standard streams.
    if (pipe2(in, O_CLOEXEC) != 0) return r.failure = std::strerror(errno), r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return r.failure = std::strerror(errno), r;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return r.failure = std::strerror(errno), r;
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]), close(err[0]);
        return r.failure = std::strerror(errno), r;
    }
    // A program that exits without reading its input must not end this
    // process: the write then fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int inFd = in[1];
    // With nothing to send, standard input closes at once and the program reads end-of-file.
    if (input.empty()) close(inFd), inFd = -1;
    // Non-blocking ends let one poll loop write input and drain output together, so neither side
    // waits on the other.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = true, errOpen = true;
    // The loop ends when both output and error reach end-of-file, even if input is still
    // unwritten.
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, nfds_t(n), int(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // Any error but EAGAIN, such as EPIPE, counts the input as done so its pipe gets
                // closed.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) close(inFd), inFd = -1;
                continue;
            }
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& into = fds[i].fd == out[0] ? r.out : r.err;
            // The cap is checked before appending, so a stream may pass it by one buffer: 65535
            // bytes plus a 4096-byte read gives 69631.
            if (got > 0 && into.size() < kOutputLimit) into.append(buf, size_t(got));
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]), close(err[0]);
    // The child is killed before waiting so waitpid cannot hang on it; the status then stays -1.
    if (r.timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!r.timedOut && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    // 127 comes from the child's own _exit when execv fails; a program that exits 127 with no
    // output is reported the same way.
    if (r.status == 127 && r.out.empty()) r.failure = "cannot be run";
    return r;
}

HelperAnswer<LibraryInfo> libraryInfo(const std::filesystem::path& folder, const std::string& name,
                                      std::chrono::milliseconds timeout) {
    if (auto why = checkLibrary(folder, name); !why.empty()) return {std::nullopt, why};
    const ChildRun r = runChild(folder / name, {"info"}, {}, timeout);
    if (!r.failure.empty() || r.timedOut || r.status != 0) return {std::nullopt, failureOf(r, name)};
    auto lines = linesOf(r.out);
    if (lines.empty()) return {std::nullopt, name + ": no device text"};
    LibraryInfo info;
    // The device text is cut to 51 characters to leave room for the NUL, then at most 100
    // description lines of up to 99 characters each follow.
    info.device = lines.front().substr(0, kLibraryDeviceSize - 1);
    for (size_t i = 1; i < lines.size() && info.lines.size() < kLibraryMaxLines; ++i)
        info.lines.push_back(lines[i].substr(0, kLibraryLineSize - 1));
    return {info, {}};
}

HelperAnswer<LibrarySerial> librarySerial(const std::filesystem::path& folder, const std::string& name,
                                          const SerialRequest& q, std::chrono::milliseconds timeout) {
    if (auto why = checkLibrary(folder, name); !why.empty()) return {std::nullopt, why};
    const std::string input = fmt::format("chip {}\nvalue {}\ncode-size {}\ndata-size {}\nthird-size {}\n", q.chip,
                                          q.value, q.codeSize, q.dataSize, q.thirdSize);
    const ChildRun r = runChild(folder / name, {"serial"}, input, timeout);
    if (!r.failure.empty() || r.timedOut || r.status != 0) return {std::nullopt, failureOf(r, name)};
    LibrarySerial s;
    s.value = q.value;
    bool textGiven = false;
    for (const auto& line : linesOf(r.out)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "value" || key == "text") {
            // The text is everything after the key and one more character: "value 0042" gives
            // "0042", a bare "value" gives an empty text, and a later line replaces an earlier
            // one.
            std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : std::string();
            if (rest.size() > kValueLimit) return {std::nullopt, name + ": a text longer than 129 characters"};
            (key == "value" ? s.value : s.text) = rest;
            textGiven |= key == "text";
        } else if (key == "region") {
            LibraryRegion g;
            std::string start, hex;
            // For example "region 1 10 0A0B" gives area 1, start 0x10 and bytes {0x0A, 0x0B}.
            if (!(words >> g.area >> start >> hex)) return {std::nullopt, name + ": bad line: " + line};
            char* end = nullptr;
            const unsigned long v = std::strtoul(start.c_str(), &end, 16);
            auto bytes = hexToBytes(hex);
            // end must reach the end of the start text, so "10z" fails, as does any start beyond
            // 32 bits.
            if (!end || *end || v > UINT32_MAX || !bytes) return {std::nullopt, name + ": bad line: " + line};
            g.start = uint32_t(v);
            g.bytes = std::move(*bytes);
            // The check comes before the push, so an eleventh region line rejects the whole
            // answer.
            if (s.regions.size() == kLibraryMaxRegions) return {std::nullopt, name + ": more than 10 regions"};
            s.regions.push_back(std::move(g));
        } else if (!key.empty()) {
            return {std::nullopt, name + ": bad line: " + line};
        }
    }
    if (s.regions.empty()) return {std::nullopt, name + ": no serial given"};
    // Without a text line the requested value is recorded, not a value the program returned.
    if (!textGiven) s.text = q.value;
    return {s, {}};
}

}  // namespace brenvo::serial
