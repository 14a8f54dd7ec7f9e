# Reading a large eMMC User area to its file through a simulated USB 2.0
# link: the speed against the link's and the peak memory against the limit.
add_executable(emmc_bench ${CMAKE_CURRENT_LIST_DIR}/emmc_bench.cpp)
target_link_libraries(emmc_bench PRIVATE brenvo_emmc brenvo_vprog brenvo_link brenvo_warnings)
