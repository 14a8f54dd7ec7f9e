#pragma once
// What the programmer commands of brenvo-cli share: where programmers come
// from (the USB bus or virtual ones), the packet trace, and a reporter that
// prints log lines.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "link/enumerator.h"
#include "link/programmers.h"
#include "link/reporter.h"
#include "link/trace.h"
#include "link/usb_transport.h"
#include "vprog/virtual_pool.h"

namespace brenvo::cli {

// Log lines go to stdout as the main view's log shows them; message boxes to stderr.
class PrintReporter : public link::Reporter {
public:
    void log(const std::string& line, link::Colour = link::Colour::Black) override { std::cout << line << "\n"; }
    void messageBox(const std::string& text) override { std::cerr << text << "\n"; }
    void status(const std::string& text) override { std::cerr << text << "\n"; }
};

// Keeps the log lines too (for --json); prints them unless `print` is off.
struct CollectingReporter : PrintReporter {
    bool print = true;
    std::vector<std::string> lines;
    void log(const std::string& line, link::Colour c = link::Colour::Black) override {
        lines.push_back(line);
        if (print) PrintReporter::log(line, c);
    }
};

struct LinkSession {
    std::shared_ptr<vprog::VirtualPool> pool;   // set with --virtual
    std::unique_ptr<link::Enumerator> usb;      // otherwise
    std::shared_ptr<link::FileTraceSink> trace;
    link::ProgrammerTable table;

    link::Enumerator& enumerator() { return pool ? static_cast<link::Enumerator&>(*pool) : *usb; }

    // Sets up the programmers; false (with a message on stderr) when that fails.
    bool open(int virtualCount, const std::string& traceFile) {
        if (!traceFile.empty()) {
            trace = std::make_shared<link::FileTraceSink>(traceFile);
            if (!trace->ok()) {
                std::cerr << "Cannot write the trace file " << traceFile << "\n";
                return false;
            }
            table.setTrace(trace);
        }
        if (virtualCount > 0) {
            pool = std::make_shared<vprog::VirtualPool>(virtualCount);
            return true;
        }
        std::string error;
        usb = link::makeUsbEnumerator(&error);
        if (!usb) {
            std::cerr << error << "\n";
            return false;
        }
        return true;
    }
};

}  // namespace brenvo::cli
