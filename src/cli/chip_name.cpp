/*
 * Turns a command-line chip name into one catalogue entry. It looks up every chip that VexloD can
 * use and that matches the name, keeps only the named maker's chips when a maker is given, then
 * prefers exact full-name matches over model matches. An empty result or more than one remaining
 * candidate both end with a message on stderr and no reference.
 */
#include "cli/chip_name.h"

#include <iostream>

#include "common/text.h"

namespace brenvo::cli {

namespace {
// Comparison key that ignores case and spaces: "w25q64 jv" and "W25Q64JV" give the same key.
std::string key(std::string_view s) { return toUpper(withoutSpaces(s)); }
}  // namespace

std::optional<catalog::ChipRef> resolveChipName(CliContext& ctx, const std::string& name, const std::string& maker,
                                                int& exitCode) {
    auto& cat = ctx.cat();
    std::vector<catalog::ChipRef> refs = cat.findByName(name, catalog::mask::VexloD);
    if (!maker.empty())
        std::erase_if(refs, [&](const catalog::ChipRef& r) {
            auto m = cat.maker(r.maker);
            return !m || key(m->shortName) != key(maker);
        });
    if (refs.empty()) {
        std::cerr << "No chip named " << name << (maker.empty() ? "" : " by " + maker)
                  << " in the catalogue (try: brenvo-cli chips search " << name << ")\n";
        exitCode = ExitCode::Failed;
        return std::nullopt;
    }
    // A full name picks its chip out of the models that share it.
    if (refs.size() > 1) {
        std::vector<catalog::ChipRef> exact;
        for (const auto& r : refs)
            if (auto c = cat.chip(r); c && key(c->nameText()) == key(name)) exact.push_back(r);
        // With no exact match all model matches stay, so a bare model shared by several packages
        // stays ambiguous and is listed.
        if (!exact.empty()) refs = exact;
    }
    if (refs.size() == 1) return refs[0];
    std::cerr << refs.size() << " chips match " << name << "; give the full name with its package"
              << " (and --maker where makers share it):\n";
    for (const auto& r : refs) {
        auto c = cat.chip(r);
        auto m = cat.maker(r.maker);
        std::cerr << "  " << (c ? c->nameText() : std::string("?")) << "  --maker " << (m ? m->shortName : "?") << "\n";
    }
    exitCode = ExitCode::Usage;
    return std::nullopt;
}

}  // namespace brenvo::cli
