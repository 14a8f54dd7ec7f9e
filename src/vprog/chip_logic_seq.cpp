// Simulated logic ICs with memory (flip-flops, latches, counters, shift
// registers) and the decoders and multiplexers, each from its datasheet's
// pin-out and function table. State is one bit per element; data inputs are
// taken as they were just before a clock edge (the datasheets' set-up time).
#include <functional>

#include "vprog/chip_logic.h"

namespace brenvo::vprog {

namespace {

using StepFn = std::function<void(const PinLevels& b, const PinLevels& n, LogicState& s)>;
using DriveFn = std::function<void(const PinLevels& n, const LogicState& s, PinDrives& o)>;

// A model built from two callables: step updates the state from the change between two samples,
// and drive maps levels and state to outputs. The decoders, multiplexers and transceiver pass a
// null step and zero state bits.
class FnChip : public LogicModel {
public:
    // A vccPin or gndPin of 0 means the last pin and the half-way pin, as in GateChip. A non-empty
    // power list replaces the default power-up pattern and must hold stateBits elements.
    FnChip(const char* name, uint8_t pinCount, size_t bits, StepFn st, DriveFn dr, uint8_t vccPin = 0,
           uint8_t gndPin = 0, std::vector<uint8_t> power = {})
        : step_(std::move(st)), drive_(std::move(dr)), power_(std::move(power)) {
        id = name;
        pins = pinCount;
        stateBits = bits;
        vcc = vccPin ? vccPin : pinCount;
        gnd = gndPin ? gndPin : pinCount / 2;
    }
    void step(const PinLevels& b, const PinLevels& n, LogicState& s) const override {
        // The test is needed because step_ is empty for the chips built with nullptr. drive_ is
        // called without a test; every model here supplies one.
        if (step_) step_(b, n, s);
    }
    void drive(const PinLevels& n, const LogicState& s, PinDrives& o) const override { drive_(n, s, o); }
    void powerUp(LogicState& s) const override {
        // An empty power list falls back to the shared pattern.
        if (power_.empty()) return LogicModel::powerUp(s);
        s = power_;
    }

private:
    StepFn step_;
    DriveFn drive_;
    LogicState power_;
};

// Edge detectors for one pin, comparing the previous sample b with the current sample n.
bool rise(const PinLevels& b, const PinLevels& n, int p) { return !b[p] && n[p]; }
bool fall(const PinLevels& b, const PinLevels& n, int p) { return b[p] && !n[p]; }

// Reads the bits little-endian, with s[first] as bit 0: elements {1, 0, 1} give 5.
unsigned value(const LogicState& s, size_t first, size_t bits) {
    unsigned v = 0;
    for (size_t i = 0; i < bits; ++i) v |= unsigned(s[first + i]) << i;
    return v;
}
// The inverse of value. Bits of v above `bits` are not written.
void setValue(LogicState& s, size_t first, size_t bits, unsigned v) {
    for (size_t i = 0; i < bits; ++i) s[first + i] = (v >> i) & 1;
}
// Turns any nonzero value into 1, so comparison and && results can go straight into PinDrives.
int8_t lvl(int v) { return int8_t(v ? 1 : 0); }

// D flip-flop with active-low preset and clear (7474 half).
struct DffPins {
    int clr, d, clk, pre, q, nq;
};
// A low preset or clear acts at once and ignores the clock. With both low the stored bit is 0,
// because clear decides. On a rising clock the bit takes D as it was in b, the sample before the
// edge.
void dffStep(const DffPins& f, size_t bit, const PinLevels& b, const PinLevels& n, LogicState& s) {
    if (!n[f.pre] || !n[f.clr]) {
        s[bit] = n[f.clr] ? 1 : 0;
        return;
    }
    if (rise(b, n, f.clk)) s[bit] = b[f.d];
}
// The outputs follow preset and clear from the current levels, so they show without waiting for a
// step. With both low, Q and nQ are both 1, a pair no stored bit gives. Releasing them shows the
// bit dffStep stored.
void dffDrive(const DffPins& f, size_t bit, const PinLevels& n, const LogicState& s, PinDrives& o) {
    if (!n[f.pre] && !n[f.clr]) {  // both asserted: both outputs high
        o[f.q] = o[f.nq] = 1;
        return;
    }
    const int q = !n[f.pre] ? 1 : !n[f.clr] ? 0 : s[bit];
    o[f.q] = lvl(q);
    o[f.nq] = lvl(!q);
}

// CMOS D flip-flop with active-high set and reset (4013 half).
struct CmosDffPins {
    int q, nq, clk, reset, d, set;
};

// JK flip-flop with active-high set and reset on the rising edge (4027 half).
struct CmosJkPins {
    int q, nq, clk, reset, k, j, set;
};

std::unique_ptr<LogicModel> chip7474() {
    // The first half is stored in bit 0 and the second in bit 1. The tables are static, so the
    // capture-less lambdas can use them.
    static const DffPins a{1, 2, 3, 4, 5, 6}, b{13, 12, 11, 10, 9, 8};
    return std::make_unique<FnChip>(
        "7474", 14, 2,
        [](const PinLevels& bf, const PinLevels& n, LogicState& s) {
            dffStep(a, 0, bf, n, s);
            dffStep(b, 1, bf, n, s);
        },
        [](const PinLevels& n, const LogicState& s, PinDrives& o) {
            dffDrive(a, 0, n, s, o);
            dffDrive(b, 1, n, s, o);
        });
}

std::unique_ptr<LogicModel> chip4013() {
    static const CmosDffPins ff[2] = {{1, 2, 3, 4, 5, 6}, {13, 12, 11, 10, 9, 8}};
    return std::make_unique<FnChip>(
        "4013", 14, 2,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            for (int i = 0; i < 2; ++i) {
                const CmosDffPins& f = ff[i];
                // A high set or reset forces the bit at once; when both are high, set wins in
                // storage. Otherwise a rising clock stores D from before the edge.
                if (n[f.set] || n[f.reset]) s[i] = n[f.set] ? 1 : 0;
                else if (rise(b, n, f.clk)) s[i] = b[f.d];
            }
        },
        [](const PinLevels& n, const LogicState& s, PinDrives& o) {
            for (int i = 0; i < 2; ++i) {
                const CmosDffPins& f = ff[i];
                // With set and reset both high, Q and nQ are both driven high.
                if (n[f.set] && n[f.reset]) {
                    o[f.q] = o[f.nq] = 1;
                    continue;
                }
                const int q = n[f.set] ? 1 : n[f.reset] ? 0 : s[i];
                o[f.q] = lvl(q);
                o[f.nq] = lvl(!q);
            }
        });
}

std::unique_ptr<LogicModel> chip4027() {
    // The half on pins 9–15 is bit 0, and the half on pins 1–7 is bit 1.
    static const CmosJkPins ff[2] = {{15, 14, 13, 12, 11, 10, 9}, {1, 2, 3, 4, 5, 6, 7}};
    return std::make_unique<FnChip>(
        "4027", 16, 2,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            for (int i = 0; i < 2; ++i) {
                const CmosJkPins& f = ff[i];
                if (n[f.set] || n[f.reset]) s[i] = n[f.set] ? 1 : 0;
                else if (rise(b, n, f.clk)) {
                    // J and K are read as they were before the edge. 1,1 toggles, 1,0 sets, 0,1
                    // resets and 0,0 holds, so a 0 with J = K = 1 becomes 1.
                    const int j = b[f.j], k = b[f.k];
                    s[i] = uint8_t(j && k ? !s[i] : j ? 1 : k ? 0 : s[i]);
                }
            }
        },
        [](const PinLevels& n, const LogicState& s, PinDrives& o) {
            for (int i = 0; i < 2; ++i) {
                const CmosJkPins& f = ff[i];
                if (n[f.set] && n[f.reset]) {
                    o[f.q] = o[f.nq] = 1;
                    continue;
                }
                const int q = n[f.set] ? 1 : n[f.reset] ? 0 : s[i];
                o[f.q] = lvl(q);
                o[f.nq] = lvl(!q);
            }
        },
        16, 8);
}

// Registers of D flip-flops sharing a clock and an active-low clear;
// `outputs`: true/complement pairs (0 = none).
struct DReg {
    const char* id;
    uint8_t pins;
    int clk, clr;  // clr 0: none
    int oe;        // active-low output enable, 0: none
    bool latch;    // transparent while clk is high, instead of an edge register
    std::vector<std::array<int, 3>> bits;  // d, q, nq
};

// r is copied into both lambdas, so the model keeps its own pin table. The state has one bit per
// entry of r.bits.
std::unique_ptr<LogicModel> dreg(DReg r) {
    const size_t n = r.bits.size();
    return std::make_unique<FnChip>(
        r.id, r.pins, n,
        [r](const PinLevels& b, const PinLevels& v, LogicState& s) {
            // The active-low clear overrides the clock, and in a latch the enable too.
            if (r.clr && !v[r.clr]) {
                std::fill(s.begin(), s.end(), 0);
                return;
            }
            for (size_t i = 0; i < r.bits.size(); ++i) {
                // A latch follows each D level while clk is high and holds while it is low. An
                // edge register stores D from before the edge on a rising clk.
                if (r.latch ? v[r.clk] : rise(b, v, r.clk)) s[i] = r.latch ? v[r.bits[i][0]] : b[r.bits[i][0]];
            }
        },
        [r](const PinLevels& v, const LogicState& s, PinDrives& o) {
            // Output enable high releases only the q pins. A complement pin, when present, is
            // still driven from the stored bit.
            const bool off = r.oe && v[r.oe];
            for (size_t i = 0; i < r.bits.size(); ++i) {
                o[r.bits[i][1]] = off ? kNoDrive : lvl(s[i]);
                if (r.bits[i][2]) o[r.bits[i][2]] = lvl(!s[i]);
            }
        });
}

std::unique_ptr<LogicModel> chip74595() {
    // Shift register bits 0..7 (QA..QH), storage register bits 8..15.
    static const int out[8] = {15, 1, 2, 3, 4, 5, 6, 7};
    return std::make_unique<FnChip>(
        "74595", 16, 16,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            // The snapshot makes both registers use pre-step values. When RCLK and SRCLK rise in
            // the same step, storage takes the bits before the shift, one stage behind.
            const LogicState old = s;
            if (rise(b, n, 12))  // RCLK: storage takes the shift register as it was
                for (int i = 0; i < 8; ++i) s[8 + i] = old[i];
            // SRCLR (pin 10) low clears only the shift register; the storage bits keep their
            // values.
            if (!n[10]) {
                for (int i = 0; i < 8; ++i) s[i] = 0;
            } else if (rise(b, n, 11)) {
                // Each stage takes its neighbour's old value, and the serial input on pin 14, from
                // before the edge, enters QA.
                for (int i = 7; i > 0; --i) s[i] = old[i - 1];
                s[0] = b[14];
            }
        },
        [](const PinLevels& n, const LogicState& s, PinDrives& o) {
            // OE (pin 13) high releases QA..QH, which come from the storage bits. Pin 9, the
            // serial output, is always driven from the last shift stage s[7].
            for (int i = 0; i < 8; ++i) o[out[i]] = n[13] ? kNoDrive : lvl(s[8 + i]);
            o[9] = lvl(s[7]);
        });
}

std::unique_ptr<LogicModel> chip74164() {
    // Output pins of stages QA..QH.
    static const int out[8] = {3, 4, 5, 6, 10, 11, 12, 13};
    return std::make_unique<FnChip>(
        "74164", 14, 8,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            // Pin 9 low clears the register at once, without the clock.
            if (!n[9]) {
                std::fill(s.begin(), s.end(), 0);
                return;
            }
            if (rise(b, n, 8)) {
                // The loop runs top-down so that each stage reads its neighbour before that
                // neighbour is overwritten.
                for (int i = 7; i > 0; --i) s[i] = s[i - 1];
                // The serial data is the AND of pins 1 and 2 as they were before the edge.
                s[0] = uint8_t(b[1] && b[2]);
            }
        },
        [](const PinLevels&, const LogicState& s, PinDrives& o) {
            for (int i = 0; i < 8; ++i) o[out[i]] = lvl(s[i]);
        });
}

std::unique_ptr<LogicModel> chip4017() {
    // Count 0..9 in bits 0..3; a count past 9 (power-up) goes on to 0.
    static const int out[10] = {3, 2, 4, 7, 10, 1, 5, 6, 9, 11};
    // The power-up list {1, 1, 1, 0}, read little-endian, is count 7, so pin 6 starts high.
    return std::make_unique<FnChip>(
        "4017", 16, 4,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            // Reset (pin 15) high holds the count at 0 and ignores the clock.
            if (n[15]) {
                setValue(s, 0, 4, 0);
                return;
            }
            // Counts on CLOCK rising with CLOCK INHIBIT low, or on CLOCK
            // INHIBIT falling with CLOCK high.
            const bool edge = (rise(b, n, 14) && !n[13] && !b[13]) || (fall(b, n, 13) && n[14] && b[14]);
            const unsigned c = value(s, 0, 4);
            // At 9, and at any corrupt count from 10 to 15, the next edge gives 0.
            if (edge) setValue(s, 0, 4, c >= 9 ? 0 : c + 1);
        },
        [](const PinLevels&, const LogicState& s, PinDrives& o) {
            // For counts 0–9 exactly one of the ten outputs is 1; for 10–15 all are 0. The carry
            // output on pin 12 is high for counts 0–4.
            const unsigned c = value(s, 0, 4);
            for (unsigned i = 0; i < 10; ++i) o[out[i]] = lvl(c == i);
            o[12] = lvl(c < 5);
        },
        16, 8, LogicState{1, 1, 1, 0});
}

// Serves both the 74161 and the 74163; syncClear selects the clear behaviour.
std::unique_ptr<LogicModel> counter74161(const char* id, bool syncClear) {
    static const int q[4] = {14, 13, 12, 11}, in[4] = {3, 4, 5, 6};
    return std::make_unique<FnChip>(
        id, 16, 4,
        [syncClear](const PinLevels& b, const PinLevels& n, LogicState& s) {
            // The 74161 clears as soon as pin 1 is low, without the clock.
            if (!syncClear && !n[1]) {
                setValue(s, 0, 4, 0);
                return;
            }
            // Everything below happens only on a rising edge of pin 2.
            if (!rise(b, n, 2)) return;
            // The order is clear first (the 74163 with pin 1 low before the edge), then load (pin
            // 9 low, taking pins 3..6), then count (pins 7 and 10 both high). Otherwise the count
            // holds. 15 + 1 masked with 15 wraps to 0.
            if (syncClear && !b[1]) setValue(s, 0, 4, 0);
            else if (!b[9])
                for (int i = 0; i < 4; ++i) s[i] = b[in[i]];
            else if (b[7] && b[10]) setValue(s, 0, 4, (value(s, 0, 4) + 1) & 15);
        },
        [](const PinLevels& n, const LogicState& s, PinDrives& o) {
            for (int i = 0; i < 4; ++i) o[q[i]] = lvl(s[i]);
            // The ripple carry on pin 15 is high while pin 10 is high and the count is 15,
            // whatever the clock does.
            o[15] = lvl(n[10] && value(s, 0, 4) == 15);
        });
}

std::unique_ptr<LogicModel> chip74393() {
    // Two 4-bit ripple counters: clocks on the falling edge, clear high.
    static const int clk[2] = {1, 13}, clr[2] = {2, 12};
    static const int q[2][4] = {{3, 4, 5, 6}, {11, 10, 9, 8}};
    return std::make_unique<FnChip>(
        "74393", 14, 8,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            for (int c = 0; c < 2; ++c) {
                // Counter c uses bits 4c..4c+3. A high clear overrides the clock, and each falling
                // edge adds 1 modulo 16.
                if (n[clr[c]]) setValue(s, size_t(4 * c), 4, 0);
                else if (fall(b, n, clk[c])) setValue(s, size_t(4 * c), 4, (value(s, size_t(4 * c), 4) + 1) & 15);
            }
        },
        [](const PinLevels&, const LogicState& s, PinDrives& o) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 4; ++i) o[q[c][i]] = lvl(s[size_t(4 * c + i)]);
        });
}

std::unique_ptr<LogicModel> chip4040() {
    // q[i] is the pin of count bit i.
    static const int q[12] = {9, 7, 6, 5, 3, 2, 4, 13, 12, 14, 15, 1};
    return std::make_unique<FnChip>(
        "4040", 16, 12,
        [](const PinLevels& b, const PinLevels& n, LogicState& s) {
            // Reset (pin 11) high zeroes the count. Each falling edge on pin 10 adds 1, and 4095
            // wraps to 0.
            if (n[11]) setValue(s, 0, 12, 0);
            else if (fall(b, n, 10)) setValue(s, 0, 12, (value(s, 0, 12) + 1) & 0xFFF);
        },
        [](const PinLevels&, const LogicState& s, PinDrives& o) {
            for (int i = 0; i < 12; ++i) o[q[i]] = lvl(s[size_t(i)]);
        });
}

std::unique_ptr<LogicModel> chip74138() {
    static const int y[8] = {15, 14, 13, 12, 11, 10, 9, 7};
    return std::make_unique<FnChip>("74138", 16, 0, nullptr, [](const PinLevels& n, const LogicState&, PinDrives& o) {
        // Enabled only with pin 6 high and pins 4 and 5 low. Pin 1 is the low select bit.
        const bool on = n[6] && !n[4] && !n[5];
        const int sel = n[1] | n[2] << 1 | n[3] << 2;
        // Outputs are active low. With A = 1, B = 0 and C = 1, sel is 5, so pin 10 is low and the
        // rest are high. When disabled, all outputs are high.
        for (int i = 0; i < 8; ++i) o[y[i]] = lvl(!(on && sel == i));
    });
}

std::unique_ptr<LogicModel> chip74139() {
    static const int g[2] = {1, 15}, a[2] = {2, 14}, bsel[2] = {3, 13};
    static const int y[2][4] = {{4, 5, 6, 7}, {12, 11, 10, 9}};
    return std::make_unique<FnChip>("74139", 16, 0, nullptr, [](const PinLevels& n, const LogicState&, PinDrives& o) {
        for (int h = 0; h < 2; ++h) {
            // In each half, pin a is select bit 0 and pin bsel is bit 1.
            const int sel = n[a[h]] | n[bsel[h]] << 1;
            // The selected output goes low only while the half's enable pin is low.
            for (int i = 0; i < 4; ++i) o[y[h][i]] = lvl(!(!n[g[h]] && sel == i));
        }
    });
}

std::unique_ptr<LogicModel> chip74151() {
    static const int d[8] = {4, 3, 2, 1, 15, 14, 13, 12};
    return std::make_unique<FnChip>("74151", 16, 0, nullptr, [](const PinLevels& n, const LogicState&, PinDrives& o) {
        // Pin 11 is select bit 0, pin 10 bit 1 and pin 9 bit 2. sel 3 picks d[3], pin 1.
        const int sel = n[11] | n[10] << 1 | n[9] << 2;
        // Strobe (pin 7) high forces Y (pin 5) low and W (pin 6) high.
        const int y = n[7] ? 0 : n[d[sel]];
        o[5] = lvl(y);
        o[6] = lvl(!y);
    });
}

std::unique_ptr<LogicModel> chip74153() {
    static const int g[2] = {1, 15}, y[2] = {7, 9};
    static const int c[2][4] = {{6, 5, 4, 3}, {10, 11, 12, 13}};
    return std::make_unique<FnChip>("74153", 16, 0, nullptr, [](const PinLevels& n, const LogicState&, PinDrives& o) {
        // Both halves share the selects, pin 14 as bit 0 and pin 2 as bit 1. A half whose enable
        // pin is high outputs 0.
        const int sel = n[14] | n[2] << 1;
        for (int h = 0; h < 2; ++h) o[y[h]] = lvl(!n[g[h]] && n[c[h][sel]]);
    });
}

std::unique_ptr<LogicModel> mux157(const char* id, bool invert) {
    static const int a[4] = {2, 5, 11, 14}, b[4] = {3, 6, 10, 13}, y[4] = {4, 7, 9, 12};
    return std::make_unique<FnChip>(id, 16, 0, nullptr, [invert](const PinLevels& n, const LogicState&, PinDrives& o) {
        for (int i = 0; i < 4; ++i) {
            // Strobe (pin 15) high forces 0 before the inversion, so the 74158 drives 1 while
            // disabled. Pin 1 high selects the b inputs.
            const int v = n[15] ? 0 : n[1] ? n[b[i]] : n[a[i]];
            o[y[i]] = lvl(invert ? !v : v);
        }
    });
}

std::unique_ptr<LogicModel> chip74245() {
    return std::make_unique<FnChip>("74245", 20, 0, nullptr, [](const PinLevels& n, const LogicState&, PinDrives& o) {
        // With pin 19 high the model returns without writing, so both ports keep what the caller
        // put in out.
        if (n[19]) return;
        for (int i = 0; i < 8; ++i) {
            // Pairs each A pin with its B pin: i = 0 gives pins 2 and 18, and i = 7 gives pins 9
            // and 11.
            const int a = 2 + i, b = 18 - i;
            // Pin 1 high drives B from A, and low drives A from B. Only the receiving side is
            // written.
            if (n[1]) o[b] = lvl(n[a]);
            else o[a] = lvl(n[b]);
        }
    });
}

}  // namespace

// Builds fresh models on each call; registry() moves them in after the gate models.
std::vector<std::unique_ptr<LogicModel>> sequentialLogicModels() {
    std::vector<std::unique_ptr<LogicModel>> m;
    m.push_back(chip7474());
    m.push_back(chip4013());
    m.push_back(chip4027());
    m.push_back(chip74595());
    m.push_back(chip74164());
    m.push_back(chip4017());
    m.push_back(counter74161("74161", false));
    m.push_back(counter74161("74163", true));
    m.push_back(chip74393());
    m.push_back(chip4040());
    m.push_back(chip74138());
    m.push_back(chip74139());
    m.push_back(chip74151());
    m.push_back(chip74153());
    m.push_back(mux157("74157", false));
    m.push_back(mux157("74158", true));
    m.push_back(chip74245());
    // The fields are id, pins, clock, clear, output enable, latch and then d/q/nq triples. The
    // 74174 clocks on pin 9, clears on pin 1 and has six bits without complements.
    m.push_back(dreg({"74174", 16, 9, 1, 0, false,
                      {{3, 2, 0}, {4, 5, 0}, {6, 7, 0}, {11, 10, 0}, {13, 12, 0}, {14, 15, 0}}}));
    // The 74175 adds a complement output for each of its four bits.
    m.push_back(dreg({"74175", 16, 9, 1, 0, false, {{4, 2, 3}, {5, 7, 6}, {12, 10, 11}, {13, 15, 14}}}));
    // The octal pin-out shared by the 74273, 74374 and 74373, with each D next to its Q.
    const std::vector<std::array<int, 3>> oct373 = {{3, 2, 0},   {4, 5, 0},   {7, 6, 0},   {8, 9, 0},
                                                    {13, 12, 0}, {14, 15, 0}, {17, 16, 0}, {18, 19, 0}};
    m.push_back(dreg({"74273", 20, 11, 1, 0, false, oct373}));
    // The 74374 and 74373 have no clear and an active-low output enable on pin 1. The 74373 is
    // transparent while pin 11 is high.
    m.push_back(dreg({"74374", 20, 11, 0, 1, false, oct373}));
    m.push_back(dreg({"74373", 20, 11, 0, 1, true, oct373}));
    // Flow-through pin-out: D pins 2..9 face Q pins 19..12.
    const std::vector<std::array<int, 3>> oct574 = {{2, 19, 0}, {3, 18, 0}, {4, 17, 0}, {5, 16, 0},
                                                    {6, 15, 0}, {7, 14, 0}, {8, 13, 0}, {9, 12, 0}};
    m.push_back(dreg({"74574", 20, 11, 0, 1, false, oct574}));
    m.push_back(dreg({"74573", 20, 11, 0, 1, true, oct574}));
    return m;
}

}  // namespace brenvo::vprog
