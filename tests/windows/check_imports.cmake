# cmake -DOBJDUMP=... -DPROGRAM=badge.exe -P check_imports.cmake
# The badge is one file to copy onto a web host: it must import only the
# system's own DLLs, never a DLL of the toolchain (libstdc++, libgcc,
# libwinpthread) that a host would not have.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(imported)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  string(TOUPPER "${name}" name)
  list(APPEND imported ${name})
endforeach()
list(SORT imported)
set(allowed ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL RPCRT4.DLL)
if(NOT imported STREQUAL allowed)
  message(FATAL_ERROR "${PROGRAM} imports ${imported}; only ${allowed} are allowed")
endif()
message(STATUS "${PROGRAM} imports ${imported}")
