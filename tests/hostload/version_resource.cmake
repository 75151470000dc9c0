# Writes the Windows version resource from the plug-in's build settings with JUCE's own
# generator and checks what the library's file properties will show.
# Usage: cmake -DJUCEAIDE=... -DINFO_FILE=... -DOUTPUT=... -P version_resource.cmake
execute_process(COMMAND "${JUCEAIDE}" rcfile "${INFO_FILE}" "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "juceaide could not write the version resource (${result})")
endif()

file(READ "${OUTPUT}" resource)
foreach(expected
    "FILEVERSION  1,3,1,0"
    "BLOCK \"040904E4\""
    "VALUE \"CompanyName\",  \"Quellmark\\0\""
    "VALUE \"FileDescription\",  \"Corvelle Free Demo\\0\""
    "VALUE \"FileVersion\",  \"1.3.1\\0\""
    "VALUE \"ProductName\",  \"Corvelle Free Demo\\0\""
    "VALUE \"ProductVersion\",  \"1.3.1\\0\""
    "VALUE \"Translation\", 0x409, 1252")
  string(FIND "${resource}" "${expected}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "the version resource lacks: ${expected}\n${resource}")
  endif()
endforeach()
message(STATUS "version resource: company, description, product and version 1.3.1 as built")
