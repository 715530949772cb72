# cmake -DSOURCE_DIR=<checkout> -P RacesInBase.cmake
# Fails on a race of awaitables written outside libs/base: asio's awaitable operators (the header or
# its namespace), the parallel group they are built on (`make_parallel_group`, `wait_for_one`, ...),
# base/race.h's bare races (namespace `unstranded`, `either`, `first_of`) and a using-directive of libs/base's detail
# namespace. A race written by hand can run on the bare worker pool, where both branches complete at
# once and one frees what the other reads; libs/base's races (base/race.h) each run on a strand of
# their own.
cmake_minimum_required(VERSION 3.25)

set(words "awaitable_operators|parallel_group|wait_for_(one|all)|unstranded|::[ \t]*(either|first_of)[ \t]*\\(")
set(directive "using[ \t]+namespace[ \t]+(::)?([a-z_]+::)?base::detail")
set(faults)
# A semicolon would split a line into list items: it is kept as this character until the report.
string(ASCII 1 semicolon)
foreach(top IN ITEMS apps libs bench fuzz)
  set(patterns)
  foreach(ext IN ITEMS h hh hpp hxx ipp inl tpp cpp cc cxx)
    list(APPEND patterns ${SOURCE_DIR}/${top}/*.${ext})
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${patterns})
  list(FILTER files EXCLUDE REGEX "/node_modules/|^libs/base/")
  foreach(file IN LISTS files)
    file(READ ${SOURCE_DIR}/${file} text)
    if(NOT text MATCHES "${words}|base::detail")
      continue()
    endif()
    string(REPLACE ";" "${semicolon}" text "${text}")
    string(REGEX MATCHALL "[^\n]*(${words}|${directive})[^\n]*" uses "${text}")
    foreach(line IN LISTS uses)
      string(STRIP "${line}" line)
      list(APPEND faults "${file}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  string(REPLACE "${semicolon}" ";" text "${text}")
  message(FATAL_ERROR "a race written outside libs/base (race with base/race.h instead):\n  ${text}")
endif()
