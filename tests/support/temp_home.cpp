/*
 * Gives tests a throw-away folder made by mkdtemp and removed recursively when destroyed, a shell
 * runner that collects stdout and the exit status through popen, and build-tree paths fixed at
 * compile time. A global gtest environment points BRENVO_HOME at its own fresh folder before any
 * test runs and removes that folder at the end.
 */
#include "temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace brenvo::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-test-XXXXXX").string();
    // mkdtemp fills in the trailing X's in place, so the string's own buffer is passed and then
    // kept as the path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload stops a failed removal from throwing inside a destructor.
    std::filesystem::remove_all(path_, ec);
}

CommandResult runCommand(const std::string& shellCommand) {
    CommandResult r;
    FILE* p = popen(shellCommand.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    // Killed by a signal, or no normal exit status, gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::filesystem::path binDir() { return BRENVO_TEST_BIN_DIR; }
std::filesystem::path sourceDir() { return BRENVO_TEST_SOURCE_DIR; }

namespace {
// Every test program gets its own user folder, so no test reads or writes the
// developer's settings.
class FreshUserFolder : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        setenv("BRENVO_HOME", home_->path().c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempDir> home_;
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new FreshUserFolder);
}  // namespace

}  // namespace brenvo::test
