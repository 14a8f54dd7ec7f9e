// Simulated logic ICs: the gate packages, the registry and the part names.
// Pin-outs are the datasheets' (pin numbers of the DIP package).
#include "vprog/chip_logic.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace brenvo::vprog {

namespace {

enum class Op { Nand, And, Nor, Or, Xor, Xnor, Inv, Buf };

struct Gate {
    std::vector<uint8_t> in;
    uint8_t out;
};

// Gives one gate's output, 0 or 1, by counting the inputs at 1 and comparing that count with the
// number of inputs. For a 3-input NAND with levels 1, 1, 0, ones is 2 and n is 3, so the result is
// 1. Xor and Xnor go by the parity of the count, so a 3-input Xor is 1 for an odd number of ones.
// Inv and Buf read only the first input pin.
int apply(Op op, const PinLevels& v, const std::vector<uint8_t>& in) {
    int ones = 0;
    // Levels are 0 or 1, so the sum is the number of inputs at 1.
    for (uint8_t p : in) ones += v[p];
    const int n = int(in.size());
    switch (op) {
        case Op::Nand: return ones != n;
        case Op::And: return ones == n;
        case Op::Nor: return ones == 0;
        case Op::Or: return ones != 0;
        case Op::Xor: return ones % 2;
        case Op::Xnor: return 1 - ones % 2;
        case Op::Inv: return 1 - v[in[0]];
        case Op::Buf: return v[in[0]];
    }
    // Reached only for a value outside the listed enumerators.
    return 0;
}

class GateChip : public LogicModel {
public:
    // A vccPin or gndPin of 0 selects the last pin and the half-way pin: 14 pins give 14 and 7,
    // and 16 pins give 16 and 8.
    GateChip(const char* name, Op op, bool openCollector, std::vector<Gate> gates, uint8_t pinCount = 14,
             uint8_t vccPin = 0, uint8_t gndPin = 0)
        : op_(op), oc_(openCollector), gates_(std::move(gates)) {
        id = name;
        pins = pinCount;
        vcc = vccPin ? vccPin : pinCount;
        gnd = gndPin ? gndPin : pinCount / 2;
    }
    // Writes only the gates' output pins, and every other entry of out stays as the caller left
    // it. The state argument is ignored because these chips hold none.
    void drive(const PinLevels& v, const LogicState&, PinDrives& out) const override {
        for (const Gate& g : gates_) {
            const int y = apply(op_, v, g.in);
            // An open-collector output only pulls low.
            out[g.out] = int8_t(oc_ && y ? kNoDrive : y);
        }
    }

private:
    Op op_;
    bool oc_;
    // One entry per gate, each evaluated with the same op_.
    std::vector<Gate> gates_;
};

// 3-state buffers: a group of buffers enabled when every enable pin is at
// its active level.
struct Tri {
    // Every pin in the list must be at the active level for the group to drive. An empty list
    // counts as enabled, since all_of over nothing is true.
    std::vector<uint8_t> enables;
    // One polarity for all the group's enable pins.
    bool activeLow;
    // When set, each output drives the complement of its input.
    bool invert;
    std::vector<std::pair<uint8_t, uint8_t>> buffers;  // input, output
};

class TriChip : public LogicModel {
public:
    // Power is fixed at the last pin and the half-way pin, so 20 pins give vcc 20 and gnd 10.
    TriChip(const char* name, uint8_t pinCount, std::vector<Tri> groups) : groups_(std::move(groups)) {
        id = name;
        pins = pinCount;
        vcc = pinCount;
        gnd = pinCount / 2;
    }
    // Groups are independent. A disabled group writes kNoDrive on its outputs, and an enabled one
    // copies or inverts each input's present level. For the 74125's first group, pin 1 low with
    // pin 2 at 1 drives pin 3 to 1; pin 1 high releases pin 3.
    void drive(const PinLevels& v, const LogicState&, PinDrives& out) const override {
        for (const Tri& g : groups_) {
            const bool on = std::all_of(g.enables.begin(), g.enables.end(),
                                        [&](uint8_t p) { return v[p] == (g.activeLow ? 0 : 1); });
            for (auto [a, y] : g.buffers) out[y] = on ? int8_t(g.invert ? 1 - v[a] : v[a]) : kNoDrive;
        }
    }

private:
    std::vector<Tri> groups_;
};

// The common gate pin-outs.
const std::vector<Gate> kQuad00 = {{{1, 2}, 3}, {{4, 5}, 6}, {{9, 10}, 8}, {{12, 13}, 11}};
// These are kQuad00's gates with the output on the first pin of each group. The 7401, 7402, 7428
// and 7433 use them.
const std::vector<Gate> kQuad02 = {{{2, 3}, 1}, {{5, 6}, 4}, {{8, 9}, 10}, {{11, 12}, 13}};
// Six single-input gates for inverters and buffers, also used by the 4069 and 40106.
const std::vector<Gate> kHex04 = {{{1}, 2}, {{3}, 4}, {{5}, 6}, {{9}, 8}, {{11}, 10}, {{13}, 12}};
// Three 3-input gates. The first takes pins 1, 2 and 13 and drives pin 12.
const std::vector<Gate> kTriple10 = {{{1, 2, 13}, 12}, {{3, 4, 5}, 6}, {{9, 10, 11}, 8}};
// Two 4-input gates, on pins 1–6 and 8–13. Pins 3 and 11 belong to neither gate.
const std::vector<Gate> kDual20 = {{{1, 2, 4, 5}, 6}, {{9, 10, 12, 13}, 8}};
// Only the 74266 uses this table. Its second gate takes pins 5 and 6 and drives pin 4.
const std::vector<Gate> k266 = {{{1, 2}, 3}, {{5, 6}, 4}, {{8, 9}, 10}, {{12, 13}, 11}};
// CMOS 4000 series.
const std::vector<Gate> kQuad4001 = {{{1, 2}, 3}, {{5, 6}, 4}, {{8, 9}, 10}, {{12, 13}, 11}};
// Two 4-input gates, with the outputs on the outer pins 1 and 13.
const std::vector<Gate> kDual4012 = {{{2, 3, 4, 5}, 1}, {{9, 10, 11, 12}, 13}};
const std::vector<Gate> kTriple4023 = {{{1, 2, 8}, 9}, {{3, 4, 5}, 6}, {{11, 12, 13}, 10}};
// A 16-pin hex pin-out, for a package whose supply is not on the corner pins (see the 4049 and
// 4050 below).
const std::vector<Gate> kHex4049 = {{{3}, 2}, {{5}, 4}, {{7}, 6}, {{9}, 10}, {{11}, 12}, {{14}, 15}};

// Builds a fresh set of gate and 3-state models on each call; registry() calls it once. The lambda
// covers 14-pin parts with default power pins. Parts with other pin counts or power pins are
// constructed directly, so the pin count and power pins can be passed.
std::vector<std::unique_ptr<LogicModel>> makeGates() {
    std::vector<std::unique_ptr<LogicModel>> m;
    auto gate = [&](const char* id, Op op, bool oc, const std::vector<Gate>& g) {
        m.push_back(std::make_unique<GateChip>(id, op, oc, g));
    };
    gate("7400", Op::Nand, false, kQuad00);
    gate("7401", Op::Nand, true, kQuad02);
    gate("7402", Op::Nor, false, kQuad02);
    gate("7403", Op::Nand, true, kQuad00);
    gate("7404", Op::Inv, false, kHex04);
    gate("7405", Op::Inv, true, kHex04);
    gate("7406", Op::Inv, true, kHex04);
    gate("7407", Op::Buf, true, kHex04);
    gate("7408", Op::And, false, kQuad00);
    gate("7409", Op::And, true, kQuad00);
    gate("7410", Op::Nand, false, kTriple10);
    gate("7411", Op::And, false, kTriple10);
    gate("7412", Op::Nand, true, kTriple10);
    gate("7413", Op::Nand, false, kDual20);
    gate("7414", Op::Inv, false, kHex04);
    gate("7415", Op::And, true, kTriple10);
    gate("7416", Op::Inv, true, kHex04);
    gate("7417", Op::Buf, true, kHex04);
    gate("7420", Op::Nand, false, kDual20);
    gate("7421", Op::And, false, kDual20);
    gate("7422", Op::Nand, true, kDual20);
    gate("7426", Op::Nand, true, kQuad00);
    gate("7427", Op::Nor, false, kTriple10);
    gate("7428", Op::Nor, false, kQuad02);
    // The 7430's single 8-input NAND drives pin 8. Pins 9, 10 and 13 belong to no gate.
    gate("7430", Op::Nand, false, {{{1, 2, 3, 4, 5, 6, 11, 12}, 8}});
    gate("7432", Op::Or, false, kQuad00);
    gate("7433", Op::Nor, true, kQuad02);
    gate("7437", Op::Nand, false, kQuad00);
    gate("7438", Op::Nand, true, kQuad00);
    gate("7440", Op::Nand, false, kDual20);
    gate("7486", Op::Xor, false, kQuad00);
    gate("74132", Op::Nand, false, kQuad00);
    gate("74136", Op::Xor, true, kQuad00);
    gate("74266", Op::Xnor, true, k266);
    // The 74133 is a 16-pin part with one 13-input NAND on pin 9; power takes the defaults, pins
    // 16 and 8.
    m.push_back(std::make_unique<GateChip>("74133", Op::Nand, false,
                                           std::vector<Gate>{{{1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15}, 9}}, 16));
    gate("4001", Op::Nor, false, kQuad4001);
    gate("4011", Op::Nand, false, kQuad4001);
    gate("4030", Op::Xor, false, kQuad4001);
    gate("4070", Op::Xor, false, kQuad4001);
    gate("4071", Op::Or, false, kQuad4001);
    gate("4077", Op::Xnor, false, kQuad4001);
    gate("4081", Op::And, false, kQuad4001);
    gate("4093", Op::Nand, false, kQuad4001);
    gate("4002", Op::Nor, false, kDual4012);
    gate("4012", Op::Nand, false, kDual4012);
    gate("4072", Op::Or, false, kDual4012);
    gate("4082", Op::And, false, kDual4012);
    gate("4023", Op::Nand, false, kTriple4023);
    gate("4025", Op::Nor, false, kTriple4023);
    gate("4073", Op::And, false, kTriple4023);
    gate("4075", Op::Or, false, kTriple4023);
    gate("4069", Op::Inv, false, kHex04);
    gate("40106", Op::Inv, false, kHex04);
    // The 4049 and 4050 have VCC on pin 1 and ground on pin 8, so both pins are passed rather than
    // defaulted.
    m.push_back(std::make_unique<GateChip>("4049", Op::Inv, false, kHex4049, 16, 1, 8));
    m.push_back(std::make_unique<GateChip>("4050", Op::Buf, false, kHex4049, 16, 1, 8));

    // On the 74125 each buffer has its own active-low enable. The 74126 uses the same pins with
    // active-high enables.
    m.push_back(std::make_unique<TriChip>(
        "74125", 14, std::vector<Tri>{{{1}, true, false, {{2, 3}}}, {{4}, true, false, {{5, 6}}},
                                      {{10}, true, false, {{9, 8}}}, {{13}, true, false, {{12, 11}}}}));
    m.push_back(std::make_unique<TriChip>(
        "74126", 14, std::vector<Tri>{{{1}, false, false, {{2, 3}}}, {{4}, false, false, {{5, 6}}},
                                      {{10}, false, false, {{9, 8}}}, {{13}, false, false, {{12, 11}}}}));
    // The 74367 and 74368 have four buffers under enable pin 1 and two under pin 15; the 74368
    // inverts.
    const std::vector<std::pair<uint8_t, uint8_t>> four367 = {{2, 3}, {4, 5}, {6, 7}, {10, 9}};
    const std::vector<std::pair<uint8_t, uint8_t>> two367 = {{12, 11}, {14, 13}};
    m.push_back(std::make_unique<TriChip>(
        "74367", 16, std::vector<Tri>{{{1}, true, false, four367}, {{15}, true, false, two367}}));
    m.push_back(std::make_unique<TriChip>(
        "74368", 16, std::vector<Tri>{{{1}, true, true, four367}, {{15}, true, true, two367}}));
    // The 74365 and 74366 put all six buffers in one group, which drives only when pins 1 and 15
    // are both low.
    std::vector<std::pair<uint8_t, uint8_t>> six = four367;
    six.insert(six.end(), two367.begin(), two367.end());
    m.push_back(std::make_unique<TriChip>("74365", 16, std::vector<Tri>{{{1, 15}, true, false, six}}));
    m.push_back(std::make_unique<TriChip>("74366", 16, std::vector<Tri>{{{1, 15}, true, true, six}}));
    // The octal parts have two groups of four, enabled by pins 1 and 19. The 74240 inverts and the
    // 74244 does not; on the 74241 the second group's enable is active high.
    const std::vector<std::pair<uint8_t, uint8_t>> one244 = {{2, 18}, {4, 16}, {6, 14}, {8, 12}};
    const std::vector<std::pair<uint8_t, uint8_t>> two244 = {{11, 9}, {13, 7}, {15, 5}, {17, 3}};
    m.push_back(std::make_unique<TriChip>(
        "74240", 20, std::vector<Tri>{{{1}, true, true, one244}, {{19}, true, true, two244}}));
    m.push_back(std::make_unique<TriChip>(
        "74244", 20, std::vector<Tri>{{{1}, true, false, one244}, {{19}, true, false, two244}}));
    m.push_back(std::make_unique<TriChip>(
        "74241", 20, std::vector<Tri>{{{1}, true, false, one244}, {{19}, false, false, two244}}));
    // Flow-through pin-out: input pins 2..9 face outputs 18..11. The single group drives only when
    // pins 1 and 19 are both low.
    const std::vector<std::pair<uint8_t, uint8_t>> flow = {{2, 18}, {3, 17}, {4, 16}, {5, 15},
                                                           {6, 14}, {7, 13}, {8, 12}, {9, 11}};
    m.push_back(std::make_unique<TriChip>("74540", 20, std::vector<Tri>{{{1, 19}, true, true, flow}}));
    m.push_back(std::make_unique<TriChip>("74541", 20, std::vector<Tri>{{{1, 19}, true, false, flow}}));
    return m;
}

// Holds every model, the gate models first and then sequentialLogicModels(). It is built once, on
// the first call, as a function-local static; C++11 makes that initialization thread-safe. The
// models live until program exit, so the pointers handed out by logicModel and logicModels stay
// valid.
const std::vector<std::unique_ptr<LogicModel>>& registry() {
    static const auto all = [] {
        auto m = makeGates();
        auto seq = sequentialLogicModels();
        for (auto& s : seq) m.push_back(std::move(s));
        return m;
    }();
    return all;
}

// Returns an uppercase copy. The cast to unsigned char keeps toupper defined for chars with the
// high bit set.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The default for models without memory: a change of levels alters no state.
void LogicModel::step(const PinLevels&, const PinLevels&, LogicState&) const {}

// A linear, case-sensitive search by exact id. The first match wins, so a gate model would shadow
// a sequential model with the same id.
const LogicModel* logicModel(const std::string& function) {
    for (const auto& m : registry())
        if (function == m->id) return m.get();
    return nullptr;
}

// Non-owning pointers, in registry order.
std::vector<const LogicModel*> logicModels() {
    std::vector<const LogicModel*> out;
    for (const auto& m : registry()) out.push_back(m.get());
    return out;
}

std::string logicFunctionOf(const std::string& partName) {
    // Everything from the first '@' on is dropped; with no '@', find gives npos and the whole name
    // is kept. Uppercasing lets "sn74ls00n" match as well.
    const std::string s = upper(partName.substr(0, partName.find('@')));
    // 74-series: the digits after "74" and the family letters.
    for (size_t at = s.find("74"); at != std::string::npos; at = s.find("74", at + 1)) {
        // Skips the family letters, such as LS or HCT, that sit between "74" and the number.
        size_t i = at + 2;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
        size_t j = i;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        // A "74" with no digits after its letters is passed over, and the search resumes one
        // character later. For "SN74LS00N", "74" is found at 2, LS is skipped, and the digits "00"
        // give "7400".
        if (j > i) {
            const std::string digits = s.substr(i, j - i);
            // 74HC4017 and friends are the 4000-series functions.
            if (digits.size() >= 4 && digits[0] == '4') return digits;
            return "74" + digits;
        }
    }
    // 4000 series: the first run of digits that starts with 4.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '4' && (i == 0 || !std::isdigit(static_cast<unsigned char>(s[i - 1])))) {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            // Runs shorter than four digits, such as "40", do not count.
            if (j - i >= 4) return s.substr(i, j - i);
        }
    return {};
}

// Matches the family as a substring of the whole uppercased name, including any '@' suffix. The
// order matters: "74HCT" contains "74HC", so the T families are tested first. A 74HC4017 therefore
// gets 2000–6000 mV. The 3–18 V range applies only when no 74 family matched and the function
// starts with 4, as for "CD4017B". Any other name, such as a 74LS part, gets 4.5–5.5 V.
SupplyRange logicSupplyRange(const std::string& partName) {
    const std::string s = upper(partName);
    const std::string f = logicFunctionOf(partName);
    if (s.find("74HCT") != std::string::npos || s.find("74ACT") != std::string::npos) return {4500, 5500};
    if (s.find("74HC") != std::string::npos || s.find("74AC") != std::string::npos) return {2000, 6000};
    if (s.find("74LVC") != std::string::npos) return {1650, 5500};
    if (!f.empty() && f[0] == '4') return {3000, 18000};
    return {4500, 5500};
}

void LogicModel::powerUp(LogicState& s) const {
    // An arbitrary pattern with ones and zeros: a list that checks a
    // register before setting it fails.
    constexpr uint8_t kPattern = 0x5A;
    // Sizes the state to stateBits. Bit i takes bit i % 8 of the pattern, so the pattern repeats
    // every eight elements.
    s.assign(stateBits, 0);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (kPattern >> (i % 8)) & 1;
}

// Keeps the part name as given and records the model's id as the function. The footprint is the
// model's pin count, and the supply limits come from logicSupplyRange, in millivolts.
std::optional<SocketChip> makeLogicChip(const std::string& partName) {
    const LogicModel* m = logicModel(logicFunctionOf(partName));
    if (!m) return std::nullopt;
    SocketChip c;
    c.name = partName;
    c.family = "logic";
    c.footprint = m->pins;
    c.logicFunction = m->id;
    const SupplyRange r = logicSupplyRange(partName);
    c.logicMinMv = r.min;
    c.logicMaxMv = r.max;
    return c;
}

}  // namespace brenvo::vprog
