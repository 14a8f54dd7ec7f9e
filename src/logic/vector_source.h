#pragma once
// The readable source of the built-in vector list (data/logic/*.txt): one
// block per chip function, its pin-out and its datasheet truth table or
// function table, expanded into vector lines for every name the function is
// sold under. The build turns it into logic.lst; tests read it to know what
// the list should hold. Format: docs/logic-vectors.md.
#include <filesystem>
#include <string>
#include <vector>

#include "logic/logic_list.h"

namespace brenvo::logictest {

struct SourceFunction {
    std::string id;                  // "7400", "4017"
    std::vector<std::string> names;  // every item name it gives, in order
    std::string file;
    int line = 0;
    LogicItem item;                  // lines, pins and supply (name left empty)
};

struct VectorSource {
    std::vector<SourceFunction> functions;
    std::vector<std::string> errors;  // "file:line: message"
};

// Reads every *.txt under `dir` in file-name order.
VectorSource readVectorSource(const std::filesystem::path& dir);
// One source text (for tests); `file` names it in errors.
void parseVectorSource(const std::string& text, const std::string& file, VectorSource& out);

// The built-in list: one item per name, in source order. Errors when it
// would hold more than 512 items or a name twice.
LogicList builtInList(const VectorSource& src, std::vector<std::string>& errors);

}  // namespace brenvo::logictest
