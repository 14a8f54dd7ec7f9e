# Long bulk reads through the virtual programmer: the host side must never
# be what limits a USB 2.0 link (53 MB/s).
add_executable(link_bench ${CMAKE_CURRENT_LIST_DIR}/link_bench.cpp)
target_link_libraries(link_bench PRIVATE brenvo_link brenvo_vprog benchmark::benchmark brenvo_warnings)
