# Test sources are compiled without optimisation: they drive the libraries, which keep their
# own, and an optimised build of gtest-heavy files costs more than twice the time of the build.
set(TARVO_TEST_OPTIMISATION $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)

# One test executable per `*_test.cpp` file, so a crash or a sanitizer report names its group.
function(tarvo_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  file(GLOB _support CONFIGURE_DEPENDS "${dir}/support/*.cpp")
  if(_support)
    get_filename_component(_name "${dir}" DIRECTORY)
    get_filename_component(_name "${_name}" NAME)
    set(_support_lib "tarvo_${_name}_test_support")
    add_library(${_support_lib} STATIC ${_support})
    target_include_directories(${_support_lib} PUBLIC "${dir}/support")
    target_link_libraries(${_support_lib} PUBLIC ${ARG_LIBS} GTest::gtest)
    target_compile_options(${_support_lib} PRIVATE ${TARVO_WARNINGS} ${TARVO_TEST_OPTIMISATION})
    target_compile_definitions(${_support_lib} PRIVATE
      TARVO_TEST_DATA_DIR="${dir}/data"
      TARVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  foreach(_src IN LISTS _tests)
    get_filename_component(_exe "${_src}" NAME_WE)
    add_executable(${_exe} ${_src})
    target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} ${_support_lib} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${_exe} PRIVATE ${TARVO_WARNINGS} ${TARVO_TEST_OPTIMISATION})
    target_compile_definitions(${_exe} PRIVATE
      TARVO_TEST_DATA_DIR="${dir}/data"
      TARVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # TARVO_TEST_LOCK_<executable>: a resource its tests hold, so no test of another
    # executable holding it runs beside them.
    set(_lock)
    if(DEFINED TARVO_TEST_LOCK_${_exe})
      set(_lock RESOURCE_LOCK ${TARVO_TEST_LOCK_${_exe}})
    endif()
    gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${_lock})
  endforeach()
endfunction()

function(tarvo_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
endfunction()
