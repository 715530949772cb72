# The sanitizer flavour instruments everything we compile after this point, tests included.
if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${ORVANE_SANITIZER_FLAGS})
  add_link_options(${ORVANE_SANITIZER_FLAGS})
endif()
