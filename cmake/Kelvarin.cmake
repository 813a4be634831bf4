# Warnings apply to our own code only; third-party sources compiled into a
# target (toolkit back ends) get their own flags.
add_library(kelvarin_warnings INTERFACE)
target_compile_options(kelvarin_warnings INTERFACE -Wall -Wextra -Werror)

# kelvarin_library(<target>
#   [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_PROPERTIES ...])
#
# Sources are src/*.cpp, public headers live in include/kelvarin/<area>/, and
# tests/*_test.cpp become one test binary whose cases CTest runs one by one.
# With ROOMS, each room folder has that layout of its own (<room>/src,
# <room>/include, <room>/tests) and tests/support serves every room.
function(kelvarin_library name)
  cmake_parse_arguments(K "" "" "ROOMS;PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;EXTRA_SOURCES;TEST_PROPERTIES" ${ARGN})
  set(room_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(K_ROOMS)
    list(TRANSFORM K_ROOMS PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE room_dirs)
  endif()
  set(src_globs)
  set(test_globs)
  set(inc)
  set(src_dirs)
  foreach(dir ${room_dirs})
    list(APPEND src_globs ${dir}/src/*.cpp ${dir}/src/*.c)
    list(APPEND test_globs ${dir}/tests/*_test.cpp)
    list(APPEND inc ${dir}/include)
    list(APPEND src_dirs ${dir}/src)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${src_globs})
  if(srcs OR K_EXTRA_SOURCES)
    add_library(${name} STATIC ${srcs} ${K_EXTRA_SOURCES})
    target_include_directories(${name} PUBLIC ${inc} PRIVATE ${src_dirs})
    target_link_libraries(${name} PUBLIC ${K_PUBLIC_DEPS} Threads::Threads PRIVATE ${K_PRIVATE_DEPS})
    set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror")
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${inc})
    target_link_libraries(${name} INTERFACE ${K_PUBLIC_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
  if(tests)
    file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    add_executable(${name}-tests ${tests} ${test_support})
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${src_dirs})
    target_link_libraries(${name}-tests PRIVATE ${name} ${K_TEST_DEPS} GTest::gtest GTest::gtest_main kelvarin_warnings)
    target_compile_definitions(${name}-tests PRIVATE
      KELVARIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KELVARIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}-tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES TIMEOUT 300 LABELS ${name} ${K_TEST_PROPERTIES})
  endif()
endfunction()
