# cmake -DSOURCE_DIR=<checkout> -P RacesInBase.cmake
# Fails on a race of awaitables written outside base/race.h: asio's awaitable operators (the header or
# its namespace), the parallel group they are built on (`make_parallel_group`, `wait_for_one`, ...),
# base/race.h's bare races (namespace `unstranded`, `either`, `first_of`) and a using-directive of libs/base's detail
# namespace. A race written by hand can run on the bare worker pool, where both branches complete at
# once and one frees what the other reads; base/race.h's races each run on a strand of their own. Only
# race.h and its own test may name these; every other file, libs/base's included, races through it.
# Lines are matched as the compiler sees them once a backslash-newline has joined them. A macro that
# pastes a name together from tokens (`awaitable_ ## operators`) is out of this check's reach: only
# preprocessing each unit would see it.
cmake_minimum_required(VERSION 3.25)

set(words "awaitable_operators|parallel_group|wait_for_(one|all)|unstranded|::[ \t]*(either|first_of)[ \t]*\\(")
set(directive "using[ \t]+namespace[ \t]+(::)?([a-z_]+::)?base::detail")
# Every file ending that C++ code is written in, headers, inline parts and modules alike.
set(code_endings c cc cpp cxx c++ cppm ixx mpp h hh hpp hxx h++ inc inl ipp tcc tpp)
set(exempt "libs/base/include/base/race.h" "libs/base/tests/race_test.cpp")
set(faults)
# A semicolon would split a line into list items: it is kept as this character until the report.
string(ASCII 1 semicolon)
foreach(top IN ITEMS apps libs bench fuzz)
  set(patterns)
  foreach(ext IN LISTS code_endings)
    list(APPEND patterns ${SOURCE_DIR}/${top}/*.${ext})
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${patterns})
  list(FILTER files EXCLUDE REGEX "/node_modules/")
  list(REMOVE_ITEM files ${exempt})
  foreach(file IN LISTS files)
    file(READ ${SOURCE_DIR}/${file} text)
    # A backslash at a line's end joins it to the next before anything else reads the text.
    string(REGEX REPLACE "\\\\\r?\n" "" text "${text}")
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
  message(FATAL_ERROR "a race written outside base/race.h (race with base/race.h instead):\n  ${text}")
endif()
