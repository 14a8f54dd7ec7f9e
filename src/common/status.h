#pragma once
// The result of a step that can fail: success, or failure with the text the
// user is shown. The type is [[nodiscard]] so a dropped result is a compile
// warning (an error with our warning flags), never a silent success.
#include <string>
#include <utility>

namespace brenvo {

class [[nodiscard]] Status {
public:
    // A default-made status is a success, so a routine can start with
    // `Status st;` and fold its steps' results into it.
    Status() = default;

    static Status ok() { return Status(); }
    // A failure always carries a text; an empty one still counts as failed.
    static Status failure(std::string text) { return Status(false, std::move(text)); }

    bool isOk() const { return ok_; }
    bool failed() const { return !ok_; }
    // True on success.
    explicit operator bool() const { return ok_; }
    // The failure's text (empty on success).
    const std::string& text() const { return text_; }

    // Folds a later result into this one and keeps the first failure: a
    // clean-up step that fails after an earlier failure must not hide the
    // cause the user needs to see, and one that fails after a success must
    // not be lost. Returns *this so calls can be chained.
    Status& keepFirst(Status later) {
        if (ok_ && !later.ok_) *this = std::move(later);
        return *this;
    }

    // Runs the steps in order and stops at the first failure, which it
    // returns; every step is a callable returning Status.
    template <class... Steps>
    static Status sequence(Steps&&... steps) {
        Status st;
        // The fold's && short-circuits: no step runs after a failure.
        (void)((st = std::forward<Steps>(steps)(), st.ok_) && ...);
        return st;
    }

private:
    Status(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}

    bool ok_ = true;
    std::string text_;
};

}  // namespace brenvo
