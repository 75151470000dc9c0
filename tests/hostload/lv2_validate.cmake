# Runs Debian's lv2_validate on the built LV2 bundle and fails on any error but the known
# ones. Skipped (prints SKIPPED) when the validator or its sord_validate is not installed.
# Usage: cmake -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -P lv2_validate.cmake

find_program(LV2_VALIDATE lv2_validate)
find_program(SORD_VALIDATE sord_validate)
if(NOT LV2_VALIDATE OR NOT SORD_VALIDATE)
  message(STATUS "SKIPPED: lv2_validate needs lv2_validate (lv2-dev) and sord_validate (sordi)")
  return()
endif()

# lv2_validate splits its arguments at blanks, and the bundle's folder name has some:
# the files are named from inside the bundle.
execute_process(
  COMMAND "${LV2_VALIDATE}" manifest.ttl dsp.ttl ui.ttl
  WORKING_DIRECTORY "${BUNDLE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}\n${err}")
if(report MATCHES "Skipping file (manifest|dsp|ui)\\.ttl" OR NOT report MATCHES "Found ([0-9]+) error")
  message(FATAL_ERROR "lv2_validate did not check the bundle:\n${report}")
endif()
set(reported "${CMAKE_MATCH_1}")

# The only known errors: the switch and choice parameters carry lv2:portProperty, whose
# domain is lv2:Port; hosts read it from parameters to show switches and menus.
set(core "http://lv2plug.in/ns/lv2core#")
set(known "^error: Subject not in domain <${core}Port> ${URI}:(bypass|character|auto_gain|listen) ${core}portProperty ${core}(toggled|enumeration)$")

# Each error is a line "error: ..." followed by indented lines naming the triple.
string(REPLACE ";" "<semicolon>" text "${report}")
string(REPLACE "\n" ";" lines "${text}")
set(errors "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^error:")
    if(NOT current STREQUAL "")
      list(APPEND errors "${current}")
    endif()
    set(current "${line}")
  elseif(NOT current STREQUAL "" AND line MATCHES "^[ \t]+[^ \t]")
    string(STRIP "${line}" part)
    string(APPEND current " ${part}")
  elseif(NOT current STREQUAL "" AND NOT line MATCHES "^[ \t]*$")
    list(APPEND errors "${current}")
    set(current "")
  endif()
endforeach()
if(NOT current STREQUAL "")
  list(APPEND errors "${current}")
endif()

set(unknown "")
list(LENGTH errors count)
foreach(error IN LISTS errors)
  if(NOT error MATCHES "${known}")
    string(APPEND unknown "  ${error}\n")
  endif()
endforeach()

if(NOT unknown STREQUAL "")
  message(FATAL_ERROR "lv2_validate reports errors:\n${unknown}\nfull report:\n${report}")
endif()
if(NOT reported EQUAL count OR (NOT result EQUAL 0 AND count EQUAL 0))
  message(FATAL_ERROR "lv2_validate (exit ${result}) counts ${reported} errors, ${count} read from its report:\n${report}")
endif()
message(STATUS "lv2_validate: ${count} known errors, nothing else")
