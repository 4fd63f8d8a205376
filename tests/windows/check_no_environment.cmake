# cmake -DOBJDUMP=... -DPROGRAM=badge.exe -P check_no_environment.cmake
# What a request sets (the CGI variables, a query passed as arguments) must
# not reach the badge: it imports neither of the calls behind badge-status's
# own seam functions (getenv for platformEnvironment, GetUserNameA for
# platformAccountName), no other C runtime read of the environment, and no
# read of its command line. The C runtime's own start-up (__getmainargs,
# __initenv) hands main its arguments, of which the badge takes only
# argv[0]. GetEnvironmentVariableA is the FastCGI mode's: started by IIS's
# FastCGI module with a listening pipe, it reads the one variable that
# names the stop event, _FCGI_SHUTDOWN_EVENT_.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed OR NOT dump MATCHES "DLL Name: ")
  message(FATAL_ERROR "${OBJDUMP} gave no import table of ${PROGRAM}")
endif()
set(forbidden getenv _wgetenv getenv_s _wgetenv_s _dupenv_s _wdupenv_s
    GetEnvironmentStringsA GetEnvironmentStringsW GetEnvironmentStrings
    ExpandEnvironmentStringsA ExpandEnvironmentStringsW GetCommandLineA GetCommandLineW
    GetUserNameA GetUserNameW)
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
message(STATUS "${PROGRAM} imports no call that reads a CGI variable, the command line or the account")
