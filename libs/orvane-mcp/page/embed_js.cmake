# Writes INPUT as one C++ raw string constant `page_library_js` into OUTPUT.
file(READ ${INPUT} text)
string(FIND "${text}" ")orvjs\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "#pragma once\n#include <string_view>\nnamespace orvane::devmcp {\ninline constexpr std::string_view page_library_js = R\"orvjs(${text})orvjs\";\n}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
