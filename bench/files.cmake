# Converting a 64 MiB image HEX -> BIN and BIN -> HEX with brenvo-cli convert,
# srec_cat and objcopy in one run, with the ratios (not a Google Benchmark
# program: it times whole processes).
add_executable(files_bench files_bench.cpp)
target_link_libraries(files_bench PRIVATE brenvo_buffers brenvo_warnings)
target_compile_definitions(files_bench PRIVATE BRENVO_BIN_DIR="${BRENVO_BIN_DIR}")
add_dependencies(files_bench brenvo-cli)
