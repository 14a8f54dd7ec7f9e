// Every chip of the catalogue whose variant has a configuration area gets
// its family's row, a geometry and a panel page: a chip line that points at
// a row the tables do not have (and so silently took the first) shows here.
#include <gtest/gtest.h>

#include <set>

#include "catalog/catalog_source.h"
#include "catalog/chip_traits.h"
#include "config_editors/config_page.h"

using namespace brenvo;

TEST(CataloguePages, EveryConfigurableChipGetsItsRowGeometryAndPage) {
    const auto cat = catalog::readSource(CATALOG_SOURCE_DIR);
    ASSERT_TRUE(cat.errors.empty()) << cat.errors[0].text();
    std::set<catalog::ConfigKind> kinds;
    for (const auto& m : cat.makers)
        for (const auto& c : m.chips) {
            const auto& chip = c.record;
            const auto t = catalog::traitsOf(chip);
            if (t.configKind == catalog::ConfigKind::None || !chip.has(catalog::opt::ConfigBits)) continue;
            const std::string where = c.file + ":" + std::to_string(c.line) + ": " + chip.nameText();
            kinds.insert(t.configKind);
            const auto rows = engine::configFamilies(t.configKind);
            if (!rows.empty()) {
                EXPECT_LT(t.configRow, rows.size()) << where << ": no such family row";
            }
            engine::ConfigArea area;
            std::array<uint8_t, engine::kConfigBytes> buf{};
            EXPECT_FALSE(area.setUp(chip, buf, 1)) << where;
            if (t.configRoutine != catalog::ConfigRoutine::Protection) {
                EXPECT_GT(area.geometry.writeLength, 0) << where;
            }
            EXPECT_FALSE(config_editors::buildPage(chip, buf, area.protection, 1).empty()) << where;
        }
    // The catalogue has AVR, PIC, status-register and sector-group chips at least.
    EXPECT_GE(kinds.size(), 5u);
}
