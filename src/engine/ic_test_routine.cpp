/*
 * Runs the Test operation of a catalogue logic IC. It loads the built-in and user vector lists,
 * picks the entry named within the part's model, logs that entry's text and runs the tester over
 * the link. The tester's progress drives the bar and it watches the run's cancel flag. Its summary
 * becomes the failure text or the done text.
 */
#include "engine/ic_test_routine.h"

#include "common/paths.h"
#include "link/algo_name.h"
#include "logic/test_run.h"
#include "logic/user_list.h"

namespace brenvo::engine {

namespace {

constexpr Msg kNoEntry{"逻辑测试列表中没有此芯片的测试向量", "The logic test list has no vectors for this chip"};

// The run's progress bar follows the tester's.
class ProgressObserver : public logictest::RunObserver {
public:
    explicit ProgressObserver(OperationView& v) : view_(v) {}
    void progress(uint32_t position, uint32_t total) override { view_.progress(position, total); }

private:
    OperationView& view_;
};

// The entry whose name the part's model holds, the longest such (74HC00
// before 7400-like shorter names); built-in entries before the user's.
long entryFor(const logictest::Lists& lists, const std::string& chipName) {
    // The model is the name before '@', or the whole name: "SN74HC00@DIP14" gives "SN74HC00".
    const std::string model = chipName.substr(0, chipName.find('@'));
    long best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        const std::string& name = lists.item(i).name;
        // Only a strictly longer match replaces the best, so on equal length the lower index wins.
        if (name.size() > bestLength && model.find(name) != std::string::npos) {
            best = long(i);
            bestLength = name.size();
        }
    }
    return best;
}

}  // namespace

Status icTestBody(OperationContext& c) {
    const logictest::Lists lists = logictest::loadLists(logictest::builtInListPath(), logictest::userListPath());
    // Load errors are logged in red, but the run goes on with whatever loaded.
    if (lists.builtInError) c.red(lists.builtInError.message(c.lang));
    if (lists.userError) c.red(lists.userError.message(c.lang));
    const long at = entryFor(lists, c.chip.nameText());
    // -1 means no entry's name occurs in the model.
    if (at < 0) {
        c.red(kNoEntry);
        return c.fail(kNoEntry);
    }
    c.line(lists.entryText(size_t(at)));
    logictest::RunOptions o;
    o.language = c.lang;
    o.algorithmFolder = link::algorithmFolder(programFolder());
    // The tester reads the cancel flag directly, so STOP reaches it mid-run.
    o.stop = &c.flags.cancel;
    ProgressObserver obs(c.view);
    const logictest::TestResult t = logictest::runTest(*c.link, lists.item(size_t(at)), o, obs, c.rep);
    if (!t.passed) return c.fail(t.summary);
    c.doneText = t.summary;
    return Status::ok();
}

}  // namespace brenvo::engine
