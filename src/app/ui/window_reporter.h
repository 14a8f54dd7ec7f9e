#pragma once
// The link's messages in the main view: log lines in their colours, the
// programmer label in the status bar, and boxes unless the caller is one
// that must never be held up (start-up in tests).
#include <QString>

#include "app/ui/main_window.h"
#include "link/reporter.h"

namespace brenvo::app::ui {

class WindowReporter : public link::Reporter {
public:
    WindowReporter(MainWindow& w, bool boxes) : w_(w), boxes_(boxes) {}
    void log(const std::string& line, link::Colour colour) override {
        static constexpr Notice::Kind kKinds[] = {Notice::Kind::Normal, Notice::Kind::Error, Notice::Kind::Note,
                                                  Notice::Kind::Highlight};
        w_.logLine(QString::fromStdString(line), kKinds[int(colour)]);
    }
    void messageBox(const std::string& text) override {
        log(text, link::Colour::Red);
        if (boxes_) w_.warn(text);
    }
    void status(const std::string& text) override { w_.setInterfaceText(QString::fromStdString(text)); }

private:
    MainWindow& w_;
    bool boxes_;
};

}  // namespace brenvo::app::ui
