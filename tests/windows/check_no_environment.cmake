# cmake -DOBJDUMP=... -DPROGRAM=badge.exe -P check_no_environment.cmake
# What a request sets (the CGI variables, a query passed as arguments) must
# not reach the badge: it imports no call that reads an environment
# variable, the command line or the account (badge-status alone reads them).
# The C runtime's own start-up (__getmainargs, __initenv) hands main its
# arguments, of which the badge takes only argv[0].
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed OR NOT dump MATCHES "DLL Name: ")
  message(FATAL_ERROR "${OBJDUMP} gave no import table of ${PROGRAM}")
endif()
set(forbidden getenv _wgetenv getenv_s _wgetenv_s _dupenv_s _wdupenv_s
    GetEnvironmentVariableA GetEnvironmentVariableW GetEnvironmentStringsA
    GetEnvironmentStringsW GetEnvironmentStrings ExpandEnvironmentStringsA
    ExpandEnvironmentStringsW GetCommandLineA GetCommandLineW GetUserNameA GetUserNameW)
set(found)
foreach(function IN LISTS forbidden)
  # objdump lists each imported function last on its line.
  if(dump MATCHES "[ \t]${function}[\r\n]")
    list(APPEND found ${function})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} imports ${found}")
endif()
message(STATUS "${PROGRAM} imports no call that reads the environment, the command line or the account")
