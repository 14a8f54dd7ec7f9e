cmake_minimum_required(VERSION 3.20)
# Chip quirks live in the chip traits (src/catalog/chip_traits.*): no code
# outside the catalogue compares or switches on a raw protocol code or
# variant number. Run by ctest with -DSRC=<source folder>.
#
# Allowed: the wire tables that the begin block and the algorithm file names
# are keyed by, one row per protocol code (data, not quirks).
set(allowed
  link/begin_block.cpp
  link/algo_name.cpp
  link/algo_payload.h)

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h)
set(compare "[.>](protocol|variant)[ ]*(==|!=|<=|>=|<[^<]|>[^>])")
set(reversed "(==|!=|<=|>=)[ ]*[A-Za-z_]*[.>]?(protocol|variant)[^A-Za-z_(]")
set(switched "switch[ ]*\\([^)]*(protocol|variant)")
set(found "")
foreach(f IN LISTS files)
  if(f MATCHES "^catalog/" OR f IN_LIST allowed)
    continue()
  endif()
  file(STRINGS ${SRC}/${f} lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ ]*//")
      continue()
    endif()
    if(line MATCHES "${compare}" OR line MATCHES "${reversed}" OR line MATCHES "${switched}")
      string(APPEND found "  ${f}:${n}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "raw protocol or variant numbers outside src/catalog/ (ask catalog::traitsOf):\n${found}")
endif()
