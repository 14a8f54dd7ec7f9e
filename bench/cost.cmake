# Every goal of holding and moving one chip image in one run, each as a ratio
# to its yardstick (cp, objcopy, the link's time, the image's size).
add_executable(cost_bench ${CMAKE_CURRENT_LIST_DIR}/cost_bench.cpp)
target_link_libraries(cost_bench PRIVATE brenvo_app brenvo_engine brenvo_vprog brenvo_buffers brenvo_catalog brenvo_warnings)
target_compile_definitions(cost_bench PRIVATE BRENVO_BIN_DIR="${BRENVO_BIN_DIR}")
add_dependencies(cost_bench infoICD algoD brenvo-cli)
