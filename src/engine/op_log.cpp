/*
 * Keeps one operation's log lines behind a single mutex, so a worker's writes and a view's reads
 * never interleave. Every change that takes effect raises version_, and views compare it to decide
 * whether to redraw.
 */
#include "engine/op_log.h"

namespace brenvo::engine {

size_t OperationLog::append(std::string text, Colour colour) {
    std::lock_guard lock(m_);
    lines_.push_back({std::move(text), colour});
    ++version_;
    // A later remove of an earlier line shifts this index down by one, so callers holding indices
    // must account for removals.
    return lines_.size() - 1;
}

void OperationLog::remove(size_t index) {
    std::lock_guard lock(m_);
    // An out-of-range index returns before version_ moves, so views see no change.
    if (index >= lines_.size()) return;
    lines_.erase(lines_.begin() + long(index));
    ++version_;
}

void OperationLog::replace(size_t index, std::string text, Colour colour) {
    std::lock_guard lock(m_);
    if (index >= lines_.size()) return;
    lines_[index] = {std::move(text), colour};
    ++version_;
}

std::string OperationLog::last() const {
    std::lock_guard lock(m_);
    return lines_.empty() ? std::string() : lines_.back().text;
}

void OperationLog::replaceLast(std::string text, Colour colour) {
    std::lock_guard lock(m_);
    // On an empty log this appends, so afterwards there is always at least one line.
    if (lines_.empty())
        lines_.push_back({std::move(text), colour});
    else
        lines_.back() = {std::move(text), colour};
    ++version_;
}

void OperationLog::clear() {
    std::lock_guard lock(m_);
    lines_.clear();
    ++version_;
}

size_t OperationLog::size() const {
    std::lock_guard lock(m_);
    return lines_.size();
}

std::vector<OperationLog::Line> OperationLog::lines() const {
    std::lock_guard lock(m_);
    // Returns a copy taken under the lock, so the caller can iterate while the worker keeps
    // writing.
    return lines_;
}

uint64_t OperationLog::version() const {
    std::lock_guard lock(m_);
    return version_;
}

bool OperationLog::contains(const std::string& text) const {
    std::lock_guard lock(m_);
    // This is a substring match anywhere in a line, not a match on the whole line.
    for (const auto& l : lines_)
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace brenvo::engine
