#include "catalog/logic_devices.h"

#include <algorithm>
#include <array>
#include <vector>

namespace brenvo::catalog {

namespace {

template <size_t N>
using Fuses = std::array<uint32_t, N>;

// Appends `count` consecutive fuses from `first` at `at`.
template <size_t N>
constexpr size_t run(Fuses<N>& f, size_t at, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) f[at++] = first + i;
    return at;
}

// The architecture row of the GAL16V8/20V8 as first made: the product-term
// disable bits of the upper half, the XOR and AC1 bits of the upper four
// macrocells, SYN, AC0, the lower four's AC1 and XOR bits, then the lower
// half's product-term disable bits. `xor0` is the first XOR fuse; the AC1,
// PTD, SYN and AC0 fuses follow the UES in the fuse map.
constexpr Fuses<82> v8Original(uint32_t xor0) {
    Fuses<82> f{};
    const uint32_t ac1 = xor0 + 72, ptd = ac1 + 8, syn = ptd + 64, ac0 = syn + 1;
    size_t at = run(f, 0, ptd, 32);
    at = run(f, at, xor0, 4);
    at = run(f, at, ac1, 4);
    f[at++] = syn;
    f[at++] = ac0;
    at = run(f, at, ac1 + 4, 4);
    at = run(f, at, xor0 + 4, 4);
    run(f, at, ptd + 32, 32);
    return f;
}

// The same row in the later GAL16V8/20V8 (A, B, D and compatibles).
constexpr Fuses<82> v8Later(uint32_t xor0) {
    Fuses<82> f{};
    const uint32_t ac1 = xor0 + 72, ptd = ac1 + 8, syn = ptd + 64, ac0 = syn + 1;
    size_t at = run(f, 0, xor0, 4);
    f[at++] = ac0;
    at = run(f, at, ac1, 4);
    at = run(f, at, ptd, 64);
    at = run(f, at, ac1 + 4, 4);
    f[at++] = syn;
    run(f, at, xor0 + 4, 4);
    return f;
}

// Macrocell configuration bits S0/S1 of the 10/12-output parts, sent S1 first.
template <size_t N>
constexpr Fuses<N> swappedPairs(uint32_t first) {
    Fuses<N> f{};
    for (uint32_t i = 0; i < N; i += 2) f[i] = first + i + 1, f[i + 1] = first + i;
    return f;
}

template <size_t N>
constexpr Fuses<N> ascending(uint32_t first) {
    Fuses<N> f{};
    run(f, 0, first, N);
    return f;
}

// Architecture rows of the large parts: bit k of row q is a fuse of an
// interleaved block (`stride` rows of the block share one run of fuses);
// rows past the block continue in a second interleaved run.
template <size_t N>
constexpr Fuses<N> interleaved(uint32_t first, uint32_t bitsPerRow, uint32_t stride, uint32_t secondStride) {
    Fuses<N> f{};
    const uint32_t rows = N / bitsPerRow;
    const uint32_t second = first + stride * bitsPerRow;
    for (uint32_t q = 0; q < rows; ++q)
        for (uint32_t k = 0; k < bitsPerRow; ++k)
            f[k + bitsPerRow * q] = q < stride ? first + stride * k + q : second + secondStride * k + (q - stride);
    return f;
}

constexpr auto kGal16v8Original = v8Original(2048);
constexpr auto kGal16v8 = v8Later(2048);
constexpr auto kGal20v8Original = v8Original(2560);
constexpr auto kGal20v8 = v8Later(2560);
constexpr auto kGal18v10 = swappedPairs<20>(3456);
constexpr auto kGal20ra10 = ascending<10>(3200);
constexpr auto kGal20xv10 = ascending<31>(1600);
constexpr auto kGal22v10 = swappedPairs<20>(5808);
constexpr auto kGal26cv12 = swappedPairs<24>(6344);
// The GAL6001/6002 architecture bits lie right below their UES.
constexpr auto kGal6001 = ascending<68>(8154);
constexpr auto kGal6002 = ascending<104>(8154);
constexpr auto kAtf750Short = interleaved<30>(14364, 10, 3, 4);
constexpr auto kAtf750 = interleaved<70>(14364, 10, 3, 4);
constexpr auto kAtf2500Short = interleaved<96>(71552, 24, 4, 4);
constexpr auto kAtf2500 = interleaved<192>(71552, 24, 4, 4);
constexpr Fuses<1> kNone{0};

// The ATF750's main array: columns 0..84 run up in steps of the row count,
// the rest in descending runs, one per output's product terms.
constexpr Fuses<171> atf750Columns() {
    Fuses<171> f{};
    size_t at = 0;
    for (uint32_t j = 0; j <= 84; ++j) f[at++] = 84 * j;
    struct Down {
        uint32_t from, to;
    };
    constexpr Down runs[] = {{8820, 7140}, {10416, 8904}, {11844, 10500}, {13104, 11928}, {14196, 13188}, {14280, 14280}};
    for (const auto& r : runs)
        for (uint32_t v = r.from;; v -= 84) {
            f[at++] = v;
            if (v == r.to) break;
        }
    return f;
}
constexpr auto kAtf750Columns = atf750Columns();
static_assert(kAtf750Columns[85] == 8820 && kAtf750Columns[170] == 14280);

constexpr uint32_t kAtf750Special = 125, kAtf2500Special = 253;
constexpr uint32_t kAtf750Pd = 14499, kAtf750Ppk = 14500, kAtf2500Ppk = 71745;

// Column order: type, id parameter, id check, fuses, pins, rows, bits per
// row, signature row, signature fuse, signature bytes, erase parameter,
// security parameter, security byte, first configuration row,
// configuration bits, configuration rows, bits per configuration row.
LogicDevice row(uint32_t type, uint32_t idPar, uint32_t idCheck, uint32_t fuses, uint32_t pins, uint32_t rows,
                uint32_t bits, uint32_t sigRow, uint32_t sigFuse, uint32_t sigBytes, uint32_t erasePar,
                uint32_t secPar, uint32_t secByte, uint32_t cfgRow, uint32_t cfgBits, uint32_t cfgRows,
                uint32_t cfgRowBits, std::span<const uint32_t> list) {
    LogicDevice d;
    d.type = type, d.idParameter = idPar, d.idCheck = idCheck, d.fuses = fuses, d.pins = pins, d.rows = rows;
    d.bitsPerRow = bits, d.signatureRow = sigRow, d.signatureFuse = sigFuse, d.signatureBytes = sigBytes;
    d.eraseParameter = erasePar, d.securityParameter = secPar, d.securityByte = secByte, d.firstConfigRow = cfgRow;
    d.configBits = cfgBits, d.configRows = cfgRows, d.bitsPerConfigRow = cfgRowBits;
    d.configFuses = list.first(size_t(cfgRows) * cfgRowBits <= list.size() ? size_t(cfgRows) * cfgRowBits : 0);
    return d;
}

LogicDevice atf750(LogicDevice d, SpecialBit pd, SpecialBit ppk, std::string_view pdPart) {
    d.columnMap = kAtf750Columns;
    d.specialRow = kAtf750Special;
    d.powerDown = pd;
    d.protectionKey = ppk;
    d.idText = "001FV750";
    d.pdWarningPart = pdPart;
    return d;
}

LogicDevice atf2500(LogicDevice d, SpecialBit ppk) {
    d.specialRow = kAtf2500Special;
    d.protectionKey = ppk;
    d.idText = "001F2500";
    return d;
}

std::array<LogicDevice, 26> makeTable() {
    using S = SpecialSet;
    using C = SpecialCheck;
    const SpecialBit pdAlways{kAtf750Pd, S::Always, C::None}, ppkAlways{kAtf750Ppk, S::Always, C::None};
    return {{
        row(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, kNone),
        row(1, 0, 0, 2194, 20, 32, 64, 32, 2056, 8, 63, 61, 0, 60, 82, 1, 82, kGal16v8Original),
        row(2, 0, 0, 2194, 20, 32, 64, 32, 2056, 8, 63, 61, 0, 60, 82, 1, 82, kGal16v8),
        row(3, 0, 0, 3540, 20, 36, 96, 36, 3476, 8, 61, 61, 0, 16, 20, 1, 20, kGal18v10),
        row(4, 0, 0, 2706, 24, 40, 64, 40, 2568, 8, 63, 61, 0, 60, 82, 1, 82, kGal20v8Original),
        row(5, 0, 0, 2706, 24, 40, 64, 40, 2568, 8, 63, 61, 0, 60, 82, 1, 82, kGal20v8),
        row(6, 0, 0, 3274, 24, 40, 80, 40, 3210, 8, 61, 61, 0, 16, 10, 1, 10, kGal20ra10),
        row(7, 0, 0, 1671, 24, 40, 40, 44, 1631, 5, 61, 61, 0, 16, 31, 1, 31, kGal20xv10),
        row(8, 0, 0, 5892, 24, 44, 132, 44, 5828, 8, 61, 61, 132, 16, 20, 1, 20, kGal22v10),
        row(9, 0, 0, 6432, 28, 52, 122, 52, 6368, 8, 61, 61, 0, 16, 24, 1, 24, kGal26cv12),
        row(10, 0, 0, 8294, 24, 78, 75, 97, 8222, 9, 63, 61, 0, 8, 68, 1, 68, kGal6001),
        row(11, 0, 0, 8330, 24, 78, 75, 97, 8258, 9, 63, 61, 0, 8, 104, 1, 104, kGal6002),
        row(12, 0, 0, 5828, 24, 44, 132, 44, 5828, 8, 61, 61, 132, 16, 20, 1, 20, kGal22v10),
        row(13, 0, 0, 5892, 24, 44, 132, 44, 5828, 8, 61, 61, 132, 16, 20, 1, 20, kGal22v10),
        row(14, 0, 0, 5893, 24, 44, 132, 44, 5828, 8, 61, 61, 132, 16, 20, 1, 20, kGal22v10),
        row(15, 0, 0, 2195, 20, 32, 64, 32, 2056, 8, 63, 61, 0, 60, 82, 1, 82, kGal16v8),
        atf750(row(16, 127, 12, 14394, 24, 84, 171, 84, 14435, 8, 124, 124, 0, 96, 70, 3, 10, kAtf750Short),
               pdAlways, ppkAlways, ""),
        atf750(row(17, 127, 12, 14435, 24, 84, 171, 84, 14435, 8, 124, 124, 0, 96, 70, 7, 10, kAtf750), pdAlways,
               ppkAlways, ""),
        atf750(row(18, 127, 12, 14504, 24, 84, 171, 84, 14435, 8, 124, 124, 0, 96, 70, 7, 10, kAtf750),
               {kAtf750Pd, S::Always, C::ReadsZero}, {kAtf750Ppk, S::WhenFuseZero, C::EqualsFuse}, "AT750C"),
        atf750(row(19, 127, 12, 14504, 24, 84, 171, 84, 14435, 8, 124, 124, 0, 96, 70, 7, 10, kAtf750),
               {kAtf750Pd, S::Never, C::ReadsOne}, {kAtf750Ppk, S::WhenFuseZero, C::EqualsFuse}, "AT750CEXT"),
        atf2500(row(20, 255, 12, 71648, 40, 172, 416, 172, 71746, 8, 252, 252, 0, 184, 192, 4, 24, kAtf2500Short),
                {kAtf2500Ppk, S::Always, C::None}),
        atf2500(row(21, 255, 12, 71745, 40, 172, 416, 172, 71746, 8, 252, 252, 0, 184, 192, 8, 24, kAtf2500),
                {kAtf2500Ppk, S::Always, C::None}),
        atf2500(row(22, 255, 12, 71816, 40, 172, 416, 172, 71746, 8, 252, 252, 0, 184, 192, 8, 24, kAtf2500),
                {kAtf2500Ppk, S::WhenFuseZero, C::EqualsFuse}),
        // Parts programmed from a fuse stream of their own: no rows here.
        row(23, 0, 4, 16808, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNone),
        row(24, 0, 4, 34192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNone),
        row(25, 0, 4, 74136, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNone),
    }};
}

constexpr uint32_t kFlagLastFuseRow = 1u << 4;
constexpr uint32_t kFlagLastFuseAlways = 1u << 5;
constexpr uint32_t kFlagNoSignature = 1u << 6;

}  // namespace

std::span<const LogicDevice> logicDeviceTable() {
    static const std::array<LogicDevice, 26> table = makeTable();
    return table;
}

const LogicDevice* logicDevice(uint8_t type) {
    const auto t = logicDeviceTable();
    return type < t.size() ? &t[type] : nullptr;
}

const LogicDevice* logicDeviceOf(const ChipRecord& chip) {
    if (chip.deviceClass() != DeviceClass::Pld) return nullptr;
    return logicDevice(chip.organisation);
}

LogicFlags logicFlags(const ChipRecord& chip) {
    LogicFlags f;
    f.noSignature = chip.familyFlags & kFlagNoSignature;
    f.lastFuseRow = chip.familyFlags & kFlagLastFuseRow;
    f.lastFuseAlways = !f.lastFuseRow && (chip.familyFlags & kFlagLastFuseAlways);
    return f;
}

bool logicMapComplete(const ChipRecord& chip) {
    const LogicDevice* d = logicDeviceOf(chip);
    if (!d || !d->hasRows() || d->fuses == 0) return false;
    const LogicFlags flags = logicFlags(chip);
    std::vector<bool> seen(d->fuses, false);
    auto mark = [&](uint32_t n) {
        if (n < seen.size()) seen[n] = true;
    };
    for (uint32_t r = 0; r < d->rows; ++r)
        for (uint32_t j = 0; j < d->bitsPerRow; ++j) mark(d->mainFuse(r, j));
    if (!flags.noSignature)
        for (uint32_t k = 0; k < d->signatureBits(); ++k) mark(d->signatureFuse + k);
    for (uint32_t n : d->configFuses) mark(n);
    if (flags.lastFuseRow) mark(d->fuses - 1);
    for (const SpecialBit& b : {d->powerDown, d->protectionKey})
        if (b.fuse) mark(b.fuse);
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

std::string logicDeviceMismatch(const ChipRecord& chip) {
    const LogicDevice* d = logicDevice(chip.organisation);
    if (!d || d->type == 0) return "org=" + std::to_string(chip.organisation) + " is no programmable-logic device type";
    if (!d->hasRows()) return "device type " + std::to_string(d->type) + " has no row layout";
    if (chip.codeSize != d->fuses)
        return "the fuse count is " + std::to_string(chip.codeSize) + ", device type " + std::to_string(d->type) +
               " has " + std::to_string(d->fuses) + " fuses";
    return {};
}

}  // namespace brenvo::catalog
