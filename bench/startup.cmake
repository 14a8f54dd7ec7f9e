# Start-up of brenvo to a shown main window with the full catalogue (goal: 0.5 s).
if(TARGET brenvo)
  add_executable(startup_bench startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE brenvo_catalog benchmark::benchmark brenvo_warnings)
  target_compile_definitions(startup_bench PRIVATE BRENVO_BIN_DIR="${BRENVO_BIN_DIR}")
  add_dependencies(startup_bench brenvo infoICD)
endif()
