# orvane_warnings(target): the project's warning set, applied to our own targets only.
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 at -O3 reports overlapping copies inside std::string's own operator+ (GCC bug 105329), on
  # code as plain as "/" + std::string(s). The other two builds keep the check for the same sources.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(ORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
