# cmake -DCHECK=<RacesInBase.cmake> -DPROBE=<race-probe folder> -P RacesInBaseProbe.cmake
# The check fails on the probe tree, naming each use outside base/race.h and its own test (libs/base's
# other files included, and lines a backslash-newline splits) and nothing in those two.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROBE} -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
set(problems)
if(status EQUAL 0)
  list(APPEND problems "the check passed")
endif()
foreach(expected IN ITEMS
    "libs/probe/include/probe/timed_read.h: #include <boost/asio/experimental/awaitable_operators.hpp>"
    "libs/probe/include/probe/timed_read.h: using namespace asio::experimental::awaitable_operators;"
    "libs/probe/include/probe/via_base.h: using boost::asio::experimental::awaitable_operators::operator||;"
    "libs/probe/include/probe/via_detail.h: using namespace orvane::base::detail;"
    "libs/probe/include/probe/bare_helper.ipp: return orvane::base::detail::either(std::move(a), std::move(b));"
    "libs/probe/include/probe/bare_helper.ipp: return orvane::base::unstranded::first_of(std::move(a), std::move(b), std::move(c));"
    "libs/probe/include/probe/group.inl: #include <boost/asio/experimental/parallel_group.hpp>"
    "libs/probe/include/probe/group.inl: boost::asio::experimental::make_parallel_group(std::move(a), std::move(b))"
    "libs/probe/include/probe/group.inl: .async_wait(boost::asio::experimental::wait_for_one(), std::move(done));"
    "libs/probe/src/spliced_name.cpp: #include <boost/asio/experimental/awaitable_operators.hpp>"
    "libs/probe/src/spliced_name.cpp: using namespace boost::asio::experimental::awaitable_operators;"
    "libs/probe/src/spliced_directive.cpp: using namespace orvane::base::detail;"
    "libs/probe/include/probe/either_of.inc: using namespace boost::asio::experimental::awaitable_operators;"
    "libs/probe/include/probe/first_done.tcc: boost::asio::experimental::make_parallel_group(std::move(a), std::move(b))"
    "libs/probe/include/probe/first_done.tcc: .async_wait(boost::asio::experimental::wait_for_all(), std::move(done));"
    "libs/base/src/timed_wait.cpp: #include <boost/asio/experimental/awaitable_operators.hpp>"
    "libs/base/src/timed_wait.cpp: using namespace boost::asio::experimental::awaitable_operators;")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND problems "it did not name \"${expected}\"")
  endif()
endforeach()
foreach(exempt IN ITEMS "libs/base/include/base/race.h" "libs/base/tests/race_test.cpp")
  string(FIND "${report}" "${exempt}" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "it named ${exempt}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "on the probe tree ${text}:\n${report}")
endif()
