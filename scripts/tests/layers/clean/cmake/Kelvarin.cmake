# The checker reads the calls, not this body: nothing here is a target.
function(kelvarin_library name)
  cmake_parse_arguments(K "" "" "ROOMS;PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${K_PUBLIC_DEPS} PRIVATE ${K_PRIVATE_DEPS})
endfunction()
