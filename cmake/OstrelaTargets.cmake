# ostrela_add_library(<folder> [DEPS <targets>...] [EXCLUDE <files>...])
# Makes static library ostrela_<folder> of every .cpp in the calling folder.
function(ostrela_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # a folder whose first module has not arrived yet
    add_library(ostrela_${folder} INTERFACE)
    target_include_directories(ostrela_${folder} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(ostrela_${folder} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(ostrela_${folder} STATIC ${sources})
  target_include_directories(ostrela_${folder} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ostrela_${folder} PUBLIC ${ARG_DEPS})
  set_target_properties(ostrela_${folder} PROPERTIES AUTOMOC ON)
endfunction()

# ostrela_add_tests(<folder> [DEPS <targets>...])
# One test executable per tests/<folder>, from every .cpp in it, with the
# shared test main (which also dispatches worker processes).
function(ostrela_add_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${folder} ${sources})
  set_target_properties(test_${folder} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  target_link_libraries(test_${folder} PRIVATE ostrela_test_main ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(test_${folder}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OSTRELA_DEV=1"
    DISCOVERY_TIMEOUT 60)
endfunction()

# ostrela_add_bench(<name> <sources>... [DEPS <targets>...])
function(ostrela_add_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(bench bench_${name})
endfunction()
