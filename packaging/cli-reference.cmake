# cmake -DCLI=brenvo-cli -DTEMPLATE=brenvo-cli.1.in -DOUT=dir -DVERSION=v -DPREFIX=/usr -P cli-reference.cmake
# Asks the built brenvo-cli for its command reference and writes the man page
# and the bash and zsh completions from it.
cmake_minimum_required(VERSION 3.25)
foreach(kind man bash zsh)
  execute_process(COMMAND ${CLI} --write-reference ${kind}
    OUTPUT_VARIABLE ${kind} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CLI} --write-reference ${kind} failed (${rc}): ${err}")
  endif()
endforeach()
file(READ ${TEMPLATE} page)
string(REPLACE "@COMMANDS@\n" "${man}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@DATADIR@" "${PREFIX}/share" page "${page}")
string(REPLACE "@LIBDIR@" "${PREFIX}/lib" page "${page}")
# Written only when changed, so a rebuild of the program alone installs nothing new.
foreach(pair "brenvo-cli.1|page" "brenvo-cli.bash|bash" "_brenvo-cli|zsh")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 var)
  file(WRITE ${OUT}/${name}.tmp "${${var}}")
  file(COPY_FILE ${OUT}/${name}.tmp ${OUT}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/${name}.tmp)
endforeach()
