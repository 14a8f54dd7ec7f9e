/*
 * Resolves the chip a project file names, reads a password from a file, and opens the project into
 * a main view for one command-line run. openProjectForRun fills a ProjectRun, whose session and
 * numbering share its mutex and settings block; the view's auto-serial readiness check takes that
 * same mutex. The ProjectRun must outlive the view's use of that check and of the numbering,
 * because they capture it by reference and its session by raw pointer.
 */
#include "cli/project_run.h"

#include <fstream>
#include <iostream>

#include "cli/chip_name.h"
#include "common/paths.h"
#include "serial/user_library.h"

namespace brenvo::cli {

std::optional<catalog::ChipRef> projectChip(CliContext& ctx, const std::filesystem::path& file, int& exitCode) {
    auto h = project::readProjectHeader(file);
    if (!h.header) {
        std::cerr << h.error.message(file, 1) << "\n";
        exitCode = ExitCode::Failed;
        return std::nullopt;
    }
    const catalog::ChipRef pair{h.header->maker, h.header->chip};
    // The stored maker/chip pair is kept only while the catalogue chip at that pair still carries
    // the header's chip name; otherwise the name is looked up afresh.
    if (auto c = ctx.cat().chip(pair); c && c->nameText() == h.header->chipName) return pair;
    return resolveChipName(ctx, h.header->chipName, {}, exitCode);
}

std::optional<std::string> passwordFromFile(const std::string& file, std::string& error) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = file + ": the password cannot be read";
        return std::nullopt;
    }
    // Drops a trailing carriage return, so a file saved with CRLF line ends gives the same
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string openProjectForRun(ProjectRun& r, app::MainView& view, catalog::ChipRef ref,
                              const std::filesystem::path& file, const std::string& passwordFile) {
    r.session = std::make_unique<project::ProjectSession>(view, r.lock, r.block);
    view.setAutoSerialReady([&r, ref] {
        std::lock_guard g(r.lock);
        return serial::decodeSettings(r.block).readyFor(ref.maker, ref.chip);
    });
    std::optional<std::string> password;
    std::string error;
    if (!passwordFile.empty() && !(password = passwordFromFile(passwordFile, error))) return error;
    bool asked = false;
    // The session may call this more than once; asked records that a password was wanted at all.
    auto ask = [&](bool again) -> std::optional<std::string> {
        asked = true;
        if (again) return std::nullopt;  // no second try from a file
        return password;
    };
    project::Outcome o = r.session->openProject(file, {ref.maker, ref.chip}, ask, 1);
    if (!o) {
        if (!o.cancelled) return o.message;
        // A cancel after asking, with no password file, means none was supplied; any other cancel
        // means the file's password was refused on its single try.
        if (asked && !password) return file.string() + ": the project has a password; give it with --password-file FILE";
        return file.string() + ": The password is wrong, please re-enter!";
    }
    r.numbering = std::make_shared<serial::Numbering>(r.lock, r.block, serial::libraryFolder(userFolder()));
    project::ProjectSession* session = r.session.get();
    r.numbering->setStore([session](const serial::SettingsBytes& b) { return session->storeSerial(b); });
    return {};
}

}  // namespace brenvo::cli
