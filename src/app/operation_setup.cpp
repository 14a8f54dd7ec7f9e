/*
 * Assembles the snapshot a chip operation runs from. makeSetup copies the chip, run settings,
 * option bits and buffer areas out of the main view. readViewOptions turns the ticked boxes and
 * the range into options, and the dialog's area boxes are applied on top. The algorithm is loaded
 * last because its file name depends on the chip and interface byte, and its load messages depend
 * on the language already read into the options.
 */
#include "app/operation_setup.h"

#include "link/algo_name.h"

namespace brenvo::app {

using engine::OperationOptions;
using engine::OperationSetup;

namespace {
// A box counts only when it is shown, enabled and checked at once, so a hidden or disabled box
// that is still checked reads as off.
bool ticked(const Toggle& t) { return t.shown && t.enabled && t.checked; }

void loadAlgorithm(OperationSetup& s, const std::filesystem::path& programFolder) {
    auto name = link::algorithmFileName(s.chip, s.run.interfaceByte);
    // A chip and interface with no algorithm file name are flagged the same way as a file that is
    // absent from the folder.
    if (!name) {
        s.algorithmMissing = true;
        return;
    }
    auto loaded = link::loadAlgorithmFile(link::algorithmFolder(programFolder) / *name, s.options.language());
    // There are three outcomes: a loaded image, the missing flag, or the loader's message for any
    // other failure. In the last two cases the algorithm field is not set.
    if (loaded.ok())
        s.algorithm = loaded.image;
    else if (loaded.status == link::AlgoLoadStatus::Missing)
        s.algorithmMissing = true;
    else
        s.algorithmError = loaded.message;
}
}  // namespace

void readViewOptions(const MainView& view, OperationOptions& o) {
    const auto& c = view.controls();
    // Language 0 is the only one that turns English off.
    o.english = view.language() != 0;
    o.pinDetect = ticked(c.pinDetect);
    o.eraseBefore = ticked(c.eraseBefore);
    o.unprotectBefore = ticked(c.unprotectBefore);
    o.protectAfter = ticked(c.protectAfter);
    o.verifyAfter = ticked(c.verifyAfter);
    o.skipBlank = ticked(c.skipBlank);
    o.blankCheckBefore = ticked(c.blankCheckBefore);
    o.autoSerial = ticked(c.autoSerial);
    o.checkId = ticked(c.checkId);
    o.encryptChip = ticked(c.encryptChip);
    const auto& r = view.range();
    o.partialRange = !r.whole;
    // The edits count words in the 16-bit view; a run counts bytes.
    const uint32_t unit = view.wordMode() ? 2 : 1;
    o.rangeStart = r.start * unit;
    // The end is widened to the last byte of its word. For example, words 0..3 in word mode become
    // bytes 0..7, since 3*2+(2-1) is 7.
    o.rangeEnd = r.end * unit + (unit - 1);
}

OperationSetup makeSetup(MainView& view, engine::OperationCode op, const engine::AreaBoxes& boxes,
                         engine::ProgrammerRef programmer,
                         const std::filesystem::path& programFolder, bool projectOpen) {
    OperationSetup s;
    s.op = op;
    s.chip = view.chip();
    readViewOptions(view, s.options);
    applyAreaBoxes(boxes, s.options);
    s.run = view.runSettings();
    // Write protection after programming travels in the begin block (the
    // families that can set it read it there).
    s.run.operationOption7 = s.options.protectAfter ? 1 : 0;
    s.eraseFlags = view.optionBits();
    s.ioMode = view.ioModeTarget();
    // Only bit 7 of the interface byte is kept, so icsp is non-zero exactly when that bit is set.
    s.icsp = view.interfaceByte() & 0x80;
    s.projectOpen = projectOpen;
    s.programmer = std::move(programmer);
    auto& b = view.buffers();
    using buffers::BufferKind;
    s.areas.code = b.area(BufferKind::Code);
    s.areas.data = b.area(BufferKind::Data);
    s.areas.third = b.area(BufferKind::UserRow);
    s.areas.config = b.buffer(BufferKind::Config);
    s.configValuesSet = b.configValuesSet();
    s.configGeometry = view.configArea().geometry;
    s.protection = view.configArea().protection;
    s.areas.codeMarks = b.marks(BufferKind::Code);
    s.areas.dataMarks = b.marks(BufferKind::Data);
    s.areas.thirdMarks = b.marks(BufferKind::UserRow);
    // This is the address of the view's write lock, so it stays valid only while the view's
    // buffers live.
    s.areas.writeLock = &b.writeLock();
    loadAlgorithm(s, programFolder);
    return s;
}

}  // namespace brenvo::app
