# Shared build settings and the small helpers every folder uses.

add_library(flumen_warnings INTERFACE)
target_compile_options(flumen_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(FLUMEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer. The suites
# .ci/run gives it need no suppressions; a third-party race would go in a
# suppressions file named by TSAN_OPTIONS, with the reason beside it.
if(FLUMEN_TSAN)
  if(FLUMEN_SANITIZE)
    message(FATAL_ERROR "FLUMEN_TSAN and FLUMEN_SANITIZE cannot be on together")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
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

# The installed layout: libraries in lib/, every exported header under
# include/flumen/ (the platform libraries' folders have plain names such as
# Component/ and Stream/, kept apart from the system's).
set(FLUMEN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/flumen)
set(FLUMEN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Flumen)

# A shared object of ours that the package installs: versioned with an
# SONAME, found beside its dependencies once installed, part of the exported
# targets (Flumen::<export name>).
function(flumen_installed_library target export_name)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${export_name}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT FlumenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${FLUMEN_INSTALL_INCLUDEDIR})
endfunction()

# Calls between functions of one of our shared objects go straight to them,
# not through its procedure linkage table, and the compiler may inline a
# function into its callers in the same file: nothing of ours is meant to be
# replaced from outside the object. Data (the component registry, type
# information, vtables) keeps default binding, so the process still has one
# of each.
function(flumen_local_calls target)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

# flumen_platform_library(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# One of our platform libraries (platform/<name>): a shared object of its own
# with default visibility, so that the process has one component registry and
# the interface classes keep their key functions in one object; sources under
# src/, headers under include/. Installed as libflumen_<name>.so.
function(flumen_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  flumen_nonempty_sources(${name} sources)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${FLUMEN_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE flumen_warnings ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME flumen_${name})
  flumen_local_calls(${name})
  flumen_installed_library(${name} ${name})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${FLUMEN_INSTALL_INCLUDEDIR})
endfunction()

# flumen_test(<name> [SERIAL] [LIBS <targets...>])
# One GoogleTest executable from every *.cpp in the calling folder. SERIAL
# runs its tests alone, for suites that load the whole machine (thousands of
# connections) and would starve the timing of tests beside them.
function(flumen_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock
                        flumen_warnings ${ARG_LIBS})
  # Header-only helpers such as support/MissingPeer.h serve every suite.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "FLUMEN_TEST_MEDIA=${FLUMEN_TEST_MEDIA_DIR}" RUN_SERIAL ${serial})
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
