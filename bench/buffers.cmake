# The buffer checksum and CRC-32 over a 256 MiB image, beside zlib's and
# libdeflate's CRC-32 and memcpy of the same image in the same run.
find_package(ZLIB REQUIRED)
pkg_check_modules(BRENVO_BENCH_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_executable(buffers_bench buffers_bench.cpp)
target_link_libraries(buffers_bench PRIVATE brenvo_buffers ZLIB::ZLIB PkgConfig::BRENVO_BENCH_DEFLATE benchmark::benchmark brenvo_warnings)
