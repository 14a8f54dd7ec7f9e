/*
 * Reads the text sources of the built-in list and turns them into items. Each .txt file is read
 * line by line by a Parser that keeps one open chip block at a time. A chip line opens the block
 * and sets pins, supply pins and names; gates lines generate truth-table vectors from gate
 * functions; pins and cols lines name and order columns; every other line is a row of symbols.
 * Errors are collected with file and line and do not stop parsing, and builtInList then gives each
 * name of each chip its own item.
 */
#include "logic/vector_source.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace brenvo::logictest {

namespace fs = std::filesystem;

namespace {

// Keeps empty fields: "a,,b" gives three parts, and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    std::string w;
    while (in >> w) t.push_back(w);
    return t;
}

// At most three digits, so stoul cannot overflow and signs or spaces are refused; "007" reads as
// 7.
bool number(const std::string& s, unsigned& v) {
    if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
    v = unsigned(std::stoul(s));
    return true;
}

// The datasheet functions of the simple gates, on their inputs.
enum class Gate { Nand, And, Nor, Or, Xor, Xnor, Inv, Buf, TriLow, TriHigh, TriLowInv, TriHighInv };
// Pairs the keyword of a gates line with its function; gates() finds it by exact name after any
// -oc suffix is removed.
struct GateType {
    const char* name;
    Gate gate;
};
constexpr GateType kGates[] = {
    {"nand", Gate::Nand}, {"and", Gate::And},  {"nor", Gate::Nor},         {"or", Gate::Or},
    {"xor", Gate::Xor},   {"xnor", Gate::Xnor}, {"inv", Gate::Inv},        {"buf", Gate::Buf},
    {"tri-low", Gate::TriLow}, {"tri-high", Gate::TriHigh}, {"tri-low-inv", Gate::TriLowInv},
    {"tri-high-inv", Gate::TriHighInv},
};

// Output of a gate for its inputs; -1 = off (3-state).
int gateOut(Gate g, const std::vector<int>& in) {
    // all and any count only exact 1s; ones feeds the parity gates, so a 3-input xor gives 1 for
    // one or three ones.
    const bool all = std::all_of(in.begin(), in.end(), [](int v) { return v == 1; });
    const bool any = std::any_of(in.begin(), in.end(), [](int v) { return v == 1; });
    const int ones = int(std::count(in.begin(), in.end(), 1));
    switch (g) {
        case Gate::Nand: return !all;
        case Gate::And: return all;
        case Gate::Nor: return !any;
        case Gate::Or: return any;
        case Gate::Xor: return ones % 2;
        case Gate::Xnor: return !(ones % 2);
        case Gate::Inv: return !in[0];
        case Gate::Buf: return in[0];
        // For the 3-state types in[0] is the enable and in[1] the data. TriLow passes the data
        // while the enable is 0, and -1 means the output is off.
        case Gate::TriLow: return in[0] == 0 ? in[1] : -1;
        case Gate::TriHigh: return in[0] == 1 ? in[1] : -1;
        case Gate::TriLowInv: return in[0] == 0 ? !in[1] : -1;
        case Gate::TriHighInv: return in[0] == 1 ? !in[1] : -1;
    }
    return 0;
}

// Input patterns: every combination up to 4 inputs; wider gates get all
// zeros, all ones and every single input against the others (which shows
// each input's own effect without 2^n lines).
std::vector<std::vector<int>> patterns(size_t n) {
    std::vector<std::vector<int>> out;
    // For n up to 4, each value v from 0 to 2^n-1 gives one pattern with its highest bit on the
    // first input: n = 2 gives 00, 01, 10, 11.
    if (n <= 4) {
        for (unsigned v = 0; v < (1u << n); ++v) {
            std::vector<int> p(n);
            for (size_t i = 0; i < n; ++i) p[i] = (v >> (n - 1 - i)) & 1;
            out.push_back(p);
        }
        return out;
    }
    // From 5 inputs on there are 2 + 2n patterns, so n = 8 gives 18 lines instead of 256.
    out.push_back(std::vector<int>(n, 0));
    out.push_back(std::vector<int>(n, 1));
    for (size_t k = 0; k < n; ++k) {
        std::vector<int> lo(n, 1), hi(n, 0);
        lo[k] = 0;
        hi[k] = 1;
        out.push_back(lo);
        out.push_back(hi);
    }
    return out;
}

// Builds SourceFunctions into out_ from numbered lines. cur_ is the open chip; names_, cols_, nc_,
// gnd_ and vcc_ belong to it and are reset by each chip line. finish must be called after the last
// line to store the final chip.
class Parser {
public:
    Parser(VectorSource& out, std::string file) : out_(out), file_(std::move(file)) {}

    void line(const std::string& raw, int number) {
        line_ = number;
        // Everything from '#' on is a comment, and a line that leaves no words is skipped.
        std::string text = raw.substr(0, raw.find('#'));
        auto t = tokens(text);
        if (t.empty()) return;
        if (t[0] == "chip") return startChip(t);
        // Any line before the first chip line is an error, unless it is blank or a comment.
        if (!cur_) return error("a chip block must start with 'chip'");
        if (t[0] == "gates") return gates(t);
        if (t[0] == "pins") return pinNames(t);
        if (t[0] == "cols") return columns(t);
        return row(t);
    }

    void finish() {
        if (cur_) endChip();
    }

private:
    void error(const std::string& m) { out_.errors.push_back(file_ + ":" + std::to_string(line_) + ": " + m); }

    void startChip(const std::vector<std::string>& t) {
        // Opening a chip first stores the one still open.
        finish();
        if (t.size() < 2) return error("chip needs an id");
        cur_ = SourceFunction{};
        cur_->id = t[1];
        cur_->file = file_;
        cur_->line = line_;
        names_.clear();
        cols_.clear();
        nc_.clear();
        unsigned pins = 0, gnd = 0, vcc = 0;
        for (size_t i = 2; i < t.size(); ++i) {
            auto eq = t[i].find('=');
            if (eq == std::string::npos) return error("expected key=value: " + t[i]);
            const std::string key = t[i].substr(0, eq), value = t[i].substr(eq + 1);
            // A pins, gnd or vcc value that is not a number falls through to the unknown-key
            // error.
            if (key == "pins" && number(value, pins)) continue;
            if (key == "gnd" && number(value, gnd)) continue;
            if (key == "vcc" && number(value, vcc)) continue;
            if (key == "names") {
                for (auto& n : split(value, ',')) cur_->names.push_back(n);
                continue;
            }
            if (key == "fam") {
                // 74-series families that differ only in name: "74" + family + number.
                const std::string digits = cur_->id.substr(cur_->id.starts_with("74") ? 2 : 0);
                for (auto& f : split(value, ',')) cur_->names.push_back("74" + f + digits);
                continue;
            }
            if (key == "nc") {
                for (auto& n : split(value, ',')) {
                    unsigned p = 0;
                    if (!number(n, p)) return error("bad nc pin " + n);
                    nc_.insert(p);
                }
                continue;
            }
            if (key == "supply") {
                auto s = supplyFromLabel(value);
                if (!s) return error("bad supply " + value);
                cur_->item.supply = *s;
                continue;
            }
            return error("unknown or bad key " + t[i]);
        }
        // pins= is required: without it pins stays 0 and this error fires.
        if (pins < kMinPins || pins > kMaxPins || pins % 2) return error("pins= must be even, 4..48");
        cur_->item.pins = uint8_t(pins);
        // Unset supply pins default to pins/2 for gnd and to the last pin for vcc: for 14 pins,
        // that is 7 and 14.
        gnd_ = gnd ? gnd : pins / 2;
        vcc_ = vcc ? vcc : pins;
        // The id becomes the only name just when names= and fam= added none; when either is given,
        // the id is listed only if it is named there.
        if (cur_->names.empty()) cur_->names.push_back(cur_->id);
    }

    // Every generated or written line starts here. Unset pins are X and the two supply pins are
    // fixed, so rows never set them.
    VectorLine blank() const {
        VectorLine l;
        for (unsigned p = 1; p <= cur_->item.pins; ++p) l.set(p, Sym::Ignore);
        l.set(gnd_, Sym::Gnd);
        l.set(vcc_, Sym::Vcc);
        return l;
    }

    // The comma expressions report the error and return false; supply and nc pins are refused as
    // signal pins.
    bool pinOk(unsigned p) {
        if (p < 1 || p > cur_->item.pins) return error("pin " + std::to_string(p) + " outside the chip"), false;
        if (p == gnd_ || p == vcc_ || nc_.count(p)) return error("pin " + std::to_string(p) + " is a supply or n.c."), false;
        return true;
    }

    // gates TYPE[-oc] in,in:out ...
    void gates(const std::vector<std::string>& t) {
        if (t.size() < 3) return error("gates TYPE in,..:out ...");
        std::string type = t[1];
        bool openCollector = false;
        // A -oc suffix marks open-collector outputs, whose high level is written as Z; "nand-oc"
        // looks up nand.
        if (type.size() > 3 && type.substr(type.size() - 3) == "-oc") {
            openCollector = true;
            type.resize(type.size() - 3);
        }
        const GateType* g = nullptr;
        for (const auto& k : kGates)
            if (type == k.name) g = &k;
        if (!g) return error("unknown gate type " + t[1]);
        struct Wiring {
            std::vector<unsigned> in;
            unsigned out = 0;
        };
        std::vector<Wiring> wired;
        // Each word is one gate, written as inputs:output. t holds at least three words, so the
        // loop runs at least once and wired is never empty below.
        for (size_t i = 2; i < t.size(); ++i) {
            auto parts = split(t[i], ':');
            Wiring s;
            if (parts.size() != 2 || !number(parts[1], s.out) || !pinOk(s.out)) return error("bad gate " + t[i]);
            for (auto& a : split(parts[0], ',')) {
                unsigned p = 0;
                if (!number(a, p) || !pinOk(p)) return error("bad gate input " + a);
                s.in.push_back(p);
            }
            // All gates of a line must share an input count because they share one set of
            // patterns.
            if (!wired.empty() && s.in.size() != wired[0].in.size()) return error("gates of one line differ in inputs");
            wired.push_back(s);
        }
        // Every gate gets the same pattern on the same line, so four 2-input nand gates are all
        // tested by the same 4 lines.
        for (const auto& pattern : patterns(wired[0].in.size())) {
            VectorLine l = blank();
            for (const Wiring& s : wired) {
                for (size_t k = 0; k < s.in.size(); ++k) l.set(s.in[k], pattern[k] ? Sym::In1 : Sym::In0);
                const int y = gateOut(g->gate, pattern);
                // Off gives Z and 0 gives L; 1 gives H, or Z for open collector. A nand with
                // inputs 1,1 gives L.
                l.set(s.out, y < 0 ? Sym::OutZ : y == 0 ? Sym::OutL : openCollector ? Sym::OutZ : Sym::OutH);
            }
            add(l);
        }
    }

    // pins NAME=PIN ...
    void pinNames(const std::vector<std::string>& t) {
        for (size_t i = 1; i < t.size(); ++i) {
            auto eq = t[i].find('=');
            unsigned p = 0;
            if (eq == std::string::npos || !number(t[i].substr(eq + 1), p) || !pinOk(p)) return error("bad pin name " + t[i]);
            // A later entry with the same name replaces the earlier pin; names last until the next
            // chip line.
            names_[t[i].substr(0, eq)] = p;
        }
    }

    // cols NAME|PIN ... (':' between inputs and outputs is allowed)
    void columns(const std::vector<std::string>& t) {
        // Each cols line replaces the previous order, and later rows use the latest one.
        cols_.clear();
        for (size_t i = 1; i < t.size(); ++i) {
            if (t[i] == ":") continue;
            unsigned p = 0;
            auto it = names_.find(t[i]);
            // A defined name wins over reading the word as a pin number, and named pins were
            // already checked by pinNames.
            if (it != names_.end()) p = it->second;
            else if (!number(t[i], p) || !pinOk(p)) return error("unknown column " + t[i]);
            if (std::find(cols_.begin(), cols_.end(), p) != cols_.end()) return error("column twice: " + t[i]);
            cols_.push_back(p);
        }
    }

    // [*N] symbols, one per column (spaces and ':' ignored).
    void row(const std::vector<std::string>& t) {
        if (cols_.empty()) return error("a row before 'cols'");
        size_t first = 0;
        unsigned repeat = 1;
        // A first word such as *3 repeats the row three times; *0 and non-numbers are refused.
        if (t[0][0] == '*') {
            if (!number(t[0].substr(1), repeat) || repeat == 0) return error("bad repeat " + t[0]);
            first = 1;
        }
        std::string symbols;
        // Symbols are joined across words, so "10:L", "1 0 : L" and "10 L" are the same row for
        // three columns.
        for (size_t i = first; i < t.size(); ++i)
            for (char c : t[i])
                if (c != ':') symbols += c;
        if (symbols.size() != cols_.size())
            return error("row has " + std::to_string(symbols.size()) + " symbols for " + std::to_string(cols_.size()) +
                         " columns");
        VectorLine l = blank();
        for (size_t i = 0; i < symbols.size(); ++i) {
            // Pins not listed in cols keep the X from blank; Gnd and Vcc symbols are refused
            // because blank already sets the supply pins.
            auto code = symbolCode(symbols[i]);
            if (!code || *code == uint8_t(Sym::Gnd) || *code == uint8_t(Sym::Vcc))
                return error(std::string("bad symbol ") + symbols[i]);
            l.set(cols_[i], *code);
        }
        for (unsigned k = 0; k < repeat; ++k) add(l);
    }

    void add(const VectorLine& l) {
        if (cur_->item.lines.size() >= kMaxLines) return error("more than 512 lines");
        cur_->item.lines.push_back(l);
    }

    void endChip() {
        if (cur_->item.lines.empty()) {
            // A chip without lines is reported at its chip line but is still stored.
            line_ = cur_->line;
            error(cur_->id + " has no vector lines");
        }
        out_.functions.push_back(std::move(*cur_));
        cur_.reset();
    }

    VectorSource& out_;
    std::string file_;
    int line_ = 0;
    std::optional<SourceFunction> cur_;
    std::map<std::string, unsigned> names_;
    std::vector<unsigned> cols_;
    std::set<unsigned> nc_;
    unsigned gnd_ = 0, vcc_ = 0;
};

}  // namespace

// Lines are numbered from 1 for the messages, and finish stores the last chip of the text.
void parseVectorSource(const std::string& text, const std::string& file, VectorSource& out) {
    Parser p(out, file);
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) p.line(line, ++n);
    p.finish();
}

VectorSource readVectorSource(const fs::path& dir) {
    VectorSource out;
    std::vector<fs::path> files;
    std::error_code ec;
    // Only .txt files directly in dir are read; a failed listing is recorded, and whatever was
    // found is still parsed.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    if (ec) out.errors.push_back(dir.string() + ": " + ec.message());
    // Sorting by path gives the same file order, and so the same list order, on every run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        std::stringstream ss;
        ss << in.rdbuf();
        parseVectorSource(ss.str(), f.filename().string(), out);
    }
    return out;
}

// Each name of a function becomes its own item with the same pins, supply and lines, in function
// order.
LogicList builtInList(const VectorSource& src, std::vector<std::string>& errors) {
    LogicList list;
    std::set<std::string> seen;
    for (const SourceFunction& f : src.functions)
        for (const std::string& name : f.names) {
            // Bad or repeated names are reported but still added, so the errors, not the list,
            // tell whether the source is usable.
            if (name.size() < kMinNameLength || name.size() >= kNameField)
                errors.push_back(f.file + ":" + std::to_string(f.line) + ": bad name " + name);
            if (!seen.insert(name).second)
                errors.push_back(f.file + ":" + std::to_string(f.line) + ": name given twice: " + name);
            LogicItem item = f.item;
            item.name = name;
            list.items.push_back(std::move(item));
        }
    if (list.items.size() > kMaxItems)
        errors.push_back("the list would hold " + std::to_string(list.items.size()) + " items, 512 at most");
    return list;
}

}  // namespace brenvo::logictest
