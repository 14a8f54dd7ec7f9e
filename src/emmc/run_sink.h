#pragma once
// What an eMMC run reports to and asks of its front end: the operation
// dialog through the engine, the command line, or a test.
#include <cstdint>
#include <string>

#include "common/text.h"
#include "link/reporter.h"

namespace brenvo::emmc {

class RunSink {
public:
    virtual ~RunSink() = default;
    virtual void line(const std::string& text, link::Colour colour) = 0;
    virtual void status(const std::string& text) = 0;
    virtual void progress(uint64_t done, uint64_t total) = 0;
    virtual void speed(const std::string& text) = 0;
    virtual bool stopRequested() = 0;
    virtual int language() const = 0;
    // A Yes/No question; the run waits for the answer. No one to ask: No.
    virtual bool ask(const std::string& /*question*/) { return false; }

    std::string t(const Msg& m) const { return m.pick(language()); }
    void log(const std::string& s, link::Colour c = link::Colour::Black) { line(s, c); }
    void log(const Msg& m, link::Colour c = link::Colour::Black) { line(t(m), c); }
    void red(const std::string& s) { line(s, link::Colour::Red); }
};

}  // namespace brenvo::emmc
