# Read and Program of a 64 MiB serial flash through the whole engine and the
# virtual programmer: with an instant device (host MB/s, CPU per MB) and over
# a link limited to USB 2.0 high speed (53 MB/s), where the run should keep at
# least 90% of the link busy.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE brenvo_app brenvo_engine brenvo_vprog brenvo_catalog benchmark::benchmark brenvo_warnings)
target_compile_definitions(engine_bench PRIVATE BRENVO_BIN_DIR="${BRENVO_BIN_DIR}")
add_dependencies(engine_bench infoICD algoD)
