/*
 * Runs one Program operation per slot on up to four programmers, each from its own image copy. The
 * constructor marks a slot Preparing or Absent by whether it has a link. prepare starts one copier
 * thread that fills every Preparing slot's SlotImage in turn and moves the slot to Idle or
 * NoImage. start takes a private snapshot of the shared setup, marks the slot Running and launches
 * a worker. The slot's SlotView forwards the worker's reports to the panel and, at the end,
 * records the result and puts the slot back to Idle. Slot state, the red flag and the success
 * count are atomics, read from any thread.
 */
#include "multi/multi_programming.h"

#include <cctype>

#include "catalog/chip_traits.h"
#include "engine/socket_maps.h"
#include "multi/texts.h"

namespace brenvo::multi {

// Returns the refusal text when any one of the listed traits or the NoProgram option is set, and
// nothing otherwise.
std::optional<std::string> multiRefusal(const catalog::ChipRecord& chip, int language) {
    const auto t = catalog::traitsOf(chip);
    // NAND and eMMC/SD runs keep their own working state per programmer
    // elsewhere; until those runs can be started per slot they are not offered.
    if (t.logicIc || t.noMemoryAccess || t.programmableLogic || t.staticRamTest || t.videoPort || t.nand ||
        t.emmcSd || t.ownImageFiles || chip.has(catalog::opt::NoProgram))
        return std::string(txt::NotSupported.pick(language));
    return std::nullopt;
}

std::string chipLine(const catalog::ChipRecord& chip, const std::string& name, bool icsp, int language) {
    std::string line = std::string(txt::ChipLabel.pick(language)) + name + "       ";
    if (icsp) return line + txt::IcspInterface.pick(language);
    line += txt::AdapterLabel.pick(language);
    const uint8_t type = chip.packageType();
    // SOIC-to-DIP adapters are named by their pin count alone.
    if (type >= 0x88 && type <= 0xB8) return line + " -- SOIC" + std::to_string(type & 0x7F);
    const std::string description = engine::adapterDescription(chip.package);
    // Every other package uses its adapter description, or NONE when that description is empty.
    return line + " -- " + (description.empty() ? std::string("NONE") : description);
}

int slotOfKey(char key) {
    // Upper-cased first, so 'z' and 'Z' both give slot 0; the cast through unsigned char keeps
    // negative char values valid for toupper.
    const char k = char(std::toupper(static_cast<unsigned char>(key)));
    for (int i = 0; i < kSlots; ++i)
        if (kStartKeys[i] == k) return i;
    return -1;
}

// One programmer's share of the run. state, red and result pass from the worker to the
// user-interface thread. m guards result and copyError, and threadLock serialises starting and
// joining the worker.
struct MultiProgramming::Slot {
    int index = 0;
    engine::ProgrammerRef programmer;
    SlotImage image;
    std::atomic<SlotState> state{SlotState::Absent};
    engine::OperationLog log;
    engine::RunFlags flags;
    std::atomic<bool> red{false};
    mutable std::mutex m;  // result, copyError
    std::mutex threadLock;  // the worker thread object; never taken by the worker
    engine::OperationResult result;
    std::string copyError;
    std::thread thread;
    std::unique_ptr<SlotView> view;
};

class MultiProgramming::SlotView : public engine::OperationView {
public:
    SlotView(MultiProgramming& owner, Slot& slot, engine::OperationView& front)
        : owner_(owner), slot_(slot), front_(front) {}
    void logChanged() override { front_.logChanged(); }
    void progress(uint64_t done, uint64_t total) override { front_.progress(done, total); }
    void pulse(bool on, uint32_t ms) override { front_.pulse(on, ms); }
    void percent(const std::string& s) override { front_.percent(s); }
    void speed(const std::string& s) override { front_.speed(s); }
    void status(const std::string& s, bool failed) override { front_.status(s, failed); }
    void stoppable(bool s) override { front_.stoppable(s); }
    void beep(bool tone) override { front_.beep(tone); }
    void pinReport(const engine::PinReport& r) override { front_.pinReport(r); }
    // A bad contact fails the run at once: nobody stands by four panels to answer.
    bool asksAboutPins() const override { return false; }
    // Order matters. The success count, red flag and result are stored before state returns to
    // Idle, and front_.finished runs last. A front end that reacts to the end by reading result()
    // or starting again therefore sees the finished run.
    void finished(const engine::OperationResult& r) override {
        if (r.ok) ++owner_.successes_;
        slot_.red = !r.ok;
        {
            std::lock_guard lock(slot_.m);
            slot_.result = r;
        }
        slot_.state = SlotState::Idle;
        front_.finished(r);
    }

private:
    MultiProgramming& owner_;
    Slot& slot_;
    engine::OperationView& front_;
};

MultiProgramming::MultiProgramming(engine::OperationSetup base, std::array<engine::ProgrammerRef, kSlots> programmers,
                                   std::filesystem::path tempFolder)
    : base_(std::move(base)), tempFolder_(std::move(tempFolder)) {
    for (int i = 0; i < kSlots; ++i) {
        slots_[size_t(i)] = std::make_unique<Slot>();
        Slot& s = *slots_[size_t(i)];
        s.index = i;
        s.programmer = std::move(programmers[size_t(i)]);
        // A slot without a link stays Absent for the object's life; one with a link waits for its
        // copy.
        s.state = s.programmer.link ? SlotState::Preparing : SlotState::Absent;
    }
}

// The copier writes into the slots' images, and workers hold references to their Slot and view, so
// both are joined before slots_ is destroyed.
MultiProgramming::~MultiProgramming() {
    waitForCopies();
    waitAll();
}

void MultiProgramming::prepare(CopyObserver* observer) {
    // Only one copier runs: once it has started, later calls do nothing until waitForCopies has
    // joined it.
    if (copier_.joinable()) return;
    copier_ = std::thread([this, observer] { copyAll(observer); });
}

void MultiProgramming::waitForCopies() {
    if (copier_.joinable()) copier_.join();
}

void MultiProgramming::copyAll(CopyObserver* observer) {
    const int lang = base_.options.language();
    // all is the grand total over the Preparing slots, each counted at the full size of the three
    // source areas. before advances by one slot's share after each copy, failed or not, so the
    // reported progress only grows.
    uint64_t before = 0, all = 0;
    for (auto& s : slots_)
        if (s->state == SlotState::Preparing)
            all += base_.areas.code.size() + base_.areas.data.size() + base_.areas.third.size();
    for (auto& s : slots_) {
        if (s->state != SlotState::Preparing) continue;
        CopyProgress progress;
        // The done value from copyFrom counts within this slot; adding before turns it into
        // progress over all slots.
        if (observer) progress = [&](uint64_t done, uint64_t) { observer->copyProgress(before + done, all); };
        Status st = s->image.copyFrom(base_.areas, tempFolder_, s->index, progress, lang);
        before += base_.areas.code.size() + base_.areas.data.size() + base_.areas.third.size();
        {
            std::lock_guard lock(s->m);
            s->copyError = st ? std::string() : st.text();
        }
        // Idle makes the slot startable; NoImage keeps it out of use from then on.
        s->state = st ? SlotState::Idle : SlotState::NoImage;
        if (observer) observer->slotPrepared(s->index, st);
    }
    if (observer) observer->copiesDone();
}

SlotState MultiProgramming::state(int slot) const {
    if (slot < 0 || slot >= kSlots) return SlotState::Absent;
    return slots_[size_t(slot)]->state.load();
}

bool MultiProgramming::start(int slot, const AreaChoice& areas, engine::OperationView& view) {
    if (slot < 0 || slot >= kSlots) return false;
    Slot& s = *slots_[size_t(slot)];
    const int lang = base_.options.language();
    const bool connected = s.programmer.link && s.programmer.link->transport().connected();
    // A missing or disconnected programmer is refused unless the slot is still Running. The slot's
    // log gets a red line and a blank line, the panel a low beep and a redraw.
    if (!connected && s.state != SlotState::Running) {
        s.red = true;
        s.log.append(txt::Unavailable.pick(lang), engine::Colour::Red);
        s.log.append(std::string());
        view.beep(false);
        view.logChanged();
        return false;
    }
    std::lock_guard lock(s.threadLock);
    // Checked under threadLock, so two starts for one slot cannot both pass. The previous worker,
    // already past finished, is joined before its thread object is reused.
    if (s.state != SlotState::Idle) return false;
    if (s.thread.joinable()) s.thread.join();
    // The run's own snapshot: the shared choices as they stand now, and
    // this slot's programmer, image and number.
    engine::OperationSetup setup = base_;
    setup.op = engine::OperationCode::Program;
    setup.options.areaCode = areas.code;
    setup.options.areaData = areas.data;
    setup.options.areaThird = areas.third;
    setup.options.areaConfig = areas.config;
    setup.options.areaUserId = areas.userId;
    setup.options.areaLock = areas.lock;
    if (areas.calibration) setup.options.calibrationFirst = *areas.calibration;
    setup.irreversibleConfirmed = base_.irreversibleConfirmed || areas.irreversibleConfirmed;
    setup.areas = s.image.spans();
    setup.programmer = s.programmer;
    setup.deviceNumber = slot + 1;
    s.log.clear();
    s.red = false;
    s.flags.cancel = false;
    s.flags.error = false;
    s.view = std::make_unique<SlotView>(*this, s, view);
    s.state = SlotState::Running;
    // The worker captures the Slot by reference and owns its moved setup. The Slot outlives it
    // because wait and the destructor join the thread.
    s.thread = std::thread([&s, setup = std::move(setup)] {
        try {
            (void)engine::runOperation(setup, s.log, *s.view, s.flags);
        } catch (...) {
            // runOperation does not throw; should it, the slot must not stay busy.
            s.red = true;
            s.state = SlotState::Idle;
        }
    });
    return true;
}

// Skips slots with a null view and slots that are not Idle; returns how many starts were accepted.
int MultiProgramming::startAll(const AreaChoice& areas, engine::OperationView* const (&views)[kSlots]) {
    int started = 0;
    for (int i = 0; i < kSlots; ++i)
        if (views[i] && state(i) == SlotState::Idle && start(i, areas, *views[i])) ++started;
    return started;
}

bool MultiProgramming::canClose() const {
    for (const auto& s : slots_)
        if (s->state == SlotState::Running) return false;
    return true;
}

std::string MultiProgramming::closeRefusal(int language) { return txt::CannotClose.pick(language); }

// Joins under threadLock, so it cannot race a start that is replacing the thread.
void MultiProgramming::wait(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    Slot& s = *slots_[size_t(slot)];
    std::lock_guard lock(s.threadLock);
    if (s.thread.joinable()) s.thread.join();
}

void MultiProgramming::waitAll() {
    for (int i = 0; i < kSlots; ++i) wait(i);
}

// The slot must lie in 0 to kSlots-1; only state checks its index.
engine::OperationResult MultiProgramming::result(int slot) const {
    const Slot& s = *slots_[size_t(slot)];
    std::lock_guard lock(s.m);
    return s.result;
}

const engine::OperationLog& MultiProgramming::log(int slot) const { return slots_[size_t(slot)]->log; }
bool MultiProgramming::failed(int slot) const { return slots_[size_t(slot)]->red.load(); }
const engine::ProgrammerRef& MultiProgramming::programmer(int slot) const { return slots_[size_t(slot)]->programmer; }

std::string MultiProgramming::copyError(int slot) const {
    const Slot& s = *slots_[size_t(slot)];
    std::lock_guard lock(s.m);
    return s.copyError;
}

}  // namespace brenvo::multi
