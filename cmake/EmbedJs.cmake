# Writes INPUT as one C++ raw string constant NAME (default `page_library_js`) in NAMESPACE (default
# `orvane::devmcp`) into OUTPUT.
if(NOT DEFINED NAME)
  set(NAME page_library_js)
endif()
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE orvane::devmcp)
endif()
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
file(WRITE ${OUTPUT}.tmp "#pragma once\n#include <string_view>\nnamespace ${NAMESPACE} {\ninline constexpr std::string_view ${NAME} = R\"orvjs(${text})orvjs\";\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
