# cmake -DPROGRAM=<badge> -DRENDERER=<render_badge> -DDOCS=<docs dir>
#       -DWORK=<scratch dir> -P check_program_badges.cmake
# The responses must be the CGI header followed by the committed preview
# badges, byte for byte:
# - the CGI program itself (this host has no product installed, so it
#   answers "(Not installed here)"), started as a web server starts it;
# - the renderer that the Windows tests compare with, given the answers and
#   the clock of the previews (updated 11/26, UTC 13:30:05), for all five.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(header "Content-type: Image/gif\r\n\r\n")
file(WRITE "${WORK}/header" "${header}")

# Expected response: the header, then the committed GIF.
function(expected_response name out)
  file(READ "${WORK}/header" head HEX)
  file(READ "${DOCS}/badge-${name}.gif" gif HEX)
  set(${out} "${head}${gif}" PARENT_SCOPE)
endfunction()

function(check_response file name what)
  expected_response(${name} expected)
  file(READ "${file}" actual HEX)
  if(NOT actual STREQUAL expected)
    string(LENGTH "${actual}" actual_length)
    string(LENGTH "${expected}" expected_length)
    math(EXPR actual_length "${actual_length} / 2")
    math(EXPR expected_length "${expected_length} / 2")
    message(FATAL_ERROR "${what}: ${actual_length} bytes, not the header and docs/badge-${name}.gif "
                        "(${expected_length} bytes)")
  endif()
endfunction()

# A sanitizer build of the program keeps its frames until it ends, as every
# build does: that is no leak to report.
# BADGE_CLAMD_CONF names no file: the host's own ClamAV changes nothing here.
execute_process(COMMAND env -i ASAN_OPTIONS=detect_leaks=0
                        "BADGE_CLAMD_CONF=${WORK}/absent-clamd.conf" "${PROGRAM}"
                OUTPUT_FILE "${WORK}/program.response" ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} failed (${status}): ${errors}")
endif()
check_response("${WORK}/program.response" not-installed "the CGI program")

set(rows protected not-installed update-now not-running not-enabled)
set(row 1)
foreach(name IN LISTS rows)
  execute_process(COMMAND "${RENDERER}" ${row} 2026 11 133005
                  OUTPUT_FILE "${WORK}/row${row}.response" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "render_badge ${row} failed: ${status}")
  endif()
  check_response("${WORK}/row${row}.response" ${name} "render_badge row ${row}")
  math(EXPR row "${row} + 1")
endforeach()
