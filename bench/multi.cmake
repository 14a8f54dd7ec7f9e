# Four virtual programmers programming a 64 MiB serial flash together over
# links paced like USB 2.0 high speed, against one doing the same: prints the
# ratio of their rates (goal: at least 3.6).
add_executable(multi_bench ${CMAKE_CURRENT_LIST_DIR}/multi_bench.cpp)
target_link_libraries(multi_bench PRIVATE brenvo_multi brenvo_engine brenvo_vprog brenvo_app brenvo_catalog
  benchmark::benchmark brenvo_warnings)
target_compile_definitions(multi_bench PRIVATE BRENVO_BIN_DIR="${BRENVO_BIN_DIR}")
add_dependencies(multi_bench infoICD algoD)
