# cmake -DOBJDUMP=... -DPROGRAM=badge.exe -P check_no_sse.cmake
# The i686 badge.exe runs on any i686 processor: no instruction of it may use
# an SSE register. The codec's portable paths stand in for its SSE2 ones
# there (the native preset "portable" compiles and tests the same paths).
execute_process(COMMAND ${OBJDUMP} -d ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*%xmm[0-9][^\n]*" uses "${dump}")
list(LENGTH uses count)
if(count GREATER 0)
  list(GET uses 0 first)
  message(FATAL_ERROR "${PROGRAM} has ${count} instructions on SSE registers, the first:\n${first}")
endif()
string(LENGTH "${dump}" length)
if(length LESS 10000)
  message(FATAL_ERROR "${OBJDUMP} gave no disassembly of ${PROGRAM}")
endif()
message(STATUS "${PROGRAM}: no instruction uses an SSE register")
