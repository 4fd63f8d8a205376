# cmake -DPREVIEW=<tool> -DDOCS=<docs dir> -DWORK=<scratch dir> -P check_previews.cmake
# Renders the five badges afresh and fails when a committed one differs:
# the badges under docs/ then need rendering again (target badge_previews).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${PREVIEW}" "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "preview failed: ${status}")
endif()
foreach(name protected not-installed update-now not-running not-enabled)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                  "${WORK}/badge-${name}.gif" "${DOCS}/badge-${name}.gif"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "docs/badge-${name}.gif is not what the preview tool renders now")
  endif()
endforeach()
