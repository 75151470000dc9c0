cmake_minimum_required(VERSION 3.22)

# Run as: cmake -DBUNDLE=<folder of the .lv2 bundle> -P lv2_bundle_fixes.cmake
#
# JUCE 7.0.5's LV2 client writes manifest.ttl, dsp.ttl and ui.ttl after every link.
# Some of what it writes makes hosts show the plug-in wrongly or breaks lv2_validate;
# each rule below mends one such statement. A rule that finds nothing to mend leaves
# the text alone, so running this twice gives the same files.
#
# Left as written: the lv2:portProperty (lv2:toggled, lv2:enumeration) of the switch and
# choice parameters. lv2_validate objects because lv2core gives portProperty the domain
# lv2:Port, but hosts (JUCE's and Ardour's) read it from parameters to show switches
# and menus, so it stays.

foreach(name manifest dsp ui)
  if(NOT EXISTS "${BUNDLE}/${name}.ttl")
    message(FATAL_ERROR "no such file: ${BUNDLE}/${name}.ttl")
  endif()
endforeach()

# Turtle is full of ';' and '[', which CMake's lists would take apart: stand them aside.
# The generator ends every statement with a blank line, so the statements become a list.
function(read_statements file out)
  file(READ "${file}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes the statements back only when they changed, through a temporary file so that a
# failed write never leaves half a file behind.
function(write_statements file statements_var)
  list(JOIN ${statements_var} "\n\n" text)
  string(REPLACE "<close>" "]" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<semicolon>" ";" text "${text}")
  file(READ "${file}" original)
  if(NOT text STREQUAL original)
    file(WRITE "${file}.tmp" "${text}")
    file(RENAME "${file}.tmp" "${file}")
  endif()
endfunction()

# Rule: choice scale points at plain values. The client writes the scale points of a
# choice parameter as normalised values (0, 0.5, 1) although the parameter's range is
# its plain one (0..2), so hosts put the labels on the wrong values. Every enumeration
# whose range is 0..N (N > 1) and whose N + 1 points run from 0 to 1 gets the plain
# indices 0..N. Switches (0..1) are already right.
function(plain_choice_scale_points statement out)
  set(${out} "${statement}" PARENT_SCOPE)
  if(NOT (statement MATCHES "lv2:portProperty lv2:enumeration"
          AND statement MATCHES "lv2:minimum 0[ \t]*<semicolon>"
          AND statement MATCHES "lv2:maximum ([0-9]+)[ \t]*<semicolon>"))
    return()
  endif()
  set(top "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "rdf:value [-+0-9.eE]+" points "${statement}")
  list(LENGTH points count)
  math(EXPR expected "${top} + 1")
  if(NOT (top GREATER 1 AND count EQUAL expected))
    return()
  endif()
  # Normalised points: the first is 0, the last 1, and they rise in between.
  set(previous "")
  foreach(point IN LISTS points)
    string(REPLACE "rdf:value " "" value "${point}")
    if(previous STREQUAL "" AND NOT value EQUAL 0)
      return()
    elseif(NOT previous STREQUAL "" AND NOT value GREATER previous)
      return()
    endif()
    set(previous "${value}")
  endforeach()
  if(NOT previous EQUAL 1)
    return()
  endif()
  set(plain "")
  set(rest "${statement}")
  foreach(index RANGE ${top})
    string(FIND "${rest}" "rdf:value " at)
    math(EXPR after "${at} + 10")
    string(SUBSTRING "${rest}" 0 ${after} head)
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(REGEX REPLACE "^[-+0-9.eE]+" "${index}" rest "${rest}")
    string(APPEND plain "${head}")
  endforeach()
  string(APPEND plain "${rest}")
  set(${out} "${plain}" PARENT_SCOPE)
endfunction()

#------------------------------------------------------------------------------
# dsp.ttl
read_statements("${BUNDLE}/dsp.ttl" statements)

# The main input's port group; every other input group is the sidechain.
set(main_input "")
foreach(statement IN LISTS statements)
  if(statement MATCHES "pg:mainInput plug:([A-Za-z0-9_]+)")
    set(main_input "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(sidechain_groups "")
foreach(statement IN LISTS statements)
  if(statement MATCHES "^plug:([A-Za-z0-9_]+)\n[ \t]*a pg:InputGroup"
     AND NOT CMAKE_MATCH_1 STREQUAL main_input AND NOT main_input STREQUAL "")
    list(APPEND sidechain_groups "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(mended "")
foreach(statement IN LISTS statements)
  plain_choice_scale_points("${statement}" statement)

  # Rule: the sidechain says it is one. The client puts the sidechain's ports in a group
  # of their own but marks neither, so hosts such as Ardour take them for main inputs.
  # The group becomes pg:sideChainOf the main input group, and its ports lv2:isSideChain.
  foreach(group IN LISTS sidechain_groups)
    if(statement MATCHES "^plug:${group}\n" AND NOT statement MATCHES "pg:sideChainOf")
      string(REGEX REPLACE " \\.$" " <semicolon>\n\tpg:sideChainOf plug:${main_input} ." statement "${statement}")
    endif()
    if(statement MATCHES "pg:group plug:${group} <semicolon>\n" AND NOT statement MATCHES "lv2:isSideChain")
      string(REGEX REPLACE "(\n[ \t]*)(pg:group plug:${group} <semicolon>)"
        "\\1\\2\\1lv2:portProperty lv2:isSideChain <semicolon>" statement "${statement}")
    endif()
  endforeach()

  # Rule: a category. The plug-in is typed lv2:Plugin only, so hosts list it under no
  # category; it is a compressor. It is also a doap:Project, the subject that the
  # doap:maintainer and doap:release written with it belong to.
  string(REPLACE "\n\ta lv2:Plugin <semicolon>\n" "\n\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project <semicolon>\n"
    statement "${statement}")

  # Rule: no empty links. The maintainer's homepage and mailbox are written as <>, which
  # resolves to dsp.ttl itself; they are left out.
  string(REGEX REPLACE "\n[ \t]*foaf:(homepage|mbox) <> <semicolon>" "" statement "${statement}")

  list(APPEND mended "${statement}")
endforeach()
write_statements("${BUNDLE}/dsp.ttl" mended)

#------------------------------------------------------------------------------
# manifest.ttl
# Rule: no nameless preset. The client lists one preset per program, and the single
# program has no name, so hosts show a blank entry in their preset menus.
read_statements("${BUNDLE}/manifest.ttl" statements)
set(mended "")
foreach(statement IN LISTS statements)
  if(NOT (statement MATCHES "a pset:Preset" AND statement MATCHES "rdfs:label \"\" <semicolon>"))
    list(APPEND mended "${statement}")
  endif()
endforeach()
write_statements("${BUNDLE}/manifest.ttl" mended)

#------------------------------------------------------------------------------
# ui.ttl
# Rule: features and extension data apart. ui:noUserResize is a feature, not extension
# data, and opts:interface is extension data, not a feature; each is dropped from the
# list it does not belong to (the other list keeps what hosts look for).
read_statements("${BUNDLE}/ui.ttl" statements)
set(mended "")
foreach(statement IN LISTS statements)
  if(statement MATCHES "lv2:extensionData\n")
    string(REGEX REPLACE "\n[ \t]*ui:noUserResize ," "" statement "${statement}")
  endif()
  if(statement MATCHES "lv2:optionalFeature\n")
    string(REGEX REPLACE "\n[ \t]*opts:interface ," "" statement "${statement}")
  endif()
  list(APPEND mended "${statement}")
endforeach()
write_statements("${BUNDLE}/ui.ttl" mended)
