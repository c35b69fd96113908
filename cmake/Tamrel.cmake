# Build conventions shared by every component: warnings (applied by the top
# level to every target after the third-party ones), sanitizers, and one
# library, one test binary, benchmarks and fuzz targets per component folder.

set(TAMREL_WARNINGS -Wall -Wextra -Werror)

if(TAMREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAMREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAMREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAMREL_SANITIZE must be address, thread or empty")
endif()

if(TAMREL_FUZZ)
  # Coverage for libFuzzer in every library the targets link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# tamrel_component(NAME [DEPS targets...])
# A library from the *.cpp files directly in the current folder, named
# tamrel_NAME with the alias tamrel::NAME; headers are included as
# "NAME/file.h" from the source root.
function(tamrel_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(tamrel_${name} STATIC ${sources})
    target_include_directories(tamrel_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(tamrel_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tamrel_${name} INTERFACE)
    target_include_directories(tamrel_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(tamrel_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tamrel::${name} ALIAS tamrel_${name})
endfunction()

# tamrel_tests(NAME [DEPS targets...] [LABELS labels...])
# One GoogleTest binary tamrel_NAME_tests from tests/*.cpp; every test case is
# its own CTest test.
function(tamrel_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tamrel_${name}_tests ${sources})
  target_link_libraries(tamrel_${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(tamrel_${name}_tests PRIVATE
    TAMREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAMREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(tamrel_${name}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${name};${ARG_LABELS}" TIMEOUT 120)
endfunction()

# tamrel_benchmarks([DEPS targets...])
# One Google Benchmark binary per bench/*.cpp, named bench_<file>.
function(tamrel_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT TAMREL_BENCH)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(bench_${stem} ${source})
    target_link_libraries(bench_${stem} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    set_target_properties(bench_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()

# tamrel_fuzzers([DEPS targets...])
# One libFuzzer binary per fuzz/*.cpp, named fuzz_<file>, when TAMREL_FUZZ is on.
function(tamrel_fuzzers)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT TAMREL_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(fuzz_${stem} ${source})
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${stem} PRIVATE ${ARG_DEPS})
    set_target_properties(fuzz_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzzers fuzz_${stem})
  endforeach()
endfunction()
