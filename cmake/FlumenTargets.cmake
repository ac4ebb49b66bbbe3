# Shared build settings and the small helpers every folder uses.

add_library(flumen_warnings INTERFACE)
target_compile_options(flumen_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(FLUMEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A library folder that has no source yet still yields a target, so that the
# targets depending on it can be configured.
function(flumen_nonempty_sources name var)
  if(NOT ${var})
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(${var} ${stub} PARENT_SCOPE)
  endif()
endfunction()

# flumen_platform_library(<name> [DEPS <targets...>])
# A stand-in platform library: shared object with default visibility (it is a
# separate library in the real product), sources under src/, headers under
# include/.
function(flumen_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  flumen_nonempty_sources(${name} sources)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE flumen_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# flumen_test(<name> [LIBS <targets...>])
# One GoogleTest executable from every *.cpp in the calling folder.
function(flumen_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock
                        flumen_warnings ${ARG_LIBS})
  # Header-only helpers such as support/MissingPeer.h serve every suite.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "FLUMEN_TEST_MEDIA=${FLUMEN_TEST_MEDIA_DIR}")
endfunction()

# flumen_host_test(<name>)
# A flumen_test of the library's own headers (Src, include) that may also run
# the sample host: FLUMEN_HOST_BINARY names flumen-host when it is built.
function(flumen_host_test name)
  flumen_test(${name} LIBS flumen flumen_hostkit flumen_testsupport hostapi corsa fundus)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Src ${PROJECT_SOURCE_DIR}/include)
  if(TARGET flumen-host)
    add_dependencies(${name} flumen-host)
    target_compile_definitions(${name} PRIVATE FLUMEN_HOST_BINARY="$<TARGET_FILE:flumen-host>")
  endif()
endfunction()
