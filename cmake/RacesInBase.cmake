# cmake -DSOURCE_DIR=<checkout> -P RacesInBase.cmake
# Fails on a use of asio's awaitable operators (the header or its namespace) outside libs/base. A race
# written by hand can run on the bare worker pool, where both branches complete at once and one frees
# what the other reads; libs/base's races (base/race.h) each run on a strand of their own.
cmake_minimum_required(VERSION 3.25)

set(faults)
# A semicolon would split a line into list items: it is kept as this character until the report.
string(ASCII 1 semicolon)
foreach(top IN ITEMS apps libs bench fuzz)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.hpp
    ${SOURCE_DIR}/${top}/*.cpp ${SOURCE_DIR}/${top}/*.cc)
  list(FILTER files EXCLUDE REGEX "/node_modules/|^libs/base/")
  foreach(file IN LISTS files)
    file(READ ${SOURCE_DIR}/${file} text)
    if(NOT text MATCHES "awaitable_operators")
      continue()
    endif()
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REGEX MATCHALL "[^\n]*awaitable_operators[^\n]*" uses "${text}")
    foreach(line IN LISTS uses)
      string(STRIP "${line}" line)
      list(APPEND faults "${file}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  string(REPLACE "${semicolon}" ";" text "${text}")
  message(FATAL_ERROR "asio's awaitable operators outside libs/base (race with base/race.h instead):\n  ${text}")
endif()
