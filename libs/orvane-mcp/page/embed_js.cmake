# Writes INPUT as one C++ raw string constant `page_library_js` into OUTPUT.
file(READ ${INPUT} text)
# "/*@include name.js@*/" inside the library is replaced by that file of the same folder, so parts of
# the library can live in files of their own and still share its scope.
get_filename_component(folder ${INPUT} DIRECTORY)
string(REGEX MATCHALL "/\\*@include [A-Za-z0-9_.-]+@\\*/" includes "${text}")
foreach(marker IN LISTS includes)
  string(REGEX REPLACE "^/\\*@include ([A-Za-z0-9_.-]+)@\\*/$" "\\1" name "${marker}")
  file(READ ${folder}/${name} part)
  string(REPLACE "${marker}" "${part}" text "${text}")
endforeach()
string(FIND "${text}" ")orvjs\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "#pragma once\n#include <string_view>\nnamespace orvane::devmcp {\ninline constexpr std::string_view page_library_js = R\"orvjs(${text})orvjs\";\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
