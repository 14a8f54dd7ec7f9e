#pragma once
// Programming the same image on up to four programmers at once. Each slot
// has its own image copy, its own worker with its own snapshot, its own log
// and result; what slots share is read-only (chip, options, algorithm) or
// guarded (the serial numbering, the success counter). One slot's failure
// or unplug ends only that slot's run.
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "catalog/chip_record.h"
#include "engine/worker.h"
#include "multi/slot_image.h"

namespace brenvo::multi {

inline constexpr int kSlots = 4;
// The start keys of the four panels.
inline constexpr char kStartKeys[kSlots] = {'Z', 'X', 'C', 'V'};

// Why the chip cannot be programmed on several programmers at once (in the
// language's text), or nothing.
std::optional<std::string> multiRefusal(const catalog::ChipRecord& chip, int language);

// The dialog's chip line: "IC: " and the name, then the interface
// ("Interface: ICSP") or the adapter the chip sits in.
std::string chipLine(const catalog::ChipRecord& chip, const std::string& name, bool icsp, int language);

// The start key's slot (either case), or -1.
int slotOfKey(char key);

enum class SlotState {
    Absent,     // no programmer on this slot
    Preparing,  // its image copy is not done yet
    Idle,       // ready to start
    Running,
    NoImage,    // its copy failed: the slot cannot be used
};

// The area boxes as they stand when a slot's start is pressed.
struct AreaChoice {
    bool code = true, data = false, third = false, config = false, userId = false, lock = false;
    // The calibration box (1435) where the front end offers it; otherwise
    // the run keeps what the snapshot holds.
    std::optional<bool> calibration;
    // The user agreed to the settings that cannot be undone (the snapshot's
    // own agreement counts too).
    bool irreversibleConfirmed = false;
};

// Told when a slot's image copy ends or the copying moves on. Called on the
// copying thread.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    virtual void copyProgress(uint64_t /*done*/, uint64_t /*total*/) {}
    // `status` failed: the slot stays disabled and the text says why.
    virtual void slotPrepared(int /*slot*/, const Status& /*status*/) {}
    virtual void copiesDone() {}
};

class MultiProgramming {
public:
    // `base` is the Program snapshot taken when the dialog opened (chip,
    // options, algorithm, the view's buffers as the copies' source, the serial
    // source every slot draws from); its programmer is ignored. `programmers`:
    // a null link is an absent programmer. `tempFolder` takes the copies.
    MultiProgramming(engine::OperationSetup base, std::array<engine::ProgrammerRef, kSlots> programmers,
                     std::filesystem::path tempFolder);
    ~MultiProgramming();
    MultiProgramming(const MultiProgramming&) = delete;
    MultiProgramming& operator=(const MultiProgramming&) = delete;

    // Starts the thread that copies the image for every present programmer,
    // slot by slot, so the first slot can start while the others still copy.
    // The observer must outlive the copying (see waitForCopies).
    void prepare(CopyObserver* observer = nullptr);
    void waitForCopies();

    SlotState state(int slot) const;
    // Starts the Program run on one slot. Refused (false) when the slot is
    // running, its image is not ready, or its programmer is missing; the
    // last is said in the slot's own log in red, as the panel shows it.
    // `view` must outlive the run.
    bool start(int slot, const AreaChoice& areas, engine::OperationView& view);
    // Starts every idle slot; the number started.
    int startAll(const AreaChoice& areas, engine::OperationView* const (&views)[kSlots]);
    // While any slot runs the dialog stays open.
    bool canClose() const;
    // The closing message when it cannot close.
    static std::string closeRefusal(int language);

    void wait(int slot);
    void waitAll();

    const engine::OperationLog& log(int slot) const;
    // The slot's last result (valid after its run ended).
    engine::OperationResult result(int slot) const;
    // The slot's last failure flag (its list drawn red).
    bool failed(int slot) const;
    // Runs that ended well, on every slot together.
    int successCount() const { return successes_.load(); }
    const engine::ProgrammerRef& programmer(int slot) const;
    // Why a slot's copy failed (empty otherwise).
    std::string copyError(int slot) const;

private:
    struct Slot;
    // Forwards the worker's calls to the slot's front end and counts the
    // success before the front end hears of the end.
    class SlotView;
    void copyAll(CopyObserver* observer);

    engine::OperationSetup base_;
    std::filesystem::path tempFolder_;
    std::array<std::unique_ptr<Slot>, kSlots> slots_;
    std::atomic<int> successes_{0};
    std::thread copier_;
};

}  // namespace brenvo::multi
