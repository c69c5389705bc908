# One static library per component in src/<name>/, built from every .cpp there.
# Usage: vimbrel_component(<name> DEPS <targets...>)
function(vimbrel_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  # A component is its folder and the feature folders below it.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(vimbrel_${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(vimbrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(vimbrel_${name} PRIVATE ${VIMBREL_WARNINGS})
  target_link_libraries(vimbrel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# One GoogleTest program per folder tests/<name>/, from every *_test.cpp there; each test case is
# its own ctest entry so that ctest -j runs them side by side.
function(vimbrel_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE ${VIMBREL_WARNINGS})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} vimbrel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Not position-independent: ctest starts a test binary once per test, and a large
  # position-independent one spends seconds of every start on millions of relocations.
  target_link_options(${name}_tests PRIVATE -no-pie)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
