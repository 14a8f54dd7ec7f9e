# A multi-GiB NAND image through the engine: MB/s and peak memory.
if(TARGET brenvo_nand)
  add_executable(nand_bench ${CMAKE_CURRENT_LIST_DIR}/nand_bench.cpp)
  target_link_libraries(nand_bench PRIVATE brenvo_nand brenvo_app brenvo_engine brenvo_vprog brenvo_catalog brenvo_warnings)
  target_compile_definitions(nand_bench PRIVATE BRENVO_BIN_DIR="${BRENVO_BIN_DIR}")
  add_dependencies(nand_bench infoICD algoD)
endif()
