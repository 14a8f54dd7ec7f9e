// logic_gen SOURCE_DIR OUT_FILE
// Builds the built-in vector list (logic.lst) from its readable source. Any
// error in the source stops the build with file:line: message.
#include <cstdio>

#include "logic/logic_list.h"
#include "logic/vector_source.h"

using namespace brenvo::logictest;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: logic_gen SOURCE_DIR OUT_FILE\n");
        return 2;
    }
    VectorSource src = readVectorSource(argv[1]);
    std::vector<std::string> errors = src.errors;
    LogicList list = builtInList(src, errors);
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    if (!errors.empty()) return 1;
    const std::string why = writeList(argv[2], list);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[2], why.c_str());
        return 1;
    }
    std::printf("logic.lst: %zu functions, %zu items\n", src.functions.size(), list.items.size());
    return 0;
}
