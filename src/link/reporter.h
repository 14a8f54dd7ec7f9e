#pragma once
// What the link tells the person at the programmer: log lines with their
// colour, a beep, and the language the texts are chosen in. The GUI, the CLI
// and tests each implement it.
#include <string>
#include <vector>

#include "common/text.h"

namespace brenvo::link {

enum class Colour { Black, Red, Magenta, Blue };

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void log(const std::string& line, Colour colour = Colour::Black) = 0;
    virtual void beep() {}
    // A message box; the CLI prints it, tests record it.
    virtual void messageBox(const std::string& text) { log(text, Colour::Red); }
    // The status-bar label that names the programmer (control 8024).
    virtual void status(const std::string&) {}
    int language = 1;  // 0 Chinese, otherwise English
    std::string pick(const Msg& m) const { return m.pick(language); }
};

// Keeps everything in memory (tests, and callers that decide later what to show).
class RecordingReporter : public Reporter {
public:
    struct Line {
        std::string text;
        Colour colour;
    };
    void log(const std::string& line, Colour colour = Colour::Black) override { lines.push_back({line, colour}); }
    void beep() override { ++beeps; }
    void messageBox(const std::string& text) override { boxes.push_back(text); }
    void status(const std::string& text) override { statusLabel = text; }
    std::string statusLabel;
    std::vector<Line> lines;
    std::vector<std::string> boxes;
    int beeps = 0;
    bool contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace brenvo::link
