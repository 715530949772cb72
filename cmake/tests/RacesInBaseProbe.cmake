# cmake -DCHECK=<RacesInBase.cmake> -DPROBE=<race-probe folder> -P RacesInBaseProbe.cmake
# The check fails on the probe tree, naming each use outside libs/base and none inside it.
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
    "libs/probe/include/probe/group.inl: .async_wait(boost::asio::experimental::wait_for_one(), std::move(done));")
  string(FIND "${report}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND problems "it did not name \"${expected}\"")
  endif()
endforeach()
string(FIND "${report}" "libs/base/" at)
if(NOT at EQUAL -1)
  list(APPEND problems "it named a file of libs/base")
endif()
if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "on the probe tree ${text}:\n${report}")
endif()
