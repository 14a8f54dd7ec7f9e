#pragma once
// The log of one operation: lines with their colour. Workers append, replace
// and delete lines by index (a running phase's line goes away when the phase
// ends), so the list lives here, beside the code that computes the indices;
// the dialog only draws it and Save Log writes it.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/reporter.h"

namespace brenvo::engine {

using link::Colour;

class OperationLog {
public:
    struct Line {
        std::string text;
        Colour colour = Colour::Black;
        bool operator==(const Line&) const = default;
    };

    // Index of the new line.
    size_t append(std::string text, Colour colour = Colour::Black);
    // Out-of-range indices are ignored.
    void remove(size_t index);
    void replace(size_t index, std::string text, Colour colour = Colour::Black);
    // The last line's text; empty when there is none.
    std::string last() const;
    void replaceLast(std::string text, Colour colour = Colour::Black);
    void clear();
    size_t size() const;
    std::vector<Line> lines() const;
    // Grows with every change, so a view can tell whether to redraw.
    uint64_t version() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex m_;
    std::vector<Line> lines_;
    uint64_t version_ = 0;
};

}  // namespace brenvo::engine
