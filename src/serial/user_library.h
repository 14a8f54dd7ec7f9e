#pragma once
// User serial-number programs. A user algorithm is a program of the user's
// own in the Serialnumber folder of the user folder, run as a child process
// (never loaded into this one) with a line protocol on its standard input
// and output and a time-out; docs/serial-helpers.md describes the protocol.
// The host checks every answer and writes every byte itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::serial {

inline constexpr size_t kLibraryDeviceSize = 52;   // device text, NUL included
inline constexpr size_t kLibraryLineSize = 100;    // one description line
inline constexpr size_t kLibraryMaxLines = 100;
inline constexpr size_t kLibraryMaxRegions = 10;
inline constexpr std::chrono::milliseconds kLibraryTimeout{5000};

// The folder beside the settings: <user folder>/Serialnumber.
std::filesystem::path libraryFolder(const std::filesystem::path& userFolder);
// Programs the settings dialog offers: regular executable files, by name.
std::vector<std::string> listLibraries(const std::filesystem::path& folder);
// Empty when `name` is a bare file name of a regular, executable file in the
// folder that only its owner may change; else why it is refused.
std::string checkLibrary(const std::filesystem::path& folder, const std::string& name);

struct LibraryInfo {
    std::string device;              // must occur in the chip's name
    std::vector<std::string> lines;  // description
};

struct LibraryRegion {
    uint32_t area = 0;  // 0 code, 1 data, 2 third area, 3 user ID
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
};

struct LibrarySerial {
    std::string value;  // the value text as the program left it
    std::string text;   // the text to record; the value text when the program gives none
    std::vector<LibraryRegion> regions;
};

template <typename T>
struct HelperAnswer {
    std::optional<T> answer;
    std::string error;  // why there is no answer
};

HelperAnswer<LibraryInfo> libraryInfo(const std::filesystem::path& folder, const std::string& name,
                                      std::chrono::milliseconds timeout = kLibraryTimeout);

struct SerialRequest {
    std::string chip;
    std::string value;
    uint64_t codeSize = 0, dataSize = 0, thirdSize = 0;
};
HelperAnswer<LibrarySerial> librarySerial(const std::filesystem::path& folder, const std::string& name,
                                          const SerialRequest& request,
                                          std::chrono::milliseconds timeout = kLibraryTimeout);

// Runs a program with arguments, feeding `input`, collecting at most a small
// amount of output; kills it after the time-out.
struct ChildRun {
    int status = -1;      // exit status, -1 when it did not exit normally
    bool timedOut = false;
    std::string out, err;
    std::string failure;  // could not be started
};
ChildRun runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::string& input, std::chrono::milliseconds timeout);

}  // namespace brenvo::serial
