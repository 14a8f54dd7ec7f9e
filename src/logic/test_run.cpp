/*
 * Runs a list item's vectors against the chip in the socket and identifies an unmarked chip by
 * trying listed items. runTest downloads the pull-up image, sends every line with sendLine, checks
 * each reply with checkLine, then downloads the pull-down image and repeats, ORing into the same
 * per-line masks. autoFind counts the socket's pins, downloads the pull-up image once and runs
 * every item of that pin count until its first failing line, collecting all matches. Both report
 * through RunObserver and Reporter, poll the stop flag before each line or item, and close with
 * endTransaction.
 */
#include "logic/test_run.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/le.h"
#include "link/algo_download.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/packets.h"
#include "logic/texts.h"

namespace brenvo::logictest {

namespace {

namespace lv = link::logicvec;

// Filled by failureText: the line from 1 padded to four digits, the pin, the expected symbol
// letter, the read level as a word, and the pass name.
constexpr Msg kFailDetail{"第{:04d}行 测试错误：引脚 {} 期望 {}，读到{}（{}）",
                          "Line {:04d} Test Failed: pin {} expected {}, read {} ({})"};
constexpr Msg kPullUpPass{"上拉测试", "pull-up pass"};
constexpr Msg kPullDownPass{"下拉测试", "pull-down pass"};
constexpr Msg kHigh{"高", "high"};
constexpr Msg kLow{"低", "low"};

// OverCurrent comes from the reply's status byte. Done needs status 0 and a reply long enough for
// every pin's level. Anything else, including any other nonzero status, is LinkError.
enum class LineOutcome { Done, LinkError, OverCurrent };

struct LineReply {
    // Defaults to LinkError so each early return in sendLine reports a link error without setting
    // anything.
    LineOutcome outcome = LineOutcome::LinkError;
    std::array<uint8_t, lv::kReplySize> bytes{};
};

// Loads and downloads one of the two test images. A refused image is a
// failed run: a pass that ran on whatever the programmer held before would
// report levels that mean nothing.
bool downloadTestImage(link::Link& link, const RunOptions& o, const char* name, link::Reporter& rep) {
    // The image is looked up by name inside the configured algorithm folder; a load failure with
    // no message is refused silently.
    const auto loaded = link::loadAlgorithmFile(o.algorithmFolder / name, o.language);
    if (!loaded.ok()) {
        if (!loaded.message.empty()) rep.log(loaded.message, link::Colour::Red);
        return false;
    }
    return bool(link::downloadAlgorithm(link, loaded.image->image, rep));
}

// One vector packet and its reply. A reply too short to hold the levels of
// every pin is a link error: bytes that never came must not read as lows.
LineReply sendLine(link::Link& link, const LogicItem& item, size_t index, bool pullDown) {
    // The request carries the command byte, the supply code with the pull-down flag ORed in, the
    // pin count, the line index and the line's 24 bytes in the file's nibble layout.
    std::array<uint8_t, lv::kRequestSize> p{};
    p[0] = link::cmd::LogicVector;
    p[lv::Supply] = uint8_t(item.supply | (pullDown ? lv::kPullDown : 0));
    le::put16(p, lv::Pins, item.pins);
    le::put32(p, lv::Index, uint32_t(index));
    const auto& line = item.lines[index].bytes();
    std::copy(line.begin(), line.end(), p.begin() + lv::Line);
    LineReply r;
    if (!link.sendCommand(p)) return r;
    const int n = link.readReply(r.bytes);
    // A negative result from readReply also lands here. The status is checked before the length of
    // the level bytes so an over-current reply does not need to hold every level.
    if (n < int(lv::kMinReply)) return r;
    if (r.bytes[lv::Status] == lv::kOverCurrent) {
        r.outcome = LineOutcome::OverCurrent;
        return r;
    }
    // Levels needed: (pins + 1) / 2 bytes after lv::Levels; 16 pins and 15 pins both need 8.
    if (r.bytes[lv::Status] != 0 || n < int(lv::Levels + (item.pins + 1u) / 2)) return r;
    r.outcome = LineOutcome::Done;
    return r;
}

// Same nibble layout as VectorLine: pin 3 reads the low nibble of level byte 1, pin 4 the high
// nibble of that byte.
uint8_t levelOf(const LineReply& r, unsigned pin) {
    const uint8_t b = r.bytes[lv::Levels + (pin - 1) / 2];
    return pin % 2 ? uint8_t(b & 0x0F) : uint8_t(b >> 4);
}

// The line check: only L, H and Z pins are checked.
uint64_t checkLine(const VectorLine& line, const LineReply& r, unsigned pins, bool pullDown, size_t index,
                   std::vector<PinFailure>& failures) {
    // Bit 0 plus bit pin + 1 for each failing pin; pin 3 failing gives 1 | 1 << 4 = 0x11. With at
    // most 48 pins the highest bit is 49.
    uint64_t mask = 0;
    for (unsigned pin = 1; pin <= pins; ++pin) {
        const uint8_t code = line.code(pin);
        const uint8_t level = levelOf(r, pin);
        bool ok = true;
        // H passes on any nonzero level. A Z pin must not be driven against the pull: in the
        // pull-up pass a reading of 0 fails, in the pull-down pass a reading of exactly 1 fails.
        if (code == uint8_t(Sym::OutL)) ok = level == 0;
        else if (code == uint8_t(Sym::OutH)) ok = level != 0;
        else if (code == uint8_t(Sym::OutZ)) ok = pullDown ? level != 1 : level != 0;
        if (!ok) {
            mask |= pinBit(pin) | kLineFailed;
            failures.push_back(PinFailure{index, pin, code, level, pullDown});
        }
    }
    return mask;
}

// With no stop flag given a run can only end by finishing or by an error.
bool stopAsked(const RunOptions& o) { return o.stop && o.stop->load(); }

// One pass of TEST; false when the run ends here (link error, over-current, stop).
bool testPass(link::Link& link, const LogicItem& item, const RunOptions& o, bool pullDown, uint32_t& position,
              TestResult& t, RunObserver& obs, link::Reporter& rep) {
    // Both passes share one progress bar and `position` carries over, so with 10 lines the
    // pull-down pass's first line reports 11 of 20.
    const uint32_t total = uint32_t(2 * item.lines.size());
    for (size_t i = 0; i < item.lines.size(); ++i) {
        if (stopAsked(o)) {
            t.stopped = true;
            t.summary = txt::Stopped.pick(o.language);
            t.summaryMask = kLineFailed;
            return false;
        }
        const LineReply r = sendLine(link, item, i, pullDown);
        if (r.outcome == LineOutcome::LinkError) {
            t.linkError = true;
            t.summary = txt::LinkError.pick(o.language);
            t.summaryMask = kLineFailed;
            return false;
        }
        if (r.outcome == LineOutcome::OverCurrent) {
            t.overCurrent = true;
            t.summary = txt::OverCurrent.pick(o.language);
            t.summaryMask = kLineFailed;
            return false;
        }
        // The pull-down pass adds to the pull-up pass's marks.
        if (!pullDown) t.masks[i] = 0;
        // Only the failures added by this line are logged below.
        const size_t before = t.failures.size();
        t.masks[i] |= checkLine(item.lines[i], r, item.pins, pullDown, i, t.failures);
        // The row text follows the combined mask, so the pull-down pass rewrites each row with the
        // result of both passes.
        t.rows[i] = (t.masks[i] ? txt::LineFailed : txt::LineNormal).pick(o.language);
        for (size_t k = before; k < t.failures.size(); ++k) rep.log(failureText(t.failures[k], o.language), link::Colour::Red);
        obs.row(i, t.masks[i], t.rows[i]);
        obs.progress(++position, total);
    }
    return true;
}

}  // namespace

std::string failureText(const PinFailure& f, int language) {
    const Msg& pass = f.pullDown ? kPullDownPass : kPullUpPass;
    return fmt::format(fmt::runtime(kFailDetail.pick(language)), f.line + 1, f.pin, symbolChar(f.expected),
                       (f.read ? kHigh : kLow).pick(language), pass.pick(language));
}

TestResult runTest(link::Link& link, const LogicItem& item, const RunOptions& o, RunObserver& obs,
                   link::Reporter& rep) {
    TestResult t;
    // Sized before any pass, so lines a run never reached keep mask 0 and empty text.
    t.masks.assign(item.lines.size(), 0);
    t.rows.assign(item.lines.size(), std::string());
    uint32_t position = 0;
    obs.progress(0, uint32_t(2 * item.lines.size()));
    bool ran = true;
    // Pull-up first, then pull-down; each pass needs its own image in the programmer before its
    // lines are sent.
    for (bool pullDown : {false, true}) {
        if (!downloadTestImage(link, o, pullDown ? link::fixedalgo::LogicPullDown : link::fixedalgo::LogicPullUp,
                               rep)) {
            t.downloadFailed = true;
            t.summary = txt::DownloadFailed.pick(o.language);
            t.summaryMask = kLineFailed;
            ran = false;
            break;
        }
        if (!testPass(link, item, o, pullDown, position, t, obs, rep)) {
            ran = false;
            break;
        }
    }
    // Only when both passes finished; any early end keeps passed false and the summary its failing
    // step set.
    if (ran) {
        t.passed = std::all_of(t.masks.begin(), t.masks.end(), [](uint64_t m) { return m == 0; });
        t.summary = (t.passed ? txt::AllNormal : txt::VectorsFailed).pick(o.language);
        t.summaryMask = t.passed ? 0 : kLineFailed;
        if (!t.passed) rep.beep();
    }
    // The summary is logged in every case, blue only when every line passed.
    rep.log(t.summary, t.passed ? link::Colour::Blue : link::Colour::Red);
    // Whatever happened, the socket is switched off.
    if (!link.endTransaction()) rep.log(txt::LinkError.pick(o.language), link::Colour::Red);
    // Resets the bar to empty once the run is over.
    obs.progress(0, uint32_t(2 * item.lines.size()));
    return t;
}

// Bits 0..23 are one row, 24..47 the other. The first set bit of the low row and the last of the
// high row give each row's length. Bits 16 and 31 give 24 - 16 = 8 and 31 - 23 = 8, so 16 pins. An
// empty map gives 0.
unsigned pinsFromZifMap(uint64_t map) {
    constexpr int kRow = 24;
    unsigned left = 0, right = 0;
    for (int k = 0; k < kRow; ++k)
        if (map >> k & 1) {
            left = unsigned(kRow - k);
            break;
        }
    for (int k = 2 * kRow - 1; k >= kRow; --k)
        if (map >> k & 1) {
            right = unsigned(k - (kRow - 1));
            break;
        }
    return 2 * std::max(left, right);
}

std::optional<unsigned> countSocketPins(link::Link& link) {
    std::array<uint8_t, link::pins::kRequestSize> p{};
    p[0] = link::cmd::PinContact;
    if (!link.sendCommand(p)) return std::nullopt;
    std::array<uint8_t, link::pins::kReplySize> r{};
    // The whole map or nothing: a cut reply would count a chip that is not there.
    if (link.readReply(r) < int(link::pins::kReplySize) || r[link::pins::Status] != 0) return std::nullopt;
    // A refused or short reply gives nullopt, which autoFind takes as a link error.
    return pinsFromZifMap(le::get64(r, link::pins::Zif));
}

FindResult autoFind(link::Link& link, const Lists& lists, std::optional<unsigned> pinsGiven, const RunOptions& o,
                    RunObserver& obs, link::Reporter& rep) {
    FindResult f;
    // 1. Count the pins.
    if (pinsGiven) {
        // A given count skips the socket query.
        f.pins = *pinsGiven;
    } else if (auto counted = countSocketPins(link)) {
        f.pins = *counted;
    } else {
        // No count means no download, no item tried and the FindError closing row; endTransaction
        // is still sent.
        f.linkError = true;
    }
    // 3. The pull-up image, once.
    if (!f.linkError && !downloadTestImage(link, o, link::fixedalgo::LogicPullUp, rep)) {
        // Also marked a link error, so the loop is skipped and the closing row is FindError.
        f.downloadFailed = true;
        f.linkError = true;
    }
    // Progress counts every entry of both lists, not only those of the pin count.
    const uint32_t total = uint32_t(lists.size());
    obs.progress(0, total);
    // 4. Every entry of that pin count, until its first failing line.
    for (size_t e = 0; e < lists.size() && f.pins != 0 && !f.linkError; ++e) {
        if (stopAsked(o)) {
            f.stopped = true;
            break;
        }
        const LogicItem& item = lists.item(e);
        // Only exact pin counts run: a 14-pin chip never runs 16-pin items.
        if (item.pins == f.pins) {
            ++f.tried;
            bool matched = true;
            for (size_t i = 0; i < item.lines.size(); ++i) {
                // Only the pull-up image is loaded, so every line is sent and checked as the
                // pull-up pass.
                const LineReply r = sendLine(link, item, i, false);
                if (r.outcome == LineOutcome::LinkError) {
                    f.linkError = true;
                    matched = false;
                    break;
                }
                if (r.outcome == LineOutcome::OverCurrent) {
                    // Not this chip; the supplies come back with the next item.
                    if (!link.endTransaction()) f.linkError = true;
                    matched = false;
                    break;
                }
                // The pin failures are discarded; only whether the line failed decides the match.
                std::vector<PinFailure> ignored;
                if (checkLine(item.lines[i], r, item.pins, false, i, ignored)) {
                    matched = false;
                    break;
                }
            }
            // A match does not end the search; every entry of the pin count is tried.
            if (matched) {
                const std::string name = lists.isUser(e) ? fmt::format("USER-{}", item.name) : item.name;
                f.matches.push_back(name);
                obs.findRow(txt::Matched.pick(o.language), name);
                rep.log(std::string(txt::Matched.pick(o.language)) + ": " + name, link::Colour::Blue);
            }
        }
        obs.progress(uint32_t(e + 1), total);
    }
    // 5.
    if (!link.endTransaction()) f.linkError = true;
    // 6. The closing rows.
    if (f.linkError) {
        // A link error outranks a stop, a stop outranks the match count, and the no-chip row only
        // shows when nothing matched and no pins were counted.
        f.closing.push_back(txt::FindError.pick(o.language));
    } else if (f.stopped) {
        f.closing.push_back(txt::Stopped.pick(o.language));
    } else if (!f.matches.empty()) {
        std::string text = txt::FoundCount.pick(o.language);
        // The "%d" in FoundCount is replaced by the count: 2 matches give "Found 2 logic chips
        // matched".
        text.replace(text.find("%d"), 2, std::to_string(f.matches.size()));
        f.closing.push_back(text);
    } else if (f.pins == 0) {
        f.closing.push_back(txt::NoChip.pick(o.language));
    } else {
        f.closing.push_back(txt::NotRecognised.pick(o.language));
        // Not recognised comes with the two hints as separate rows.
        f.closing.push_back(txt::CheckPosition.pick(o.language));
        f.closing.push_back(txt::CheckContact.pick(o.language));
    }
    // Each closing row goes to the table with an empty item column and to the log, red when
    // nothing matched.
    for (const auto& row : f.closing) {
        obs.findRow(row, "");
        rep.log(row, f.matches.empty() ? link::Colour::Red : link::Colour::Blue);
    }
    obs.progress(0, total);
    return f;
}

}  // namespace brenvo::logictest
