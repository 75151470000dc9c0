cmake_minimum_required(VERSION 3.22)

# Run as: cmake -DTTL=<bundle>/dsp.ttl -P lv2_choice_scale_points.cmake
#
# JUCE 7.0.5's LV2 client writes the scale points of a choice parameter as normalised
# values (0, 0.5, 1) although the parameter's range is its plain one (0..2), so hosts
# put the labels on the wrong values. This rewrites the scale points of every
# enumeration whose range is 0..N (N > 1) and whose N + 1 points run from 0 to 1 to
# the plain indices 0..N. Switches (0..1) are already right and are left alone.

if(NOT EXISTS "${TTL}")
  message(FATAL_ERROR "no such file: ${TTL}")
endif()

file(READ "${TTL}" original)

# Turtle is full of ';' and '[', which CMake's lists would take apart: stand them aside.
string(REPLACE ";" "<semicolon>" text "${original}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")

# The generator ends every statement with a blank line.
string(REPLACE "\n\n" ";" statements "${text}")

set(rewritten "")
foreach(statement IN LISTS statements)
  set(plain "")
  if(statement MATCHES "lv2:portProperty lv2:enumeration"
     AND statement MATCHES "lv2:minimum 0[ \t]*<semicolon>"
     AND statement MATCHES "lv2:maximum ([0-9]+)[ \t]*<semicolon>")
    set(top "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "rdf:value [-+0-9.eE]+" points "${statement}")
    list(LENGTH points count)
    math(EXPR expected "${top} + 1")
    if(top GREATER 1 AND count EQUAL expected)
      # Normalised points: the first is 0, the last 1, and they rise in between.
      set(spread TRUE)
      set(previous "")
      foreach(point IN LISTS points)
        string(REPLACE "rdf:value " "" value "${point}")
        if(previous STREQUAL "" AND NOT value EQUAL 0)
          set(spread FALSE)
        elseif(NOT previous STREQUAL "" AND NOT value GREATER previous)
          set(spread FALSE)
        endif()
        set(previous "${value}")
      endforeach()
      if(spread AND previous EQUAL 1)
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
      endif()
    endif()
  endif()
  if(plain STREQUAL "")
    list(APPEND rewritten "${statement}")
  else()
    list(APPEND rewritten "${plain}")
  endif()
endforeach()

list(JOIN rewritten "\n\n" text)
string(REPLACE "<close>" "]" text "${text}")
string(REPLACE "<open>" "[" text "${text}")
string(REPLACE "<semicolon>" ";" text "${text}")

if(NOT text STREQUAL original)
  file(WRITE "${TTL}" "${text}")
endif()
